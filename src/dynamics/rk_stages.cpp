// Three-stage Runge-Kutta integration of one large step: every stage starts from the
// step-start values and advances by dt/3, dt/2 and dt. Halo exchanges needed by a stage
// are started at the end of the previous one and finished just before the halo is read.
#include "dynamics/rk_stages.hpp"

#include <algorithm>
#include <cmath>

#include "advection/advection.hpp"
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
    const float t0 = th0k - 300.0f;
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
          t22[i] = 0.39941f * ((terrain ? pi0[i] : pi0k) + pc[i]);
        }
        float* KO5_R tt = &s.thten(1, j, k);
        const float* KO5_R ts = &s.thtens(1, j, k);
        for (int i = 0; i < ni; ++i) tt[i] = ts[i];
        if (pp) {
          float* KO5_R pt = &s.dbz(1, j, k);
          const float* KO5_R ps = &s.pptens(1, j, k);
          for (int i = 0; i < ni; ++i) pt[i] = ps[i];
        }
      }
      {
        float* KO5_R a = &s.thadv(ib, j, k);
        const float* KO5_R bs = &b.th0(ib, j, k);
        const float* KO5_R c = &s.thcur(ib, j, k);
        for (int i = 0; i <= ie - ib; ++i) a[i] = (terrain ? bs[i] - 300.0f : t0) + c[i];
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

void copy_u_tendency(State& s) {
  const ParamI& p = parami;
  const Field3 &uten = s.uten, &utens = s.utens;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      float* KO5_R a = &uten(1, j, k);
      const float* KO5_R b = &utens(1, j, k);
      for (int i = 0; i <= p.ni; ++i) a[i] = b[i];
    }
}

void copy_v_tendency(State& s) {
  const ParamI& p = parami;
  const Field3 &vten = s.vten, &vtens = s.vtens;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj + 1; ++j) {
      float* KO5_R a = &vten(1, j, k);
      const float* KO5_R b = &vtens(1, j, k);
      for (int i = 0; i < p.ni; ++i) a[i] = b[i];
    }
}

void copy_w_tendency(State& s) {
  const ParamI& p = parami;
  const Field3 &wten = s.wten, &wtens = s.wtens;
  for (int k = 1; k <= p.nk + 1; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      float* KO5_R a = &wten(1, j, k);
      const float* KO5_R b = &wtens(1, j, k);
      for (int i = 0; i < p.ni; ++i) a[i] = b[i];
    }
}

}  // namespace

void stage_tendency_copies(Model& m) {
  copy_u_tendency(m.state);
  copy_v_tendency(m.state);
  copy_w_tendency(m.state);
  charge(&TimeStat::misc);
}

void stage_u_tendency(Model& m, bool copy) {
  const ParamI& p = parami;
  State& s = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Field3& uten = s.uten;
  if (copy) copy_u_tendency(s);
  charge(&TimeStat::misc);
  if (p.icor != 1) return;
  const Field3 &dum1 = m.base.dum1, &v = s.vcur, &v0 = m.base.v0;
  const float cf = 0.25f * paramr.fcor;
  const bool pert = p.pertcor == 1;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i)
        dum1(i, j, k) = pert ? v(i, j, k) - v0(i, j, k) : v(i, j, k);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i)
        uten(i, j, k) +=
            cf * (dum1(i - 1, j, k) + dum1(i - 1, j + 1, k) + dum1(i, j, k) + dum1(i, j + 1, k));
  }
  charge(&TimeStat::cor);
}

void stage_v_tendency(Model& m, bool copy) {
  const ParamI& p = parami;
  State& s = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Field3& vten = s.vten;
  if (copy) copy_v_tendency(s);
  charge(&TimeStat::misc);
  if (p.icor != 1) return;
  const Field3 &dum1 = m.base.dum1, &u = s.ucur, &u0 = m.base.u0;
  const float cf = 0.25f * paramr.fcor;
  const bool pert = p.pertcor == 1;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i)
        dum1(i, j, k) = pert ? u(i, j, k) - u0(i, j, k) : u(i, j, k);
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i)
        vten(i, j, k) -=
            cf * (dum1(i, j - 1, k) + dum1(i + 1, j - 1, k) + dum1(i, j, k) + dum1(i + 1, j, k));
  }
  charge(&TimeStat::cor);
}

