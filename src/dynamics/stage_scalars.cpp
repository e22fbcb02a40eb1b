// Second half of every Runge-Kutta stage: the scalars carried with the mass fluxes left
// by the pressure solver, pressure and density, and the exchanges the next stage needs.
//   s(stage) = s(step start) + dtrk (advection + slow tendency)   moisture, TKE, tracers
//   p = p00 pi^(cp/Rd),  rho = p / (pi theta R),  R = Rd + Rv qv (dry: Rd)
// With the mass adjustment, a uniform increment keeps the domain's mass M at its start
// value M1: pi' += pibar ((M1 / M)^(Rd/cv) - 1), pibar the domain-mean Exner function.
#include "dynamics/stage_scalars.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "advection/advection.hpp"
#include "core/constants.hpp"
#include "core/exact_sum.hpp"
#include "core/vectorize.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "dynamics/moist_thermo.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

namespace ko5 {
namespace {

// Pressure from the Exner function, p = p00 pi^(cp/Rd).
inline float pressure_of(float pe) { return p00 * std::pow(pe, cpdrd); }
// Density from the equation of state, rho = p / (pi theta R), R = Rd + Rv max(qv, 0)
// (dry: R = Rd).
template <bool moist>
inline float density_of(float pr, float pe, float t, float qv) {
  return moist ? pr / ((pe * t) * (rv * std::max(qv, 0.0f) + rd)) : pr / (pe * (t * rd));
}

int diff6_flag() { return (parami.idiff == 1 && parami.difforder == 6) ? 1 : 0; }

// tend <- src at the interior points.
void copy_interior(View<float, 3> tend, View<const float, 3> src) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) tend(i, j, k) = src(i, j, k);
}

// cur <- start + dtrk*tend at the interior points.
void advance(View<float, 3> cur, View<const float, 3> start, View<const float, 3> tend,
             float dtrk) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) cur(i, j, k) = start(i, j, k) + dtrk * tend(i, j, k);
}

}  // namespace

// ---- exact sums


// ---- stage steps

void stage_moisture(Model& m, int rkstage, float dtrk) {
  const ParamI& p = parami;
  State& s = m.state;
  if (p.imoist != 1 || p.numq < 1) return;
  const int budflag = (p.stat_qsrc == 1 && rkstage == 3) ? 1 : 0;
  const int pdflag = rkstage == 3 ? 1 : 0;
  const int dodiff6 = diff6_flag();
  const Field3& ten = stage_scalar_tendency(s);
  for (int n = 1; n <= p.numq; ++n) {
    copy_interior(ten, s.qtens.slab(n));
    charge(&TimeStat::misc);
    double weps = static_cast<double>(1.0e-20f);
    if (p.idm == 1 && n >= p.nnc1 && n <= p.nnc2) weps = static_cast<double>(1.0e-13f);
    if (p.idmplus == 1 && n >= p.nzl1 && n <= p.nzl2) weps = 1.0e-30;
    const AdvsOptions opt{
        .allow_weno = 1, .budflag = budflag, .pdflag = pdflag, .dodiff6 = dodiff6};
    advs(rkstage, opt, s.bsqsum(n), m, s.qa.slab(n), s.qcur.slab(n), ten, dtrk, weps);
    advance(s.qcur.slab(n), s.qa.slab(n), ten, dtrk);
    charge(&TimeStat::integ);
    if (rkstage < 3) bcs(s.qcur.slab(n));
  }
}

namespace {

// Pressure, density and its reciprocal at the interior points from pi' and theta', pi'
// raised first by dpi when shift is set. The power runs alone over a row; the quotients
// follow in a second pass over it that vectorises.
template <bool terrain, bool moist, bool shift>
void prs_rho_rows(Model& m, float dpi) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  State& s = m.state;
  const int ni = p.ni;
  for (int k = 1; k <= p.nk; ++k) {
    const float pi0k = b.pi0(1, 1, k), th0k = b.th0(1, 1, k);
    for (int j = 1; j <= p.nj; ++j) {
      float* KO5_R pp = &s.ppcur(1, j, k);
      const float* KO5_R th = &s.thcur(1, j, k);
      float* KO5_R prs = &s.prs(1, j, k);
      float* KO5_R rho = &s.rho(1, j, k);
      float* KO5_R rrho = &s.rrho(1, j, k);
      const float* KO5_R pi0 = &b.pi0(1, j, k);
      const float* KO5_R th0 = &b.th0(1, j, k);
      const float* KO5_R qv = moist ? &s.qcur(1, j, k, p.nqv) : nullptr;
      if (shift)
        for (int i = 0; i < ni; ++i) pp[i] += dpi;
      for (int i = 0; i < ni; ++i) {
        const float pe = (terrain ? pi0[i] : pi0k) + pp[i];
        prs[i] = pressure_of(pe);
      }
      for (int i = 0; i < ni; ++i) {
        const float pe = (terrain ? pi0[i] : pi0k) + pp[i];
        const float t = (terrain ? th0[i] : th0k) + th[i];
        const float pr = prs[i];
        const float r = density_of<moist>(pr, pe, t, moist ? qv[i] : 0.0f);
        rho[i] = r;
        rrho[i] = 1.0f / r;
      }
    }
  }
}

