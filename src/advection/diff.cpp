#include "advection/diff.hpp"

namespace ko5 {

// Explicit diffusion is not built yet.
void diff2def(Model&) {}

}  // namespace ko5
