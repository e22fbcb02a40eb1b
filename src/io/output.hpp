// History output and restart files.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"
#include "io/history_units.hpp"

namespace ko5 {

// File names, the descriptor start time ctlstart and the descriptor files.
void setup_output(RunState& rs, Model& m);
// One history output time; unit_history the model levels, unit_history_interp
// interpolated to height levels.
void writeout(RunState& rs, Model& m, int unit);
// Closes any history data file left open and forgets the files (a new run in the same
// process).
void reset_history_files();
// The descriptors this process wrote, written again to name the count output times their
// data files hold: the history files of one pass (unit_history: s, u, v, w;
// unit_history_interp: i), the parcels.
void describe_history_on_file(int unit, int count);
void describe_parcels_on_file(int count);
void read_restart(RunState& rs, Model& m);
void write_restart(RunState& rs, Model& m);

}  // namespace ko5
