#include "io/calcuh.hpp"

#include "core/records.hpp"

namespace ko5 {

float terrain_vorticity(int i, int j, int k, View<const float, 1> uf, View<const float, 1> vf,
                        View<const float, 3> u, View<const float, 3> v, View<const float, 3> uw,
                        View<const float, 3> vw, View<const float, 2> zs,
                        View<const float, 2> rzmetu, View<const float, 2> rzmetv,
                        View<const float, 1> rdsigs, View<const float, 1> sigmaf) {
  const float zmtop = paramr.zmtop;
  const float zc = 0.25f * (zs(i - 1, j - 1) + zs(i, j - 1) + zs(i - 1, j) + zs(i, j));
  const float G = zmtop / (zmtop - zc);
  const float dvdx =
      uf(i) * paramr.rdx * G *
      ((rzmetv(i, j) * v(i, j, k) - rzmetv(i - 1, j) * v(i - 1, j, k)) +
       0.5f * rdsigs(k) * (rzmetv(i, j) - rzmetv(i - 1, j)) *
           ((zmtop - sigmaf(k + 1)) * (vw(i - 1, j, k + 1) + vw(i, j, k + 1)) -
            (zmtop - sigmaf(k)) * (vw(i - 1, j, k) + vw(i, j, k))));
  const float dudy =
      vf(j) * paramr.rdy * G *
      ((rzmetu(i, j) * u(i, j, k) - rzmetu(i, j - 1) * u(i, j - 1, k)) +
       0.5f * rdsigs(k) * (rzmetu(i, j) - rzmetu(i, j - 1)) *
           ((zmtop - sigmaf(k + 1)) * (uw(i, j - 1, k + 1) + uw(i, j, k + 1)) -
            (zmtop - sigmaf(k)) * (uw(i, j - 1, k) + uw(i, j, k))));
  return dvdx - dudy;
}

void calcuh(View<const float, 1> uf, View<const float, 1> vf, View<const float, 3> zh_agl,
            View<const float, 3> zf_agl, View<const float, 3> u, View<const float, 3> v,
            View<const float, 3> w, View<float, 2> hel, View<float, 3> zeta, View<float, 3> uw,
            View<float, 3> vw, View<const float, 2> zs, View<const float, 2> rzmetu,
            View<const float, 2> rzmetv, View<const float, 1> rdsigw, View<const float, 1> sigma,
            View<const float, 1> rdsigs, View<const float, 1> sigmaf) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy;

  if (paraml.terrain_flag) {
    // u and v at the w levels, over the columns the corner differences reach
    auto to_w = [&](View<const float, 3> x, View<float, 3> a) {
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 1; ++i) {
          a(i, j, 1) = r.cgs1 * x(i, j, 1) + r.cgs2 * x(i, j, 2) + r.cgs3 * x(i, j, 3);
          a(i, j, nk + 1) =
              r.cgt1 * x(i, j, nk) + r.cgt2 * x(i, j, nk - 1) + r.cgt3 * x(i, j, nk - 2);
        }
      for (int k = 2; k <= nk; ++k) {
        const float q = (sigmaf(k) - sigma(k - 1)) * rdsigw(k);
        for (int j = 0; j <= nj + 1; ++j)
          for (int i = 0; i <= ni + 1; ++i)
            a(i, j, k) = q * x(i, j, k) + (1.0f - q) * x(i, j, k - 1);
      }
    };
    to_w(u, uw);
    to_w(v, vw);
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni + 1; ++i)
          zeta(i, j, k) = terrain_vorticity(i, j, k, uf, vf, u, v, uw, vw, zs, rzmetu, rzmetv,
                                            rdsigs, sigmaf);
  } else {
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni + 1; ++i)
          zeta(i, j, k) = (v(i, j, k) - v(i - 1, j, k)) * rdx * uf(i) -
                          (u(i, j, k) - u(i, j - 1, k)) * rdy * vf(j);
  }

  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) hel(i, j) = 0.0f;
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float z = zh_agl(i, j, k);
        if (!(z >= 2000.0f && z <= 5000.0f)) continue;
        const float top = zf_agl(i, j, k + 1) < 5000.0f ? zf_agl(i, j, k + 1) : 5000.0f;
        const float bot = zf_agl(i, j, k) > 2000.0f ? zf_agl(i, j, k) : 2000.0f;
        float zc = 0.25f * (zeta(i, j, k) + zeta(i + 1, j, k) + zeta(i, j + 1, k) +
                            zeta(i + 1, j + 1, k));
        float wc = 0.5f * (w(i, j, k) + w(i, j, k + 1));
        zc = zc > 0.0f ? zc : 0.0f;
        wc = wc > 0.0f ? wc : 0.0f;
        hel(i, j) = hel(i, j) + zc * wc * (top - bot);
      }
}

}  // namespace ko5
