// Turbulence, surface layer and boundary layer.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Surface fluxes and eddy viscosities for the next step; sfcupdate = 0 keeps the surface
// state as it stands; advance_ocean moves the ocean mixed layer forward.
void sfc_and_turb(RunState& rs, Model& m, bool advance_ocean);

}  // namespace ko5
