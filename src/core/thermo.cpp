/*
 * Evaluates the gamma function in 4-byte reals by ranges of the argument. Zero and negative
 * arguments are reflected to a positive y, and the result is converted back at the end. Below 12,
 * y is brought into [1,2] for the rational approximation and a recurrence undoes the shift; larger
 * y use a series for the logarithm.
 */
#include "core/thermo.hpp"

namespace ko5 {

float gamma(float x) {
  // Numerator and denominator of the rational approximation on [1,2].
  static constexpr float p[8] = {-1.71618513886549492533811e+0f, 2.47656508055759199108314e+1f,
                                 -3.79804256470945635097577e+2f, 6.29331155312818442661052e+2f,
                                 8.66966202790413211295064e+2f,  -3.14512729688483675254357e+4f,
                                 -3.61444134186911729807069e+4f, 6.64561438202405440627855e+4f};
  static constexpr float q[8] = {-3.08402300119738975254353e+1f, 3.15350626979604161529144e+2f,
                                 -1.01515636749021914166146e+3f, -3.10777167157231109440444e+3f,
                                 2.25381184209801510330112e+4f,  4.75584627752788110767815e+3f,
                                 -1.34659959864969306392456e+5f, -1.15132259675553483497211e+5f};
  // Coefficients of the asymptotic series.
  static constexpr float c[7] = {-1.910444077728e-03f,          8.4171387781295e-04f,
                                 -5.952379913043012e-04f,       7.93650793500350248e-04f,
                                 -2.777777777777681622553e-03f, 8.333333333333333331554247e-02f,
                                 5.7083835261e-03f};
  constexpr float pi = 3.1415927f, sqrtpi_log = 0.9189385f;
  constexpr float eps = 1.19e-7f, xminin = 1.18e-38f, xbig = 35.04f, xinf = 3.4e38f;

  bool parity = false;
  float fact = 1.0f;
  float y = x;
  float res;
  if (y <= 0.0f) {
    // Reflection for zero and negative arguments.
    y = -x;
    const float y1 = std::trunc(y);
    const float r = y - y1;
    // Zero and the negative integers are poles.
    if (r == 0.0f) return xinf;
    // An odd whole part flips the sign of sin(pi*y), which fact misses because it uses only the
    // fraction r.
    if (y1 != std::trunc(y1 * 0.5f) * 2.0f) parity = true;
    // For x = -0.5, fact is -pi and y becomes 1.5, so the result is -pi / 0.8862 = -3.545.
    fact = -pi / std::sin(pi * r);
    y = y + 1.0f;
  }
  if (y < eps) {
    if (y < xminin) return xinf;
    res = 1.0f / y;
  } else if (y < 12.0f) {
    const float y0 = y;
    float z;
    int n = 0;
    if (y0 < 1.0f) {
      z = y0;
      y = y0 + 1.0f;
    } else {
      // For y0 = 4.5, n = 3, y = 1.5 and z = 0.5; the loop below then multiplies by 1.5, 2.5 and
      // 3.5.
      n = static_cast<int>(y0) - 1;
      y = y0 - static_cast<float>(n);
      z = y - 1.0f;
    }
    float num = 0.0f, den = 1.0f;
    for (int i = 0; i < 8; ++i) {
      num = (num + p[i]) * z;
      den = den * z + q[i];
    }
    res = num / den + 1.0f;
    if (y0 < 1.0f) {
      res = res / y0;
    } else {
      for (int i = 0; i < n; ++i) {
        res = res * y;
        y = y + 1.0f;
      }
    }
  } else {
    if (y > xbig) return xinf;
    const float ysq = y * y;
    float sum = c[6];
    for (int i = 0; i < 6; ++i) sum = sum / ysq + c[i];
    sum = sum / y - y + sqrtpi_log;
    // Summed as logarithms because at y = 35 the power y^(y-0.5) alone would overflow a 4-byte
    // real.
    sum = sum + (y - 0.5f) * std::log(y);
    res = std::exp(sum);
  }
  if (parity) res = -res;
  // Reflection gives fact a magnitude of about pi or more, so 1 marks an unreflected argument.
  if (fact != 1.0f) res = fact / res;
  return res;
}

}  // namespace ko5
