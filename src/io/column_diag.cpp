#include "io/column_diag.hpp"

namespace ko5 {

void calccpch(const Model&, View<float, 2>, View<float, 2>) {}
void calccref(View<float, 2>, View<const float, 3>) {}
void calcdbz(View<const float, 3>, View<const float, 3>, View<const float, 3>,
             View<const float, 3>, View<float, 3>) {}
void zinterp(View<const float, 1>, View<const float, 2>, View<const float, 3>, View<float, 3>,
             View<float, 3>) {}

}  // namespace ko5
