// Nonlocal boundary-layer mixing of one row of columns, over twice the time step:
//   dC/dt = d/dz [ K_c (dC/dz - gamma_c) - (w'c')_h (z/h)^3 ]
// h: the layer depth where the bulk Richardson number
//   Rib(z) = g (thv(z) - thv_s) z / (thv_1 |V(z)|^2)
// reaches its critical value (0 for convective layers, from the surface Rossby number over
// water, 0.25 over land for stable ones); inside the layer K = kappa ws z (1 - z/h)^2 with the
// mixed-layer velocity scale ws = (u*^3 + 8 kappa w*^3 z/h)^(1/3) and a Prandtl number from
// the profile functions; countergradient terms gamma = b (w'c')_0 / (ws h) with b = 6.8;
// entrainment flux (w'c')_h = we dC across the top, we from -0.15 thv w_m^3 / (g h dthv);
// above the layer the local closure K = l^2 |dV/dz| f(Ri) with l from 1/l = 1/(kappa z) +
// 1/lambda (lambda 30..300 m) and a moist Richardson number in cloud. Implicit solves of
// theta - 300 K, qv, qc, qi and u, v (the surface drag implicit). Constants below: the
// diffusivity bounds xkzmin, xkzmax, the Richardson and Prandtl limits, the profile constants
// 5 and 16 of phi_m, phi_h, and the entrainment-zone depth factors d1, d2, d3.
#include <algorithm>
#include <cmath>

#include "pbl/ysu_column.hpp"

