// Full pressure from the Exner function, and density from pressure and temperature, at
// the interior points.
#pragma once
#include "platform/array.hpp"

namespace ko5 {

// prs = p00*(pi0 + ppi)^(cp/rd)
void calcprs(View<const float, 3> pi0, View<float, 3> prs, View<const float, 3> ppi);
// rho = prs/((th0 + tha)*rd*(pi0 + ppi)*(1 + (rv/rd)*qv)), the vapour factor only in moist
// runs and where qv > 0.
void calcrho(View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> rho,
             View<const float, 3> prs, View<const float, 3> ppi, View<const float, 3> tha,
             View<const float, 4> qa);

}  // namespace ko5
