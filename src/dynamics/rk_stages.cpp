// Three-stage Runge-Kutta integration of one large step: every stage starts from the
// step-start values and advances by dt/3, dt/2 and dt,
//   phi(stage) = phi(step start) + dtrk (advection(phi of the last stage) + slow tendency
//                + the stage's own terms),
// the stage's own terms being the Coriolis force f (v', -u'), the buoyancy
//   B = g (theta'/th0 [psolver 1] + (Rv/Rd - 1)(qv - qv0) - (ql + qi - qc0 - qi0))
// and the acoustic terms of the pressure solver. Halo exchanges needed by a stage are
// started at the end of the previous one and finished just before the halo is read.
#include "dynamics/rk_stages.hpp"

#include <algorithm>
#include <cmath>

#include "advection/advection.hpp"
#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "dynamics/pressure_solver.hpp"
#include "dynamics/solve.hpp"
#include "dynamics/stage_scalars.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "parallel/openbc.hpp"

namespace ko5 {
namespace {

// The sub-step mean fluxes are summed over the interior faces only, so their halo still
// holds the stage fluxes. The last stage's means stand into the next step, where the
// implied-diffusion stencils read them one point beyond the interior: fill the domain
// edges and take the neighbours' faces.
void mean_flux_halos(Model& m) {
  State& s = m.state;
  CommBuffers& c = m.comm;
  bcu(s.flxu);
  bcv(s.flxv);
  bcw(s.flxw, 0);
  comm_1u_start(s.flxu, c.u3, c.req_u);
  comm_1v_start(s.flxv, c.v3, c.req_v);
  comm_1w_start(s.flxw, c.w1, c.req_w);
  comm_1u_end(s.flxu, c.u3, c.req_u);
  comm_1v_end(s.flxv, c.v3, c.req_v);
  comm_1w_end(s.flxw, c.w1, c.req_w);
}

// One pass per level: the stage tendency ten <- slow over the interior, and the advected
// field adv <- (base - offset) + cur over the extent ib..ie, jb..je.
template <bool terrain>
void advected_rows(const Field3& ten, const Field3& slow, const Field3& adv, const Field3& base,
                   const Field3& cur, float offset) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, ib = p.ib, ie = p.ie;
  for (int k = 1; k <= p.nk; ++k) {
    const float b0 = base(1, 1, k) - offset;
    for (int j = p.jb; j <= p.je; ++j) {
      if (j >= 1 && j <= nj) {
        float* KO5_R t = &ten(1, j, k);
        const float* KO5_R sl = &slow(1, j, k);
        for (int i = 0; i < ni; ++i) t[i] = sl[i];
      }
      float* KO5_R a = &adv(ib, j, k);
      const float* KO5_R bs = &base(ib, j, k);
      const float* KO5_R c = &cur(ib, j, k);
      for (int i = 0; i <= ie - ib; ++i) a[i] = (terrain ? bs[i] - offset : b0) + c[i];
    }
  }
}

void advected_field(Model&, const Field3& ten, const Field3& slow, const Field3& adv,
                    const Field3& base, const Field3& cur, float offset) {
  if (paraml.terrain_flag)
    advected_rows<true>(ten, slow, adv, base, cur, offset);
  else
    advected_rows<false>(ten, slow, adv, base, cur, offset);
}

// A dry run's t11 and t22, and the advected theta and pressure with their stage
// tendencies (the pressure with pp set), in one pass over the rows that reads theta and
// pi' once.
template <bool terrain, bool pp>
void dry_thermo_advected_rows(Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  State& s = m.state;
  const Physics& f = m.phys;
  const int ni = p.ni, nj = p.nj, ib = p.ib, ie = p.ie;
  for (int k = 1; k <= p.nk; ++k) {
    const float th0k = b.th0(1, 1, k), pi0k = b.pi0(1, 1, k);
    const float t0 = th0k - th0r;
    for (int j = p.jb; j <= p.je; ++j) {
      if (j >= 1 && j <= nj) {
        float* KO5_R t11 = &f.t11(1, j, k);
        float* KO5_R t22 = &f.t22(1, j, k);
        const float* KO5_R th = &s.thcur(1, j, k);
        const float* KO5_R pc = &s.ppcur(1, j, k);
        const float* KO5_R th0 = &b.th0(1, j, k);
        const float* KO5_R pi0 = &b.pi0(1, j, k);
        for (int i = 0; i < ni; ++i) {
          t11[i] = (terrain ? th0[i] : th0k) + th[i];
          t22[i] = rddcv * ((terrain ? pi0[i] : pi0k) + pc[i]);
        }
        float* KO5_R tt = &s.thten(1, j, k);
        const float* KO5_R ts = &s.thtens(1, j, k);
        for (int i = 0; i < ni; ++i) tt[i] = ts[i];
        if (pp) {
          float* KO5_R pt = &stage_scalar_tendency(s)(1, j, k);
          const float* KO5_R ps = &s.pptens(1, j, k);
          for (int i = 0; i < ni; ++i) pt[i] = ps[i];
        }
      }
      {
        float* KO5_R a = &s.thadv(ib, j, k);
        const float* KO5_R bs = &b.th0(ib, j, k);
        const float* KO5_R c = &s.thcur(ib, j, k);
        for (int i = 0; i <= ie - ib; ++i) a[i] = (terrain ? bs[i] - th0r : t0) + c[i];
      }
      if (pp) {
        float* KO5_R a = &s.ppadv(ib, j, k);
        const float* KO5_R bs = &b.pi0(ib, j, k);
        const float* KO5_R c = &s.ppcur(ib, j, k);
        for (int i = 0; i <= ie - ib; ++i) a[i] = (terrain ? bs[i] - 0.0f : pi0k - 0.0f) + c[i];
      }
    }
  }
}

// Without terrain a dry t11 at the side halo points the exchange would fill, from the
// theta there: the neighbour's own value, as its exchange would deliver it.
void dry_t11_side_halos(Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  const State& s = m.state;
  const Field3& t11 = m.phys.t11;
  const int ni = p.ni, nj = p.nj;
  for (int k = 1; k <= p.nk; ++k) {
    const float th0k = b.th0(1, 1, k);
    for (int j = 1; j <= nj; ++j) {
      if (p.ibw != 1) t11(0, j, k) = th0k + s.thcur(0, j, k);
      if (p.ibe != 1) t11(ni + 1, j, k) = th0k + s.thcur(ni + 1, j, k);
    }
    if (p.ibs != 1)
      for (int i = 1; i <= ni; ++i) t11(i, 0, k) = th0k + s.thcur(i, 0, k);
    if (p.ibn != 1)
      for (int i = 1; i <= ni; ++i) t11(i, nj + 1, k) = th0k + s.thcur(i, nj + 1, k);
  }
}

void dry_thermo_advected(Model& m, bool pp) {
  if (paraml.terrain_flag)
    pp ? dry_thermo_advected_rows<true, true>(m) : dry_thermo_advected_rows<true, false>(m);
  else
    pp ? dry_thermo_advected_rows<false, true>(m) : dry_thermo_advected_rows<false, false>(m);
}

}  // namespace

