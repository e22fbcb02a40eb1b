// Two-moment rain and ice bulk scheme over the subdomain: gather each column (temperature,
// not theta: T = theta pi), run the column scheme, add the surface precipitation and the
// water budgets exactly, scatter back (theta = T / pi) and, when asked for, the column's
// reflectivity, floored at -35 dBZ.
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "microphysics/thompson/thompson_column.hpp"

namespace ko5::module_mp_thompson {

namespace {

// Column storage, sized once for the number of levels.
ThompsonColumn column;
// Columns of one row: the bits of every species or'ed over the levels, and 1 where each
// level is clear of ice saturation.
std::vector<std::uint32_t> row_any;
std::vector<int> row_clear;

// Marks the columns of row j the scheme leaves as they are (column_at_rest on each, done
// level by level over the row).
inline void screen_row(int j, int ni, int nk, View<float, 3> qv, View<float, 3> qc,
                       View<float, 3> qr, View<float, 3> qi, View<float, 3> qs, View<float, 3> qg,
                       View<float, 3> ni_, View<float, 3> nr, View<float, 3> tk,
                       View<const float, 3> prs) {
  std::uint32_t* any = row_any.data();
  int* clear = row_clear.data();
  for (int i = 1; i <= ni; ++i) any[i] = 0;
  for (int k = 1; k <= nk; ++k) {
    const float *a = &qc(1, j, k), *b = &qi(1, j, k), *d = &qr(1, j, k), *e = &qs(1, j, k),
                *f = &qg(1, j, k), *g = &ni_(1, j, k), *h = &nr(1, j, k);
    for (int i = 0; i < ni; ++i)
      any[i + 1] |= std::bit_cast<std::uint32_t>(a[i]) | std::bit_cast<std::uint32_t>(b[i]) |
                    std::bit_cast<std::uint32_t>(d[i]) | std::bit_cast<std::uint32_t>(e[i]) |
                    std::bit_cast<std::uint32_t>(f[i]) | std::bit_cast<std::uint32_t>(g[i]) |
                    std::bit_cast<std::uint32_t>(h[i]);
  }
  bool some = false;
  for (int i = 1; i <= ni; ++i) {
    clear[i] = any[i] == 0 ? 1 : 0;
    some = some || clear[i] != 0;
  }
  if (!some || parami.ptype == 4) {
    for (int i = 1; i <= ni; ++i) clear[i] = 0;
    return;
  }
  for (int k = 1; k <= nk; ++k) {
    const float *t = &tk(1, j, k), *p = &prs(1, j, k), *q = &qv(1, j, k);
    for (int i = 0; i < ni; ++i) clear[i + 1] &= level_clear(t[i], p[i], q[i]);
  }
}

// The same with the wider vector instructions where the processor has them (no fused
// multiply-add: the screen takes the same decisions element by element).
[[gnu::flatten]] void screen_row_base(int j, int ni, int nk, View<float, 3> qv, View<float, 3> qc,
                                      View<float, 3> qr, View<float, 3> qi, View<float, 3> qs,
                                      View<float, 3> qg, View<float, 3> ni_, View<float, 3> nr,
                                      View<float, 3> tk, View<const float, 3> prs) {
  screen_row(j, ni, nk, qv, qc, qr, qi, qs, qg, ni_, nr, tk, prs);
}
[[gnu::target("avx2,no-fma"), gnu::flatten]] void screen_row_avx2(
    int j, int ni, int nk, View<float, 3> qv, View<float, 3> qc, View<float, 3> qr,
    View<float, 3> qi, View<float, 3> qs, View<float, 3> qg, View<float, 3> ni_,
    View<float, 3> nr, View<float, 3> tk, View<const float, 3> prs) {
  screen_row(j, ni, nk, qv, qc, qr, qi, qs, qg, ni_, nr, tk, prs);
}

}  // namespace

void mp_gt_driver(View<float, 3> qv, View<float, 3> qc, View<float, 3> qr, View<float, 3> qi,
                  View<float, 3> qs, View<float, 3> qg, View<float, 3> ni, View<float, 3> nr,
                  View<const float, 3> /*th0*/, View<float, 3> tk,
                  View<const float, 3> /*pitot*/, View<const float, 3> prs,
                  View<const float, 3> dzk, float dt, View<float, 3> rain, ExactSum8& tcond,
                  ExactSum8& tevac, ExactSum8& tevar, ExactSum8& train, View<const float, 1> ruh,
                  View<const float, 1> rvh, View<const float, 3> rmh, View<const float, 3> rho,
                  View<const float, 3> rho_w, View<float, 3> dbz, int getdbz) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int nk = p.nk;
  ThompsonColumn& c = column;
  c.resize(nk);
  const float dx = r.dx, dy = r.dy, dz = r.dz;
  const float dxdydz = dx * dy * dz;

