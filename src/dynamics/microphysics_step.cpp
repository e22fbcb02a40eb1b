// The microphysics phase of the step: positive definiteness, the scheme ptype chooses, its
// sedimentation, the energy of falling precipitation and the saturation adjustment. The
// schemes that return a temperature T (or a theta at the old Exner function) have the
// state rebuilt from it where T or the vapour changed,
//   eqtset 2:  p = (Rd + Rv qv) rho T,  pi = (p / p00)^(Rd/cp),  theta = T / pi
//   eqtset 1:  pi fixed,  theta = T / pi,  rho = p / (Rd T (1 + qv Rv/Rd)).
// The fall heating dT = dt (heating rate) is taken at constant density.
#include "dynamics/microphysics_step.hpp"

#include <cmath>
#include <initializer_list>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "dynamics/moist_thermo.hpp"
#include "io/column_diag.hpp"
#include "microphysics/fallout.hpp"
#include "microphysics/goddard/goddard.hpp"
#include "microphysics/kessler/kessler.hpp"
#include "microphysics/lfo/lfo.hpp"
#include "microphysics/morrison/morrison_column.hpp"
#include "microphysics/nssl/nssl_column.hpp"
#include "microphysics/satadj.hpp"
#include "microphysics/thompson/thompson_column.hpp"
#include "microphysics/warm_rain/warm_rain.hpp"