void stage_mass_fluxes(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Field3 &flxu = s.flxu, &flxv = s.flxv, &flxw = s.flxw;
  const Field3 &u = s.ucur, &v = s.vcur, &w = s.wcur;

  if (!paraml.terrain_flag) {
    for (int k = 1; k <= nk; ++k) {
      const float rk = b.rho0(1, 1, k);
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 2; ++i) flxu(i, j, k) = rk * u(i, j, k);
      for (int j = 0; j <= nj + 2; ++j)
        for (int i = 0; i <= ni + 1; ++i) flxv(i, j, k) = rk * v(i, j, k);
    }
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) {
        flxw(i, j, 1) = 0.0f;
        flxw(i, j, nk + 1) = 0.0f;
      }
    for (int k = 2; k <= nk; ++k) {
      const float rf = b.rhof0(1, 1, k);
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 1; ++i) flxw(i, j, k) = rf * w(i, j, k);
    }
    return;
  }

  const Field3 &rho0 = b.rho0, &rhof0 = b.rhof0;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 2; ++i)
        flxu(i, j, k) =
            0.5f * (rho0(i - 1, j, k) + rho0(i, j, k)) * u(i, j, k) * g.rzmetu(i, j);
    for (int j = 0; j <= nj + 2; ++j)
      for (int i = 0; i <= ni + 1; ++i)
        flxv(i, j, k) =
            0.5f * (rho0(i, j - 1, k) + rho0(i, j, k)) * v(i, j, k) * g.rzmetv(i, j);
  }
  for (int j = 0; j <= nj + 1; ++j)
    for (int i = 0; i <= ni + 1; ++i) {
      flxw(i, j, 1) = 0.0f;
      flxw(i, j, nk + 1) = 0.0f;
    }
  for (int k = 2; k <= nk; ++k) {
    const float a = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
    const float ra = 1.0f - a;
    const float sz = g.sigmaf(k) - r.zmtop;
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) {
        const float fx = a * (flxu(i, j, k) + flxu(i + 1, j, k)) +
                         ra * (flxu(i, j, k - 1) + flxu(i + 1, j, k - 1));
        const float fy = ra * (flxv(i, j, k - 1) + flxv(i, j + 1, k - 1)) +
                         a * (flxv(i, j, k) + flxv(i, j + 1, k));
        flxw(i, j, k) = rhof0(i, j, k) * w(i, j, k) +
                        r.rzmtop * (sz * (0.5f * (fx * g.dzsdx(i, j) + fy * g.dzsdy(i, j))) *
                                    g.zmet(i, j));
      }
  }
}

