// The configuration step: every namelist group after param0, the option pass, the
// moisture layout, bounds, process grid and the grid itself.
#pragma once
#include "driver/fields.hpp"
#include "driver/run_state.hpp"

namespace ko5 {

// Reads param0 from "namelist.input" on this process; stops the run when it cannot.
void read_param0();

void param(RunState& rs, Grid& grid, CommBuffers& comm);

}  // namespace ko5
