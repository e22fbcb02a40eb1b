// The steps of the per-step turbulence update, each on the model's arrays: stability and
// deformation, the three eddy-viscosity closures, and the subgrid stresses.
#pragma once
#include <array>
#include <cmath>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "core/vectorize.hpp"

namespace ko5 {

// Squared buoyancy frequency nm at w levels (0 at levels 1 and nk+1); dry with potential
// temperature, moist with the density potential temperature and, where condensate of at
// least 1e-6 sits on either neighbouring level, the saturated form. Uses dum1..dum4.
void calcnm(const std::array<bool, maxq>& iscloud, Model& m);
// Density-weighted strain rates t11 .. t33 from ua, va, wa (flat or terrain-following),
// with the wall, open-edge and no-slip boundary rows, and defh, defv at w levels.
// Uses dum1, dum2 with terrain.
void calcdef(Model& m);
// Open edges: zero gradient of t11, t22 and t12 across the owned open edges, corners from
// the diagonal (the strain rates and the stresses alike).
void strain_open_edges(Physics& f);

// Eddy viscosities and diffusivities kmh, kmv, khh, khv, with their halos and surface
// values, and their share of the dissipation rate dissten.
void tkekm(int nstep, float dt, Model& m);     // iturb = 1
void turbsmag(int nstep, float dt, Model& m);  // iturb = 2
void turbparam(int nstep, float dt, Model& m); // iturb = 3

// Strain rates times the viscosities: the stresses 2*rho*K*S_ij, with their lateral,
// bottom (bbc) and top (tbc) values.
void gettau(Model& m);

}  // namespace ko5

namespace ko5 {

// A scalar-level field at w levels in the terrain-following coordinate: three-point
// extrapolation at levels 1 and nk+1, linear in sigma between; columns i0..i1, j0..j1.
void to_w_levels(const Grid& g, View<const float, 3> a, View<float, 3> w, int i0, int i1,
                 int j0, int j1);

// Square root of a deformation term, 1e-5 below 1e-10 or for a non-number.
inline float sqrt_floor(float x) { return x >= 1.0e-10f ? std::sqrt(x) : 1.0e-5f; }

}  // namespace ko5

namespace ko5 {

// Crank-Nicolson diffusion of a w-level field e (levels 2..nk) with the coefficients kmh:
// half implicit, the fluxes through levels 1 and nk+1 explicit. bottom(i,j) and top(i,j)
// are those fluxes' contributions to levels 2 and nk, already signed; hx + hy the
// horizontal part. Adds (hx + hy + rhof*(e_new - e)/dt)/rhof to ten; cc, dd, x are work.
template <class Bottom, class Top>
void w_level_diffusion(float dt, const Model& m, View<const float, 3> e, View<float, 3> ten,
                       View<const float, 3> hx, View<const float, 3> hy, View<float, 3> cc,
                       View<float, 3> dd, View<float, 3> x, Bottom bottom, Top top) {
  const int ni = parami.ni, nj = parami.nj, nk = parami.nk;
  const float rdz = paramr.rdz;
  const Grid& g = m.grid;
  const Field3 &rho = m.state.rho, &rhof = m.state.rhof, &kmh = m.phys.kmh;
  const float eg = dt * 0.5f * rdz * rdz;
  auto A = [&](int i, int j, int k) {
    return (kmh(i, j, k - 1) + kmh(i, j, k)) * g.mh(i, j, k - 1) * rho(i, j, k - 1) *
           g.mf(i, j, k) / rhof(i, j, k);
  };
  auto C = [&](int i, int j, int k) {
    return (kmh(i, j, k) + kmh(i, j, k + 1)) * g.mh(i, j, k) * rho(i, j, k) * g.mf(i, j, k) /
           rhof(i, j, k);
  };
  for (int j = 1; j <= nj; ++j) {
    KO5_COLUMNS
    for (int i = 1; i <= ni; ++i) {
      const float egc = eg * C(i, j, 2);
      const float den = 1.0f + egc;
      dd(i, j, 2) = (e(i, j, 2) + egc * (e(i, j, 3) - e(i, j, 2)) + bottom(i, j)) / den;
      cc(i, j, 2) = egc / den;
    }
    for (int k = 3; k <= nk - 1; ++k) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float a = A(i, j, k), c = C(i, j, k);
        const float ega = eg * a;
        const float den = 1.0f + ega + eg * c - ega * cc(i, j, k - 1);
        dd(i, j, k) = (e(i, j, k) +
                       eg * (a * e(i, j, k - 1) + c * e(i, j, k + 1) - (a + c) * e(i, j, k)) +
                       ega * dd(i, j, k - 1)) /
                      den;
        cc(i, j, k) = eg * c / den;
      }
    }
    KO5_COLUMNS
    for (int i = 1; i <= ni; ++i) {
      const float ega = eg * A(i, j, nk);
      x(i, j, nk) = (e(i, j, nk) + ega * (e(i, j, nk - 1) - e(i, j, nk)) + top(i, j) +
                     ega * dd(i, j, nk - 1)) /
                    (1.0f + ega - ega * cc(i, j, nk - 1));
    }
    for (int k = nk - 1; k >= 2; --k) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) x(i, j, k) = cc(i, j, k) * x(i, j, k + 1) + dd(i, j, k);
    }
    for (int k = 2; k <= nk; ++k) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        ten(i, j, k) += (hx(i, j, k) + hy(i, j, k) +
                         rhof(i, j, k) * (x(i, j, k) - e(i, j, k)) / dt) /
                        rhof(i, j, k);
    }
  }
}

}  // namespace ko5
