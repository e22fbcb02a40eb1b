// The program: start-up, time loop and orderly end.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

int run_model(int argc, char** argv);

// The run-state and configuration presets made before MPI starts.
void presets(RunState& rs);
// Local sizes and the basic array bounds from param0.
void sizes_and_bounds();
// Configuration, allocation, initial state and the initial output, up to the first step.
void startup(RunState& rs, Model& m);

}  // namespace ko5
