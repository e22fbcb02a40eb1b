// Updraft helicity of the history output:
//   UH(i,j) = sum over the levels between 2 and 5 km above the ground of w * zeta * dz,
//   zeta = dv/dx - du/dy at the corner points (with terrain in the conservative form of the
//   terrain-following coordinate, G = zmtop / (zmtop - zs)), averaged to the scalar point.
#include "io/calcuh.hpp"

#include <algorithm>

#include "core/records.hpp"
#include "core/vectorize.hpp"

namespace ko5 {

// Evaluates one corner with the same formula as the terrain branch of corner_vorticity, but with
// the factors grouped differently, so the last digits may differ. uw and vw must already hold
// levels k and k+1.
float terrain_vorticity(int i, int j, int k, View<const float, 1> uf, View<const float, 1> vf,
                        View<const float, 3> u, View<const float, 3> v, View<const float, 3> uw,
                        View<const float, 3> vw, View<const float, 2> zs,
                        View<const float, 2> rzmetu, View<const float, 2> rzmetv,
                        View<const float, 1> rdsigs, View<const float, 1> sigmaf) {
  const float zmtop = paramr.zmtop;
  // The terrain height at the corner is the mean of the four scalar points around it. With zmtop =
  // 20000 and a mean of 1000, G is 20000/19000, about 1.053; the mean must stay below zmtop.
  const float zc = 0.25f * (zs(i - 1, j - 1) + zs(i, j - 1) + zs(i - 1, j) + zs(i, j));
  const float G = zmtop / (zmtop - zc);
  // The second term removes what the slope of the coordinate surface adds to the first. For a
  // uniform v, and rdsigs(k) the inverse of sigmaf(k+1) - sigmaf(k), the two cancel and dv/dx is
  // zero, as it must be.
  const float dvdx = uf(i) * paramr.rdx * G *
                     ((rzmetv(i, j) * v(i, j, k) - rzmetv(i - 1, j) * v(i - 1, j, k)) +
                      0.5f * rdsigs(k) * (rzmetv(i, j) - rzmetv(i - 1, j)) *
                          ((zmtop - sigmaf(k + 1)) * (vw(i - 1, j, k + 1) + vw(i, j, k + 1)) -
                           (zmtop - sigmaf(k)) * (vw(i - 1, j, k) + vw(i, j, k))));
  const float dudy = vf(j) * paramr.rdy * G *
                     ((rzmetu(i, j) * u(i, j, k) - rzmetu(i, j - 1) * u(i, j - 1, k)) +
                      0.5f * rdsigs(k) * (rzmetu(i, j) - rzmetu(i, j - 1)) *
                          ((zmtop - sigmaf(k + 1)) * (uw(i, j - 1, k + 1) + uw(i, j, k + 1)) -
                           (zmtop - sigmaf(k)) * (uw(i, j - 1, k) + uw(i, j, k))));
  return dvdx - dudy;
}

// x at the w levels: extrapolated to the ground and the top, interpolated in sigma between.
static void to_w_levels(View<const float, 3> x, View<float, 3> a, View<const float, 1> rdsigw,
                        View<const float, 1> sigma, View<const float, 1> sigmaf) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // Weights of a three-point extrapolation, cgs for the ground and cgt for the top; nk must be at
  // least 3.
  const float cgs1 = r.cgs1, cgs2 = r.cgs2, cgs3 = r.cgs3;
  const float cgt1 = r.cgt1, cgt2 = r.cgt2, cgt3 = r.cgt3;
  // The range reaches past the interior because the corner differences read columns i-1 and j-1 as
  // well. The halo of x must therefore be filled before the call.
  for (int j = 0; j <= nj + 2; ++j) {
    KO5_COLUMNS
    for (int i = 0; i <= ni + 2; ++i) {
      a(i, j, 1) = cgs1 * x(i, j, 1) + cgs2 * x(i, j, 2) + cgs3 * x(i, j, 3);
      a(i, j, nk + 1) = cgt1 * x(i, j, nk) + cgt2 * x(i, j, nk - 1) + cgt3 * x(i, j, nk - 2);
    }
  }
  for (int k = 2; k <= nk; ++k) {
    // q is the weight of the upper level k: with sigma at 250 and 750, sigmaf at 500 and rdsigw =
    // 1/500, it is 0.5.
    const float q = (sigmaf(k) - sigma(k - 1)) * rdsigw(k);
    for (int j = 0; j <= nj + 2; ++j) {
      KO5_COLUMNS
      for (int i = 0; i <= ni + 2; ++i) a(i, j, k) = q * x(i, j, k) + (1.0f - q) * x(i, j, k - 1);
    }
  }
}

