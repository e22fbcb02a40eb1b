// Swath maps: running extremes of near-surface and column fields over the run.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Updates the swath maps from the state at the end of the step.
void update_swaths(RunState& rs, Model& m);

}  // namespace ko5
