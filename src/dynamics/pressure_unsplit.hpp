// The pressure step without acoustic sub-steps (psolver 1): one forward update per
// Runge-Kutta stage of u, v, w, pi' and theta' from the step-start values, with the
// pressure gradients of the latest pi' and the divergence of the new winds.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// dtrk: the stage step; tnext: the model time at the end of the step (forced convergence).
// Uses dum1..dum4 as work space; writes the phase speeds when irbc = 2.
void soundns(Model& m, int rkstage, float dtrk, float tnext);

}  // namespace ko5