namespace ko5 {

namespace {


// What the phase works with: the model's arrays under their names in the phase.
struct Phase {
  const Grid& g;
  BaseState& b;
  State& s;
  Physics& ph;
  Work& w;
  float dt;
  View<float, 3> q(int n) const { return s.qcur.slab(n); }
  View<float, 3> vt(int n) const { return s.qtens.slab(n); }
  ExactSum8& bud(int n) const { return s.budsum(n); }
  // Scratch memory by its role in the phase.
  Field3& temp() const { return b.dum1; }       // temperature
  Field3& cvm() const { return b.dum2; }        // heat capacity at constant volume
  Field3& rho_start() const { return b.dum3; }  // density at the start of the phase
  Field3& fall_heat() const { return b.dum4; }  // heating rate of falling precipitation, K/s
  // temperature and vapour at the start of the phase, in the theta and moisture tendencies
  Field3& t_start() const { return s.thten; }
  View<float, 3> qv_start() const { return s.qtens.slab(parami.nqv); }
};

void pdef(const Phase& f, float qmin, int n) {
  pdefq(qmin, f.s.asqsum(n), f.g.ruh, f.g.rvh, f.g.rmh, f.s.rho, f.q(n), f.w);
}

// Vapour at qmin 0, the given condensate slots at qsmall.
void pdef_slots(const Phase& f, std::initializer_list<int> condensate) {
  pdef(f, 0.0f, parami.nqv);
  for (int n : condensate) pdef(f, paramr.qsmall, n);
}

void rain_energy(const Phase& f, float c, float l, int n) {
  geterain(f.dt, c, l, f.bud(7), f.g.ruh, f.g.rvh, f.temp(), f.rho_start(), f.q(n), f.vt(n));
}

void fall(const Phase& f, int n) {
  fallout(f.dt, f.bud(6), f.g.ruh, f.g.rvh, f.g.zh, f.g.mh, f.g.mf, f.ph.rain, f.rho_start(),
          f.s.rho, f.q(n), f.vt(n), f.w);
}

void fall_heating_rate(const Phase& f, int first, float c, int n) {
  getefall(first, c, f.g.mf, f.temp(), f.cvm(), f.fall_heat(), f.q(n), f.vt(n));
}

// The temperature T = (th0 + theta')(pi0 + pi') as they stand (after a scheme that changed
// them itself, before the fall heating starts from it).
void temperature_now(const Phase& f) {
  const ParamI& p = parami;
  const BaseState& b = f.b;
  const State& s = f.s;
  const Field3& temp = f.temp();
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        temp(i, j, k) = (b.th0(i, j, k) + s.thcur(i, j, k)) * (b.pi0(i, j, k) + s.ppcur(i, j, k));
}

// The heating of falling precipitation (K/s) at constant density, levels 1..nk-1, added
// to the temperature, which must be the current one: theta', pi' and the pressure are
// rebuilt from it, p = Rd rho T (1 + qv Rv/Rd), pi = (p / p00)^(Rd/cp).
void fall_heating(const Phase& f) {
  const ParamI& p = parami;
  const float tsmall = paramr.tsmall;
  const BaseState& b = f.b;
  State& s = f.s;
  const Field3 &temp = f.temp(), &heat = f.fall_heat();
  for (int k = 1; k <= p.nk - 1; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float x = heat(i, j, k) * f.dt;
        if (std::fabs(x) >= tsmall) {
          const float t = temp(i, j, k) + x;
          temp(i, j, k) = t;
          s.prs(i, j, k) = (rd * s.rho(i, j, k)) * t * (reps * s.qcur(i, j, k, p.nqv) + 1.0f);
          const float pi = std::pow(s.prs(i, j, k) * rp00, rovcp);
          s.ppcur(i, j, k) = pi - b.pi0(i, j, k);
          s.thcur(i, j, k) = t / pi - b.th0(i, j, k);
        }
      }
}

// The new temperature into theta', pi', pressure or density where it or the vapour
// changed: eqtset 2 p = (Rd + Rv qv) rho T, pi = (p / p00)^(Rd/cp); else at fixed pi
// theta = T / pi, rho = p / (Rd T (1 + qv Rv/Rd)).
void from_temperature(const Phase& f) {
  const ParamI& p = parami;
  const float tsmall = paramr.tsmall, qsmall = paramr.qsmall;
  const BaseState& b = f.b;
  State& s = f.s;
  const Field3 &temp = f.temp(), &t_start = f.t_start();
  const View<float, 3> qv_start = f.qv_start();
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float t = temp(i, j, k);
        const float qv = s.qcur(i, j, k, p.nqv);
        if (!(std::fabs(t - t_start(i, j, k)) >= tsmall ||
              std::fabs(qv - qv_start(i, j, k)) >= qsmall))
          continue;
        if (p.eqtset == 2) {
          s.prs(i, j, k) = (rv * qv + rd) * s.rho(i, j, k) * t;
          const float pi = std::pow(s.prs(i, j, k) * rp00, rovcp);
          s.ppcur(i, j, k) = pi - b.pi0(i, j, k);
          s.thcur(i, j, k) = t / pi - b.th0(i, j, k);
        } else {
          s.thcur(i, j, k) = t / (b.pi0(i, j, k) + s.ppcur(i, j, k)) - b.th0(i, j, k);
          s.rho(i, j, k) = s.prs(i, j, k) / ((t * rd) * (reps * qv + 1.0f));
        }
      }
}

// The scheme's work of the theta form (the NSSL branch), in the phase's scratch.
struct ThetaForm {
  Field3& pi_old;       // dum1: the Exner function before the scheme
  Field3& dz;           // dum2: layer depth
  Field3& theta;        // dum4: theta, the scheme's new one after it
  Field3& theta_start;  // thten: theta before the scheme
};
ThetaForm theta_form(const Phase& f) { return {f.b.dum1, f.b.dum2, f.b.dum4, f.s.thten}; }

// The scheme's new theta (with the Exner function before it) into theta', pi', pressure
// or density where theta or the vapour changed: eqtset 2 p = Rd rho theta pi_old
// (1 + qv Rv/Rd), pi = (p / p00)^(Rd/cp); else rho = p / (Rd theta pi_old (1 + qv Rv/Rd)).
void from_theta(const Phase& f) {
  const ParamI& p = parami;
  const float tsmall = paramr.tsmall, qsmall = paramr.qsmall;
  const BaseState& b = f.b;
  State& s = f.s;
  const ThetaForm w = theta_form(f);
  const View<float, 3> qv_start = f.qv_start();
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float theta = w.theta(i, j, k), piold = w.pi_old(i, j, k);
        const float qv = s.qcur(i, j, k, p.nqv);
        if (!(std::fabs(theta - w.theta_start(i, j, k)) >= tsmall ||
              std::fabs(qv - qv_start(i, j, k)) >= qsmall))
          continue;
        if (p.eqtset == 2) {
          s.prs(i, j, k) = (reps * qv + 1.0f) * (rd * s.rho(i, j, k) * theta * piold);
          const float pi = std::pow(s.prs(i, j, k) * rp00, rovcp);
          s.ppcur(i, j, k) = pi - b.pi0(i, j, k);
          s.thcur(i, j, k) = (theta * piold) / pi - b.th0(i, j, k);
        } else {
          s.thcur(i, j, k) = theta - b.th0(i, j, k);
          s.rho(i, j, k) = s.prs(i, j, k) / (rd * theta * piold * (reps * qv + 1.0f));
        }
      }
}

