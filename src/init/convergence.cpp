// Forced low-level convergence held by the pressure solvers while conv_on is set.
#include "init/convergence.hpp"

#include <cmath>

namespace ko5 {

// Each routine sets one wind component to its base-state value plus the x or y slope of a
// two-dimensional Gaussian hill of height conv_amp, fading linearly from full strength at height 0
// to nothing at conv_depth. The result is built from u0 or v0 and not from the current wind, so
// repeated calls do not add up.
void convinitu(int, int, int, int, int, int, int, int ni, int nj, int nk, int, int,
               float conv_depth, float conv_xrad, float conv_yrad, float conv_xc, float conv_yc,
               float conv_amp, View<const float, 1> xf, View<const float, 1> yh,
               View<const float, 3> zh, View<const float, 3> u0, View<float, 3> ucur) {
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        const float zu = 0.5f * (zh(i - 1, j, k) + zh(i, j, k));
        const float f = (conv_depth - zu) / conv_depth;
        // Points at or above conv_depth keep their wind; the negated test skips a NaN too.
        if (!(f > 0.0f)) continue;
        const float dx = xf(i) - conv_xc, dy = yh(j) - conv_yc;
        const float ey = dy / conv_yrad, ex = dx / conv_xrad;
        // With conv_amp = conv_xrad = 1000, dx = 1000, dy = 0 and f = 1 this gives -2 * exp(-1) =
        // -0.74.
        const float F = f * (std::exp(-(ey * ey)) * std::exp(-(ex * ex)) *
                             (-(dx * (2.0f * conv_amp)) / (conv_xrad * conv_xrad)));
        if (std::fabs(F) > 0.01f) ucur(i, j, k) = u0(i, j, k) + F;
      }
}

void convinitv(int, int, int, int, int, int, int, int ni, int nj, int nk, int, int,
               float conv_depth, float conv_xrad, float conv_yrad, float conv_xc, float conv_yc,
               float conv_amp, View<const float, 1> xh, View<const float, 1> yf,
               View<const float, 3> zh, View<const float, 3> v0, View<float, 3> vcur) {
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float zv = 0.5f * (zh(i, j - 1, k) + zh(i, j, k));
        const float f = (conv_depth - zv) / conv_depth;
        if (!(f > 0.0f)) continue;
        const float dx = xh(i) - conv_xc, dy = yf(j) - conv_yc;
        const float ex = dx / conv_xrad, ey = dy / conv_yrad;
        const float F = f * (std::exp(-(ex * ex)) * std::exp(-(ey * ey)) *
                             (-(dy * (2.0f * conv_amp)) / (conv_yrad * conv_yrad)));
        // Where the forcing is 0.01 or weaker, vcur keeps its current value.
        if (std::fabs(F) > 0.01f) vcur(i, j, k) = v0(i, j, k) + F;
      }
}

}  // namespace ko5