namespace ko5::module_bl_ysu {
namespace {

using namespace pblc;

// Scheme constants.
constexpr float xkzmin = 0.001f;   // background diffusivity factor, m/s
constexpr float xkzmax = 1000.0f;  // cap of every diffusivity, m2/s
constexpr float rimin = -100.0f;   // lower limit of the Richardson numbers
constexpr float rlam = 30.0f;      // free-atmosphere mixing length limits, m
constexpr float rlammax = 300.0f;
constexpr float prmin = 0.25f;     // Prandtl-number limits
constexpr float prmax = 4.0f;
constexpr float brcr_ub = 0.0f;    // critical Richardson number, convective search
constexpr float brcr_sb = 0.25f;   // ... stable layer over land
constexpr float cori = 1.0e-4f;    // Coriolis parameter of the surface Rossby number
constexpr float sfcfrac = 0.1f;    // surface-layer fraction of the layer
constexpr float aphi5 = 5.0f;      // profile constants
constexpr float aphi16 = 16.0f;
constexpr float phifac = 8.0f;     // w* term of the velocity scales
constexpr float bfac = 6.8f;       // countergradient coefficients b, a
constexpr float afac = 6.8f;
constexpr float gamcrt = 3.0f;     // caps of the countergradient terms
constexpr float gamcrq = 2.0e-3f;
constexpr float pfac = -15.9f;     // momentum countergradient coefficient
constexpr float entfac = 0.15f;    // entrainment coefficient
constexpr float wfac = 5.0f;       // u* weight in w_m^3
constexpr float tmin = 1.0e-2f;    // minimum jump
constexpr float d1 = 0.02f, d2 = 0.05f, d3 = 0.001f;  // entrainment-zone depth
constexpr float dmax = 100.0f;
constexpr float zfmin = 1.0e-8f;   // minimum height fraction and z/L
constexpr float ezcut = 4.6f;      // (distance / depth)^2 beyond which entrainment stops
constexpr float qcrit = 1.0e-5f;   // cloud threshold of the moist Richardson number
constexpr float tref = 300.0f;     // theta is solved as theta - tref
constexpr float third = 1.0f / 3.0f;

// The bulk Richardson number search from level 2 up, for columns with sel(i) set: each
// stops at the first level above the critical value; kpbl = nk when none is.
void search(const RowIn& in, const ColumnWork& w, const I1& sel, int its, int ite, int kte) {
  for (int k = 2; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) {
      if (!sel(i) || w.found(i)) continue;
      w.brdn(i) = w.brup(i);
      const float spdk2 = std::max(in.u(i, k) * in.u(i, k) + in.v(i, k) * in.v(i, k), 1.0f);
      w.brup(i) = (w.thvx(i, k) - w.thermal(i)) * (g * w.za(i, k) / w.thvx(i, 1)) / spdk2;
      w.kpbl(i) = k;
      w.found(i) = w.brup(i) > w.brcr(i);
    }
}

// Height of the layer top between the last two levels of a search; a top below the
// second interface marks the column non-convective with kpbl = 1.
void interpolate(const ColumnWork& w, const R1& hpbl, const I1& sel, int its, int ite) {
  for (int i = its; i <= ite; ++i) {
    if (!sel(i)) continue;
    const int k = w.kpbl(i);
    float frac;
    if (w.brdn(i) >= w.brcr(i))
      frac = 0.0f;
    else if (w.brup(i) <= w.brcr(i))
      frac = 1.0f;
    else
      frac = (w.brcr(i) - w.brdn(i)) / (w.brup(i) - w.brdn(i));
    hpbl(i) = w.za(i, k - 1) + frac * (w.za(i, k) - w.za(i, k - 1));
    if (hpbl(i) < w.zq(i, 2)) {
      w.kpbl(i) = 1;
      w.pblflg(i) = 0;
    } else if (w.kpbl(i) <= 1) {
      w.pblflg(i) = 0;
    }
  }
}

// Column state: theta and virtual theta, the air density and buoyancy parameter at the
// ground, interface and level heights, layer pressure depths; tendencies cleared and the
// per-column search values started from the surface layer's Richardson number.
void column_state(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite,
                  int kts, int kte) {
  const R1& hpbl = out.hpbl;
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) {
      w.thx(i, k) = in.t(i, k) / in.pi(i, k);
      w.thvx(i, k) = w.thx(i, k) * (1.0f + ep1 * in.qx(i, k));
    }
  for (int i = its; i <= ite; ++i) {
    w.rhox(i) = in.psfc(i) / (rd * in.t(i, 1) * (1.0f + ep1 * in.qx(i, 1)));
    w.govrth(i) = g / w.thx(i, 1);
    w.zq(i, 1) = 0.0f;
  }
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) w.zq(i, k + 1) = w.zq(i, k) + in.dz(i, k);
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) {
      w.za(i, k) = (w.zq(i, k) + w.zq(i, k + 1)) / 2.0f;
      w.del(i, k) = in.pint(i, k) - in.pint(i, k + 1);
    }
  for (int i = its; i <= ite; ++i) w.dza(i, 1) = w.za(i, 1);
  for (int k = kts + 1; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) w.dza(i, k) = w.za(i, k) - w.za(i, k - 1);
  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) w.dsig(i, k) = in.p(i, k) - in.p(i, k + 1);

  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) out.ut(i, k) = out.vt(i, k) = out.tt(i, k) = 0.0f;
  for (int k = 1; k <= ndiff * kte; ++k)
    for (int i = its; i <= ite; ++i) out.qt(i, k) = 0.0f;

  for (int i = its; i <= ite; ++i) {
    hpbl(i) = 0.0f;
    w.kpbl(i) = 1;
    out.delta(i) = 0.0f;
    w.wspd1(i) = std::sqrt(in.u(i, 1) * in.u(i, 1) + in.v(i, 1) * in.v(i, 1)) + 1.0e-9f;
    w.zl1(i) = w.za(i, 1);
    w.bflx(i) = in.hfx(i) / (w.rhox(i) * cp) + ep1 * w.thx(i, 1) * in.qfx(i) / w.rhox(i);
    w.pblflg(i) = 1;
    w.sfcflg(i) = in.br(i) > 0.0f ? 0 : 1;
    w.stable(i) = 0;
    w.found(i) = 0;
    w.thermal(i) = w.thvx(i, 1);
    w.brcr(i) = brcr_ub;
    w.brup(i) = in.br(i);
    w.brdn(i) = in.br(i);
    w.hgamt(i) = w.hgamq(i) = w.hgamu(i) = w.hgamv(i) = 0.0f;
    w.we(i) = w.hfxpbl(i) = w.qfxpbl(i) = w.ufxpbl(i) = w.vfxpbl(i) = 0.0f;
    w.dlt(i) = 0.0f;
  }
}

