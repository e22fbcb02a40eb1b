// Slow tendencies: the terms computed once per step from the step-start state and held
// fixed over the Runge-Kutta stages,
//   du/dt, dv/dt, dw/dt  = subgrid turbulence + artificial diffusion + damping + forcing
//                          + boundary layer
//   dtheta/dt            = turbulence + diffusion + boundary layer + radiation
//                          + dissipative heating eps / (cpm pi) + relaxation
//   dq/dt, dtracer/dt    = turbulence + diffusion + boundary layer
//   dpi/dt               = the Exner change the diabatic theta and vapour tendencies give
//                          at unchanged density (moist equation set)
// cvd, cvv, cpl, cpi: heat capacities at constant volume of dry air and vapour, of liquid
// and ice; Rd/cv: the exponent of the Exner function from rho R theta / p00.
#include "dynamics/slow_tend.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "advection/diffusion_tendencies.hpp"
#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "parallel/openbc.hpp"
#include "radiation/rad_heating.hpp"
#include "turbulence/turb_tend.hpp"

namespace ko5 {
namespace {

bool artificial_diffusion_of_momentum() {
  return parami.idiff >= 1 && parami.difforder == 2;
}
bool artificial_diffusion_of_scalars() { return parami.idiff == 1 && parami.difforder == 2; }
// udiff, vdiff, wdiff are read by the history output only, with output_uinterp = 1: they are
// formed on the steps that write it and otherwise left as they stand.
bool implied_diffusion_is_written(bool dowrite) { return parami.output_uinterp == 1 && dowrite; }

// before <- after - before over the whole extent: the part a routine added to a tendency.
void keep_difference(const Field3& after, const Field3& before) {
  const float* a = after.data();
  float* b = before.data();
  for (std::int64_t n = 0; n < after.size(); ++n) b[n] = a[n] - b[n];
}

// The turbulence routine's part of tendency t into part (unless kept is false: the part is
// read by the history output only, on the steps that write it). Without a closure the part
// is t - t, formed in one pass (zero where t is finite, as the difference would be).
template <class Routine>
void turbulence_part(const Field3& t, const Field3& part, bool kept, Routine&& routine) {
  if (!kept) {
    if (parami.iturb >= 1) routine();
    return;
  }
  if (parami.iturb >= 1) {
    std::copy(t.begin(), t.end(), part.begin());
    routine();
    keep_difference(t, part);
    return;
  }
  const float* a = t.data();
  float* b = part.data();
  for (std::int64_t n = 0; n < t.size(); ++n) b[n] = a[n] - a[n];
}

// Without a closure or diffusion of momentum the damping rows of tendency t (row(j, k) for
// the rows j0..j1, k0..k1) and, when kept, its turbulence part t - t over the whole extent
// in one pass.
template <class Row>
void damping_and_empty_part(const Field3& t, const Field3& part, bool kept, int j0, int j1,
                            int k0, int k1, Row&& row) {
  if (!kept) {
    for (int k = k0; k <= k1; ++k)
      for (int j = j0; j <= j1; ++j) row(j, k);
    return;
  }
  const auto ilo = t.lbound(1), ihi = t.ubound(1);
  for (auto k = t.lbound(3); k <= t.ubound(3); ++k)
    for (auto j = t.lbound(2); j <= t.ubound(2); ++j) {
      if (k >= k0 && k <= k1 && j >= j0 && j <= j1) row(static_cast<int>(j), static_cast<int>(k));
      const float* KO5_R a = &t(ilo, j, k);
      float* KO5_R b = &part(ilo, j, k);
      for (auto i = 0; i <= ihi - ilo; ++i) b[i] = a[i] - a[i];
    }
}

// No routine adds to the momentum tendencies between the damping and the turbulence part.
bool momentum_damping_alone() {
  return parami.iturb == 0 && !artificial_diffusion_of_momentum() && parami.dns != 1;
}

// Shear and buoyancy production and dissipation of TKE on the interior w levels.
void tke_production(Model& m) {
  const ParamI& p = parami;
  const Physics& f = m.phys;
  const Field3& tt = m.state.tketens;
  for (int k = 2; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        tt(i, j, k) = -(f.khv(i, j, k) * f.nm(i, j, k)) - f.dissten(i, j, k);
    if (p.tconfig == 1) {
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i)
          tt(i, j, k) += f.kmv(i, j, k) * std::max(f.defv(i, j, k) + f.defh(i, j, k), 0.0f);
    } else if (p.tconfig == 2) {
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i)
          tt(i, j, k) += std::max(f.defv(i, j, k), 0.0f) * f.kmv(i, j, k) +
                         std::max(f.defh(i, j, k), 0.0f) * f.kmh(i, j, k);
    }
  }
}

