#include "turbulence/surface_schemes.hpp"

namespace ko5::module_bl_ysu {

// Not built yet.
void ysu(float, Model&) {}

}  // namespace ko5::module_bl_ysu
