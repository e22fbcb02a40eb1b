#include "io/vorticity.hpp"

namespace ko5 {

void calcvort(const Model&, View<float, 3>, View<float, 3>, View<float, 3>, View<float, 3>,
              View<float, 3>, View<float, 3>, View<float, 3>, View<float, 3>) {}

}  // namespace ko5
