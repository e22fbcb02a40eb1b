// The driver's allocation phases and the small array operations of the start-up.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Grid, metric and terrain arrays, the mass-sum arrays, halo buffers and request arrays:
// every size follows from param0.
void allocate_grid_and_buffers(Model& m);
// Moisture and tracer buffers, statistics record, base state, scratch arrays, rh0.
void allocate_base_state(Model& m);
// rh0 <- the base-state relative humidity left by base.
void copy_base_humidity(Model& m);
// Moisture, prognostic, tendency, physics, surface, radiation and parcel arrays.
void allocate_state_and_physics(RunState& rs, Model& m);
void allocate_diagnostics(RunState& rs, Model& m);
// The scratch arrays of the time step (after the radiation sizes are known).
void allocate_work(const RunState& rs, Work& w);
void clear_reflectivity(Model& m);

}  // namespace ko5