// Surface-layer scaling of one column: z/L of the lowest level, the profile functions at
// the top of the surface layer, w*^3 and w*, and the velocity scale of the mixed layer.
struct ScalingIn {
  float fm, fh, br;    // integrated profile functions and bulk Richardson number
  int sfcflg;          // 1: unstable surface layer
  float hpbl, zl1;     // layer depth, lowest level height
  float govrth, bflx;  // g / theta(1), surface buoyancy flux
  float ust;
};
struct Scaling {
  float zol1, phim, phih, wstar3, wstar, wscale;
};
Scaling surface_scaling(const ScalingIn& c) {
  Scaling s;
  float zol1 = std::max(c.fm * (c.br * c.fm) / (1.0e-12f + c.fh), rimin);
  zol1 = c.sfcflg ? std::min(zol1, -zfmin) : std::max(zol1, zfmin);
  s.zol1 = zol1;
  const float hol1 = zol1 * c.hpbl / c.zl1 * sfcfrac;
  if (c.sfcflg) {
    s.phim = std::pow(1.0f - aphi16 * hol1, -0.25f);
    s.phih = std::pow(1.0f - aphi16 * hol1, -0.5f);
    s.wstar3 = c.govrth * std::max(c.bflx, 0.0f) * c.hpbl;
    s.wstar = std::pow(s.wstar3, third);
  } else {
    s.phim = 1.0f + aphi5 * hol1;
    s.phih = s.phim;
    s.wstar3 = 0.0f;
    s.wstar = 0.0f;
  }
  const float ust = c.ust;
  const float ust3 = ust * ust * ust;
  float ws = std::pow(ust3 + phifac * karman * s.wstar3 * 0.5f, third);
  ws = std::min(ws, ust * aphi16);
  s.wscale = std::max(ws, ust / aphi5);
  return s;
}

// Countergradient terms of an unstable, upward-buoyant column and its parcel's thermal
// excess (the temperature the second search starts from).
struct CountergradientIn {
  float rhox, wscale, hfx, qfx, thx1, thermal, zl1, hpbl, ust, wspd, wstar3, u1, v1;
};
struct Countergradient {
  float hgamt, hgamq, hgamu, hgamv, thermal;
};
Countergradient countergradient(const CountergradientIn& c) {
  Countergradient r;
  const float gamfac = bfac / (c.rhox * c.wscale);
  r.hgamt = std::min(gamfac * c.hfx / cp, gamcrt);
  r.hgamq = std::min(gamfac * c.qfx, gamcrq);
  const float vpert = (r.hgamt + ep1 * c.thx1 * r.hgamq) / bfac * afac;
  r.thermal = c.thermal + std::max(vpert, 0.0f) * std::min(c.zl1 / (sfcfrac * c.hpbl), 1.0f);
  r.hgamt = std::max(r.hgamt, 0.0f);
  const float ws2 = c.wscale * c.wscale;
  const float ust = c.ust;
  const float gamfac2 = pfac * (ust * ust) / c.wspd * c.wstar3 / (ws2 * ws2);
  r.hgamu = gamfac2 * c.u1;
  r.hgamv = gamfac2 * c.v1;
  return r;
}

// Critical Richardson number of a stable column: from the surface Rossby number over
// water, fixed over land.
float stable_critical_ri(float xland, float u10, float v10, float znt) {
  if (xland >= 1.5f) {
    const float wspd10 = std::sqrt(u10 * u10 + v10 * v10);
    const float ross = (wspd10 + 1.0e-10f) / (cori * znt);
    return std::min(0.16f * std::pow(1.0e-7f * ross, -0.18f), 0.3f);
  }
  return brcr_sb;
}