void stage_divergence(Model& m, int i1, int i2, int j1, int j2) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  State& s = m.state;
  const Field3 &flxu = s.flxu, &flxv = s.flxv, &flxw = s.flxw, &divm = s.divm;
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz, smeps = r.smeps;
  const bool terrain = paraml.terrain_flag;
  for (int k = 1; k <= p.nk; ++k) {
    const float fz = terrain ? g.rdsigs(k) : g.mh(1, 1, k);
    for (int j = j1; j <= j2; ++j) {
      const float vhj = g.vh(j);
      for (int i = i1; i <= i2; ++i) {
        const float dw = flxw(i, j, k + 1) - flxw(i, j, k);
        const float vert = terrain ? fz * dw : fz * (rdz * dw);
        float d = g.uh(i) * (rdx * (flxu(i + 1, j, k) - flxu(i, j, k))) +
                  vhj * (rdy * (flxv(i, j + 1, k) - flxv(i, j, k))) + vert;
        if (std::fabs(d) < smeps) d = 0.0f;
        divm(i, j, k) = d;
      }
    }
  }
}

void stage_fluxes_divergence(Model& m) {
  if (paraml.terrain_flag) {
    stage_mass_fluxes(m);
    stage_divergence(m, 0, parami.ni + 1, 0, parami.nj + 1);
    return;
  }
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz, smeps = r.smeps;
  const float* KO5_R uh = &g.uh(0);
  for (int j = 0; j <= nj + 1; ++j) {
    float* KO5_R fw = &s.flxw(0, j, 1);
    for (int i = 0; i <= ni + 1; ++i) fw[i] = 0.0f;
  }
  // Level by level: the fluxes of level k and of the w level above it, then the
  // divergence of level k while they are still in cache.
  for (int k = 1; k <= nk; ++k) {
    const float rk = b.rho0(1, 1, k);
    for (int j = 0; j <= nj + 1; ++j) {
      float* KO5_R fu = &s.flxu(0, j, k);
      const float* KO5_R u = &s.ucur(0, j, k);
      for (int i = 0; i <= ni + 2; ++i) fu[i] = rk * u[i];
    }
    for (int j = 0; j <= nj + 2; ++j) {
      float* KO5_R fv = &s.flxv(0, j, k);
      const float* KO5_R v = &s.vcur(0, j, k);
      for (int i = 0; i <= ni + 1; ++i) fv[i] = rk * v[i];
    }
    const float rf = k < nk ? b.rhof0(1, 1, k + 1) : 0.0f;
    for (int j = 0; j <= nj + 1; ++j) {
      float* KO5_R fw = &s.flxw(0, j, k + 1);
      if (k < nk) {
        const float* KO5_R w = &s.wcur(0, j, k + 1);
        for (int i = 0; i <= ni + 1; ++i) fw[i] = rf * w[i];
      } else {
        for (int i = 0; i <= ni + 1; ++i) fw[i] = 0.0f;
      }
    }
    const float fz = g.mh(1, 1, k);
    for (int j = 0; j <= nj + 1; ++j) {
      const float vhj = g.vh(j);
      const float* KO5_R fu = &s.flxu(0, j, k);
      const float* KO5_R fv = &s.flxv(0, j, k);
      const float* KO5_R fvn = &s.flxv(0, j + 1, k);
      const float* KO5_R fw = &s.flxw(0, j, k);
      const float* KO5_R fwa = &s.flxw(0, j, k + 1);
      float* KO5_R dv = &s.divm(0, j, k);
      for (int i = 0; i <= ni + 1; ++i) {
        const float vert = fz * (rdz * (fwa[i] - fw[i]));
        float d = uh[i] * (rdx * (fu[i + 1] - fu[i])) + vhj * (rdy * (fvn[i] - fv[i])) + vert;
        if (std::fabs(d) < smeps) d = 0.0f;
        dv[i] = d;
      }
    }
  }
}

