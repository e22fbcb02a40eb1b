// Potential-temperature tendency of a radiative heating rate applied at constant density.
#pragma once
#include <cmath>

namespace ko5 {

// At constant density the Exner function goes as T^kappa, so theta goes as T^(1 - kappa):
// theta_new - theta = theta ((1 + rate dt / T)^(1 - kappa) - 1). Formed from the rate in
// 8 bytes without differencing two nearly equal 4-byte values, so a small rate is not lost
// to the spacing of 4-byte theta and a zero rate gives exactly zero. rate in K/s of
// temperature, T and theta in K; returns K/s of theta.
//
// The 4-byte result is that of theta expm1((1 - kappa) log1p(x)) / dt in 8 bytes. For
// |x| <= 2^-14 the binomial series to x^4 gives that 8-byte value to a few units in its last
// place (the library's log1p and expm1 are within one unit each), so where every value within
// 2^-40 of the series rounds to the same 4-byte number, that number is the result; elsewhere
// (a 4-byte rounding boundary that near, a larger x) the library's functions are called.
inline float radiative_theta_rate(float theta, float temp, float rate, float dt) {
  constexpr double kappa = 0.28541315;
  constexpr double b = 1.0 - kappa;
  const double x = static_cast<double>(rate) * static_cast<double>(dt) / static_cast<double>(temp);
  if (std::fabs(x) <= 0x1p-14) {
    // (1 + x)^b - 1 = b x (1 + c2 x + c3 x^2 + c4 x^3 + ...)
    constexpr double c2 = (b - 1.0) / 2.0;
    constexpr double c3 = c2 * (b - 2.0) / 3.0;
    constexpr double c4 = c3 * (b - 3.0) / 4.0;
    const double e = b * x * (1.0 + x * (c2 + x * (c3 + x * c4)));
    const double s = static_cast<double>(theta) * e / static_cast<double>(dt);
    const float lo = static_cast<float>(s * (1.0 - 0x1p-40));
    const float hi = static_cast<float>(s * (1.0 + 0x1p-40));
    if (lo == hi) return static_cast<float>(s);
  }
  const double dth = static_cast<double>(theta) * std::expm1(b * std::log1p(x));
  return static_cast<float>(dth / static_cast<double>(dt));
}

}  // namespace ko5