// Entrainment at the top of a convective layer: the entrainment rate, the fluxes of heat,
// moisture and momentum across the top, and the depth of the entrainment zone.
struct EntrainmentIn {
  float wstar3, ust, thv1, hpbl, govrth;
  float dthv, dth, dq, du, dv;  // jumps between levels kpbl and kpbl - 1
};
struct Entrainment {
  float we, hfxpbl, qfxpbl, ufxpbl, vfxpbl, dlt;
};
Entrainment entrainment(const EntrainmentIn& c) {
  Entrainment e;
  const float ust = c.ust;
  const float wm3 = c.wstar3 + wfac * (ust * ust * ust);
  const float wm2 = std::pow(wm3, 2.0f / 3.0f);
  const float bfxpbl = -entfac * c.thv1 / g * wm3 / c.hpbl;
  const float we = std::max(bfxpbl / std::max(c.dthv, tmin), -std::sqrt(wm2));
  e.we = we;
  e.hfxpbl = we * std::max(c.dth, tmin);
  e.qfxpbl = we * std::min(c.dq, 0.0f);
  const float du = c.du, dv = c.dv;
  const float ust2 = ust * ust;
  e.ufxpbl = du > tmin ? std::max(we * du, -ust2) : du < -tmin ? std::min(we * du, ust2) : 0.0f;
  e.vfxpbl = dv > tmin ? std::max(we * dv, -ust2) : dv < -tmin ? std::min(we * dv, ust2) : 0.0f;
  e.dlt = std::min(d1 * c.hpbl + d2 * wm2 / (d3 * c.govrth * c.hpbl), dmax);
  return e;
}

// Diffusivities at interface zqk inside the layer: the cubic profile K = k ws z (1 - z/h)^2
// with the velocity scale and Prandtl number of the column's regime, and the entrainment
// profile factor (z/h)^3.
struct LayerKIn {
  float zqk, dzk;             // interface height, distance between its levels
  float zl1, hpbl, zol1;      // lowest level height, layer depth, z/L
  float ust, wstar3, phim, phih;
  int sfcflg;
};
struct LayerK {
  float zent, xkzm, xkzh, xkzq;
};
LayerK layer_diffusivities(const LayerKIn& c) {
  LayerK d;
  const float zqk = c.zqk;
  const float xkzo = xkzmin * c.dzk;
  const float zfac = std::min(std::max(1.0f - (zqk - c.zl1) / (c.hpbl - c.zl1), zfmin), 1.0f);
  const float omz = 1.0f - zfac;
  d.zent = omz * omz * omz;
  const float ust = c.ust;
  const float ust3 = ust * ust * ust;
  float wscalek, prfac, prfac2, prnumfac;
  if (c.sfcflg) {
    wscalek = std::pow(ust3 + phifac * karman * c.wstar3 * (1.0f - zfac), third);
    prfac = bfac * karman * sfcfrac;
    prfac2 = 15.9f * (c.wstar3 / ust3) / (1.0f + 4.0f * karman * c.wstar3 / ust3);
    const float zs = std::max(zqk - sfcfrac * c.hpbl, 0.0f);
    prnumfac = std::exp(-3.0f * (zs * zs) / (c.hpbl * c.hpbl));
  } else {
    wscalek = std::max(ust / (1.0f + aphi5 * c.zol1 * zqk / c.zl1), 0.001f);
    prfac = 0.0f;
    prfac2 = 0.0f;
    prnumfac = 1.0f;
  }
  const float prnum0 = std::min(std::max(c.phih / c.phim + prfac, prmin), prmax);
  const float xkzraw = wscalek * karman * zqk * (zfac * zfac);
  d.xkzm = std::max(xkzo, std::min(xkzraw, xkzmax));
  d.xkzh = std::max(
      xkzo, std::min(xkzraw / (1.0f + (prnum0 / (1.0f + prfac2 * karman * sfcfrac) - 1.0f) *
                                          prnumfac),
                     xkzmax));
  d.xkzq = std::max(xkzo, std::min(xkzraw / (1.0f + (prnum0 - 1.0f) * prnumfac), xkzmax));
  return d;
}