// The moist coefficients row by row: the liquid and ice sums (dum2, dum3), then t11, t12,
// t13 and, with eqtset 2, dum4, thcoef and t22 (else t22 alone).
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
      float* KO5_R ql = &b.dum2(1, j, k) - 1;
      float* KO5_R qi = &b.dum3(1, j, k) - 1;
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
      float* KO5_R d4 = &b.dum4(1, j, k) - 1;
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
          const float c4 = 4190.0f * std::max(l, 0.0f) + 2106.0f * std::max(ice, 0.0f);
          d4[i] = c4;
          t11[i] = thf * (1.0f + 1.6077898f * qv) / (lice + (qv + 1.0f));
          const float cpm = c4 + (1870.0f * qv + 1005.7f);
          const float rcv = 1.0f / (c4 + (718.66f + 1408.5f * qv));
          thcoef[i] = rcv * (thf * (461.5f * qv + 287.04f - 0.28541315f * cpm));
          t22[i] = rcv * (cpm * (0.28541315f * (p0 + pp[i])));
        } else {
          t11[i] = thf * (1.0f + 1.6077898f * qv) / (qv + 1.0f + lice);
          t22[i] = 0.39941f * (p0 + pp[i]);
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
          t22(i, j, k) = 0.39941f * (p0 + pp(i, j, k));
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
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const Field3 &wten = s.wten, &dum2 = b.dum2;
  if (copy) copy_w_tendency(s);
  charge(&TimeStat::misc);

  auto add_buoyancy = [&]() {
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i)
          wten(i, j, k) +=
              9.81f * (g.c1(i, j, k) * dum2(i, j, k - 1) + g.c2(i, j, k) * dum2(i, j, k));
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
          dum2(i, j, k) = 0.60778975f * (t12(i, j, k) - qv0) - ((t13(i, j, k) - qc0) - qi0);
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
          dum2(i, j, k) = th(i, j, k) * (terrain ? b.rth0(i, j, k) : rk);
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

void rk_stages(RunState& rs, Model& m, float& tnext) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  CommBuffers& c = m.comm;
  const int ni = p.ni, nj = p.nj;
  const bool terrain = paraml.terrain_flag;
  const float dt = rs.dt;
  ExactSum8 scratch;  // budget of calls that keep none

  tnext = static_cast<float>(static_cast<double>(dt) + rs.mtime);

  for (int rkstage = 1; rkstage <= 3; ++rkstage) {
    const float dtrk = dt / static_cast<float>(4 - rkstage);

    stage_tendency_copies(m);

    if (rkstage >= 2) {
      comm_3u_end(s.ucur, c.u3, c.req_u);
      comm_3v_end(s.vcur, c.v3, c.req_v);
      comm_3w_end(s.wcur, c.w3, c.req_w);
      if (terrain) {
        bcwsfc(g.zmet, g.dzsdx, g.dzsdy, s.ucur, s.vcur, s.wcur);
        bc2d(s.wcur.slab(1));
      }
    }

    if (terrain) {
      stage_mass_fluxes(m);
      charge(&TimeStat::advs);
      bcw(s.flxw, 0);
      comm_1w_start(s.flxw, c.w1, c.req_w);
      comm_1w_end(s.flxw, c.w1, c.req_w);
      stage_divergence(m, 0, ni + 1, 0, nj + 1);
    } else {
      stage_fluxes_divergence(m);
    }
    charge(&TimeStat::divx);

    if (rkstage >= 2 && rho_halo_read_in_stages() && !rho_halo_in_stage()) {
      comm_1s_end(s.rho, c.s1, c.req_s);
      getcorner(s.rho, c.cor1);
      bcs2(s.rho);
    }

    stage_u_tendency(m, false);
    advu(rkstage, m, s.ucur, s.uten, dtrk);
    stage_v_tendency(m, false);
    advv(rkstage, m, s.vcur, s.vten, dtrk);

    if (rkstage >= 2) {
      comm_3r_end(s.thcur, s.ppcur, c.r3, c.req_p);
      if (p.imoist == 1) comm_3q_end(s.qcur, c.q3, c.req_q.slab(1));
    }

    // Dry: the advected fields of theta and pressure formed with the coefficients.
    const bool fused = p.imoist != 1;
    const bool ppadv = p.psolver >= 1 && p.psolver <= 3;
    if (fused) {
      dry_thermo_advected(m, ppadv);
      charge(&TimeStat::buoyan);
    } else {
      stage_thermo_coefficients(m);
    }
    bcs(f.t11);
    // theta's halo is current here: a dry flat run forms t11 there instead of exchanging it
    const bool t11_local = fused && !terrain;
    if (t11_local)
      dry_t11_side_halos(m);
    else
      comm_1s_start(f.t11, c.s1, c.req_s);

    stage_w_tendency(m, false);
    advw(rkstage, m, s.wcur, s.wten, dtrk);

    // Theta, advected as its departure from 300 K.
    const int dodiff6 = (p.idiff == 1 && p.difforder == 6) ? 1 : 0;
    if (!fused) advected_field(m, s.thten, s.thtens, s.thadv, b.th0, s.thcur, 300.0f);
    charge(&TimeStat::misc);
    advs(rkstage, {.allow_weno = 1, .dodiff6 = dodiff6}, scratch, m, s.tha, s.thadv, s.thten,
         dtrk, static_cast<double>(1.0e-17f));

    // Pressure, advected as the total Exner function.
    if (ppadv) {
      if (!fused) advected_field(m, s.dbz, s.pptens, s.ppadv, b.pi0, s.ppcur, 0.0f);
      charge(&TimeStat::misc);
      advs(rkstage, {}, scratch, m, s.ppi, s.ppadv, s.dbz, dtrk, static_cast<double>(1.0e-18f));
    }

    if (!t11_local) comm_1s_end(f.t11, c.s1, c.req_s);

    const int avgflx = stage_avgflx();
    pressure_solver(m, rkstage, dt, dtrk, tnext, avgflx);

    // Moisture, TKE and tracers move with the sub-step mean fluxes.
    if (avgflx == 1) {
      stage_divergence(m, 1, ni, 1, nj);
      charge(&TimeStat::divx);
      if (rkstage == 3) mean_flux_halos(m);
    }

    stage_wind_exchange_starts(m, rkstage);

    if (rkstage == 3) calccflquick(dt, m.grid, s.ucur, s.vcur, s.wcur);

    if (p.irbc == 4) {
      if (p.ibw == 1 || p.ibe == 1) radbcew4(g.ruf, f.radbcw, f.radbce, s.ua, s.ucur, dtrk);
      if (p.ibs == 1 || p.ibn == 1) radbcns4(g.rvf, f.radbcs, f.radbcn, s.va, s.vcur, dtrk);
    }

    stage_moisture(m, rkstage, dtrk);
    stage_pressure_density(rs, m, rkstage, dt);
    stage_exchange_starts(m, rkstage);
    stage_rho_halo(m);
    stage_tke(m, rkstage, dtrk);
    stage_tracers(m, rkstage, dtrk, scratch);
  }

  tracers_after_stages(m, scratch);
}

}  // namespace ko5