template <bool shift>
void prs_rho(Model& m, float dpi) {
  const bool terrain = paraml.terrain_flag, moist = parami.imoist == 1;
  if (terrain)
    moist ? prs_rho_rows<true, true, shift>(m, dpi) : prs_rho_rows<true, false, shift>(m, dpi);
  else
    moist ? prs_rho_rows<false, true, shift>(m, dpi) : prs_rho_rows<false, false, shift>(m, dpi);
}

}  // namespace

void diagnose_prs_rho(Model& m) { prs_rho<false>(m, 0.0f); }

namespace {

// The uniform pi' increment from this process's per-level sums (masssum1, masssum2 set)
// and the exact domain totals; sets massnow. Collective.
float mass_increment(RunState& rs, ExactSum& mass, ExactSum& exner) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  ExactSum::allreduce({&mass, &exner});
  const float vol = r.dx * r.dy * r.dz;
  rs.massnow = static_cast<double>(vol) * mass.value();
  const std::int64_t npoints =
      static_cast<std::int64_t>(p.nx) * static_cast<std::int64_t>(p.ny) * p.nz;
  const double pibar = exner.value() / static_cast<double>(npoints);
  return static_cast<float>(
      (std::pow(rs.mass1 / rs.massnow, static_cast<double>(rddcv)) - 1.0) * pibar);
}

// The density of diagnose_prs_rho summed as mass_adjustment sums it, without storing it:
// the adjusted pass rewrites prs, rho and rrho everywhere it would have written them. Rows
// go in chunks through small buffers; the exact sums alternate between two accumulators
// each (their merge is exact), the per-level sums keep their order.
template <bool terrain, bool moist>
void mass_sums_rows(Model& m, ExactSum& mass, ExactSum& exner) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  BaseState& b = m.base;
  const State& s = m.state;
  constexpr int chunk = 64;
  float pr[chunk], av[chunk], ev[chunk];
  ExactSum mass2, exner2;
  const int ni = p.ni;
  for (int k = 1; k <= p.nk; ++k) {
    double m1 = 0.0, m2 = 0.0;
    const float pi0k = b.pi0(1, 1, k), th0k = b.th0(1, 1, k);
    for (int j = 1; j <= p.nj; ++j) {
      const float rv = g.rvh(j);
      const float* KO5_R pp = &s.ppcur(1, j, k);
      const float* KO5_R th = &s.thcur(1, j, k);
      const float* KO5_R pi0 = &b.pi0(1, j, k);
      const float* KO5_R th0 = &b.th0(1, j, k);
      const float* KO5_R ruh = &g.ruh(1);
      const float* KO5_R rmh = &g.rmh(1, j, k);
      const float* KO5_R qv = moist ? &s.qcur(1, j, k, p.nqv) : nullptr;
      for (int i0 = 0; i0 < ni; i0 += chunk) {
        const int n = std::min(chunk, ni - i0);
        for (int c = 0; c < n; ++c) {
          const float pe = (terrain ? pi0[i0 + c] : pi0k) + pp[i0 + c];
          pr[c] = pressure_of(pe);
        }
        for (int c = 0; c < n; ++c) {
          const int i = i0 + c;
          const float pe = (terrain ? pi0[i] : pi0k) + pp[i];
          const float t = (terrain ? th0[i] : th0k) + th[i];
          const float rh = density_of<moist>(pr[c], pe, t, moist ? qv[i] : 0.0f);
          av[c] = rv * (rh * ruh[i]) * rmh[i];
          ev[c] = pi0[i] + pp[i];
        }
        int c = 0;
        for (; c + 1 < n; c += 2) {
          m1 += static_cast<double>(av[c]);
          m2 += static_cast<double>(ev[c]);
          mass.add(av[c]);
          exner.add(ev[c]);
          m1 += static_cast<double>(av[c + 1]);
          m2 += static_cast<double>(ev[c + 1]);
          mass2.add(av[c + 1]);
          exner2.add(ev[c + 1]);
        }
        if (c < n) {
          m1 += static_cast<double>(av[c]);
          m2 += static_cast<double>(ev[c]);
          mass.add(av[c]);
          exner.add(ev[c]);
        }
      }
    }
    b.masssum1(k) = m1;
    b.masssum2(k) = m2;
  }
  mass.merge(mass2);
  exner.merge(exner2);
}

