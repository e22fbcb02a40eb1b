/*
 * A movesfc with an empty body: field, work arrays, requests and buffers stay untouched.
 */
#include "parallel/openbc.hpp"

namespace ko5 {

void movesfc(float, float, double, View<const float, 1>, View<const float, 1>, View<float, 2>,
             View<float, 2>, View<float, 2>, View<float, 2>, Requests1&, SideBuffers<Field3>&) {}


}  // namespace ko5
