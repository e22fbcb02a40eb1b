// Explicit acoustic sub-steps (psolver 2): in every sub-step w is stepped forward with the
// gradient pressure and the buoyancy, then pi' and theta' with the divergence of the new
// velocities; only the change of w since the call started is advected vertically.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// dt: the large step; tnext: the model time at the end of the step; avgflx = 1: leave
// sub-step-averaged mass fluxes in flxu, flxv, flxw. Uses dum1..dum7, rhof, prs, t23,
// t33, uprcl, vprcl, wprcl as work space; dbz and thten are read, not changed.
void sounde(Model& m, int rkstage, float dt, float tnext, int avgflx);

}  // namespace ko5
