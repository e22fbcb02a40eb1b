#include "driver/physics_startup.hpp"

namespace ko5 {

// Not built yet.
void init_physics(Model&) {}
void init_surface(RunState&, Model&) {}

}  // namespace ko5
