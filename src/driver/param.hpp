// The configuration step: every namelist group after param0, the option pass, the
// moisture layout with the scheme's start-up, bounds, process grid and the grid itself.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

void param(RunState& rs, Grid& grid, CommBuffers& comm);

}  // namespace ko5
