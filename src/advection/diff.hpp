// Explicit diffusion.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// Deformation terms of the second-order explicit diffusion (and of dns).
void diff2def(Model& m);

}  // namespace ko5