// Local closure at interface zqk above the layer: K = l^2 |dV/dz| f(Ri) with the
// Richardson number of the two levels (moist where both hold cloud) and the blended
// mixing length 1/l = 1/(k z) + 1/lambda.
struct LocalKIn {
  float dzk, zqk, du, dv;
  float thv0, thv1;   // virtual theta of the levels below and above
  float qcl, qcu;     // cloud water plus ice below and above
  float t0, t1, q0, q1;  // temperature and vapour below and above
};
struct LocalK {
  float xkzm, xkzh;
};
LocalK local_diffusivities(const LocalKIn& c) {
  const float dzk = c.dzk;
  const float xkzo = xkzmin * dzk;
  const float du = c.du, dv = c.dv;
  const float ss = (du * du + dv * dv) / (dzk * dzk) + 1.0e-9f;
  const float tvcon = (c.thv1 + c.thv0) / 2.0f;
  float ri = g / tvcon * (c.thv1 - c.thv0) / (dzk * ss);
  if (ndiff > 2) {
    if (c.qcl > qcrit && c.qcu > qcrit) {
      const float tm = (c.t0 + c.t1) / 2.0f;
      const float qmean = (c.q0 + c.q1) / 2.0f;
      const float xlv = xlv1 - xlv2 * tm;
      const float alph = xlv * qmean / (rd * tm);
      const float chi = xlv * xlv * qmean / (cp * rv * (tm * tm));
      ri = (1.0f + alph) * (ri - g * g / (ss * tm * cp) * (chi - alph) / (1.0f + chi));
    }
  }
  float rl = std::min(std::max(0.1f * dzk, rlam), rlammax);
  rl = std::min(dzk, rl);
  const float zqk = c.zqk;
  const float rl2 = rl * karman * zqk / (rl + karman * zqk);
  const float dk = rl2 * rl2 * std::sqrt(ss);
  float xkzm, xkzh;
  if (ri < 0.0f) {
    ri = std::max(ri, rimin);
    const float sri = std::sqrt(-ri);
    xkzm = dk * (1.0f + 8.0f * (-ri) / (1.0f + 1.746f * sri));
    xkzh = dk * (1.0f + 8.0f * (-ri) / (1.0f + 1.286f * sri));
  } else {
    const float r5 = 1.0f + 5.0f * ri;
    xkzh = dk / (r5 * r5);
    xkzm = xkzh * std::min(1.0f + 2.1f * ri, 4.0f);
  }
  return {std::max(xkzo, std::min(xkzm, xkzmax)), std::max(xkzo, std::min(xkzh, xkzmax))};
}

// The layer depth: a first guess for every column from the surface layer's stability,
// the surface scaling and countergradient terms from it, a second search of the convective
// columns with the raised parcel temperature, and a third of the stable ones with the
// critical value of their surface.
void layer_depth(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite,
                 int kte) {
  const R1& hpbl = out.hpbl;
  for (int i = its; i <= ite; ++i) w.stable(i) = 1;  // selects every column here
  search(in, w, w.stable, its, ite, kte);
  interpolate(w, hpbl, w.stable, its, ite);

  for (int i = its; i <= ite; ++i) {
    const Scaling s = surface_scaling({in.fm(i), in.fh(i), in.br(i), w.sfcflg(i), hpbl(i),
                                       w.zl1(i), w.govrth(i), w.bflx(i), in.ust(i)});
    w.zol1(i) = s.zol1;
    w.phim(i) = s.phim;
    w.phih(i) = s.phih;
    w.wstar3(i) = s.wstar3;
    out.wstar(i) = s.wstar;
    w.wscale(i) = s.wscale;
  }

  for (int i = its; i <= ite; ++i) {
    if (w.sfcflg(i) && w.bflx(i) > 0.0f) {
      const Countergradient c = countergradient(
          {w.rhox(i), w.wscale(i), in.hfx(i), in.qfx(i), w.thx(i, 1), w.thermal(i), w.zl1(i),
           hpbl(i), in.ust(i), in.wspd(i), w.wstar3(i), in.u(i, 1), in.v(i, 1)});
      w.hgamt(i) = c.hgamt;
      w.hgamq(i) = c.hgamq;
      w.thermal(i) = c.thermal;
      w.hgamu(i) = c.hgamu;
      w.hgamv(i) = c.hgamv;
    } else {
      w.pblflg(i) = 0;
    }
  }

  for (int i = its; i <= ite; ++i) {
    if (!w.pblflg(i)) continue;
    w.kpbl(i) = 1;
    hpbl(i) = 0.0f;
    w.found(i) = 0;
    w.brup(i) = in.br(i);
    w.brcr(i) = brcr_ub;
  }
  search(in, w, w.pblflg, its, ite, kte);
  interpolate(w, hpbl, w.pblflg, its, ite);

  for (int i = its; i <= ite; ++i) {
    w.stable(i) = (!w.sfcflg(i) && hpbl(i) < w.zq(i, 2)) ? 1 : 0;
    if (!w.stable(i)) continue;
    w.brup(i) = in.br(i);
    w.found(i) = 0;
    w.brcr(i) = stable_critical_ri(in.xland(i), in.u10(i), in.v10(i), in.znt(i));
    w.thermal(i) = w.thvx(i, 1);
  }
  search(in, w, w.stable, its, ite, kte);
  interpolate(w, hpbl, w.stable, its, ite);
}