  if (static_cast<int>(row_any.size()) < p.ni + 1) {
    row_any.assign(static_cast<std::size_t>(p.ni) + 1, 0);
    row_clear.assign(static_cast<std::size_t>(p.ni) + 1, 0);
  }

  for (int j = 1; j <= p.nj; ++j) {
    // without reflectivity a column at rest is neither gathered nor stored back, and its
    // budgets only add zeros
    if (getdbz == 0) {
      if (cpu_has_avx2()) screen_row_avx2(j, p.ni, nk, qv, qc, qr, qi, qs, qg, ni, nr, tk, prs);
      else screen_row_base(j, p.ni, nk, qv, qc, qr, qi, qs, qg, ni, nr, tk, prs);
    }
    for (int i = 1; i <= p.ni; ++i) {
      float sfc_rain = 0.0f, sfc_snow = 0.0f, sfc_graupel = 0.0f, sfc_ice = 0.0f;
      if (getdbz == 0 && row_clear[i] != 0) {
        const float precip = sfc_rain + sfc_snow + sfc_graupel + sfc_ice;
        for (int n = 1; n <= p.nrain; ++n) rain(i, j, n) = rain(i, j, n) + 0.1f * precip;
        continue;
      }
      for (int k = 1; k <= nk; ++k) {
        c.col_qv[k] = qv(i, j, k);
        c.col_qc[k] = qc(i, j, k);
        c.col_qi[k] = qi(i, j, k);
        c.col_qr[k] = qr(i, j, k);
        c.col_qs[k] = qs(i, j, k);
        c.col_qg[k] = qg(i, j, k);
        c.col_ni[k] = ni(i, j, k);
        c.col_nr[k] = nr(i, j, k);
        c.col_t[k] = tk(i, j, k);
        c.col_p[k] = prs(i, j, k);
      }
      // a column the scheme leaves as it is needs neither the rest nor the store back
      const bool at_rest = getdbz != 0 && column_at_rest(c, 1, nk);
      if (at_rest) {
        for (int k = 1; k <= nk; ++k) c.col_revap[k] = c.col_cond[k] = 0.0;
        if (getdbz != 0)
          for (int k = 1; k <= nk; ++k) c.col_rho[k] = rho(i, j, k);
      } else {
        for (int k = 1; k <= nk; ++k) {
          c.col_dz[k] = dzk(i, j, k);
          c.col_rho[k] = rho(i, j, k);
        }
        mp_thompson(c, sfc_rain, sfc_snow, sfc_graupel, sfc_ice, 1, nk, dt, i, j, p.eqtset);
      }

      const float precip = sfc_rain + sfc_snow + sfc_graupel + sfc_ice;
      for (int n = 1; n <= p.nrain; ++n) rain(i, j, n) = rain(i, j, n) + 0.1f * precip;
      train.add(static_cast<double>(precip * ruh(i) * rvh(j) * dx * dy));
      for (int k = 1; k <= nk; ++k) {
        // a level with neither evaporation nor condensation adds zeros
        if (c.col_revap[k] == 0.0 && c.col_cond[k] == 0.0) continue;
        const double w = static_cast<double>(rho_w(i, j, k) * dt * ruh(i) * rvh(j) *
                                             rmh(i, j, k) * dxdydz);
        tevar.add(c.col_revap[k] * w);
        tcond.add(std::max(c.col_cond[k], 0.0) * w);
        tevac.add(-(std::min(c.col_cond[k], 0.0) * w));
      }
      for (int k = 1; k <= nk && !at_rest; ++k) {
        qv(i, j, k) = c.col_qv[k];
        qc(i, j, k) = c.col_qc[k];
        qi(i, j, k) = c.col_qi[k];
        qr(i, j, k) = c.col_qr[k];
        qs(i, j, k) = c.col_qs[k];
        qg(i, j, k) = c.col_qg[k];
        ni(i, j, k) = c.col_ni[k];
        nr(i, j, k) = c.col_nr[k];
        tk(i, j, k) = c.col_t[k];
      }
      if (getdbz != 0) {
        calc_refl10cm(c.col_qv.data(), c.col_qc.data(), c.col_qr.data(), c.col_nr.data(),
                      c.col_qs.data(), c.col_qg.data(), c.col_t.data(), c.col_p.data(),
                      c.col_rho.data(), c.col_dbz.data(), 1, nk, i, j);
        // NaN fails the test and is stored as the floor too
        for (int k = 1; k <= nk; ++k)
          dbz(i, j, k) = c.col_dbz[k] > -35.0f ? c.col_dbz[k] : -35.0f;
      }
    }
  }
  if (p.timestats >= 1) timestat.microphy += mytime();
}

}  // namespace ko5::module_mp_thompson
