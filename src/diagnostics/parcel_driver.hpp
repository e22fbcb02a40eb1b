// Motion of the Lagrangian parcels over one step.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// Moves every parcel over dt with the velocities uprcl, vprcl, wprcl (their halos are
// filled here) and leaves the new positions in pdata on every process. Collective.
void parcel_driver(float dt, Model& m);

}  // namespace ko5
