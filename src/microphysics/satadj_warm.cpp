/*
 * Gives a linear liquid weight between two fixed temperatures: 253.15 K yields 0.5.
 */
#include "microphysics/satadj_warm.hpp"

#include <cmath>

namespace ko5 {

FreezingRange freezing_range() {
  FreezingRange f;
  f.t_frz = 273.15f;
  f.t_hom = 233.15f;
  f.r_frz_hom = 1.0f / (f.t_frz - f.t_hom);
  return f;
}

float liquid_fraction(float t, const FreezingRange& f) {
  const float w = (t - f.t_hom) * f.r_frz_hom;
  // Tested before the limits, where fmax would turn NaN into 0.
  if (std::isnan(w)) return 1.0f;
  return std::fmin(1.0f, std::fmax(0.0f, w));
}

}  // namespace ko5
