// The steps of the per-step turbulence update, each on the model's arrays: stability and
// deformation, the three eddy-viscosity closures, and the subgrid stresses.
#pragma once
#include <array>
#include <cmath>

#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Squared buoyancy frequency nm at w levels (0 at levels 1 and nk+1); dry with potential
// temperature, moist with the density potential temperature and, where condensate of at
// least 1e-6 sits on either neighbouring level, the saturated form. Uses dum1..dum4.
void calcnm(const std::array<bool, maxq>& iscloud, Model& m);
// Density-weighted strain rates t11 .. t33 from ua, va, wa (flat or terrain-following),
// with the wall, open-edge and no-slip boundary rows, and defh, defv at w levels.
// Uses dum1, dum2 with terrain.
void calcdef(Model& m);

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
