#include "dynamics/acoustic_forward.hpp"

#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "parallel/bc.hpp"

namespace ko5::acoustic_forward {
namespace {

template <bool Ter>
void coefficients(Model& m, const SubStepCall& c, int k, bool pressure) {
  const ForwardWork wk(m);
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const BaseState& bs = m.base;
  const View<const float, 3> P = m.state.ppadv, T = m.state.thadv;
  const View<const float, 2> zmet = g.zmet;
  const int nk = p.nk;
  const float dtsub = c.dtsub;
  const float fflat = dtsub * paramr.rdz * g.mh(1, 1, k);
  const float fsig = dtsub * g.rdsigs(k);
  const int ku = k < nk ? k + 1 : k;
  const Level<Ter> rrho0(bs.rrho0, k), rhof0(bs.rhof0, k), c1(g.c1, k), c2(g.c2, k);
  const Level<Ter> rhof0u(bs.rhof0, ku), c1u(g.c1, ku), c2u(g.c2, ku);
  auto F = [&](int i, int j) {
    if constexpr (Ter)
      return fsig * zmet(i, j);
    else
      return fflat;
  };
  for (int j = 1; j <= p.nj; ++j) {
    if (k < nk) {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float su = rrho0(i, j) * F(i, j) * rhof0u(i, j);
        wk.btu(i, j, k) = su * ((1.0f - c1u(i, j)) * T(i, j, k) - c2u(i, j) * T(i, j, k + 1));
      }
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const float su = rrho0(i, j) * F(i, j) * rhof0u(i, j);
          wk.bpu(i, j, k) = su * ((1.0f - c1u(i, j)) * P(i, j, k) - c2u(i, j) * P(i, j, k + 1));
        }
      }
    } else {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) wk.btu(i, j, k) = 0.0f;
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wk.bpu(i, j, k) = 0.0f;
      }
    }
    if (k > 1) {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float sd = rrho0(i, j) * F(i, j) * rhof0(i, j);
        wk.btd(i, j, k) = sd * ((c2(i, j) - 1.0f) * T(i, j, k) + c1(i, j) * T(i, j, k - 1));
      }
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const float sd = rrho0(i, j) * F(i, j) * rhof0(i, j);
          wk.bpd(i, j, k) = sd * ((c2(i, j) - 1.0f) * P(i, j, k) + c1(i, j) * P(i, j, k - 1));
        }
      }
    } else {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) wk.btd(i, j, k) = 0.0f;
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wk.bpd(i, j, k) = 0.0f;
      }
    }
  }
}

// The terrain part of w on the levels 2..nk from the horizontal fields fu, fv, added to
// w: out = w + wt (scale = false) or out = w + rrhof0 * wt (scale = true).
void terrain_w(Model& m, View<const float, 3> fu, View<const float, 3> fv, bool scale,
               View<float, 3> out) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const View<const float, 2> zmet = g.zmet, dzsdx = g.dzsdx, dzsdy = g.dzsdy;
  const View<const float, 3> rrhof0 = m.base.rrhof0, w = m.state.wcur;
  for (int k = 2; k <= p.nk; ++k) {
    const float cw = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
    const float pre = 0.5f * (g.sigmaf(k) - r.zmtop) * r.rzmtop;
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float wt = pre * zmet(i, j) *
                         (dzsdx(i, j) * ((1.0f - cw) * (fu(i, j, k - 1) + fu(i + 1, j, k - 1)) +
                                         cw * (fu(i, j, k) + fu(i + 1, j, k))) +
                          dzsdy(i, j) * ((1.0f - cw) * (fv(i, j, k - 1) + fv(i, j + 1, k - 1)) +
                                         cw * (fv(i, j, k) + fv(i, j + 1, k))));
        out(i, j, k) = scale ? w(i, j, k) + rrhof0(i, j, k) * wt : w(i, j, k) + wt;
      }
  }
}

}  // namespace

void vertical_advection_coefficients(Model& m, const SubStepCall& c, int k, bool pressure) {
  paraml.terrain_flag ? coefficients<true>(m, c, k, pressure)
                      : coefficients<false>(m, c, k, pressure);
}

void clear_vertical_flux(Model& m) {
  const ParamI& p = parami;
  const View<float, 3> fw = m.state.flxw;
  for (int k = 2; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) fw(i, j, k) = 0.0f;
}

void terrain_forms(Model& m, const SubStepCall& c) {
  const ForwardWork wk(m);
  const ParamI& p = parami;
  const Grid& g = m.grid;
  State& s = m.state;
  const int nk = p.nk;
  charge(&TimeStat::sound);
  bcwsfc(g.zmet, g.dzsdx, g.dzsdy, s.ucur, s.vcur, s.wcur);

  const View<const float, 3> u = s.ucur, v = s.vcur, rho0 = m.base.rho0;
  const View<const float, 2> rzmetu = g.rzmetu, rzmetv = g.rzmetv;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni + 1; ++i) {
        const float us = u(i, j, k) * rzmetu(i, j);
        wk.us(i, j, k) = us;
        wk.ur(i, j, k) = 0.5f * (rho0(i - 1, j, k) + rho0(i, j, k)) * us;
      }
    for (int j = 1; j <= p.nj + 1; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float vs = v(i, j, k) * rzmetv(i, j);
        wk.vs(i, j, k) = vs;
        wk.vr(i, j, k) = 0.5f * (rho0(i, j - 1, k) + rho0(i, j, k)) * vs;
      }
  }
  // Wc stays zero at k = 1 and nk+1 (cleared at the call's start)
  terrain_w(m, wk.us, wk.vs, false, wk.wc);
  terrain_w(m, wk.ur, wk.vr, true, wk.wr);

  if (c.avgflx != 1) return;
  const View<const float, 3> rhof0 = m.base.rhof0;
  const View<float, 3> fu = s.flxu, fv = s.flxv, fw = s.flxw;
  const float rn = static_cast<float>(c.nsubstep);
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni + 1; ++i) fu(i, j, k) = fu(i, j, k) + wk.ur(i, j, k) / rn;
    for (int j = 1; j <= p.nj + 1; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) fv(i, j, k) = fv(i, j, k) + wk.vr(i, j, k) / rn;
    if (k >= 2)
      for (int j = 1; j <= p.nj; ++j)
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i)
          fw(i, j, k) = fw(i, j, k) + rhof0(i, j, k) * wk.wr(i, j, k) / rn;
  }
}

}  // namespace ko5::acoustic_forward
