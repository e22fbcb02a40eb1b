// Face values of the flux-form advection, shared by scalars and the wind components.
//
// A face lies between points m-1 and m of the advected field. p points at s(m) and st is
// the distance between successive points along the direction, so p[-st] is s(m-1). U is
// the mass flux at the face; U >= 0 (zero included) takes the stencil biased towards the
// lower index, U < 0 its mirror image. All 4-byte arithmetic except the WENO weights.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstddef>

// The formulas are inlined into the column loops that call them, however large the unit.
#define KO5_FACE [[gnu::always_inline]] inline

namespace ko5::face {

using Idx = std::ptrdiff_t;

KO5_FACE float sq(float x) { return x * x; }

// c ? x : y through a bit mask: both values are formed, so a loop calling it needs no branch.
KO5_FACE float pick(bool c, float x, float y) {
  const std::int32_t m = c ? -1 : 0;
  return std::bit_cast<float>((std::bit_cast<std::int32_t>(x) & m) |
                              (std::bit_cast<std::int32_t>(y) & ~m));
}

// d * (1 + r * r) for r < 1e30, else d * 1e60. The product is formed for every r and
// tested in the condition (it is a number whenever r < 1e30), so a loop calling this
// needs no branch.
KO5_FACE double weno_alpha(double d, double r) {
  const double z = d * (1.0 + r * r);
  return ((r < 1.0e30) & (z == z)) ? z : d * 1.0e60;
}

// Upwind five-point stencil (a, b, c, d, e) of the face.
struct Five {
  float a, b, c, d, e;
};
KO5_FACE Five upwind5(float U, const float* p, Idx st) {
  const bool pos = U >= 0.0f;
  const float m3 = p[-3 * st], m2 = p[-2 * st], m1 = p[-st], z = p[0], p1 = p[st],
              p2 = p[2 * st];
  return Five{pos ? m3 : p2, pos ? m2 : p1, pos ? m1 : z, pos ? z : m1, pos ? p1 : m2};
}

// F1: fifth-order upwind-biased.
KO5_FACE float f1(float U, const Five& s) {
  return U * (2.0f * s.a - 13.0f * s.b + 47.0f * s.c + 27.0f * s.d - 3.0f * s.e) / 60.0f;
}
KO5_FACE float f1(float U, const float* p, Idx st) { return f1(U, upwind5(U, p, st)); }

// F2: sixth-order centred.
KO5_FACE float f2(float U, const float* p, Idx st) {
  return U *
         (37.0f * (p[-st] + p[0]) - 8.0f * (p[-2 * st] + p[st]) + (p[-3 * st] + p[2 * st])) /
         60.0f;
}

// F3: fifth-order WENO-Z; weps is the small number added to the smoothness indicators.
KO5_FACE float f3(float U, const Five& s, double weps) {
  constexpr float c1312 = 13.0f / 12.0f;
  const float a = s.a, b = s.b, c = s.c, d = s.d, e = s.e;
  const float b0 = c1312 * sq(a - 2.0f * b + c) + 0.25f * sq(a - 4.0f * b + 3.0f * c);
  const float b1 = c1312 * sq(b - 2.0f * c + d) + 0.25f * sq(b - d);
  const float b2 = c1312 * sq(c - 2.0f * d + e) + 0.25f * sq(3.0f * c - 4.0f * d + e);
  const double tau = static_cast<double>(std::fabs(b0 - b2));
  constexpr double d0 = static_cast<double>(0.1f), d1 = static_cast<double>(0.6f),
                   d2 = static_cast<double>(0.3f);
  const double r0 = tau / (static_cast<double>(b0) + weps);
  const double r1 = tau / (static_cast<double>(b1) + weps);
  const double r2 = tau / (static_cast<double>(b2) + weps);
  const double a0 = weno_alpha(d0, r0), a1 = weno_alpha(d1, r1), a2 = weno_alpha(d2, r2);
  const double sum = a0 + a1 + a2;
  const float w0 = static_cast<float>(a0 / sum);
  const float w1 = static_cast<float>(a1 / sum);
  const float w2 = static_cast<float>(a2 / sum);
  constexpr float c13 = 1.0f / 3.0f, c16 = 1.0f / 6.0f, c56 = 5.0f / 6.0f, c76 = 7.0f / 6.0f,
                  c116 = 11.0f / 6.0f;
  const float q0 = c13 * a - c76 * b + c116 * c;
  const float q1 = -c16 * b + c56 * c + c13 * d;
  const float q2 = c13 * c + c56 * d - c16 * e;
  return U * (w0 * q0 + w1 * q1 + w2 * q2) / (w0 + w1 + w2);
}
KO5_FACE float f3(float U, const float* p, Idx st, double weps) {
  return f3(U, upwind5(U, p, st), weps);
}
// F3 for a field kept non-negative: no flux where the whole stencil is below
// min(weps, 1e-20).
KO5_FACE float f3pd(float U, const float* p, Idx st, double weps) {
  const Five s = upwind5(U, p, st);
  const float mx = std::fmax(std::fmax(std::fmax(s.a, s.b), std::fmax(s.c, s.d)), s.e);
  const double lim = weps < 1.0e-20 ? weps : 1.0e-20;
  const float f = f3(U, s, weps);
  return pick(static_cast<double>(mx) < lim, 0.0f, f);
}

// F4: third-order upwind.
KO5_FACE float f4(float U, const float* p, Idx st) {
  const float m2 = p[-2 * st], m1 = p[-st], z = p[0], p1 = p[st];
  const float up = U * (-m2 + 5.0f * m1 + 2.0f * z) / 6.0f;
  const float dn = U * (2.0f * m1 + 5.0f * z - p1) / 6.0f;
  return pick(U >= 0.0f, up, dn);
}

// F5: fourth-order centred.
KO5_FACE float f5(float U, const float* p, Idx st) {
  return U * (7.0f * (p[0] + p[-st]) - (p[st] + p[-2 * st])) / 12.0f;
}

// F6: second-order interpolation with the weights of the face (lower cl, upper cu).
KO5_FACE float f6(float U, float cl, float cu, float lower, float upper) {
  return U * (cl * lower + cu * upper);
}

// F7: limited second-order upwind. u: value on the upwind side of the face, uu: the next
// one further upwind, dd: the value on the downwind side; eps: 4-byte small number.
KO5_FACE float f7(float U, float u, float uu, float dd, float eps) {
  const float D = u - uu;
  const float r = (dd - u) / (D + std::copysign(std::fabs(eps), D));
  const float t = 2.0f * std::fabs(r);
  const float phi = t <= 1.0f ? std::fabs(r) : 0.5f;  // also 0.5 when t is not a number
  return U * (u + phi * D);
}

// Sixth-order difference across the face (the diffusion flux without the density).
KO5_FACE float d6(const float* p, Idx st) {
  return 10.0f * (p[0] - p[-st]) - 5.0f * (p[st] - p[-2 * st]) + (p[2 * st] - p[-3 * st]);
}
// F8: sixth-order diffusion flux with the face density rf; with mdiff only down-gradient
// fluxes survive.
KO5_FACE float f8(const float* p, Idx st, float rf, bool mdiff) {
  const float g = d6(p, st) * rf;
  return pick(mdiff & ((p[0] - p[-st]) * g <= 0.0f), 0.0f, g);
}

}  // namespace ko5::face
