#include "turbulence/surface_schemes.hpp"

namespace ko5 {

// Not built yet: the surface fields keep what they hold.
namespace module_sf_sfclay {
void sfclayinit() {}
void sfclay(Model&) {}
}  // namespace module_sf_sfclay

namespace module_sf_sfclayrev {
void sfclayrevinit() {}
void sfclayrev(Model&) {}
}  // namespace module_sf_sfclayrev

}  // namespace ko5
