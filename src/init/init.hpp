// Base state and initial conditions.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Terrain height and the terrain-following metrics.
void init_terrain(Grid& g, CommBuffers& c);
// Reference state from the sounding and wind profile.
void base(Model& m);
// Initial state: winds, perturbations, moisture, tracers, parcels.
void init3d(RunState& rs, Model& m);
// Boundary fill and halo exchange of the state; with restarted = 0 also pressure,
// density and the initial mass mass1.
void getset(RunState& rs, Model& m);

}  // namespace ko5
