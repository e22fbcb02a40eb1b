// Physics and surface start-up, once before the first step (and before a restart is read).
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Radiation start-up, the surface-layer tables and the Coriolis field f2d.
void init_physics(Model& m);
// The initial surface state from the configuration and the land-use table; sets dosfcflx.
void init_surface(RunState& rs, Model& m);

}  // namespace ko5