void warm_adjustment(const Phase& f) {
  satadj(4, f.dt, f.bud(1), f.bud(2), f.g.ruh, f.g.rvh, f.g.rmh, f.b.pi0, f.b.th0, f.s.rho,
         f.rho_start(), f.s.ppcur, f.s.prs, f.s.thcur, f.s.qcur);
}

// Layer depth dz/mh into a scratch array.
void layer_depth(const Phase& f, View<float, 3> a) {
  const ParamI& p = parami;
  const float dz = paramr.dz;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) a(i, j, k) = f.g.rmh(i, j, k) * dz;
}

void kessler_branch(const Phase& f) {
  const ParamI& p = parami;
  pdef_slots(f, {p.nqc, p.nqr});
  k_fallout(f.s.rho, f.q(p.nqr), f.vt(p.nqr));
  rain_energy(f, cpl, lv1, p.nqr);
  if (p.efall >= 1) {
    getcvm(f.cvm(), f.s.qcur);
    fall_heating_rate(f, 1, cpl, p.nqr);
    fall_heating(f);
  }
  fall(f, p.nqr);
  kessler(f.dt, f.bud(3), f.bud(4), f.bud(5), f.g.ruh, f.g.rvh, f.g.rmh, f.b.pi0, f.b.th0,
          f.temp(), f.s.rho, f.rho_start(), f.s.ppcur, f.s.thcur, f.s.prs, f.q(p.nqv), f.q(p.nqc),
          f.q(p.nqr));
  warm_adjustment(f);
}

void goddard_branch(const Phase& f, bool dodbz) {
  const ParamI& p = parami;
  pdef_slots(f, {p.nqc, p.nqr, p.nqi, p.nqs, p.nqg});
  // sources and sinks, leaving the fall speeds of rain, ice, snow and graupel in their slots
  goddard(f.dt, f.bud(3), f.bud(4), f.bud(5), f.g.ruh, f.g.rvh, f.g.rmh, f.b.pi0, f.b.th0,
          f.s.rho, f.rho_start(), f.s.prs, f.s.ppcur, f.s.thcur, f.q(p.nqv), f.q(p.nqc), f.q(p.nqr),
          f.vt(p.nqr), f.q(p.nqi), f.vt(p.nqi), f.q(p.nqs), f.vt(p.nqs), f.q(p.nqg),
          f.vt(p.nqg));
  satadj_ice(4, f.dt, f.bud(1), f.bud(2), f.g.ruh, f.g.rvh, f.g.rmh, f.b.pi0, f.b.th0,
             f.s.rho, f.rho_start(), f.s.ppcur, f.s.prs, f.s.thcur, f.q(p.nqv), f.q(p.nqc),
             f.q(p.nqr), f.q(p.nqi), f.q(p.nqs), f.q(p.nqg));
  rain_energy(f, cpl, lv1, p.nqr);
  for (int n : {p.nqi, p.nqs, p.nqg}) rain_energy(f, cpi, ls1, n);
  if (p.efall >= 1) {
    // the scheme and the adjustment have changed the temperature: start from theirs
    temperature_now(f);
    getcvm(f.cvm(), f.s.qcur);
    fall_heating_rate(f, 1, cpl, p.nqr);
    for (int n : {p.nqi, p.nqs, p.nqg}) fall_heating_rate(f, 0, cpi, n);
    fall_heating(f);
  }
  for (int n : {p.nqr, p.nqi, p.nqs, p.nqg}) fall(f, n);
  if (dodbz) calcdbz(f.s.rho, f.q(p.nqr), f.q(p.nqs), f.q(p.nqg), f.s.dbz);
}

void thompson_branch(const Phase& f, bool dodbz) {
  const ParamI& p = parami;
  pdef_slots(f, {p.nqc, p.nqr, p.nqi, p.nqs, p.nqg});
  const Field3& pitot = f.b.dum2;  // the Exner function
  const Field3& dz = f.b.dum4;     // layer depth
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) pitot(i, j, k) = f.b.pi0(i, j, k) + f.s.ppcur(i, j, k);
  layer_depth(f, dz);
  // its own condensation and sedimentation: the new temperature, dbz when asked for
  module_mp_thompson::mp_gt_driver(
      f.q(1), f.q(2), f.q(3), f.q(4), f.q(5), f.q(6), f.q(7), f.q(8), f.b.th0, f.temp(),
      pitot, f.s.prs, dz, f.dt, f.ph.rain, f.bud(1), f.bud(2), f.bud(5), f.bud(6),
      f.g.ruh, f.g.rvh, f.g.rmh, f.s.rho, f.rho_start(), f.s.dbz, dodbz ? 1 : 0);
  from_temperature(f);
}