// Momentum forcing of u (iinit = 10), weighted by the ramp factor gamm.
void ufrc_forcing(Model& m, float gamm) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const Field3& ut = m.state.utens;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni + 1; ++i) {
        const float x = g.xf(i) - r.ufrc_xc;
        const float z = g.zf(i, j, k) - g.zs(i, j);
        if (std::fabs(x) < r.ufrc_xrad && std::fabs(z) < r.ufrc_zrad) {
          const float ch = std::cosh(2.5f * z / r.ufrc_zrad);
          ut(i, j, k) += std::cos(1.5707964f * x / r.ufrc_xrad) * r.ufrc_amp *
                         (1.0f / (ch * ch)) * gamm;
        }
      }
}

void u_tendency_parts(RunState& rs, Model& m, bool forced, bool kept);

void u_tendency(RunState& rs, Model& m, bool dowrite) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  State& s = m.state;
  const Field3& ut = s.utens;
  const Field3& tauh = m.grid.tauh;
  const float ra = r.rdalpha * 0.5f;
  const bool forced = p.iinit == 10 && static_cast<double>(r.ufrc_t2) > rs.mtime;
  auto row = [&](int j, int k) {
    for (int i = 1; i <= p.ni + 1; ++i)
      ut(i, j, k) =
          -((s.ua(i, j, k) - m.base.u0(i, j, k)) * ((tauh(i - 1, j, k) + tauh(i, j, k)) * ra));
  };
  const bool kept = dowrite && p.output_uinterp == 1;
  if (!forced && momentum_damping_alone()) {
    damping_and_empty_part(ut, s.uturb, kept, 1, p.nj, 1, p.nk, row);
    charge(&TimeStat::rdamp);
  } else {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j) row(j, k);
    u_tendency_parts(rs, m, forced, kept);
  }

  // the routine clears its output first
  if (implied_diffusion_is_written(dowrite)) impldiffu(s.ucur, s.udiff, m);

  if (p.ipbl >= 1) {
    const Field3& up = m.phys.upten;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni + 1; ++i)
          ut(i, j, k) += 0.5f * (up(i - 1, j, k) + up(i, j, k));
    charge(&TimeStat::pbl);
  }
}

// The forcing, diffusion and turbulence of u after its damping.
void u_tendency_parts(RunState& rs, Model& m, bool forced, bool kept) {
  const ParamI& p = parami;
  State& s = m.state;
  const Field3& ut = s.utens;
  if (forced) {
    const float gamm = ufrc_ramp(rs.mtime);
    if (p.myid == 0) say("  mtime,gamm = ", rs.mtime, gamm);
    ufrc_forcing(m, gamm);
  }
  charge(&TimeStat::rdamp);

  if (artificial_diffusion_of_momentum()) diff2u(1, m);
  if (p.dns == 1) diff2u(2, m);

  turbulence_part(ut, s.uturb, kept, [&] { turbu(rs.dt, s.ua, ut, m); });
}

void v_tendency(RunState& rs, Model& m, bool dowrite) {
  const ParamI& p = parami;
  State& s = m.state;
  const Field3& vt = s.vtens;
  const Field3& tauh = m.grid.tauh;
  const float ra = paramr.rdalpha * 0.5f;
  auto row = [&](int j, int k) {
    for (int i = 1; i <= p.ni; ++i)
      vt(i, j, k) =
          -((s.va(i, j, k) - m.base.v0(i, j, k)) * ((tauh(i, j - 1, k) + tauh(i, j, k)) * ra));
  };
  const bool kept = dowrite && p.output_vinterp == 1;
  if (momentum_damping_alone()) {
    damping_and_empty_part(vt, s.vturb, kept, 1, p.nj + 1, 1, p.nk, row);
    charge(&TimeStat::rdamp);
  } else {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj + 1; ++j) row(j, k);
    charge(&TimeStat::rdamp);

    if (artificial_diffusion_of_momentum()) diff2v(1, m);
    if (p.dns == 1) diff2v(2, m);

    turbulence_part(vt, s.vturb, kept, [&] { turbv(rs.dt, s.va, vt, m); });
  }

  // the routine clears its output first
  if (implied_diffusion_is_written(dowrite)) impldiffv(s.vcur, s.vdiff, m);

  if (p.ipbl >= 1) {
    const Field3& vp = m.phys.vpten;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj + 1; ++j)
        for (int i = 1; i <= p.ni; ++i)
          vt(i, j, k) += 0.5f * (vp(i, j - 1, k) + vp(i, j, k));
    charge(&TimeStat::pbl);
  }
}

