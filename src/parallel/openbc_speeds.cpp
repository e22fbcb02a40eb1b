// Phase speeds of the radiative open lateral boundaries.
//   irbc 1, 2: c = u - cstar (west, south) or u + cstar (east, north), outward only;
//   irbc 4: the two-level estimate c = -(du/dt) / (du/dx) one point inside the edge,
//     clipped to [-csmax, 0] or [0, csmax], then the column mean.
// cstar is the intrinsic gravity-wave speed, csmax the largest speed kept.
#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "parallel/openbc.hpp"

namespace ko5 {
namespace {

constexpr float cgw = cstar;    // intrinsic gravity-wave speed, m/s
constexpr float cclip = csmax;  // largest phase speed of the two-level estimate, m/s

// Outward speeds survive; the other sign and NaN give 0.
inline float outward_neg(float c) { return c < 0.0f ? c : 0.0f; }
inline float outward_pos(float c) { return c > 0.0f ? c : 0.0f; }

// Two-level phase speed c = -(du/dt)/(du/dx) one point inside an edge: du from the step
// start to the current stage, d the step-start difference across the cell. The offset
// carries the sign bit of d so the denominator never vanishes.
inline float two_level(float rf, float ds, float du, float d, float dtrk) {
  return rf * ds * du / ((d + std::copysign(1.0e-10f, d)) * dtrk);
}
inline float clip_west(float c) {  // west and south: [-350, 0]
  return (c > 0.0f || std::isnan(c)) ? 0.0f : std::max(c, -cclip);
}
inline float clip_east(float c) {  // east and north: [0, 350]
  return (c < 0.0f || std::isnan(c)) ? 0.0f : std::min(c, cclip);
}

}  // namespace

void radbcew(View<float, 2> radbcw, View<float, 2> radbce, View<const float, 3> u) {
  const ParamI& p = parami;
  if (p.ibw == 1 && p.wbc == 2) {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j) radbcw(j, k) = outward_neg(u(1, j, k) - cgw);
  }
  if (p.ibe == 1 && p.ebc == 2) {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j) radbce(j, k) = outward_pos(u(p.ni + 1, j, k) + cgw);
  }
  charge(&TimeStat::bc);
}

void radbcns(View<float, 2> radbcs, View<float, 2> radbcn, View<const float, 3> v) {
  const ParamI& p = parami;
  if (p.ibs == 1 && p.sbc == 2) {
    for (int k = 1; k <= p.nk; ++k)
      for (int i = 1; i <= p.ni; ++i) radbcs(i, k) = outward_neg(v(i, 1, k) - cgw);
  }
  if (p.ibn == 1 && p.nbc == 2) {
    for (int k = 1; k <= p.nk; ++k)
      for (int i = 1; i <= p.ni; ++i) radbcn(i, k) = outward_pos(v(i, p.nj + 1, k) + cgw);
  }
  charge(&TimeStat::bc);
}

void radbcew4(View<const float, 1> ruf, View<float, 2> radbcw, View<float, 2> radbce,
              View<const float, 3> ua, View<const float, 3> ucur, float dtrk) {
  const ParamI& p = parami;
  const float dx = paramr.dx;
  const float rnk = static_cast<float>(p.nk);
  if (p.ibw == 1 && p.wbc == 2) {
    for (int j = 1; j <= p.nj; ++j) {
      float sum = 0.0f;
      for (int k = 1; k <= p.nk; ++k) {
        const float d = ua(3, j, k) - ua(2, j, k);
        sum += clip_west(two_level(ruf(2), dx, ua(2, j, k) - ucur(2, j, k), d, dtrk));
      }
      const float mean = sum / rnk;
      for (int k = 1; k <= p.nk; ++k) radbcw(j, k) = mean;
    }
  }
  if (p.ibe == 1 && p.ebc == 2) {
    const int ni = p.ni;
    for (int j = 1; j <= p.nj; ++j) {
      float sum = 0.0f;
      for (int k = 1; k <= p.nk; ++k) {
        const float d = ua(ni, j, k) - ua(ni - 1, j, k);
        sum += clip_east(two_level(ruf(ni), dx, ua(ni, j, k) - ucur(ni, j, k), d, dtrk));
      }
      const float mean = sum / rnk;
      for (int k = 1; k <= p.nk; ++k) radbce(j, k) = mean;
    }
  }
  charge(&TimeStat::bc);
}

void radbcns4(View<const float, 1> rvf, View<float, 2> radbcs, View<float, 2> radbcn,
              View<const float, 3> va, View<const float, 3> vcur, float dtrk) {
  const ParamI& p = parami;
  const float dy = paramr.dy;
  const float rnk = static_cast<float>(p.nk);
  if (p.ibs == 1 && p.sbc == 2) {
    for (int i = 1; i <= p.ni; ++i) {
      float sum = 0.0f;
      for (int k = 1; k <= p.nk; ++k) {
        const float d = va(i, 3, k) - va(i, 2, k);
        sum += clip_west(two_level(rvf(2), dy, va(i, 2, k) - vcur(i, 2, k), d, dtrk));
      }
      const float mean = sum / rnk;
      for (int k = 1; k <= p.nk; ++k) radbcs(i, k) = mean;
    }
  }
  if (p.ibn == 1 && p.nbc == 2) {
    const int nj = p.nj;
    for (int i = 1; i <= p.ni; ++i) {
      float sum = 0.0f;
      for (int k = 1; k <= p.nk; ++k) {
        const float d = va(i, nj, k) - va(i, nj - 1, k);
        sum += clip_east(two_level(rvf(nj), dy, va(i, nj, k) - vcur(i, nj, k), d, dtrk));
      }
      const float mean = sum / rnk;
      for (int k = 1; k <= p.nk; ++k) radbcn(i, k) = mean;
    }
  }
  charge(&TimeStat::bc);
}

}  // namespace ko5