// diagnose_prs_rho followed by mass_adjustment, in one pass less.
void prs_rho_mass_adjusted(RunState& rs, Model& m) {
  BaseState& b = m.base;
  b.masssum1.fill(0.0);
  b.masssum2.fill(0.0);
  ExactSum mass, exner;
  const bool terrain = paraml.terrain_flag, moist = parami.imoist == 1;
  if (terrain)
    moist ? mass_sums_rows<true, true>(m, mass, exner) : mass_sums_rows<true, false>(m, mass, exner);
  else
    moist ? mass_sums_rows<false, true>(m, mass, exner)
          : mass_sums_rows<false, false>(m, mass, exner);
  prs_rho<true>(m, mass_increment(rs, mass, exner));
}

}  // namespace

void mass_adjustment(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  BaseState& b = m.base;
  State& s = m.state;
  const Field3 &rho = s.rho, &pp = s.ppcur, &pi0 = b.pi0;
  b.masssum1.fill(0.0);
  b.masssum2.fill(0.0);

  // Per-level sums of this process, and the exact domain totals.
  ExactSum mass, exner;
  for (int k = 1; k <= p.nk; ++k) {
    double m1 = 0.0, m2 = 0.0;
    for (int j = 1; j <= p.nj; ++j) {
      const float rv = g.rvh(j);
      for (int i = 1; i <= p.ni; ++i) {
        const float a = rv * (rho(i, j, k) * g.ruh(i)) * g.rmh(i, j, k);
        const float e = pi0(i, j, k) + pp(i, j, k);
        m1 += static_cast<double>(a);
        m2 += static_cast<double>(e);
        mass.add(a);
        exner.add(e);
      }
    }
    b.masssum1(k) = m1;
    b.masssum2(k) = m2;
  }
  prs_rho<true>(m, mass_increment(rs, mass, exner));
}

void stage_pressure_density(RunState& rs, Model& m, int rkstage, float dt) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  State& s = m.state;
  if (p.psolver >= 1 && p.psolver <= 3) {
    if (p.imoist == 1 && rkstage == 3 && p.eqtset == 2) {
      // Remove what the tendencies carried from the previous step added; keep the rest
      // as the reference of the next carried tendencies.
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) {
            s.ppcur(i, j, k) -= dt * s.qpten(i, j, k);
            s.qpten(i, j, k) = s.ppcur(i, j, k);
            s.thcur(i, j, k) -= dt * s.qtten(i, j, k);
            s.qtten(i, j, k) = s.thcur(i, j, k);
            s.qcur(i, j, k, p.nqv) -= dt * s.qvten(i, j, k);
            s.qvten(i, j, k) = s.qcur(i, j, k, p.nqv);
            s.qcur(i, j, k, p.nqc) -= dt * s.qcten(i, j, k);
            s.qcten(i, j, k) = s.qcur(i, j, k, p.nqc);
          }
    }
    // The solvers of psolver 2 and 3 use prs (and rrho) as work arrays, and without the
    // sixth-order diffusion no one reads the density of the first two stages.
    const bool unread = rkstage < 3 && (p.psolver == 2 || p.psolver == 3) &&
                        !rho_halo_read_in_stages();
    if (p.apmasscon == 1 && rkstage == 3)
      prs_rho_mass_adjusted(rs, m);
    else if (!unread)
      diagnose_prs_rho(m);
  } else if (p.psolver == 6) {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) {
          s.prs(i, j, k) = b.prs0(i, j, k);
          s.rho(i, j, k) = b.rho0(i, j, k);
          s.rrho(i, j, k) = b.rrho0(i, j, k);
        }
  }
  charge(&TimeStat::prsrho);
}

bool rho_halo_in_stage() {
  const ParamI& p = parami;
  return p.idiff >= 1 && p.difforder == 6 && (p.iturb == 1 || (p.iptra == 1 && p.npt >= 1));
}