void w_tendency(RunState& rs, Model& m, bool dowrite) {
  const ParamI& p = parami;
  State& s = m.state;
  const Field3& wt = s.wtens;
  const Field3& tauf = m.grid.tauf;
  const float rdalpha = paramr.rdalpha;
  auto row = [&](int j, int k) {
    for (int i = 1; i <= p.ni; ++i) wt(i, j, k) = -((tauf(i, j, k) * rdalpha) * s.wa(i, j, k));
  };
  const bool kept = dowrite && p.output_winterp == 1;
  if (momentum_damping_alone()) {
    damping_and_empty_part(wt, s.wturb, kept, 1, p.nj, 1, p.nk + 1, row);
    charge(&TimeStat::rdamp);
  } else {
    for (int k = 1; k <= p.nk + 1; ++k)
      for (int j = 1; j <= p.nj; ++j) row(j, k);
    charge(&TimeStat::rdamp);

    if (artificial_diffusion_of_momentum()) diff2w(1, m);
    if (p.dns == 1) diff2w(2, m);

    turbulence_part(wt, s.wturb, kept, [&] { turbw(rs.dt, s.wa, wt, m); });
  }

  // the routine clears its output first
  if (implied_diffusion_is_written(dowrite)) impldiffw(s.wcur, s.wdiff, m);
}

// Vertical diffusion coefficients of the scalar turbulence at the faces below and above
// each scalar point: khv mf rhof mh / rho.
void form_scalar_face_coefficients(Model& m) {
  const ParamI& p = parami;
  const Physics& f = m.phys;
  const Grid& g = m.grid;
  const State& s = m.state;
  const ScalarFaceCoefficients c = scalar_face_coefficients(m.base);
  const Field3& d7 = c.below;
  const Field3& d8 = c.above;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        d7(i, j, k) = f.khv(i, j, k) * g.mf(i, j, k) * s.rhof(i, j, k) * g.mh(i, j, k) *
                      s.rrho(i, j, k);
        d8(i, j, k) = f.khv(i, j, k + 1) * g.mf(i, j, k + 1) * s.rhof(i, j, k + 1) *
                      g.mh(i, j, k) * s.rrho(i, j, k);
      }
}

// The heat-capacity work of the theta tendency's energy terms, in the base group's scratch.
struct HeatWork {
  const Field3& cvm;     // dum1: heat capacity at constant volume
  const Field3& liquid;  // dum2: sum of the liquid species, then
  const Field3& rho;     // dum2: the density
  const Field3& ice;     // dum3: sum of the ice species
};
HeatWork heat_work(const BaseState& b) { return {b.dum1, b.dum2, b.dum2, b.dum3}; }

// cvm <- cvd + cvv qv + cpl ql + cpi qi (moist equation set with idiss or rterm, else cvd);
// then rho into its place in the work.
void heat_capacity(Model& m) {
  const ParamI& p = parami;
  const HeatWork w = heat_work(m.base);
  const State& s = m.state;
  if (p.eqtset == 2 && p.imoist == 1 && (p.idiss == 1 || p.rterm == 1)) {
    for (int k = 1; k <= p.nk; ++k) {
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) w.liquid(i, j, k) = 0.0f;
      for (int n = p.nql1; n <= p.nql2; ++n)
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) w.liquid(i, j, k) += s.qa(i, j, k, n);
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) w.ice(i, j, k) = 0.0f;
      if (p.iice == 1) {
        for (int n = p.nqs1; n <= p.nqs2; ++n)
          for (int j = 1; j <= p.nj; ++j)
            for (int i = 1; i <= p.ni; ++i) w.ice(i, j, k) += s.qa(i, j, k, n);
      }
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i)
          w.cvm(i, j, k) = cvd + cvv * s.qa(i, j, k, p.nqv) + cpl * w.liquid(i, j, k) +
                           cpi * w.ice(i, j, k);
    }
  } else {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) w.cvm(i, j, k) = cvd;
  }
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) w.rho(i, j, k) = s.rho(i, j, k);
}

