// Reading, broadcast and echo of the namelist groups of "namelist.input".
#pragma once

namespace ko5 {

// Reads param0 from "namelist.input" on this process; stops the run when it cannot.
void read_param0();
// Rank 0 reads every later group in its fixed order; then every key is broadcast.
void read_groups_and_broadcast();
// Echo of the groups on the print unit.
void echo_groups();

}  // namespace ko5
