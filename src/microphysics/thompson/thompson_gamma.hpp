// Gamma-function helpers of the two-moment rain and ice scheme: ln Gamma and the
// regularised lower incomplete gamma function P(a, x) with its series and continued-fraction
// parts.
#pragma once

namespace ko5::module_mp_thompson {

// ln Gamma(xx), xx > 0: Lanczos series in 8-byte arithmetic, rounded to 4 bytes.
float gammln(float xx);
// P(a, x); 0 with a message for x < 0 or a <= 0.
float gammp(float a, float x);
// P(a, x) by its series (x < a + 1); gln = ln Gamma(a).
void gser(float& gamser, float a, float x, float& gln);
// Q(a, x) = 1 - P(a, x) by a continued fraction (x >= a + 1); gln = ln Gamma(a).
void gcf(float& gammcf, float a, float x, float& gln);

}  // namespace ko5::module_mp_thompson