namespace {

// ten <- tens over k = 1..kmax, j = 1..jmax and ilen points from i = 1.
void copy_tendency(const Field3& ten, const Field3& tens, int kmax, int jmax, int ilen) {
  for (int k = 1; k <= kmax; ++k)
    for (int j = 1; j <= jmax; ++j) {
      float* KO5_R a = &ten(1, j, k);
      const float* KO5_R b = &tens(1, j, k);
      for (int i = 0; i < ilen; ++i) a[i] = b[i];
    }
}

void copy_u_tendency(State& s) {
  copy_tendency(s.uten, s.utens, parami.nk, parami.nj, parami.ni + 1);
}
void copy_v_tendency(State& s) {
  copy_tendency(s.vten, s.vtens, parami.nk, parami.nj + 1, parami.ni);
}
void copy_w_tendency(State& s) {
  copy_tendency(s.wten, s.wtens, parami.nk + 1, parami.nj, parami.ni);
}

// The Coriolis term of one horizontal wind at its own points,
//   du/dt += f/4 (v(i-1,j) + v(i-1,j+1) + v(i,j) + v(i,j+1))   (bi = -1, bj = 0)
//   dv/dt -= f/4 (u(i,j-1) + u(i+1,j-1) + u(i,j) + u(i+1,j))   (bi = 0, bj = -1)
// with the other wind less its base state when pertcor = 1. (bi, bj) points from the wind
// point back to the first pair of the other wind's points.
template <int bi, int bj>
void coriolis(Model& m, const Field3& ten, const Field3& other, const Field3& other0) {
  constexpr int ci = 1 + bi, cj = 1 + bj;  // across the first pair
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Field3& cor = m.base.dum1;  // the other wind (or its departure) at its own points
  const float cf = 0.25f * paramr.fcor;
  const bool pert = p.pertcor == 1;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1 + bj; j <= nj + 1; ++j)
      for (int i = 1 + bi; i <= ni + 1; ++i)
        cor(i, j, k) = pert ? other(i, j, k) - other0(i, j, k) : other(i, j, k);
    for (int j = 1; j <= nj - bj; ++j)
      for (int i = 1; i <= ni - bi; ++i) {
        if constexpr (bi == -1)
          ten(i, j, k) += cf * (cor(i + bi, j + bj, k) + cor(i + bi + ci, j + bj + cj, k) +
                                cor(i, j, k) + cor(i + ci, j + cj, k));
        else
          ten(i, j, k) -= cf * (cor(i + bi, j + bj, k) + cor(i + bi + ci, j + bj + cj, k) +
                                cor(i, j, k) + cor(i + ci, j + cj, k));
      }
  }
}

