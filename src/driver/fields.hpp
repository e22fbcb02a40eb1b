// The model's arrays, grouped by role. The driver allocates each once and passes the
// groups down by reference; members keep the model's field names.
#pragma once
#include "platform/array.hpp"

namespace ko5 {

using Field1 = Array<float, 1>;
using Field2 = Array<float, 2>;
using Field3 = Array<float, 3>;
using Field4 = Array<float, 4>;

// Grid coordinates, map factors, metric, damping and terrain arrays.
struct Grid {};

// Halo-exchange buffers and request arrays.
struct CommBuffers {};

// Base state, scratch and statistics arrays.
struct BaseState {};

// Prognostic state, tendencies, moisture, pressure and density.
struct State {};

// Physics, surface, radiation, parcel and diagnostic arrays.
struct Physics {};

struct Model {
  Grid grid;
  CommBuffers comm;
  BaseState base;
  State state;
  Physics phys;
};

}  // namespace ko5
