// Restart sets: what the driver needs beyond read_restart / write_restart.
#pragma once
#include <string>

namespace ko5 {

// The global maximum Courant number lives with the time step; the driver hands its address
// over before the first restart read or write.
void set_restart_cflmax(float* p);
// After a read: true when the step that wrote the set did not write statistics (history),
// so that the initial output of the continued run must not overwrite the last record.
bool restart_skip_initial_stats();
bool restart_skip_initial_history();
// Name of a restart file: base, then "_rst_" and the suffix of the layout.
// kind 'x','s','u','v','w' (layout 2) or 'n' (node file of node `node`, layout 3).
std::string restart_file_name(char kind, int number, int node);

}  // namespace ko5
