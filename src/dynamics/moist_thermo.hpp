// Moist heat capacity and the positive-definite fix of one moisture or tracer field.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Heat capacity at constant volume of moist air with its condensate (interior points).
void getcvm(View<float, 3> cvm, View<const float, 4> q);
// Values below qmin removed (pdscheme = 1: each column rescaled to its density-weighted
// sum); the mass added or removed is added to accum. w holds the row and level sums.
void pdefq(float qmin, double& accum, View<const float, 1> ruh, View<const float, 1> rvh,
           View<const float, 3> rmh, View<const float, 3> rho, View<float, 3> field, Work& w);

}  // namespace ko5
