// Process-wide state outside the configuration records, back to its start values.
#pragma once

namespace ko5 {

// The timers, cflmax, the random generator, the print stream and the grid's reference
// faces; tests call it so that no test depends on what an earlier one left.
void reset_run_globals();

}  // namespace ko5
