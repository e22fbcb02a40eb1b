// Moist heat capacity and the positive-definite fix of one moisture or tracer field.
#pragma once
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Heat capacity at constant volume of moist air with its condensate (interior points).
void getcvm(View<float, 3> cvm, View<const float, 4> q);
// Values below qmin removed (pdscheme = 1: each column rescaled to its density-weighted
// sum); the mass added or removed is added to accum, exactly column by column (pdscheme 1)
// or point by point. w holds the column sums of a row.
void pdefq(float qmin, ExactSum8& accum, View<const float, 1> ruh, View<const float, 1> rvh,
           View<const float, 3> rmh, View<const float, 3> rho, View<float, 3> field, Work& w);

}  // namespace ko5
