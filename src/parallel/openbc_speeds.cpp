#include "parallel/openbc.hpp"

namespace ko5 {

void radbcew(View<float, 2>, View<float, 2>, View<const float, 3>) {}
void radbcns(View<float, 2>, View<float, 2>, View<const float, 3>) {}
void radbcew4(View<const float, 1>, View<float, 2>, View<float, 2>, View<const float, 3>,
              View<const float, 3>, float) {}
void radbcns4(View<const float, 1>, View<float, 2>, View<float, 2>, View<const float, 3>,
              View<const float, 3>, float) {}
}  // namespace ko5