// Diffusivity profiles: entrainment at the top of the convective layers, the prescribed
// profiles inside the layer and the local closure above it.
void diffusivities(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite,
                   int kts, int kte) {
  const R1& hpbl = out.hpbl;
  for (int i = its; i <= ite; ++i) {
    if (!w.pblflg(i)) continue;
    const int k = w.kpbl(i);
    const Entrainment e = entrainment(
        {w.wstar3(i), in.ust(i), w.thvx(i, 1), hpbl(i), w.govrth(i),
         w.thvx(i, k) - w.thvx(i, k - 1), w.thx(i, k) - w.thx(i, k - 1),
         in.qx(i, k) - in.qx(i, k - 1), in.u(i, k) - in.u(i, k - 1), in.v(i, k) - in.v(i, k - 1)});
    w.we(i) = e.we;
    w.hfxpbl(i) = e.hfxpbl;
    w.qfxpbl(i) = e.qfxpbl;
    w.ufxpbl(i) = e.ufxpbl;
    w.vfxpbl(i) = e.vfxpbl;
    w.dlt(i) = e.dlt;
    out.delta(i) = w.dlt(i);
  }

  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      if (k >= w.kpbl(i)) continue;
      const LayerK d = layer_diffusivities({w.zq(i, k + 1), w.dza(i, k + 1), w.zl1(i), hpbl(i),
                                            w.zol1(i), in.ust(i), w.wstar3(i), w.phim(i),
                                            w.phih(i), w.sfcflg(i)});
      w.zent(i, k) = d.zent;
      w.xkzm(i, k) = d.xkzm;
      w.xkzh(i, k) = d.xkzh;
      w.xkzq(i, k) = d.xkzq;
    }

  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      if (k < w.kpbl(i)) continue;
      const int kc = kte + k, ki = 2 * kte + k;
      const LocalK d = local_diffusivities(
          {w.dza(i, k + 1), w.zq(i, k + 1), in.u(i, k + 1) - in.u(i, k),
           in.v(i, k + 1) - in.v(i, k), w.thvx(i, k), w.thvx(i, k + 1),
           in.qx(i, kc) + in.qx(i, ki), in.qx(i, kc + 1) + in.qx(i, ki + 1), in.t(i, k),
           in.t(i, k + 1), in.qx(i, k), in.qx(i, k + 1)});
      w.xkzm(i, k) = d.xkzm;
      w.xkzh(i, k) = d.xkzh;
      w.xkzml(i, k) = w.xkzm(i, k);
      w.xkzhl(i, k) = w.xkzh(i, k);
    }
}

// Entrainment-zone factor ((z - h) / delta)^2 of interface k + 1, 1e30 outside the zone.
float ezone(const ColumnWork& w, const R1& hpbl, int i, int k) {
  if (!w.pblflg(i) || k < w.kpbl(i)) return 1.0e30f;
  const float r = (w.zq(i, k + 1) - hpbl(i)) / w.dlt(i);
  return r * r;
}
// Diffusivity of the entrainment zone from the local heat diffusivity.
float entrain_k(const ColumnWork& w, int i, int k, float ez) {
  const float xkzo = xkzmin * w.dza(i, k + 1);
  return std::max(
      xkzo, std::min(std::sqrt(-w.we(i) * w.dza(i, w.kpbl(i)) * std::exp(-ez) * w.xkzhl(i, k)),
                     xkzmax));
}

// Implicit diffusion across interface k + 1 with d = dsig K / dz^2: the coupling of
// levels k and k + 1 over 2 dt per unit pressure depth above and below.
void matrix_row(const ColumnWork& w, int i, int k, float dtodsd, float dtodsu, float dsdz2) {
  w.au(i, k) = -dtodsd * dsdz2;
  w.al(i, k) = -dtodsu * dsdz2;
  w.ad(i, k) = w.ad(i, k) - w.au(i, k);
  w.ad(i, k + 1) = 1.0f - w.al(i, k);
}

