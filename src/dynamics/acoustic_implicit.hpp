// Vertically implicit acoustic sub-steps (psolver 3): in every sub-step w, pi' and theta'
// of each column are coupled implicitly (off-centred by alph) and solved as one
// tridiagonal system for w; the vertical advection of the total pi and theta by w is done
// inside that coupling, the horizontal advection by the sub-step velocity change
// explicitly.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// dt: the large step; tnext: the model time at the end of the step; avgflx = 1: leave
// sub-step-averaged mass fluxes in flxu, flxv, flxw. Uses dum1..dum8, snd1..snd4, rrho,
// rhof, prs, t12, t13, t23, t33, uprcl, vprcl, wprcl as work space (acoustic_work.hpp);
// the pi' tendency (dbz) and thten lose the stage-start vertical advection of pi and theta.
void sound(Model& m, int rkstage, float dt, float tnext, int avgflx);

}  // namespace ko5
