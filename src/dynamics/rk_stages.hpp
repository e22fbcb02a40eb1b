// The three Runge-Kutta stages of one step, with the pressure solver, and the tracer step
// after the last stage.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// tnext: the model time at the end of the step, set before the first stage.
void rk_stages(RunState& rs, Model& m, float& tnext);

}  // namespace ko5