// Heat: implicit diffusion of theta - tref with the countergradient and entrainment fluxes,
// the surface heat flux into the lowest layer; the temperature tendency pi dtheta/dt.
void solve_heat(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite,
                int kts, int kte) {
  const float dt2 = 2.0f * in.dt;
  const R1& hpbl = out.hpbl;
  for (int i = its; i <= ite; ++i) {
    w.ad(i, 1) = 1.0f;
    w.f1(i, 1) = w.thx(i, 1) - tref + in.hfx(i) / (cp / g) / w.del(i, 1) * dt2;
  }
  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      const float dtodsd = dt2 / w.del(i, k);
      const float dtodsu = dt2 / w.del(i, k + 1);
      const float dsig = w.dsig(i, k);
      const float dzk = w.dza(i, k + 1);
      float tem1 = dsig * w.xkzh(i, k) / dzk;
      const float ez = ezone(w, hpbl, i, k);
      if (w.pblflg(i) && k < w.kpbl(i)) {
        const float dsdzt = tem1 * (-w.hgamt(i) / hpbl(i) - w.hfxpbl(i) * w.zent(i, k) / w.xkzh(i, k));
        w.f1(i, k) = w.f1(i, k) + dtodsd * dsdzt;
        w.f1(i, k + 1) = w.thx(i, k + 1) - tref - dtodsu * dsdzt;
      } else if (w.pblflg(i) && k >= w.kpbl(i) && ez < ezcut) {
        w.xkzh(i, k) = entrain_k(w, i, k, ez);
        tem1 = dsig * w.xkzh(i, k) / dzk;
        w.f1(i, k + 1) = w.thx(i, k + 1) - tref;
      } else {
        w.f1(i, k + 1) = w.thx(i, k + 1) - tref;
      }
      matrix_row(w, i, k, dtodsd, dtodsu, tem1 / dzk);
      out.exh(i, k + 1) = w.xkzh(i, k);
    }
  tridin_ysu(w.al, w.ad, w.au, w.f1, w.aus, w.x1, its, ite, kts, kte);
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i)
      out.tt(i, k) = (w.x1(i, k) - (w.thx(i, k) - tref)) / dt2 * in.pi(i, k);
}

// Moisture: one matrix from Kq (the heat diffusivity above the layer), three right sides;
// the vapour takes the surface flux and the entrainment flux, the condensates neither.
void solve_moisture(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite,
                    int kts, int kte) {
  const float dt2 = 2.0f * in.dt;
  const R1& hpbl = out.hpbl;
  const R2 fqv = w.fq.slab(1), fqc = w.fq.slab(2), fqi = w.fq.slab(3);
  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i)
      if (k >= w.kpbl(i)) w.xkzq(i, k) = w.xkzh(i, k);
  for (int i = its; i <= ite; ++i) {
    w.ad(i, 1) = 1.0f;
    fqv(i, 1) = in.qx(i, 1) + in.qfx(i) * g / w.del(i, 1) * dt2;
  }
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) {
      fqc(i, k) = in.qx(i, kte + k);
      fqi(i, k) = in.qx(i, 2 * kte + k);
    }
  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      const float dtodsd = dt2 / w.del(i, k);
      const float dtodsu = dt2 / w.del(i, k + 1);
      const float dsig = w.dsig(i, k);
      const float dzk = w.dza(i, k + 1);
      float tem1 = dsig * w.xkzq(i, k) / dzk;
      const float ez = ezone(w, hpbl, i, k);
      if (w.pblflg(i) && k < w.kpbl(i)) {
        const float dsdzq = tem1 * (-w.qfxpbl(i) * w.zent(i, k) / w.xkzq(i, k));
        fqv(i, k) = fqv(i, k) + dtodsd * dsdzq;
        fqv(i, k + 1) = in.qx(i, k + 1) - dtodsu * dsdzq;
      } else if (w.pblflg(i) && k >= w.kpbl(i) && ez < ezcut) {
        w.xkzq(i, k) = entrain_k(w, i, k, ez);
        tem1 = dsig * w.xkzq(i, k) / dzk;
        fqv(i, k + 1) = in.qx(i, k + 1);
      } else {
        fqv(i, k + 1) = in.qx(i, k + 1);
      }
      matrix_row(w, i, k, dtodsd, dtodsu, tem1 / dzk);
    }
  tridin_ysu(w.al, w.ad, w.au, w.fq, w.aus, w.xq, its, ite, kts, kte, ndiff);
  for (int n = 1; n <= ndiff; ++n) {
    const R2 x = w.xq.slab(n);
    const int off = (n - 1) * kte;
    for (int k = kts; k <= kte; ++k)
      for (int i = its; i <= ite; ++i)
        out.qt(i, off + k) = (x(i, k) - in.qx(i, off + k)) / dt2;
  }
}

