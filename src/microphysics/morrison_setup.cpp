#include "microphysics/startup.hpp"

namespace ko5::module_mp_graupel {

// Not built yet.
void graupel_init(const int&, int& inum, const float&) { inum = 1; }

}  // namespace ko5::module_mp_graupel
