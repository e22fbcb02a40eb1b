// Sedimentation: dq/dt = (1/rho) d(rho q vt)/dz, upwind from above in sub-steps short enough
// that no level empties more than once per sub-step (Courant number vt dt/dz below one); the
// surface flux rho q vt goes to the rain fields and the budget.
// Heating of falling precipitation: dT/dt = (g + cx dT/dz) q vt / cvm (the work of the drag
// and the heat exchanged with the air passed), cx the specific heat of the condensate.
// Energy into the ground: vt dt rho q (cx T - lx), lx the latent heat of the phase at 0 K.
#include "microphysics/fallout.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"

namespace ko5 {

void fallout(float dt, ExactSum8& train, View<const float, 1> ruh, View<const float, 1> rvh,
             View<const float, 3>, View<const float, 3> mh, View<const float, 3>,
             View<float, 3> rain, View<const float, 3>, View<const float, 3> rho,
             View<float, 3> q, View<float, 3> vt, Work& w) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk, nrain = p.nrain;
  const float rdz = paramr.rdz;
  Field1& flux = w.mpflux;
  const double area = static_cast<double>(paramr.dx * paramr.dy);

  for (int j = 1; j <= nj; ++j) {
    for (int i = 1; i <= ni; ++i) {
      float c = 0.0f;
      for (int k = 1; k <= nk; ++k) c = std::fmax(c, vt(i, j, k) * dt * rdz * mh(i, j, k));
      const int n = std::max(static_cast<int>(c + 1.0f), 1);
      // Speeds carried down through nearly empty levels.
      for (int k = nk; k >= 2; --k)
        if (q(i, j, k - 1) < 1.0e-8f) vt(i, j, k - 1) = vt(i, j, k);

      const float dts = dt / static_cast<float>(n);
      const float rain_fac = dts * 0.1f;
      for (int s = 1; s <= n; ++s) {
        for (int k = 1; k <= nk; ++k)
          flux(k) = std::fmax(q(i, j, k), 0.0f) * rho(i, j, k) * vt(i, j, k);
        flux(nk + 1) = 0.0f;
        for (int k = 1; k <= nk; ++k)
          q(i, j, k) = q(i, j, k) +
                       (flux(k + 1) - flux(k)) * dts * rdz * mh(i, j, k) / rho(i, j, k);
        for (int m = 1; m <= nrain; ++m) rain(i, j, m) = rain(i, j, m) + rain_fac * flux(1);
        // The budget takes the flux that left the column, as the rain fields do.
        train.add(static_cast<double>(flux(1) * dts * ruh(i) * rvh(j)) * area);
      }
    }
  }
  if (p.timestats >= 1) timestat.fallout += mytime();
}

void getefall(int iflag, float cx, View<const float, 3> mf, View<const float, 3> t,
              View<const float, 3> cvm, View<float, 3> efall_rate, View<const float, 3> q,
              View<const float, 3> vt) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdz = paramr.rdz;
  if (nk >= 2) {
    for (int k = 1; k <= nk - 1; ++k) {
      if (iflag == 1)
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni; ++i) efall_rate(i, j, k) = 0.0f;
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          efall_rate(i, j, k) =
              efall_rate(i, j, k) +
              (g + cx * (t(i, j, k + 1) - t(i, j, k)) * rdz * mf(i, j, k + 1)) * q(i, j, k) *
                  vt(i, j, k) / cvm(i, j, k);
      }
    }
  }
  if (p.timestats >= 1) timestat.fallout += mytime();
}

void geterain(float dt, float cx, float lx, ExactSum8& erain, View<const float, 1> ruh,
              View<const float, 1> rvh, View<const float, 3> t, View<const float, 3> rr,
              View<const float, 3> q, View<const float, 3> vt) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj;
  const double area = static_cast<double>(paramr.dx) * static_cast<double>(paramr.dy);
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i)
      erain.add(static_cast<double>(vt(i, j, 1) * dt * rr(i, j, 1) * q(i, j, 1) *
                                    (cx * t(i, j, 1) - lx) * ruh(i) * rvh(j)) *
                area);
  if (p.timestats >= 1) timestat.fallout += mytime();
}

}  // namespace ko5
