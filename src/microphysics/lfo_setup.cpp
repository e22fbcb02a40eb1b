#include "microphysics/startup.hpp"

namespace ko5 {

// Not built yet.
void lfoice_init(float) {}

}  // namespace ko5