void corner_vorticity(View<const float, 1> uf, View<const float, 1> vf, View<const float, 3> u,
                      View<const float, 3> v, View<float, 3> zeta, View<float, 3> uw,
                      View<float, 3> vw, View<const float, 2> zs, View<const float, 2> rzmetu,
                      View<const float, 2> rzmetv, View<const float, 1> rdsigw,
                      View<const float, 1> sigma, View<const float, 1> rdsigs,
                      View<const float, 1> sigmaf) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = paramr.rdx, rdy = paramr.rdy;

  if (!paraml.terrain_flag) {
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj + 1; ++j) {
        // Corner (i,j) lies between v(i-1,j) and v(i,j) and between u(i,j-1) and u(i,j), so row
        // and column 0 of the halo must be valid.
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i)
          zeta(i, j, k) = uf(i) * rdx * (v(i, j, k) - v(i - 1, j, k)) -
                          vf(j) * rdy * (u(i, j, k) - u(i, j - 1, k));
      }
    return;
  }

  // dv/dx and du/dy at constant height: the differences along the coordinate surface
  // less the slope of the surface times the vertical derivative
  to_w_levels(u, uw, rdsigw, sigma, sigmaf);
  // Both calls must finish before the loop below, which reads uw and vw at k and k+1 for each
  // level.
  to_w_levels(v, vw, rdsigw, sigma, sigmaf);
  const float zmtop = paramr.zmtop;
  for (int k = 1; k <= nk; ++k) {
    // These heights below the model top depend on the level alone, so they are taken out of the
    // horizontal loops.
    const float rds = rdsigs(k), ztu = zmtop - sigmaf(k + 1), ztl = zmtop - sigmaf(k);
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i) {
        const float c =
            zmtop / (zmtop - 0.25f * (zs(i - 1, j - 1) + zs(i, j - 1) + zs(i - 1, j) + zs(i, j)));
        const float dvdx =
            uf(i) * rdx * (rzmetv(i, j) * v(i, j, k) - rzmetv(i - 1, j) * v(i - 1, j, k)) +
            0.5f * rds *
                ((vw(i - 1, j, k + 1) + vw(i, j, k + 1)) * ztu -
                 (vw(i - 1, j, k) + vw(i, j, k)) * ztl) *
                (rzmetv(i, j) - rzmetv(i - 1, j)) * rdx * uf(i);
        const float dudy =
            (rzmetu(i, j) - rzmetu(i, j - 1)) * 0.5f * rds *
                ((uw(i, j - 1, k + 1) + uw(i, j, k + 1)) * ztu -
                 (uw(i, j - 1, k) + uw(i, j, k)) * ztl) *
                rdy * vf(j) +
            vf(j) * rdy * (rzmetu(i, j) * u(i, j, k) - rzmetu(i, j - 1) * u(i, j - 1, k));
        zeta(i, j, k) = c * dvdx - c * dudy;
      }
    }
  }
}

// Fills zeta at the corners first, because a scalar point averages the four corners around it,
// including those at i+1 and j+1. The column sum then grows in hel level by level.
void calcuh(View<const float, 1> uf, View<const float, 1> vf, View<const float, 3> zh_agl,
            View<const float, 3> zf_agl, View<const float, 3> u, View<const float, 3> v,
            View<const float, 3> w, View<float, 2> hel, View<float, 3> zeta, View<float, 3> uw,
            View<float, 3> vw, View<const float, 2> zs, View<const float, 2> rzmetu,
            View<const float, 2> rzmetv, View<const float, 1> rdsigw, View<const float, 1> sigma,
            View<const float, 1> rdsigs, View<const float, 1> sigmaf) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  corner_vorticity(uf, vf, u, v, zeta, uw, vw, zs, rzmetu, rzmetv, rdsigw, sigma, rdsigs, sigmaf);

  // only levels whose scalar point lies in the 2-5 km band, each layer clipped to the band
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) hel(i, j) = 0.0f;
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float za = zh_agl(i, j, k);
        // The scalar height decides for the whole layer: a layer from 1900 to 2300 m centred at
        // 2100 counts, one from 1600 to 2100 centred at 1850 does not. The negated test also skips
        // a NaN height.
        if (!(za >= 2000.0f && za <= 5000.0f)) continue;
        // Negative vorticity and, below, downdrafts are set to zero after averaging, so a level
        // never lowers the sum and two negative factors cannot make a positive one. std::max with
        // 0 first also turns a NaN into 0.
        const float z = std::max(0.0f, 0.25f * (zeta(i, j, k) + zeta(i + 1, j, k) +
                                                zeta(i, j + 1, k) + zeta(i + 1, j + 1, k)));
        const float wm = std::max(0.0f, 0.5f * (w(i, j, k) + w(i, j, k + 1)));
        const float zt = zf_agl(i, j, k + 1), zb = zf_agl(i, j, k);
        const float top = zt < 5000.0f ? zt : 5000.0f;     // NaN counts as 5000
        const float bottom = zb > 2000.0f ? zb : 2000.0f;  // NaN counts as 2000
        // The layer from 1900 to 2300 m is clipped to 300 m; with z = 0.01 and wm = 10 it adds 30
        // m2/s2.
        hel(i, j) = hel(i, j) + z * (wm * (top - bottom));
      }
    }
}

}  // namespace ko5
