// The warm-rain scheme (ptype 6): one liquid species, condensed and evaporated by the warm
// saturation adjustment, falling at the fixed speed v_t wherever it exceeds 1 g/kg (v_t = 0:
// the reversible moist benchmark, nothing falls).
#pragma once
#include "platform/array.hpp"

namespace ko5 {

// Fall speed of the liquid species at every interior point: v_t where ql > 0.001, else 0.
void warm_rain_fallspeed(float v_t, View<const float, 3> ql, View<float, 3> vt);

}  // namespace ko5
