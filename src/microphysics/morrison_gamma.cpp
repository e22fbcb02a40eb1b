// Single-precision gamma function of the Morrison scheme: a rational Chebyshev
// approximation on (1, 2) with recurrences below 12, Stirling's series above, reflection
// for x <= 0; everything in 4-byte arithmetic.
#include <cmath>

#include "microphysics/morrison.hpp"

namespace ko5::module_mp_graupel {

float gamma(const float& x) {
  constexpr float p[8] = {-1.7161851f, 24.765652f,  -379.80426f, 629.3312f,
                          866.9662f,   -31451.273f, -36144.414f, 66456.14f};
  constexpr float q[8] = {-30.84023f, 315.35062f, -1015.1564f, -3107.7717f,
                          22538.12f,  4755.846f,  -134659.95f, -115132.26f};
  constexpr float c[7] = {-0.0019104441f, 0.00084171386f, -0.000595238f, 0.0007936508f,
                          -0.0027777779f, 0.083333336f,   0.0057083834f};
  constexpr float one = 1.0f, half = 0.5f, twelve = 12.0f, two = 2.0f, zero = 0.0f;
  constexpr float pi = 3.1415926535897932f;
  constexpr float sqrtpi = 0.9189385f;  // ln sqrt(2 pi)
  constexpr float xbig = 35.040f, xminin = 1.18e-38f, eps = 1.19e-7f, xinf = 3.4e38f;

  bool parity = false;
  float fact = one;
  int n = 0;
  float y = x;
  float res;
  if (y <= zero) {
    // reflection: Gamma(x) Gamma(1 - x) = pi / sin(pi x)
    y = -x;
    float y1 = std::trunc(y);
    res = y - y1;
    // Zero and the negative integers are poles and leave here, so the sine below is never taken at
    // a multiple of pi.
    if (res == zero) return xinf;
    // An odd whole part flips the sign of sin(pi y), which the sine of the fraction alone misses:
    // -1.5 gives y1 = 1, parity true.
    if (y1 != std::trunc(y1 * half) * two) parity = true;
    fact = -pi / std::sin(pi * res);
    y = y + one;
  }
  if (y < eps) {
    if (y >= xminin) {
      res = one / y;
    } else {
      return xinf;
    }
  } else if (y < twelve) {
    const float y1 = y;
    float z;
    if (y < one) {
      z = y;
      y = y + one;
    } else {
      // Shifts y into [1, 2): 3.5 gives n = 2, y = 1.5, z = 0.5, and the loop below multiplies
      // Gamma(1.5) by 1.5 and 2.5.
      n = static_cast<int>(y) - 1;
      y = y - static_cast<float>(n);
      z = y - one;
    }
    float xnum = zero, xden = one;
    for (int i = 0; i < 8; ++i) {
      // The numerator keeps a spare factor z, so z = 0 yields exactly Gamma(1) = 1.
      xnum = (xnum + p[i]) * z;
      xden = xden * z + q[i];
    }
    res = xnum / xden + one;
    // True only if y was raised by one above: Gamma(y) = Gamma(y + 1) / y.
    if (y1 < y) {
      res = res / y1;
    } else if (y1 > y) {
      for (int i = 1; i <= n; ++i) {
        res = res * y;
        y = y + one;
      }
    }
  } else {
    if (y > xbig) return xinf;
    const float ysq = y * y;
    float sum = c[6];
    for (int i = 0; i < 6; ++i) sum = sum / ysq + c[i];
    sum = sum / y - y + sqrtpi;
    sum = sum + (y - half) * std::log(y);
    res = std::exp(sum);
  }
  if (parity) res = -res;
  // After reflection |fact| is at least pi, so one can only mean that x was positive.
  if (fact != one) res = fact / res;
  return res;
}

}  // namespace ko5::module_mp_graupel
