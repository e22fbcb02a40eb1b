// Saturation mixing ratios over liquid water and ice, and the gamma function.
#pragma once
#include <cmath>

#include "core/records.hpp"

namespace ko5 {

// Saturation mixing ratio over liquid water (kg/kg) at pressure p (Pa), temperature t (K).
// The 3-ice LFO scheme (ptype 4) uses its own simplified form, which neglects es against p.
inline float rslf(float p, float t) {
  if (parami.ptype == 4) return 380.0f * std::exp(17.269388f - 4097.853f / (t - 35.86f)) / p;
  const float es = 611.2f * std::exp((t - 273.15f) * 17.67f / (t - 29.65f));
  return 0.62197185f * es / (p - es);
}

// Saturation mixing ratio over ice (kg/kg).
inline float rsif(float p, float t) {
  if (parami.ptype == 4) return 380.0f * std::exp(21.87455f - 5807.474f / (t - 7.66f)) / p;
  const float es = 611.2f * std::exp((t - 273.15f) * 21.874557f / (t - 7.66f));
  return 0.62197185f * es / (p - es);
}

// Gamma function in 4-byte reals (rational Chebyshev approximation, asymptotic series above 12).
float gamma(float x);

}  // namespace ko5