// Energy added by the surface fluxes to the lowest layer, each point's terms exactly into
// bud(9)'s sum.
void surface_energy_budget(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const HeatWork w = heat_work(b);
  State& s = m.state;
  const Physics& f = m.phys;
  const double vfac = rs.dt * r.dx * r.dy * r.dz;
  ExactSum8& esfc = s.budsum(9);
  for (int j = 1; j <= p.nj; ++j) {
    for (int i = 1; i <= p.ni; ++i) {
      const float c = b.rhof0(i, j, 1) * b.rrho0(i, j, 1) * r.rdz * g.mh(i, j, 1);
      const float dth = f.thflux(i, j) * c;
      const float dqv = c * f.qvflux(i, j);
      const float pi = b.pi0(i, j, 1) + s.ppi(i, j, 1);
      const float theta = b.th0(i, j, 1) + s.tha(i, j, 1);
      const float qv = s.qa(i, j, 1, p.nqv);
      const float dpi = rddcv * pi * (dqv / (qv + eps) + dth / theta);
      const float dT = dth * pi + dpi * theta;
      const float vol = w.rho(i, j, 1) * g.ruh(i) * g.rvh(j) * g.rmh(i, j, 1);
      const float e = ((cvv * qv) * dT + dT * cvd + (theta * pi * cvv) * dqv +
                       dqv * (g.zh(i, j, 1) * ko5::g)) *
                      vol;
      esfc.add(static_cast<double>(e) * vfac);
      for (int n = p.nql1; n <= p.nql2; ++n)
        esfc.add(static_cast<double>((s.qa(i, j, 1, n) * (cpl * vol)) * dT) * vfac);
      if (p.iice == 1)
        for (int n = p.nqs1; n <= p.nqs2; ++n)
          esfc.add(static_cast<double>((s.qa(i, j, 1, n) * (cpi * vol)) * dT) * vfac);
    }
  }
}

// Dissipative heating of theta (idiss = 1), with its diagnostic.
void dissipative_heating(RunState& rs, Model& m, bool dowrite) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const Field3& cvm = heat_work(b).cvm;
  const State& s = m.state;
  const Physics& f = m.phys;
  const Field3& tt = s.thtens;
  const bool diag = p.output_dissheat == 1 && dowrite;
  const View<float, 3> td = diag ? f.tdiag.slab(p.td_diss) : View<float, 3>();
  if (diag) {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) td(i, j, k) = tt(i, j, k);
  }
  const bool moist_cp = p.imoist == 1 && p.eqtset == 2;
  const int kstart = p.bbc == 3 ? 2 : 1;
  for (int k = kstart; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float cpm = moist_cp ? cpdcv * cvm(i, j, k) : cp;
        tt(i, j, k) += (0.5f * (f.dissten(i, j, k) + f.dissten(i, j, k + 1))) /
                       (cpm * (b.pi0(i, j, k) + s.ppi(i, j, k)));
      }
  if (p.bbc == 3) {
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float cpm = moist_cp ? cpdcv * cvm(i, j, 1) : cp;
        const float dz1 = g.zf(i, j, 2) - g.zf(i, j, 1);
        const float znt = f.znt(i, j);
        const float ust = f.ust(i, j);
        const float diss = std::log((dz1 + znt) / znt) * (ust * ust * ust) / (karman * dz1);
        tt(i, j, 1) += diss / (cpm * (b.pi0(i, j, 1) + s.ppi(i, j, 1)));
      }
  }
  if (diag) {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) {
          const float d = tt(i, j, k) - td(i, j, k);
          td(i, j, k) = std::fabs(d) < 1.0e-14f ? 0.0f : d;
        }
  }
}

// Relaxation of theta' with a 12-hour time scale, limited to 2 K per day; its energy, point
// by point, exactly into bud(10)'s sum.
void radiative_relaxation(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const HeatWork w = heat_work(b);
  State& s = m.state;
  const Field3& tt = s.thtens;
  const double vfac = rs.dt * r.dx * r.dy * r.dz;
  ExactSum8& erad = s.budsum(10);
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float t = s.tha(i, j, k);
        float rate = -t / 43200.0f;
        if (t > 1.0f) rate = -2.3148148e-5f;
        if (t < -1.0f) rate = 2.3148148e-5f;
        tt(i, j, k) += rate;
        const float theta = t + b.th0(i, j, k);
        const float pi = b.pi0(i, j, k) + s.ppi(i, j, k);
        const float e = ((theta * (pi * rddcv * rate / theta)) + rate * pi) *
                        (w.cvm(i, j, k) * w.rho(i, j, k) * g.ruh(i) * g.rvh(j) * g.rmh(i, j, k));
        erad.add(static_cast<double>(e) * vfac);
      }
  }
}

