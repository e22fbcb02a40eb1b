// End of the step: the last halo exchanges, the new state into the step-start arrays,
// density at w levels, parcels, swaths and the advance of the model time.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

void end_of_step(RunState& rs, Model& m);

}  // namespace ko5