// A horizontal wind's stage tendency: the copy of its slow tendency (unless done), then
// the Coriolis term when icor = 1.
template <int bi, int bj>
void horizontal_wind_tendency(Model& m, bool copy, const Field3& ten, const Field3& other,
                              const Field3& other0) {
  if (copy) bi == -1 ? copy_u_tendency(m.state) : copy_v_tendency(m.state);
  charge(&TimeStat::misc);
  if (parami.icor != 1) return;
  coriolis<bi, bj>(m, ten, other, other0);
  charge(&TimeStat::cor);
}

}  // namespace

void stage_tendency_copies(Model& m) {
  copy_u_tendency(m.state);
  copy_v_tendency(m.state);
  copy_w_tendency(m.state);
  charge(&TimeStat::misc);
}

void stage_u_tendency(Model& m, bool copy) {
  horizontal_wind_tendency<-1, 0>(m, copy, m.state.uten, m.state.vcur, m.base.v0);
}

void stage_v_tendency(Model& m, bool copy) {
  horizontal_wind_tendency<0, -1>(m, copy, m.state.vten, m.state.ucur, m.base.u0);
}

// The moist coefficients row by row: the liquid and ice sums, then t11, t12, t13 and, with
// eqtset 2, the condensate heat capacity, thcoef and t22 (else t22 alone).
//   t11 = theta (1 + qv Rv/Rd) / (1 + qv + ql + qi)      density potential temperature
//   t12 = qv,  t13 = ql + qi
//   eqtset 2: cvm = cvd + cvv qv + cpl ql + cpi qi,  cpm = cp + cpv qv + cpl ql + cpi qi
//             thcoef = theta (Rd + Rv qv - (Rd/cp) cpm) / cvm,  t22 = (Rd/cp) cpm pi / cvm
//   else      t22 = (Rd/cv) pi
template <bool terrain, bool eq2>
void moist_coefficient_rows(Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Field4& q = s.qcur;
  for (int k = 1; k <= nk; ++k) {
    const float th0k = b.th0(1, 1, k), pi0k = b.pi0(1, 1, k);
    for (int j = 1; j <= nj; ++j) {
      const Field3& liquid = b.dum2;  // sum of the liquid species
      const Field3& ice_sum = b.dum3;  // sum of the ice species
      const Field3& cond_cp = b.dum4;  // heat capacity of the condensate, cpl ql + cpi qi
      float* KO5_R ql = &liquid(1, j, k) - 1;
      float* KO5_R qi = &ice_sum(1, j, k) - 1;
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) ql[i] = qi[i] = 0.0f;
      for (int n = p.nql1; n <= p.nql2; ++n) {
        const float* KO5_R qn = &q(1, j, k, n) - 1;
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) ql[i] += qn[i];
      }
      if (p.iice == 1)
        for (int n = p.nqs1; n <= p.nqs2; ++n) {
          const float* KO5_R qn = &q(1, j, k, n) - 1;
          KO5_COLUMNS
          for (int i = 1; i <= ni; ++i) qi[i] += qn[i];
        }
      const float* KO5_R th0 = &b.th0(1, j, k) - 1;
      const float* KO5_R pi0 = &b.pi0(1, j, k) - 1;
      const float* KO5_R th = &s.thcur(1, j, k) - 1;
      const float* KO5_R pp = &s.ppcur(1, j, k) - 1;
      const float* KO5_R qvr = &q(1, j, k, p.nqv) - 1;
      float* KO5_R t11 = &f.t11(1, j, k) - 1;
      float* KO5_R t12 = &f.t12(1, j, k) - 1;
      float* KO5_R t13 = &f.t13(1, j, k) - 1;
      float* KO5_R t22 = &f.t22(1, j, k) - 1;
      float* KO5_R d4 = &cond_cp(1, j, k) - 1;
      float* KO5_R thcoef = &s.thcoef(1, j, k) - 1;
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float t0 = terrain ? th0[i] : th0k;
        const float p0 = terrain ? pi0[i] : pi0k;
        const float qv = std::max(qvr[i], 0.0f);
        const float l = ql[i], ice = qi[i];
        const float thf = t0 + th[i];
        const float lice = std::max(l + ice, 0.0f);
        t12[i] = qv;
        t13[i] = lice;
        if constexpr (eq2) {
          const float c4 = cpl * std::max(l, 0.0f) + cpi * std::max(ice, 0.0f);
          d4[i] = c4;
          t11[i] = thf * (1.0f + reps * qv) / (lice + (qv + 1.0f));
          const float cpm = c4 + (cpv * qv + cp);
          const float rcv = 1.0f / (c4 + (cvd + cvv * qv));
          thcoef[i] = rcv * (thf * (rv * qv + rd - rovcp * cpm));
          t22[i] = rcv * (cpm * (rovcp * (p0 + pp[i])));
        } else {
          t11[i] = thf * (1.0f + reps * qv) / (qv + 1.0f + lice);
          t22[i] = rddcv * (p0 + pp[i]);
        }
      }
    }
  }
}