bool rho_halo_read_in_stages() { return parami.idiff >= 1 && parami.difforder == 6; }

bool rho_exchange_after_microphysics() { return parami.imoist == 1 && parami.eqtset == 1; }

void stage_wind_exchange_starts(Model& m, int rkstage) {
  State& s = m.state;
  CommBuffers& c = m.comm;
  comm_3u_start(s.ucur, c.u3, c.req_u);
  comm_3v_start(s.vcur, c.v3, c.req_v);
  comm_3w_start(s.wcur, c.w3, c.req_w);
  if (rkstage < 3) comm_3r_start(s.thcur, s.ppcur, c.r3, c.req_p);
}

void stage_exchange_starts(Model& m, int rkstage) {
  const ParamI& p = parami;
  State& s = m.state;
  CommBuffers& c = m.comm;
  if (rkstage == 3 || rho_halo_read_in_stages()) {
    bcs(s.rho);
    comm_1s_start(s.rho, c.s1, c.req_s);
  }
  if (rkstage < 3 && p.imoist == 1) comm_3q_start(s.qcur, c.q3, c.req_q.slab(1));
}

void stage_rho_halo(Model& m) {
  if (!rho_halo_in_stage()) return;
  State& s = m.state;
  CommBuffers& c = m.comm;
  comm_1s_end(s.rho, c.s1, c.req_s);
  getcorner(s.rho, c.cor1);
  bcs2(s.rho);
}

void stage_tke(Model& m, int rkstage, float dtrk) {
  const ParamI& p = parami;
  State& s = m.state;
  CommBuffers& c = m.comm;
  if (p.iturb != 1) return;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Field3 &wten = s.wten, &tke = s.tkecur, &tkea = s.tkea, &tt = s.tketens;
  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) wten(i, j, k) = tt(i, j, k);
  charge(&TimeStat::misc);
  if (rkstage >= 2) comm_3t_end(s.tkecur, c.t3, c.req_t);
  advw(rkstage, m, s.tkecur, s.wten, dtrk);
  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float e = tkea(i, j, k) + dtrk * wten(i, j, k);
        tke(i, j, k) = e < 1.0e-6f ? 0.0f : e;
      }
  charge(&TimeStat::integ);
  bcw(s.tkecur, 1);
  comm_3t_start(s.tkecur, c.t3, c.req_t);
}

void stage_tracers(Model& m, int rkstage, float dtrk, ExactSum8& scratch) {
  const ParamI& p = parami;
  State& s = m.state;
  CommBuffers& c = m.comm;
  if (p.iptra != 1) return;
  const int pdflag = (rkstage == 3 && p.pdtra == 1) ? 1 : 0;
  const int budflag = (p.stat_qsrc == 1 && rkstage == 3) ? 1 : 0;
  const int dodiff6 = diff6_flag();
  const Field3& ten = stage_scalar_tendency(s);
  for (int n = 1; n <= p.npt; ++n) {
    auto buf = slab(c.pt3, n);
    const View<float, 3> pt = s.ptcur.slab(n);
    copy_interior(ten, s.pttens.slab(n));
    charge(&TimeStat::misc);
    if (rkstage >= 2) comm_3s_end(pt, buf, c.req_pt.slab(n));
    const AdvsOptions opt{
        .allow_weno = 1, .budflag = budflag, .pdflag = pdflag, .dodiff6 = dodiff6};
    advs(rkstage, opt, scratch, m, s.pta.slab(n), pt, ten, dtrk, static_cast<double>(1.0e-18f));
    advance(pt, s.pta.slab(n), ten, dtrk);
    charge(&TimeStat::integ);
    if (rkstage < 3) {
      bcs(pt);
      comm_3s_start(pt, buf, c.req_pt.slab(n));
    }
  }
}

void tracers_after_stages(Model& m, ExactSum8& scratch) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  State& s = m.state;
  CommBuffers& c = m.comm;
  if (p.iptra != 1 || p.npt < 1) return;
  for (int n = 1; n <= p.npt; ++n) {
    auto buf = slab(c.pt3, n);
    const View<float, 3> pt = s.ptcur.slab(n);
    if (p.pdtra == 1) pdefq(0.0f, scratch, g.ruh, g.rvh, g.rmh, s.rho, pt, m.work);
    bcs(pt);
    comm_3s_start(pt, buf, c.req_pt.slab(n));
  }
}

}  // namespace ko5
