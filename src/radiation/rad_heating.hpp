// Potential-temperature tendency of a radiative heating rate applied at constant density.
#pragma once
#include <cmath>

namespace ko5 {

// At constant density the Exner function goes as T^kappa, so theta goes as T^(1 - kappa):
// theta_new - theta = theta ((1 + rate dt / T)^(1 - kappa) - 1). Formed from the rate in
// 8 bytes without differencing two nearly equal 4-byte values, so a small rate is not lost
// to the spacing of 4-byte theta and a zero rate gives exactly zero. rate in K/s of
// temperature, T and theta in K; returns K/s of theta.
inline float radiative_theta_rate(float theta, float temp, float rate, float dt) {
  const double kappa = 0.28541315;
  const double x = static_cast<double>(rate) * static_cast<double>(dt) / static_cast<double>(temp);
  const double dth = static_cast<double>(theta) * std::expm1((1.0 - kappa) * std::log1p(x));
  return static_cast<float>(dth / static_cast<double>(dt));
}

}  // namespace ko5
