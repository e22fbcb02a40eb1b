// Slow tendencies of one step, held over the three Runge-Kutta stages.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// TKE shear production, the phase speeds of irbc = 1, the slow tendencies of u, v, w,
// theta, tracers, moisture and pressure (utens, vtens, wtens, thtens, pttens, qtens,
// pptens). dowrite: a history output falls due at the end of the step.
void slow_tendencies(RunState& rs, Model& m, bool dowrite);

// Ramp of the iinit = 10 momentum forcing at model time mtime: 1 before ufrc_t1, then
// falling linearly to 0 at ufrc_t2.
float ufrc_ramp(double mtime);

}  // namespace ko5