void stage_thermo_coefficients(Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const Field3 &t11 = f.t11, &t22 = f.t22, &th = s.thcur, &pp = s.ppcur;

  if (p.imoist != 1) {
    for (int k = 1; k <= nk; ++k) {
      const float th0k = b.th0(1, 1, k), pi0k = b.pi0(1, 1, k);
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float t0 = terrain ? b.th0(i, j, k) : th0k;
          const float p0 = terrain ? b.pi0(i, j, k) : pi0k;
          t11(i, j, k) = t0 + th(i, j, k);
          t22(i, j, k) = rddcv * (p0 + pp(i, j, k));
        }
    }
    charge(&TimeStat::buoyan);
    return;
  }

  terrain ? (p.eqtset == 2 ? moist_coefficient_rows<true, true>(m)
                            : moist_coefficient_rows<true, false>(m))
          : (p.eqtset == 2 ? moist_coefficient_rows<false, true>(m)
                           : moist_coefficient_rows<false, false>(m));
  charge(&TimeStat::buoyan);
}

void stage_w_tendency(Model& m, bool copy) {
  const ParamI& p = parami;
  const Grid& gr = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const Field3& wten = s.wten;
  const Field3& buoy = b.dum2;  // the buoyancy over g at scalar points
  if (copy) copy_w_tendency(s);
  charge(&TimeStat::misc);

  auto add_buoyancy = [&]() {
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i)
          wten(i, j, k) +=
              g * (gr.c1(i, j, k) * buoy(i, j, k - 1) + gr.c2(i, j, k) * buoy(i, j, k));
  };
  if (p.imoist == 1) {
    const Field3 &t12 = m.phys.t12, &t13 = m.phys.t13;
    for (int k = 1; k <= nk; ++k) {
      const float qv0k = b.qv0(1, 1, k), qc0k = b.qc0(1, 1, k), qi0k = b.qi0(1, 1, k);
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float qv0 = terrain ? b.qv0(i, j, k) : qv0k;
          const float qc0 = terrain ? b.qc0(i, j, k) : qc0k;
          const float qi0 = terrain ? b.qi0(i, j, k) : qi0k;
          buoy(i, j, k) = repsm1 * (t12(i, j, k) - qv0) - ((t13(i, j, k) - qc0) - qi0);
        }
    }
    add_buoyancy();
  }
  if (p.psolver == 1) {
    const Field3& th = s.thcur;
    for (int k = 1; k <= nk; ++k) {
      const float rk = b.rth0(1, 1, k);
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i)
          buoy(i, j, k) = th(i, j, k) * (terrain ? b.rth0(i, j, k) : rk);
    }
    add_buoyancy();
  }
  charge(&TimeStat::buoyan);
}

int stage_avgflx() {
  const ParamI& p = parami;
  if (p.psolver != 2 && p.psolver != 3 && p.psolver != 6) return 0;
  const bool carried = (p.imoist == 1 && p.numq >= 1) || (p.iptra == 1 && p.npt >= 1) ||
                       p.iturb == 1 || p.iprcl == 1;
  return carried ? 1 : 0;
}

