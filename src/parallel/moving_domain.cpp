// Translation of a ground-fixed two-dimensional field (rain, swaths) when the domain moves
// with (umove, vmove): the field is advected with (-umove, -vmove) relative to the grid by
// three Runge-Kutta stages with fifth-order WENO-Z face values, and bounded below.
#include <cmath>

#include "core/records.hpp"
#include "core/timers.hpp"
#include "parallel/comm.hpp"
#include "parallel/openbc.hpp"

namespace ko5 {
namespace {

// Face value from five points on the upwind side: c the upwind cell, b and a further
// upwind, d and e downwind.
inline float weno_face(float a, float b, float c, float d, float e, double eps) {
  constexpr float c13_12 = 13.0f / 12.0f, c1_4 = 0.25f, c1_3 = 1.0f / 3.0f, c5_6 = 5.0f / 6.0f,
                  c7_6 = 7.0f / 6.0f, c11_6 = 11.0f / 6.0f, c1_6 = 1.0f / 6.0f;
  constexpr double g0 = 0.1f, g1 = 0.6f, g2 = 0.3f;
  const float s0 = a - 2.0f * b + c, t0 = a - 4.0f * b + 3.0f * c;
  const float s1 = b - 2.0f * c + d, t1 = b - d;
  const float s2 = c - 2.0f * d + e, t2 = 3.0f * c - 4.0f * d + e;
  const float b0 = c13_12 * (s0 * s0) + c1_4 * (t0 * t0);
  const float b1 = c13_12 * (s1 * s1) + c1_4 * (t1 * t1);
  const float b2 = c13_12 * (s2 * s2) + c1_4 * (t2 * t2);
  const double tau = std::fabs(b0 - b2);
  const double r0 = tau / (static_cast<double>(b0) + eps);
  const double r1 = tau / (static_cast<double>(b1) + eps);
  const double r2 = tau / (static_cast<double>(b2) + eps);
  // a ratio that is not below 1e30 (or not a number) takes the capped weight
  const double a0 = r0 < 1.0e30 ? g0 * (1.0 + r0 * r0) : g0 * 1.0e60;
  const double a1 = r1 < 1.0e30 ? g1 * (1.0 + r1 * r1) : g1 * 1.0e60;
  const double a2 = r2 < 1.0e30 ? g2 * (1.0 + r2 * r2) : g2 * 1.0e60;
  const double asum = a0 + a1 + a2;
  const float w0 = static_cast<float>(a0 / asum);
  const float w1 = static_cast<float>(a1 / asum);
  const float w2 = static_cast<float>(a2 / asum);
  const float q0 = c1_3 * a - c7_6 * b + c11_6 * c;
  const float q1 = -c1_6 * b + c5_6 * c + c1_3 * d;
  const float q2 = c1_3 * c + c5_6 * d - c1_6 * e;
  return (w0 * q0 + w1 * q1 + w2 * q2) / (w0 + w1 + w2);
}

}  // namespace

void movesfc(float fmin, float dt, double eps, View<const float, 1> uh,
             View<const float, 1> vh, View<float, 2> s, View<float, 2> w1, View<float, 2> w2,
             View<float, 2> w3, Requests1& req_s, SideBuffers<Field3>& s3) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj;
  const float umove = paramr.umove, vmove = paramr.vmove;
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  const bool movex = std::fabs(umove) > 0.01f, movey = std::fabs(vmove) > 0.01f;
  const Reqs req = req_s;

  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) w1(i, j) = s(i, j);
  for (int j = 0; j <= nj + 1; ++j)
    for (int i = 0; i <= ni + 1; ++i) w2(i, j) = 0.0f, w3(i, j) = 0.0f;

  for (int n = 3; n >= 1; --n) {
    const float dtn = dt / static_cast<float>(n);
    charge(&TimeStat::swaths);
    comm_2d_start(w1, s3, req);
    // zero-gradient halo at the non-periodic domain edges of this process
    if (p.ibw == 1)
      for (int j = 1; j <= nj; ++j) w1(-2, j) = w1(-1, j) = w1(0, j) = w1(1, j);
    if (p.ibe == 1)
      for (int j = 1; j <= nj; ++j) w1(ni + 1, j) = w1(ni + 2, j) = w1(ni + 3, j) = w1(ni, j);
    if (p.ibs == 1)
      for (int i = 1; i <= ni; ++i) w1(i, -2) = w1(i, -1) = w1(i, 0) = w1(i, 1);
    if (p.ibn == 1)
      for (int i = 1; i <= ni; ++i) w1(i, nj + 1) = w1(i, nj + 2) = w1(i, nj + 3) = w1(i, nj);
    charge(&TimeStat::swaths);
    comm_2dew_end(w1, s3, req);

    // x faces (face i between scalar points i-1 and i); the halo of rows 1..nj is complete
    if (movex) {
      if (umove >= 0.0f) {
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni + 1; ++i)
            w2(i, j) = weno_face(w1(i + 2, j), w1(i + 1, j), w1(i, j), w1(i - 1, j),
                                 w1(i - 2, j), eps);
      } else {
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni + 1; ++i)
            w2(i, j) = weno_face(w1(i - 3, j), w1(i - 2, j), w1(i - 1, j), w1(i, j),
                                 w1(i + 1, j), eps);
      }
    }

    charge(&TimeStat::swaths);
    comm_2dns_end(w1, s3, req);

    if (movey) {
      if (vmove >= 0.0f) {
        for (int j = 1; j <= nj + 1; ++j)
          for (int i = 1; i <= ni; ++i)
            w3(i, j) = weno_face(w1(i, j + 2), w1(i, j + 1), w1(i, j), w1(i, j - 1),
                                 w1(i, j - 2), eps);
      } else {
        for (int j = 1; j <= nj + 1; ++j)
          for (int i = 1; i <= ni; ++i)
            w3(i, j) = weno_face(w1(i, j - 3), w1(i, j - 2), w1(i, j - 1), w1(i, j),
                                 w1(i, j + 1), eps);
      }
    }

    // each stage restarts from the field given at entry
    for (int j = 1; j <= nj; ++j) {
      const float cy = vmove * rdy * vh(j);
      for (int i = 1; i <= ni; ++i) {
        const float t = s(i, j) + dtn * (umove * rdx * uh(i) * (w2(i + 1, j) - w2(i, j)) +
                                         cy * (w3(i, j + 1) - w3(i, j)));
        w1(i, j) = t > fmin ? t : fmin;  // a result that is not a number takes the floor too
      }
    }
  }

  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) s(i, j) = w1(i, j);
  charge(&TimeStat::swaths);
}

}  // namespace ko5
