#include "turbulence/surface_schemes.hpp"

namespace ko5::module_sf_oml {

// Not built yet.
void omlinit(Model&) {}
void oceanml(float, Model&) {}

}  // namespace ko5::module_sf_oml