// Momentum: u and v on one matrix from Km, the surface drag implicit in the lowest layer,
// the countergradient and entrainment stresses inside the layer.
void solve_momentum(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite,
                    int kts, int kte) {
  const float dt2 = 2.0f * in.dt;
  const R1& hpbl = out.hpbl;
  for (int i = its; i <= ite; ++i) {
    const float ust = in.ust(i);
    const float r = w.wspd1(i) / in.wspd(i);
    w.ad(i, 1) = 1.0f + ust * ust / w.wspd1(i) * w.rhox(i) * g / w.del(i, 1) * dt2 * (r * r);
    w.f1(i, 1) = in.u(i, 1);
    w.f2(i, 1) = in.v(i, 1);
  }
  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      const float dtodsd = dt2 / w.del(i, k);
      const float dtodsu = dt2 / w.del(i, k + 1);
      const float dsig = w.dsig(i, k);
      const float dzk = w.dza(i, k + 1);
      float tem1 = dsig * w.xkzm(i, k) / dzk;
      const float ez = ezone(w, hpbl, i, k);
      if (w.pblflg(i) && k < w.kpbl(i)) {
        const float dsdzu =
            tem1 * (-w.hgamu(i) / hpbl(i) - w.ufxpbl(i) * w.zent(i, k) / w.xkzm(i, k));
        const float dsdzv =
            tem1 * (-w.hgamv(i) / hpbl(i) - w.vfxpbl(i) * w.zent(i, k) / w.xkzm(i, k));
        w.f1(i, k) = w.f1(i, k) + dtodsd * dsdzu;
        w.f1(i, k + 1) = in.u(i, k + 1) - dtodsu * dsdzu;
        w.f2(i, k) = w.f2(i, k) + dtodsd * dsdzv;
        w.f2(i, k + 1) = in.v(i, k + 1) - dtodsu * dsdzv;
      } else if (w.pblflg(i) && k >= w.kpbl(i) && ez < ezcut) {
        const float xkzo = xkzmin * w.dza(i, k + 1);
        w.xkzm(i, k) = std::max(xkzo, std::min(std::sqrt(w.xkzh(i, k) * w.xkzml(i, k)), xkzmax));
        tem1 = dsig * w.xkzm(i, k) / dzk;
        w.f1(i, k + 1) = in.u(i, k + 1);
        w.f2(i, k + 1) = in.v(i, k + 1);
      } else {
        w.f1(i, k + 1) = in.u(i, k + 1);
        w.f2(i, k + 1) = in.v(i, k + 1);
      }
      matrix_row(w, i, k, dtodsd, dtodsu, tem1 / dzk);
      out.exm(i, k + 1) = w.xkzm(i, k);
    }
  tridi1n(w.al, w.ad, w.au, w.f1, w.f2, w.aus, w.x1, w.x2, its, ite, kts, kte);
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) {
      out.ut(i, k) = (w.x1(i, k) - in.u(i, k)) / dt2;
      out.vt(i, k) = (w.x2(i, k) - in.v(i, k)) / dt2;
    }
}

}  // namespace

void ysu2d(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite, int kts,
           int kte) {
  column_state(in, out, w, its, ite, kts, kte);
  layer_depth(in, out, w, its, ite, kte);
  diffusivities(in, out, w, its, ite, kts, kte);
  // the solves follow in this order: heat widens Kh in the entrainment zone, which the
  // moisture and momentum solves then read
  solve_heat(in, out, w, its, ite, kts, kte);
  solve_moisture(in, out, w, its, ite, kts, kte);
  solve_momentum(in, out, w, its, ite, kts, kte);
  for (int i = its; i <= ite; ++i) out.kpbl2d(i) = w.kpbl(i);
}

}  // namespace ko5::module_bl_ysu
