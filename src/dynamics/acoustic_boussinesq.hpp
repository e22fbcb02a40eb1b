// Compressible-Boussinesq acoustic sub-steps (psolver 6): the pressure variable is a
// kinematic pressure perturbation stepped with the divergence and the fixed sound speed
// csound; u, v and w feel its gradient without a theta-rho factor, theta' is advected
// vertically by the change of w since the call started.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// dt: the large step; tnext: the model time at the end of the step; avgflx = 1: leave
// sub-step-averaged mass fluxes in flxu, flxv, flxw. Uses dum1..dum7, t23, t33, uprcl,
// vprcl, wprcl as work space.
void soundcb(Model& m, int rkstage, float dt, float tnext, int avgflx);

}  // namespace ko5