void lfo_branch(const Phase& f) {
  const ParamI& p = parami;
  pdef_slots(f, {p.nqc, p.nqr, p.nqi, p.nqs, p.nqg});
  // the scheme's fall speeds in the moisture tendencies, free in this phase; its pressure
  // perturbation p - p0 in the first work array
  const View<float, 4> fall_speeds = f.s.qtens;
  const View<float, 3> pp = f.b.dum1;
  lfo_ice_drive(f.dt, f.b.prs0, f.s.prs, f.b.th0, f.s.thcur, f.b.qv0, f.b.rho0, f.s.qcur,
                fall_speeds, pp, f.w);
  for (int n = 2; n <= p.numq; ++n) fall(f, n);
}

void morrison_branch(const Phase& f, int nstep, bool dowrite, bool dodbz, bool dofallvel) {
  const ParamI& p = parami;
  pdef_slots(f, {p.nqc, p.nqr, p.nqi, p.nqs, p.nqg});
  const Field3& dz = f.fall_heat();  // layer depth until the fall heating replaces it
  layer_depth(f, dz);
  // its own sedimentation and saturation adjustment: the new temperature, the fall speeds
  // in their slots when asked for
  State& s = f.s;
  Physics& ph = f.ph;
  const Field3& unused_nc = s.pptens;  // the scheme holds the droplet number fixed
  module_mp_graupel::mp_graupel(
      nstep, f.temp(), f.q(p.nqv), f.q(p.nqc), f.q(p.nqr), f.q(p.nqi), f.q(p.nqs), f.q(p.nqg),
      f.q(7), f.q(8), f.q(9), f.q(10), unused_nc, s.prs, s.rho,
      f.dt, dz, s.wcur, ph.rain, ph.effc, ph.effi, ph.effs, ph.effr, ph.effg, ph.effis,
      f.bud(1), f.bud(2), f.bud(5), f.bud(6), f.g.ruh, f.g.rvh, f.g.rmh, f.rho_start(), s.dbz, dodbz,
      f.vt(p.nqc), f.vt(p.nqr), f.vt(p.nqi), f.vt(p.nqs), f.vt(p.nqg), dofallvel, f.w);
  charge(&TimeStat::microphy);
  if (p.efall == 1) {
    getcvm(f.cvm(), f.s.qcur);
    fall_heating_rate(f, 1, cpl, p.nqc);
    fall_heating_rate(f, 0, cpl, p.nqr);
    for (int n : {p.nqi, p.nqs, p.nqg}) fall_heating_rate(f, 0, cpi, n);
    for (int k = 1; k <= p.nk - 1; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i)
          f.temp()(i, j, k) = f.temp()(i, j, k) + f.fall_heat()(i, j, k) * f.dt;
  }
  from_temperature(f);
  if (p.output_fallvel == 1 && dowrite) {
    const Field4& qd = f.ph.qdiag;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) {
          qd(i, j, k, p.qd_vtc) = f.s.qtens(i, j, k, p.nqc);
          qd(i, j, k, p.qd_vtr) = f.s.qtens(i, j, k, p.nqr);
          qd(i, j, k, p.qd_vts) = f.s.qtens(i, j, k, p.nqs);
          qd(i, j, k, p.qd_vtg) = f.s.qtens(i, j, k, p.nqg);
          qd(i, j, k, p.qd_vti) = f.s.qtens(i, j, k, p.nqi);
        }
  }
}

void warm_branch(const Phase& f) {
  const ParamI& p = parami;
  const int nql = p.nqc;  // the single liquid species
  pdef_slots(f, {nql});
  warm_rain_fallspeed(paramr.v_t, f.q(nql), f.vt(nql));
  rain_energy(f, cpl, lv1, nql);
  if (p.efall >= 1) {
    getcvm(f.cvm(), f.s.qcur);
    fall_heating_rate(f, 1, cpl, nql);
    fall_heating(f);
  }
  fall(f, nql);
  warm_adjustment(f);
}

