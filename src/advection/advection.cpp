#include "advection/advection.hpp"

namespace ko5 {

void advs(int, int, int, double&, Model&, View<const float, 3>, View<const float, 3>,
          View<float, 3>, int, float, double, int) {}

void advu(int, Model&, View<const float, 3>, View<float, 3>, float) {}
void advv(int, Model&, View<const float, 3>, View<float, 3>, float) {}
void advw(int, Model&, View<const float, 3>, View<float, 3>, float) {}

}  // namespace ko5
