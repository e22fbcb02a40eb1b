#include "turbulence/turb.hpp"

namespace ko5 {

// Turbulence and surface physics are not built yet.
void init_physics(Model&) {}
void init_surface(RunState&, Model&) {}
void sfc_and_turb(RunState&, Model&, bool) {}

}  // namespace ko5
