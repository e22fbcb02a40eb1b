// Gamma functions of the NSSL scheme: the single-precision Lanczos form, the 8-byte power
// series of 1/Gamma, the upper incomplete gamma function, the tabulated gamma function and
// the collection-integral coefficients of gamma size distributions.
//
//   Gamma(a, x)  = integral_x^inf t^(a-1) e^-t dt  (series below a + 1, continued fraction above)
//   delbk(k)     = coefficient of the self-collection integral of moment k,
//   delabk(k)    = that of two distinct species, both as ratios of Gamma((nu + 1 + ...)/mu)
//                  of the volume distributions n(v) ~ v^nu exp(-(v/v0)^mu)
// Constants: the six Lanczos coefficients; the table gmoi holds Gamma(0.01 j).
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.hpp"
#include "core/stop.hpp"
#include "microphysics/nssl/nssl.hpp"
#include "platform/free_format.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

constexpr double lanczos[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                               -1.231739572450155, 0.001208650973866179, -5.395239384953e-6};

// 1/Gamma(z) = sum c(k) z^k, k = 1..26.
constexpr double crecip[26] = {
    1.0,
    0.5772156649015329,
    -0.6558780715202538,
    -0.420026350340952e-1,
    0.1665386113822915,
    -0.421977345555443e-1,
    -0.96219715278770e-2,
    0.72189432466630e-2,
    -0.11651675918591e-2,
    -0.2152416741149e-3,
    0.1280502823882e-3,
    -0.201348547807e-4,
    -0.12504934821e-5,
    0.11330272320e-5,
    -0.2056338417e-6,
    0.61160950e-8,
    0.50020075e-8,
    -0.11812746e-8,
    0.1043427e-9,
    0.77823e-11,
    -0.36968e-11,
    0.51e-12,
    -0.206e-13,
    -0.54e-14,
    0.14e-14,
    0.1e-15,
};

// Index of the gamma table below argument y.
int gindex(float y) { return static_cast<int>(100.0f * y); }

}  // namespace

void nssl_stop() {
  if (setup_done) stopko5();
  // During the set-up every process makes the same calls and arrives here alike: each has
  // printed, and none leaves before all have.
  flush_output();
  std::fflush(nullptr);
  int up = 0;
  MPI_Initialized(&up);
  if (up) MPI_Barrier(MPI_COMM_WORLD);
  std::_Exit(1);
}

float gamma(float x) {
  if (x <= 0.0f) {
    nssl_message(free_line("Argument to gamma must be > 0!! xx = ", x));
    nssl_stop();
  }
  const double xx = x;
  const double t = xx + 5.5;
  double s = 1.000000000190015;
  for (int j = 0; j < 6; ++j) s += lanczos[j] / (xx + (j + 1));
  return static_cast<float>(
      std::exp((xx + 0.5) * std::log(t) - t + std::log(2.5066282746310007 * s / xx)));
}

void gammadp(const double& x, double& g) {
  constexpr double pi = 3.141592653589793;
  if (x == std::trunc(x)) {
    if (x > 0.0) {
      g = 1.0;
      const long m = static_cast<long>(x) - 1;
      for (long k = 2; k <= m; ++k) g *= static_cast<double>(k);
    } else {
      g = 1.0e300;
    }
    return;
  }
  const double r = std::fabs(x);
  double z = x, p = 1.0;
  if (r > 1.0) {
    const long m = static_cast<long>(r);
    for (long k = 1; k <= m; ++k) p *= r - static_cast<double>(k);
    z = r - static_cast<double>(m);
  }
  double q = crecip[25];
  for (int j = 24; j >= 0; --j) q = q * z + crecip[j];
  g = 1.0 / (q * z);
  if (r > 1.0) {
    g *= p;
    if (x < 0.0) g = -pi / (x * g * std::sin(pi * x));
  }
}

double gammadp(double x) {
  double g = 0.0;
  gammadp(x, g);
  return g;
}

float gamxinf(float a4, float x4) {
  const double a = a4, x = x4;
  const double c = a * std::log(x) - x;
  if (c > 700.0 || a > 170.0) {
    std::printf("%s\n", "a and/or x too large");
    std::fflush(stdout);
    nssl_stop();
  }
  double r;
  if (x == 0.0) {
    r = gamma(a4);
  } else if (x <= a + 1.0) {
    double s = 1.0 / a, d = s;
    for (int n = 1; n <= 60; ++n) {
      d = d * x / (a + n);
      s += d;
      if (std::fabs(d / s) < 1.0e-15) break;
    }
    r = static_cast<double>(gamma(a4)) - s * std::exp(c);
  } else {
    double f = 0.0;
    for (int n = 60; n >= 1; --n) f = (n - a) / (1.0 + n / (x + f));
    r = std::exp(c) / (x + f);
  }
  return static_cast<float>(r);
}

bool gamtab_ok(float y) {
  if (!(y >= 0.01f)) return false;
  const int i = gindex(y);
  return i >= 1 && i + 1 <= ngm0;
}

float gamtab(float y) {
  const int i = gindex(y);
  const float del = y - 0.01f * static_cast<float>(i);
  return static_cast<float>(gmoi(i) + 100.0 * static_cast<double>(del) * (gmoi(i + 1) - gmoi(i)));
}

namespace {

// Every argument must read inside the table; a shape parameter far outside the usual
// range (about 24 and above for graupel or hail) would not.
void check_args(const char* who, const float* y, int n, float nu, float mu) {
  for (int m = 0; m < n; ++m) {
    if (gamtab_ok(y[m])) continue;
    nssl_message(
        free_line(who, ": gamma table index out of range: ", gindex(y[m]), ngm0, nu, mu, y[m]));
    nssl_stop();
  }
}

}  // namespace

float delbk(float b, float nu, float mu, int k) {
  const float y[3] = {(nu + 1.0f + 2.0f * b + static_cast<float>(k)) / mu, (nu + 1.0f) / mu,
                      (nu + 2.0f) / mu};
  check_args("delbk", y, 3, nu, mu);
  const float g1 = gamtab(y[1]);
  return gamtab(y[0]) / g1 * std::pow(g1 / gamtab(y[2]), 2.0f * b + static_cast<float>(k));
}

float delabk(float ba, float bb, float nua, float nub, float mua, float mub, int k) {
  const int i = static_cast<int>(100.0f * (nua + 1.0f) / mua);
  if (i + 1 > ngm0) {
    nssl_message(free_line("delabk: i+1 > ngm0!!!!", i, ngm0, nua, mua, (nua + 1.0f) / mua));
    nssl_stop();
  }
  const float ya[3] = {(nua + 1.0f + ba) / mua, (nua + 1.0f) / mua, (nua + 2.0f) / mua};
  const float yb[3] = {(nub + 1.0f + bb + static_cast<float>(k)) / mub, (nub + 1.0f) / mub,
                       (nub + 2.0f) / mub};
  check_args("delabk", ya, 3, nua, mua);
  check_args("delabk", yb, 3, nub, mub);
  const float ga = gamtab(ya[1]), gb = gamtab(yb[1]);
  return 2.0f * gamtab(ya[0]) / ga * std::pow(ga / gamtab(ya[2]), ba) * gamtab(yb[0]) / gb *
         std::pow(gb / gamtab(yb[2]), bb + static_cast<float>(k));
}

}  // namespace ko5::module_mp_nssl_2mom
