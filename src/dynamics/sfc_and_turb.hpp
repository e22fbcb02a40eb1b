// Surface, boundary layer and subgrid turbulence of one step, in that order.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Surface fluxes and eddy viscosities for the next step. rs.sfcupdate = 0 keeps the surface
// state as it stands (after a restart read); stepcall is false in the start-up call, which
// initialises qsfc and chklowq instead of advancing the land and ocean models. Without a
// closure the stability and deformation feed only the history output: with written false
// (a step that writes none) they are left as they stand.
void sfc_and_turb(RunState& rs, Model& m, bool stepcall, bool written = true);

}  // namespace ko5