// thadv <- th0 + offset + tha over i = 0..ni+1, j = 0..nj+1, k = 1..nk. With column_th0,
// th0 of column (1,1) of the level (horizontally uniform base state).
void fill_thadv(Model& m, float offset, bool column_th0) {
  const ParamI& p = parami;
  const Field3& th0 = m.base.th0;
  const Field3& tha = m.state.tha;
  const Field3& ta = m.state.thadv;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 0; j <= p.nj + 1; ++j) {
      if (column_th0) {
        const float t0 = th0(1, 1, k) - offset;
        for (int i = 0; i <= p.ni + 1; ++i) ta(i, j, k) = t0 + tha(i, j, k);
      } else {
        for (int i = 0; i <= p.ni + 1; ++i) ta(i, j, k) = (th0(i, j, k) - offset) + tha(i, j, k);
      }
    }
}

// Radiative heating as a temperature change at unchanged density.
void radiative_heating(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  const State& s = m.state;
  const Physics& f = m.phys;
  const float dt = rs.dt;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float theta = s.thadv(i, j, k);
        const float T = (b.pi0(i, j, k) + s.ppi(i, j, k)) * theta;
        s.thtens(i, j, k) +=
            radiative_theta_rate(theta, T, f.swten(i, j, k) + f.lwten(i, j, k), dt);
      }
}

void theta_tendency(RunState& rs, Model& m, bool dowrite) {
  const ParamI& p = parami;
  State& s = m.state;
  const Field3& tt = s.thtens;
  const Field3& taus = m.grid.taus;
  const float rdalpha = paramr.rdalpha;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) tt(i, j, k) = -((taus(i, j, k) * rdalpha) * s.tha(i, j, k));
  charge(&TimeStat::rdamp);

  if (artificial_diffusion_of_scalars()) diff2s(1, s.tha, tt, m);

  // cv and rho, for the surface energy budget, the dissipative heating and the relaxation
  if ((rs.dosfcflx && p.imoist == 1) || p.idiss == 1 || p.rterm == 1) heat_capacity(m);

  if (rs.dosfcflx && p.imoist == 1) {
    surface_energy_budget(rs, m);
    charge(&TimeStat::misc);
  }
  if (p.idiss == 1) dissipative_heating(rs, m, dowrite);
  if (p.rterm == 1) radiative_relaxation(rs, m);
  charge(&TimeStat::misc);

  if (p.dns == 1 || p.radopt >= 1) fill_thadv(m, 0.0f, false);
  if (p.dns == 1) diff2s(2, s.thadv, tt, m);
  if (p.radopt >= 1) {
    radiative_heating(rs, m);
    charge(&TimeStat::radiatio);
  }

  if (p.ipbl >= 1) {
    const Field3& tp = m.phys.thpten;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) tt(i, j, k) += tp(i, j, k);
    charge(&TimeStat::pbl);
  }

  if (p.iturb >= 1) {
    fill_thadv(m, 300.0f, !paraml.terrain_flag);
    turbs(1, rs.dt, rs.dosfcflx, m.phys.thflux, s.thadv, tt, m);
  }
}

void zero_interior(const View<float, 3>& a) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) a(i, j, k) = 0.0f;
}

void add_interior(const View<float, 3>& a, const View<const float, 3>& b) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) a(i, j, k) += b(i, j, k);
}

void tracer_tendencies(RunState& rs, Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  for (int n = 1; n <= p.npt; ++n) {
    const View<float, 3> ten = s.pttens.slab(n);
    const View<float, 3> pt = s.pta.slab(n);
    zero_interior(ten);
    charge(&TimeStat::misc);
    if (artificial_diffusion_of_scalars()) diff2s(1, pt, ten, m);
    if (p.iturb >= 1) turbs(0, rs.dt, rs.dosfcflx, m.phys.qvflux, pt, ten, m);
  }
}

