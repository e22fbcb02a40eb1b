#include "turbulence/turb_tend.hpp"

namespace ko5 {

// The subgrid closures are not built yet: every tendency is left as it stands.
void turbt(float, Model&) {}
void turbu(float, Model&) {}
void turbv(float, Model&) {}
void turbw(float, Model&) {}
void turbs(int, float, bool, View<const float, 2>, View<const float, 3>, View<float, 3>,
           Model&) {}

}  // namespace ko5
