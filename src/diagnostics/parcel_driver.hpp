// Motion of the Lagrangian parcels over one step.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Moves every parcel over dt with the velocities uprcl, vprcl, wprcl (their halos are
// filled here) and leaves the new positions in pdata on every process. Collective.
void parcel_driver(float dt, Model& m);

// Halos, corners and the ground and lid levels of winds at u, v and w points for parcel
// interpolation: with exchange the edge fills, 3-point side exchanges and 3x3 corner
// blocks; otherwise only the 1-point corners (the side halos are already there). Then
// level 0 and nk+1 of u and v by bbc and tbc, and w = 0 at levels 1 and nk+1. Collective.
void prepare_parcel_winds(View<float, 3> u, View<float, 3> v, View<float, 3> w, bool exchange,
                          CommBuffers& c);

}  // namespace ko5
