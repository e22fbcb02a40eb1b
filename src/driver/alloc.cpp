#include "driver/alloc.hpp"

namespace ko5 {

// The model's arrays come with the subsystems that fill them.
void allocate_grid_and_buffers(Model&) {}
void allocate_base_state(Model&) {}
void copy_base_humidity(Model&) {}
void allocate_state_and_physics(RunState&, Model&) {}
void allocate_diagnostics(RunState&, Model&) {}
void copy_density_for_stats(Model&) {}
void clear_reflectivity(Model&) {}

}  // namespace ko5