void moisture_tendencies(RunState& rs, Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  const Physics& f = m.phys;
  for (int n = 1; n <= p.numq; ++n) {
    const View<float, 3> ten = s.qtens.slab(n);
    const View<float, 3> q = s.qa.slab(n);
    zero_interior(ten);
    charge(&TimeStat::misc);
    if (artificial_diffusion_of_scalars()) diff2s(1, q, ten, m);
    if (p.iturb >= 1) turbs(n == p.nqv ? 1 : 0, rs.dt, rs.dosfcflx, f.qvflux, q, ten, m);
    if (n == p.nqv && p.ipbl >= 1) {
      add_interior(ten, f.qvpten);
      charge(&TimeStat::pbl);
    }
  }
  if (p.ipbl >= 1) {
    if (p.nqc != 0) add_interior(s.qtens.slab(p.nqc), f.qcpten);
    if (p.nqi != 0) add_interior(s.qtens.slab(p.nqi), f.qipten);
    charge(&TimeStat::pbl);
  }
}

// Diabatic Exner-function tendency: the pi' the slow theta (and vapour) tendencies would
// give at unchanged density, per second,
//   dpi/dt = ((R rho (theta + dt dtheta/dt) / p00)^(Rd/cv) - pi) / dt,  R = Rd + Rv qv,
// (dry: R = Rd); then the tendencies carried from the previous step's microphysics.
void pressure_tendency(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  State& s = m.state;
  const Field3& pt = s.pptens;
  if (p.eqtset != 2) {
    zero_interior(pt);
    return;
  }
  const float dt = rs.dt;
  const float rdt = 1.0f / dt;
  const float thr = 1.0e-4f * paramr.tsmall;
  if (p.imoist != 1) {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) {
          const float x = dt * s.thtens(i, j, k);
          if (std::fabs(x) > thr) {
            pt(i, j, k) = (std::pow((x + s.tha(i, j, k) + b.th0(i, j, k)) * s.rho(i, j, k) *
                                        rd * rp00,
                                    rddcv) -
                           b.pi0(i, j, k) - s.ppi(i, j, k)) *
                          rdt;
          } else {
            pt(i, j, k) = 0.0f;
          }
        }
    return;
  }
  const float qsmall = paramr.qsmall;
  const View<float, 3> qvt = s.qtens.slab(p.nqv);
  const View<float, 3> qct = s.qtens.slab(p.nqc);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float x = dt * s.thtens(i, j, k);
        const float y = dt * qvt(i, j, k);
        if (std::fabs(x) > thr || std::fabs(y) > qsmall) {
          const float qv = s.qa(i, j, k, p.nqv);
          pt(i, j, k) = (std::pow((rd + rv * (y + qv)) *
                                      ((x + s.tha(i, j, k) + b.th0(i, j, k)) * s.rho(i, j, k)) *
                                      rp00,
                                  rddcv) -
                         b.pi0(i, j, k) - s.ppi(i, j, k)) *
                        rdt;
        } else {
          pt(i, j, k) = 0.0f;
        }
        pt(i, j, k) += s.qpten(i, j, k);
        s.thtens(i, j, k) += s.qtten(i, j, k);
        qvt(i, j, k) += s.qvten(i, j, k);
        qct(i, j, k) += s.qcten(i, j, k);
      }
}

}  // namespace

float ufrc_ramp(double mtime) {
  const ParamR& r = paramr;
  if (mtime < static_cast<double>(r.ufrc_t1)) return 1.0f;
  const float span = r.ufrc_t2 - r.ufrc_t1;
  return static_cast<float>(1.0 - (mtime - static_cast<double>(r.ufrc_t1)) /
                                      static_cast<double>(span));
}

void slow_tendencies(RunState& rs, Model& m, bool dowrite) {
  const ParamI& p = parami;

  if (p.iturb == 1) {
    tke_production(m);
    charge(&TimeStat::turb);
    turbt(rs.dt, m);
  }

  if (p.irbc == 1) {
    if (p.ibw == 1 || p.ibe == 1) radbcew(m.phys.radbcw, m.phys.radbce, m.state.ua);
    if (p.ibs == 1 || p.ibn == 1) radbcns(m.phys.radbcs, m.phys.radbcn, m.state.va);
  }

  u_tendency(rs, m, dowrite);
  v_tendency(rs, m, dowrite);
  w_tendency(rs, m, dowrite);

  if (p.iturb >= 1) form_scalar_face_coefficients(m);

  theta_tendency(rs, m, dowrite);

  if (p.iptra == 1) tracer_tendencies(rs, m);
  if (p.imoist == 1) moisture_tendencies(rs, m);

  pressure_tendency(rs, m);
  charge(&TimeStat::integ);
}

}  // namespace ko5