namespace {

// What every phase of a stage reads: the stage number, its time step and the budget of
// calls that keep none.
struct Stage {
  int rkstage;
  float dt, dtrk;
  ExactSum8& scratch;
};

// The winds' halo (exchange started at the end of the previous stage) and, with terrain,
// w at the ground from the slope flow.
void finish_wind_exchange(Model& m, const Stage& st) {
  if (st.rkstage < 2) return;
  State& s = m.state;
  CommBuffers& c = m.comm;
  comm_3u_end(s.ucur, c.u3, c.req_u);
  comm_3v_end(s.vcur, c.v3, c.req_v);
  comm_3w_end(s.wcur, c.w3, c.req_w);
  if (paraml.terrain_flag) {
    bcwsfc(m.grid.zmet, m.grid.dzsdx, m.grid.dzsdy, s.ucur, s.vcur, s.wcur);
    bc2d(s.wcur.slab(1));
  }
}

// Mass fluxes of the current winds and their divergence; with terrain flxw's halo is
// exchanged between the two.
void fluxes_and_divergence(Model& m) {
  if (paraml.terrain_flag) {
    State& s = m.state;
    stage_mass_fluxes(m);
    charge(&TimeStat::advs);
    bcw(s.flxw, 0);
    comm_1w_start(s.flxw, m.comm.w1, m.comm.req_w);
    comm_1w_end(s.flxw, m.comm.w1, m.comm.req_w);
    stage_divergence(m, 0, parami.ni + 1, 0, parami.nj + 1);
  } else {
    stage_fluxes_divergence(m);
  }
  charge(&TimeStat::divx);
}

// rho's halo for the advection, when the previous stage started its exchange.
void finish_rho_exchange(Model& m, const Stage& st) {
  if (st.rkstage >= 2 && rho_halo_read_in_stages() && !rho_halo_in_stage()) {
    State& s = m.state;
    comm_1s_end(s.rho, m.comm.s1, m.comm.req_s);
    getcorner(s.rho, m.comm.cor1);
    bcs2(s.rho);
  }
}

// u and v: stage tendencies with the Coriolis term, then their advection.
void horizontal_winds(Model& m, const Stage& st) {
  State& s = m.state;
  stage_u_tendency(m, false);
  advu(st.rkstage, m, s.ucur, s.uten, st.dtrk);
  stage_v_tendency(m, false);
  advv(st.rkstage, m, s.vcur, s.vten, st.dtrk);
}

// The halo of theta, pi' and the moisture (exchanges started by the previous stage).
void finish_scalar_exchange(Model& m, const Stage& st) {
  if (st.rkstage < 2) return;
  State& s = m.state;
  comm_3r_end(s.thcur, s.ppcur, m.comm.r3, m.comm.req_p);
  if (parami.imoist == 1) comm_3q_end(s.qcur, m.comm.q3, m.comm.req_q.slab(1));
}

// Whether this run's dry form advects theta and pi' from one fused pass.
bool dry_fused() { return parami.imoist != 1; }
bool pressure_advected() { return parami.psolver >= 1 && parami.psolver <= 3; }
// theta's halo is current when t11 is formed: a dry flat run forms t11 there instead of
// exchanging it.
bool t11_formed_locally() { return dry_fused() && !paraml.terrain_flag; }

// The thermodynamic coefficients t11, t22 (moist: t12, t13, thcoef) and the start of
// t11's halo. Dry: the advected theta and pressure are formed in the same pass.
void thermo_coefficients(Model& m) {
  if (dry_fused()) {
    dry_thermo_advected(m, pressure_advected());
    charge(&TimeStat::buoyan);
  } else {
    stage_thermo_coefficients(m);
  }
  Field3& t11 = m.phys.t11;
  bcs(t11);
  if (t11_formed_locally())
    dry_t11_side_halos(m);
  else
    comm_1s_start(t11, m.comm.s1, m.comm.req_s);
}

// w: stage tendency with the buoyancy, then its advection.
void vertical_wind(Model& m, const Stage& st) {
  stage_w_tendency(m, false);
  advw(st.rkstage, m, m.state.wcur, m.state.wten, st.dtrk);
}

// theta, advected as its departure from 300 K, and the pressure, as the total Exner
// function (psolver 1 to 3); then t11's halo is taken.
void theta_and_pressure(Model& m, const Stage& st) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  State& s = m.state;
  const int dodiff6 = (p.idiff == 1 && p.difforder == 6) ? 1 : 0;
  const bool fused = dry_fused();
  if (!fused) advected_field(m, s.thten, s.thtens, s.thadv, b.th0, s.thcur, th0r);
  charge(&TimeStat::misc);
  advs(st.rkstage, {.allow_weno = 1, .dodiff6 = dodiff6}, st.scratch, m, s.tha, s.thadv, s.thten,
       st.dtrk, static_cast<double>(1.0e-17f));

