#include "microphysics/startup.hpp"

namespace ko5 {

// The ice schemes are not built yet.
void consat2(float) {}
void lfoice_init(float) {}

}  // namespace ko5
