#include "turbulence/turb_tend.hpp"

namespace ko5 {

// The subgrid closures are not built yet: every tendency is left as it stands.
void turbt(float, Model&) {}
void turbu(float, View<const float, 3>, View<float, 3>, Model&) {}
void turbv(float, View<const float, 3>, View<float, 3>, Model&) {}
void turbw(float, View<const float, 3>, View<float, 3>, Model&) {}
void turbs(int, float, bool, View<const float, 2>, View<const float, 3>, View<float, 3>,
           Model&) {}

}  // namespace ko5