  if (pressure_advected()) {
    const Field3& ppten = stage_scalar_tendency(s);
    if (!fused) advected_field(m, ppten, s.pptens, s.ppadv, b.pi0, s.ppcur, 0.0f);
    charge(&TimeStat::misc);
    advs(st.rkstage, {}, st.scratch, m, s.ppi, s.ppadv, ppten, st.dtrk,
         static_cast<double>(1.0e-18f));
  }

  if (!t11_formed_locally()) comm_1s_end(m.phys.t11, m.comm.s1, m.comm.req_s);
}

// The acoustic sub-steps; then, where the scalars move with the sub-step mean fluxes,
// their divergence (and on the last stage their halo for the next step).
void acoustic_steps(Model& m, const Stage& st, float tnext) {
  const int avgflx = stage_avgflx();
  pressure_solver(m, st.rkstage, st.dt, st.dtrk, tnext, avgflx);
  if (avgflx == 1) {
    stage_divergence(m, 1, parami.ni, 1, parami.nj);
    charge(&TimeStat::divx);
    if (st.rkstage == 3) mean_flux_halos(m);
  }
}

// The new winds: their exchange starts, the Courant number on the last stage, and the
// open-boundary phase speeds of irbc 4.
void new_winds(Model& m, const Stage& st) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  State& s = m.state;
  Physics& f = m.phys;
  stage_wind_exchange_starts(m, st.rkstage);
  if (st.rkstage == 3) calccflquick(st.dt, m.grid, s.ucur, s.vcur, s.wcur);
  if (p.irbc == 4) {
    if (p.ibw == 1 || p.ibe == 1) radbcew4(g.ruf, f.radbcw, f.radbce, s.ua, s.ucur, st.dtrk);
    if (p.ibs == 1 || p.ibn == 1) radbcns4(g.rvf, f.radbcs, f.radbcn, s.va, s.vcur, st.dtrk);
  }
}

// Moisture, pressure and density, TKE and tracers, with the exchanges of the next stage
// started between them.
void stage_scalars(RunState& rs, Model& m, const Stage& st) {
  stage_moisture(m, st.rkstage, st.dtrk);
  stage_pressure_density(rs, m, st.rkstage, st.dt);
  stage_exchange_starts(m, st.rkstage);
  stage_rho_halo(m);
  stage_tke(m, st.rkstage, st.dtrk);
  stage_tracers(m, st.rkstage, st.dtrk, st.scratch);
}

}  // namespace

void rk_stages(RunState& rs, Model& m, float& tnext) {
  const float dt = rs.dt;
  ExactSum8 scratch;  // budget of calls that keep none

  tnext = static_cast<float>(static_cast<double>(dt) + rs.mtime);

  for (int rkstage = 1; rkstage <= 3; ++rkstage) {
    const Stage st{rkstage, dt, dt / static_cast<float>(4 - rkstage), scratch};
    stage_tendency_copies(m);  // they read no halo: they fill the wait for the winds
    finish_wind_exchange(m, st);
    fluxes_and_divergence(m);
    finish_rho_exchange(m, st);
    horizontal_winds(m, st);
    finish_scalar_exchange(m, st);
    thermo_coefficients(m);
    vertical_wind(m, st);
    theta_and_pressure(m, st);
    acoustic_steps(m, st, tnext);
    new_winds(m, st);
    stage_scalars(rs, m, st);
  }

  tracers_after_stages(m, scratch);
}

}  // namespace ko5
