// Nonlocal boundary-layer mixing of one row of columns: the layer depth from a bulk
// Richardson number, prescribed diffusivities with countergradient and entrainment terms
// inside the layer, a local Richardson-number closure above, and implicit vertical
// diffusion of theta, moisture and wind over twice the time step.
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

}  // namespace

void ysu2d(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite, int kts,
           int kte) {
  const float dt2 = 2.0f * in.dt;
  const R1& hpbl = out.hpbl;

  // 1. Column preliminaries.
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

  // 2, 3. First guess of the layer top, every column.
  for (int i = its; i <= ite; ++i) w.stable(i) = 1;  // selects every column here
  search(in, w, w.stable, its, ite, kte);
  interpolate(w, hpbl, w.stable, its, ite);

  // 4. Surface-layer scaling.
  for (int i = its; i <= ite; ++i) {
    float zol1 = std::max(in.fm(i) * (in.br(i) * in.fm(i)) / (1.0e-12f + in.fh(i)), rimin);
    zol1 = w.sfcflg(i) ? std::min(zol1, -zfmin) : std::max(zol1, zfmin);
    w.zol1(i) = zol1;
    const float hol1 = zol1 * hpbl(i) / w.zl1(i) * sfcfrac;
    if (w.sfcflg(i)) {
      w.phim(i) = std::pow(1.0f - aphi16 * hol1, -0.25f);
      w.phih(i) = std::pow(1.0f - aphi16 * hol1, -0.5f);
      w.wstar3(i) = w.govrth(i) * std::max(w.bflx(i), 0.0f) * hpbl(i);
      out.wstar(i) = std::pow(w.wstar3(i), third);
    } else {
      w.phim(i) = 1.0f + aphi5 * hol1;
      w.phih(i) = w.phim(i);
      w.wstar3(i) = 0.0f;
      out.wstar(i) = 0.0f;
    }
    const float ust = in.ust(i);
    const float ust3 = ust * ust * ust;
    float ws = std::pow(ust3 + phifac * karman * w.wstar3(i) * 0.5f, third);
    ws = std::min(ws, ust * aphi16);
    w.wscale(i) = std::max(ws, ust / aphi5);
  }

  // 5. Countergradient terms and the thermal excess of unstable, upward-buoyant columns.
  for (int i = its; i <= ite; ++i) {
    if (w.sfcflg(i) && w.bflx(i) > 0.0f) {
      const float gamfac = bfac / (w.rhox(i) * w.wscale(i));
      w.hgamt(i) = std::min(gamfac * in.hfx(i) / cp, gamcrt);
      w.hgamq(i) = std::min(gamfac * in.qfx(i), gamcrq);
      const float vpert = (w.hgamt(i) + ep1 * w.thx(i, 1) * w.hgamq(i)) / bfac * afac;
      w.thermal(i) = w.thermal(i) +
                     std::max(vpert, 0.0f) * std::min(w.zl1(i) / (sfcfrac * hpbl(i)), 1.0f);
      w.hgamt(i) = std::max(w.hgamt(i), 0.0f);
      const float ws2 = w.wscale(i) * w.wscale(i);
      const float ust = in.ust(i);
      const float gamfac2 = pfac * (ust * ust) / in.wspd(i) * w.wstar3(i) / (ws2 * ws2);
      w.hgamu(i) = gamfac2 * in.u(i, 1);
      w.hgamv(i) = gamfac2 * in.v(i, 1);
    } else {
      w.pblflg(i) = 0;
    }
  }

  // 6. Thermal search of the convective columns with the raised parcel temperature.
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

  // 7. Stable layer: critical value from the surface Rossby number over water.
  for (int i = its; i <= ite; ++i) {
    w.stable(i) = (!w.sfcflg(i) && hpbl(i) < w.zq(i, 2)) ? 1 : 0;
    if (!w.stable(i)) continue;
    w.brup(i) = in.br(i);
    w.found(i) = 0;
    if (in.xland(i) >= 1.5f) {
      const float wspd10 = std::sqrt(in.u10(i) * in.u10(i) + in.v10(i) * in.v10(i));
      const float ross = (wspd10 + 1.0e-10f) / (cori * in.znt(i));
      w.brcr(i) = std::min(0.16f * std::pow(1.0e-7f * ross, -0.18f), 0.3f);
    } else {
      w.brcr(i) = brcr_sb;
    }
    w.thermal(i) = w.thvx(i, 1);
  }
  search(in, w, w.stable, its, ite, kte);
  interpolate(w, hpbl, w.stable, its, ite);

  // 8. Entrainment at the top of the convective layers.
  for (int i = its; i <= ite; ++i) {
    if (!w.pblflg(i)) continue;
    const int k = w.kpbl(i);
    const float ust = in.ust(i);
    const float wm3 = w.wstar3(i) + wfac * (ust * ust * ust);
    const float wm2 = std::pow(wm3, 2.0f / 3.0f);
    const float bfxpbl = -entfac * w.thvx(i, 1) / g * wm3 / hpbl(i);
    const float we = std::max(bfxpbl / std::max(w.thvx(i, k) - w.thvx(i, k - 1), tmin),
                              -std::sqrt(wm2));
    w.we(i) = we;
    w.hfxpbl(i) = we * std::max(w.thx(i, k) - w.thx(i, k - 1), tmin);
    w.qfxpbl(i) = we * std::min(in.qx(i, k) - in.qx(i, k - 1), 0.0f);
    const float du = in.u(i, k) - in.u(i, k - 1);
    const float dv = in.v(i, k) - in.v(i, k - 1);
    const float ust2 = ust * ust;
    w.ufxpbl(i) = du > tmin ? std::max(we * du, -ust2) : du < -tmin ? std::min(we * du, ust2) : 0.0f;
    w.vfxpbl(i) = dv > tmin ? std::max(we * dv, -ust2) : dv < -tmin ? std::min(we * dv, ust2) : 0.0f;
    w.dlt(i) = std::min(d1 * hpbl(i) + d2 * wm2 / (d3 * w.govrth(i) * hpbl(i)), dmax);
    out.delta(i) = w.dlt(i);
  }

  // 10. Diffusivities inside the layer.
  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      if (k >= w.kpbl(i)) continue;
      const float zqk = w.zq(i, k + 1);
      const float xkzo = xkzmin * w.dza(i, k + 1);
      const float zfac =
          std::min(std::max(1.0f - (zqk - w.zl1(i)) / (hpbl(i) - w.zl1(i)), zfmin), 1.0f);
      const float omz = 1.0f - zfac;
      w.zent(i, k) = omz * omz * omz;
      const float ust = in.ust(i);
      const float ust3 = ust * ust * ust;
      float wscalek, prfac, prfac2, prnumfac;
      if (w.sfcflg(i)) {
        wscalek = std::pow(ust3 + phifac * karman * w.wstar3(i) * (1.0f - zfac), third);
        prfac = bfac * karman * sfcfrac;
        prfac2 = 15.9f * (w.wstar3(i) / ust3) / (1.0f + 4.0f * karman * w.wstar3(i) / ust3);
        const float zs = std::max(zqk - sfcfrac * hpbl(i), 0.0f);
        prnumfac = std::exp(-3.0f * (zs * zs) / (hpbl(i) * hpbl(i)));
      } else {
        wscalek = std::max(ust / (1.0f + aphi5 * w.zol1(i) * zqk / w.zl1(i)), 0.001f);
        prfac = 0.0f;
        prfac2 = 0.0f;
        prnumfac = 1.0f;
      }
      const float prnum0 = std::min(std::max(w.phih(i) / w.phim(i) + prfac, prmin), prmax);
      const float xkzraw = wscalek * karman * zqk * (zfac * zfac);
      w.xkzm(i, k) = std::max(xkzo, std::min(xkzraw, xkzmax));
      w.xkzh(i, k) = std::max(
          xkzo, std::min(xkzraw / (1.0f + (prnum0 / (1.0f + prfac2 * karman * sfcfrac) - 1.0f) *
                                              prnumfac),
                         xkzmax));
      w.xkzq(i, k) =
          std::max(xkzo, std::min(xkzraw / (1.0f + (prnum0 - 1.0f) * prnumfac), xkzmax));
    }

  // 11. Local closure above the layer.
  for (int k = kts; k <= kte - 1; ++k)
    for (int i = its; i <= ite; ++i) {
      if (k < w.kpbl(i)) continue;
      const float dzk = w.dza(i, k + 1);
      const float xkzo = xkzmin * dzk;
      const float du = in.u(i, k + 1) - in.u(i, k);
      const float dv = in.v(i, k + 1) - in.v(i, k);
      const float ss = (du * du + dv * dv) / (dzk * dzk) + 1.0e-9f;
      const float tvcon = (w.thvx(i, k + 1) + w.thvx(i, k)) / 2.0f;
      float ri = g / tvcon * (w.thvx(i, k + 1) - w.thvx(i, k)) / (dzk * ss);
      if (ndiff > 2) {
        const int kc = kte + k, ki = 2 * kte + k;
        const float qcl = in.qx(i, kc) + in.qx(i, ki);
        const float qcu = in.qx(i, kc + 1) + in.qx(i, ki + 1);
        if (qcl > qcrit && qcu > qcrit) {
          const float tm = (in.t(i, k) + in.t(i, k + 1)) / 2.0f;
          const float qmean = (in.qx(i, k) + in.qx(i, k + 1)) / 2.0f;
          const float xlv = xlv1 - xlv2 * tm;
          const float alph = xlv * qmean / (rd * tm);
          const float chi = xlv * xlv * qmean / (cp * rv * (tm * tm));
          ri = (1.0f + alph) * (ri - g * g / (ss * tm * cp) * (chi - alph) / (1.0f + chi));
        }
      }
      float rl = std::min(std::max(0.1f * dzk, rlam), rlammax);
      rl = std::min(dzk, rl);
      const float zqk = w.zq(i, k + 1);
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
      w.xkzm(i, k) = std::max(xkzo, std::min(xkzm, xkzmax));
      w.xkzh(i, k) = std::max(xkzo, std::min(xkzh, xkzmax));
      w.xkzml(i, k) = w.xkzm(i, k);
      w.xkzhl(i, k) = w.xkzh(i, k);
    }

  // Entrainment-zone factor of level k (step 9), 1e30 outside the zone.
  auto ezone = [&](int i, int k) {
    if (!w.pblflg(i) || k < w.kpbl(i)) return 1.0e30f;
    const float r = (w.zq(i, k + 1) - hpbl(i)) / w.dlt(i);
    return r * r;
  };
  // Diffusivity of the entrainment zone from the local heat diffusivity.
  auto entrain_k = [&](int i, int k, float ez) {
    const float xkzo = xkzmin * w.dza(i, k + 1);
    return std::max(
        xkzo, std::min(std::sqrt(-w.we(i) * w.dza(i, w.kpbl(i)) * std::exp(-ez) * w.xkzhl(i, k)),
                       xkzmax));
  };

  // 12. Heat: theta - tref with the countergradient and entrainment fluxes.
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
      const float ez = ezone(i, k);
      if (w.pblflg(i) && k < w.kpbl(i)) {
        const float dsdzt = tem1 * (-w.hgamt(i) / hpbl(i) - w.hfxpbl(i) * w.zent(i, k) / w.xkzh(i, k));
        w.f1(i, k) = w.f1(i, k) + dtodsd * dsdzt;
        w.f1(i, k + 1) = w.thx(i, k + 1) - tref - dtodsu * dsdzt;
      } else if (w.pblflg(i) && k >= w.kpbl(i) && ez < ezcut) {
        w.xkzh(i, k) = entrain_k(i, k, ez);
        tem1 = dsig * w.xkzh(i, k) / dzk;
        w.f1(i, k + 1) = w.thx(i, k + 1) - tref;
      } else {
        w.f1(i, k + 1) = w.thx(i, k + 1) - tref;
      }
      const float dsdz2 = tem1 / dzk;
      w.au(i, k) = -dtodsd * dsdz2;
      w.al(i, k) = -dtodsu * dsdz2;
      w.ad(i, k) = w.ad(i, k) - w.au(i, k);
      w.ad(i, k + 1) = 1.0f - w.al(i, k);
      out.exh(i, k + 1) = w.xkzh(i, k);
    }
  tridin_ysu(w.al, w.ad, w.au, w.f1, w.aus, w.x1, its, ite, kts, kte);
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i)
      out.tt(i, k) = (w.x1(i, k) - (w.thx(i, k) - tref)) / dt2 * in.pi(i, k);

  // 13. Moisture: one matrix from Kq, three right sides.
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
      const float ez = ezone(i, k);
      if (w.pblflg(i) && k < w.kpbl(i)) {
        const float dsdzq = tem1 * (-w.qfxpbl(i) * w.zent(i, k) / w.xkzq(i, k));
        fqv(i, k) = fqv(i, k) + dtodsd * dsdzq;
        fqv(i, k + 1) = in.qx(i, k + 1) - dtodsu * dsdzq;
      } else if (w.pblflg(i) && k >= w.kpbl(i) && ez < ezcut) {
        w.xkzq(i, k) = entrain_k(i, k, ez);
        tem1 = dsig * w.xkzq(i, k) / dzk;
        fqv(i, k + 1) = in.qx(i, k + 1);
      } else {
        fqv(i, k + 1) = in.qx(i, k + 1);
      }
      const float dsdz2 = tem1 / dzk;
      w.au(i, k) = -dtodsd * dsdz2;
      w.al(i, k) = -dtodsu * dsdz2;
      w.ad(i, k) = w.ad(i, k) - w.au(i, k);
      w.ad(i, k + 1) = 1.0f - w.al(i, k);
    }
  tridin_ysu(w.al, w.ad, w.au, w.fq, w.aus, w.xq, its, ite, kts, kte, ndiff);
  for (int n = 1; n <= ndiff; ++n) {
    const R2 x = w.xq.slab(n);
    const int off = (n - 1) * kte;
    for (int k = kts; k <= kte; ++k)
      for (int i = its; i <= ite; ++i)
        out.qt(i, off + k) = (x(i, k) - in.qx(i, off + k)) / dt2;
  }

  // 14. Momentum with the implicit surface drag.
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
      const float ez = ezone(i, k);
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
      const float dsdz2 = tem1 / dzk;
      w.au(i, k) = -dtodsd * dsdz2;
      w.al(i, k) = -dtodsu * dsdz2;
      w.ad(i, k) = w.ad(i, k) - w.au(i, k);
      w.ad(i, k + 1) = 1.0f - w.al(i, k);
      out.exm(i, k + 1) = w.xkzm(i, k);
    }
  tridi1n(w.al, w.ad, w.au, w.f1, w.f2, w.aus, w.x1, w.x2, its, ite, kts, kte);
  for (int k = kts; k <= kte; ++k)
    for (int i = its; i <= ite; ++i) {
      out.ut(i, k) = (w.x1(i, k) - in.u(i, k)) / dt2;
      out.vt(i, k) = (w.x2(i, k) - in.v(i, k)) / dt2;
    }

  // 15.
  for (int i = its; i <= ite; ++i) out.kpbl2d(i) = w.kpbl(i);
}

}  // namespace ko5::module_bl_ysu
