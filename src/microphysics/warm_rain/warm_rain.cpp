// Warm-rain fall speed: vt = v_t where the liquid ql exceeds 1 g/kg, else 0 (the liquid is
// condensed and evaporated by the warm saturation adjustment; it falls through fallout).
#include "microphysics/warm_rain/warm_rain.hpp"

#include "core/records.hpp"

namespace ko5 {

void warm_rain_fallspeed(float v_t, View<const float, 3> ql, View<float, 3> vt) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) vt(i, j, k) = ql(i, j, k) > 0.001f ? v_t : 0.0f;
}

}  // namespace ko5
