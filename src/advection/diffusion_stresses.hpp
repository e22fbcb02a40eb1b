// Explicit diffusion: the velocity divergence and the stresses of the winds.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// Coefficient of the momentum stresses: kdiff2 with idiff >= 1 and difforder = 2, else
// the kinematic viscosity (dns = 1).
float diff2_coefficient();

// Velocity divergence divm and the stresses t11 ... t33 (density times coefficient times
// deformation) of the winds ua, va, wa, with their wall, bottom and top values, and the
// dissipation rate dissten when idiss = 1 or output_dissten = 1 (timer diffu).
void diff2def(Model& m);

}  // namespace ko5
