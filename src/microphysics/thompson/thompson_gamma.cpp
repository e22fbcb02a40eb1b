// ln Gamma(x) by a six-term series, and P(a, x) = gamma(a, x) / Gamma(a): the series
// sum x^n / (a (a+1) ... (a+n)) below x = a + 1, the continued fraction for 1 - P above.
#include "microphysics/thompson/thompson_gamma.hpp"

#include <cmath>

#include "core/log.hpp"

namespace ko5::module_mp_thompson {
namespace {
// Shared by the series and the continued fraction; running out of terms only prints a message, and
// the last partial value is still returned.
constexpr int itmax = 100;
constexpr float eps = 3.0e-7f;
constexpr float fpmin = 1.0e-30f;
}  // namespace

float gammln(float xx) {
  static constexpr double cof[6] = {76.18009172947146,     -86.50532032941678,
                                    24.01409824083091,     -1.231739572450155,
                                    0.1208650973866179e-2, -0.5395239384953e-5};
  static constexpr double stp = 2.5066282746310007;
  const double x = xx;
  double tmp = x + 5.5;
  tmp = (x + 0.5) * std::log(tmp) - tmp;
  double ser = 1.000000000190015;
  double y = x;
  for (int j = 0; j < 6; ++j) {
    y = y + 1.0;
    ser = ser + cof[j] / y;
  }
  // Dividing by x turns the series for Gamma(x + 1) into Gamma(x), so x must not be zero.
  return static_cast<float>(tmp + std::log(stp * ser / x));
}

void gser(float& gamser, float a, float x, float& gln) {
  gln = gammln(a);
  // Leaves before log(x) below is reached; gln is already set.
  if (x <= 0.0f) {
    if (x < 0.0f) say("X < 0 IN GSER");
    gamser = 0.0f;
    return;
  }
  float ap = a;
  float sum = 1.0f / a;
  float del = sum;
  bool converged = false;
  for (int n = 1; n <= itmax; ++n) {
    ap = ap + 1.0f;
    // Each term is the previous one times x / (a + n). For a = 2, x = 1 the terms 1/2, 1/6, 1/24
    // sum to about 0.718, and the exp(-1) prefactor gives P = 0.264.
    del = del * x / ap;
    sum = sum + del;
    if (std::fabs(del) < std::fabs(sum) * eps) {
      converged = true;
      break;
    }
  }
  if (!converged) say("A TOO LARGE, ITMAX TOO SMALL IN GSER");
  gamser = sum * std::exp(a * std::log(x) - x - gln);
}

void gcf(float& gammcf, float a, float x, float& gln) {
  gln = gammln(a);
  float b = x + 1.0f - a;
  // Starts huge so that an / c is negligible in the first pass.
  float c = 1.0f / fpmin;
  float d = 1.0f / b;
  float h = d;
  bool converged = false;
  for (int i = 1; i <= itmax; ++i) {
    // Zero when i equals a, which ends the fraction: a = 2, x = 4 stops at i = 2 with h = 0.3125
    // and Q = 0.0916.
    const float an = -static_cast<float>(i) * (static_cast<float>(i) - a);
    b = b + 2.0f;
    d = an * d + b;
    // Keeps the reciprocal below finite.
    if (std::fabs(d) < fpmin) d = fpmin;
    c = b + an / c;
    if (std::fabs(c) < fpmin) c = fpmin;
    d = 1.0f / d;
    const float del = d * c;
    h = h * del;
    if (std::fabs(del - 1.0f) < eps) {
      converged = true;
      break;
    }
  }
  if (!converged) say("A TOO LARGE, ITMAX TOO SMALL IN GCF");
  gammcf = std::exp(a * std::log(x) - x - gln) * h;
}

float gammp(float a, float x) {
  if (x < 0.0f || a <= 0.0f) {
    say("BAD ARGUMENTS IN GAMMP");
    return 0.0f;
  }
  float g = 0.0f, gln = 0.0f;
  if (x < a + 1.0f) {
    gser(g, a, x, gln);
    return g;
  }
  gcf(g, a, x, gln);
  return 1.0f - g;
}

}  // namespace ko5::module_mp_thompson
