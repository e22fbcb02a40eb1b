#include "turbulence/surface_schemes.hpp"

namespace ko5::module_sf_slab {

// Not built yet.
void slab(float, Model&) {}

}  // namespace ko5::module_sf_slab