void nssl_branch(const Phase& f, int nstep, bool dodbz) {
  const ParamI& p = parami;
  for (int n = 1; n <= p.numq; ++n) pdef(f, 0.0f, n);
  const BaseState& b = f.b;
  State& s = f.s;
  const ThetaForm w = theta_form(f);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        w.pi_old(i, j, k) = b.pi0(i, j, k) + s.ppcur(i, j, k);
        w.theta(i, j, k) = b.th0(i, j, k) + s.thcur(i, j, k);
        w.theta_start(i, j, k) = w.theta(i, j, k);
      }
  layer_depth(f, w.dz);
  // the new theta, dbz when asked for
  using namespace module_mp_nssl_2mom;
  NsslMoist m;
  m.qv = f.q(1), m.qc = f.q(2), m.qr = f.q(3), m.qi = f.q(4), m.qs = f.q(5), m.qg = f.q(6);
  if (p.ptype == 27) {
    m.qhl = f.q(7), m.cn = f.q(8);
    m.ccw = f.q(9), m.crw = f.q(10), m.cci = f.q(11), m.csw = f.q(12), m.chw = f.q(13);
    m.chl = f.q(14), m.vhw = f.q(15), m.vhl = f.q(16);
  } else if (p.ptype == 26) {
    m.cn = f.q(7);
    m.ccw = f.q(8), m.crw = f.q(9), m.cci = f.q(10), m.csw = f.q(11), m.chw = f.q(12);
    m.vhw = f.q(13);
  }
  nssl_2mom_driver(m, w.theta, w.pi_old, s.prs, s.wcur, s.rho, w.dz, f.dt, nstep, f.ph.rain,
                   p.nrain, f.bud(6), f.g.ruh, f.g.rvh, paramr.dx, paramr.dy, s.dbz,
                   dodbz ? 1 : 0, p.ni, p.nj, p.nk, f.w.nsslwk.data());
  charge(&TimeStat::microphy);
  from_theta(f);
}

}  // namespace

void microphysics_step(RunState& rs, Model& m, bool dowrite) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  if (p.imoist != 1) return;
  const float dt = rs.dt;
  const double tend = rs.mtime + rs.dt8;
  const double margin = static_cast<double>(0.1f * dt);

  bool dodbz = false;
  if (p.output_dbz == 1) {
    if (tend >= rs.taptim - margin || paraml.cflstop) dodbz = true;
    if (tend >= rs.rsttim - margin && r.rstfrq > 1.0e-4f) dodbz = true;
    if (p.iprcl == 1 && (tend >= rs.prcltim - margin || r.prclfrq <= 0.0f)) dodbz = true;
  }
  if (dodbz) prt("  Getting dbz ... ");
  // fall speeds wanted of the Morrison scheme
  const bool dofallvel = p.efall == 1 || (dowrite && p.output_fallvel == 1);
  const bool mptend = p.output_mptend == 1 && dowrite;

  State& s = m.state;
  BaseState& b = m.base;
  Phase f{m.grid, m.base, m.state, m.phys, m.work, dt};

  // the temperature, the vapour and the density at the start of the phase
  const Field3 &temp = f.temp(), &t_start = f.t_start(), &rho_start = f.rho_start();
  const View<float, 3> qv_start = f.qv_start();
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float t = (b.th0(i, j, k) + s.thcur(i, j, k)) * (b.pi0(i, j, k) + s.ppcur(i, j, k));
        temp(i, j, k) = t;
        t_start(i, j, k) = t;
        qv_start(i, j, k) = s.qcur(i, j, k, p.nqv);
        rho_start(i, j, k) = s.rho(i, j, k);
      }
  if (dodbz)
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) s.dbz(i, j, k) = 0.0f;
  if (mptend) {
    const Field4& td = m.phys.tdiag;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) td(i, j, k, p.td_mptend) = s.thcur(i, j, k);
  }
  charge(&TimeStat::microphy);

  switch (p.ptype) {
    case 1: kessler_branch(f); break;
    case 2: goddard_branch(f, dodbz); break;
    case 3: thompson_branch(f, dodbz); charge(&TimeStat::microphy); break;
    case 4: lfo_branch(f); break;
    case 5: morrison_branch(f, rs.nstep, dowrite, dodbz, dofallvel); break;
    case 6: warm_branch(f); break;
    case 26:
    case 27:
    case 28: nssl_branch(f, rs.nstep, dodbz); charge(&TimeStat::microphy); break;
    default: break;  // the configuration refuses every other ptype
  }

  if (mptend) {
    const Field4& td = m.phys.tdiag;
    const float rdt = 1.0f / dt;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i)
          td(i, j, k, p.td_mptend) = (s.thcur(i, j, k) - td(i, j, k, p.td_mptend)) * rdt;
  }
  charge(&TimeStat::microphy);
}

}  // namespace ko5
