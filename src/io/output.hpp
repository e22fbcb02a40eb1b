// History output and restart files.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// File names, the descriptor start time ctlstart and the descriptor files.
void setup_output(RunState& rs, Model& m);
// One history output time; unit 51 the model levels, 71 interpolated to height levels.
void writeout(RunState& rs, Model& m, int unit);
void read_restart(RunState& rs, Model& m);
void write_restart(RunState& rs, Model& m);

}  // namespace ko5
