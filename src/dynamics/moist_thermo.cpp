#include "dynamics/moist_thermo.hpp"

namespace ko5 {

void getcvm(View<float, 3>, View<const float, 4>) {}
void pdefq(float, double&, View<const float, 1>, View<const float, 1>, View<const float, 3>,
           View<const float, 3>, View<float, 3>, Work&) {}

}  // namespace ko5
