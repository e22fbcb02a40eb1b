// A one-process box for the subgrid-turbulence kernels: every lateral edge owned by this
// process (walls by default, so no message is ever sent), a uniform grid dx = dy = 1000 m,
// dz = 100 m, map factors 1, constant density unless stated, flat or terrain-following with
// zs = 0.
#pragma once
#include <cmath>
#include <functional>

#include "config/steps.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "subdomain.hpp"

namespace ko5 {

struct TurbBox {
  Model m;
  RunState rs;
  int ni, nj, nk;
  TurbBox(int ni_, int nj_, int nk_, const std::function<void(ParamI&, ParamR&)>& set = {},
          bool terrain = false, float rho0 = 1.0f)
      : ni(ni_), nj(nj_), nk(nk_) {
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    ParamR& r = paramr;
    paraml.terrain_flag = terrain;
    p.wbc = p.ebc = p.sbc = p.nbc = 3;
    p.ibw = p.ibe = p.ibs = p.ibn = 1;
    p.bbc = p.tbc = 1;
    p.iturb = 1, p.tconfig = 1, p.bcturbs = 1;
    p.eqtset = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 1, p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.numq = 1, p.npt = 1, p.psolver = 3, p.nqv = 1;
    r.dx = r.dy = 1000.0f, r.dz = 100.0f;
    r.tsmall = 1.0e-4f, r.smeps = 1.0e-30f;
    r.c_e1 = 0.20000169f, r.c_e2 = 0.7869588f, r.c_s = 0.17841241f, r.rcs = 5.6049914f;
    r.cgs1 = r.cgt1 = 1.875f, r.cgs2 = r.cgt2 = -1.25f, r.cgs3 = r.cgt3 = 0.375f;
    r.l_h = 100.0f, r.lhref1 = 100.0f, r.lhref2 = 1000.0f, r.l_inf = 75.0f;
    if (set) set(p, r);
    r.rdx = 1.0f / r.dx, r.rdy = 1.0f / r.dy, r.rdz = 1.0f / r.dz;
    r.zmtop = nk * r.dz, r.rzmtop = 1.0f / r.zmtop;
    feature_bounds(rs);
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_diagnostics(rs, m);
    allocate_work(rs, m.work);
    rs.dt = 2.0f;

    Grid& g = m.grid;
    State& s = m.state;
    for (Field1* a : {&g.uh, &g.vh, &g.ruh, &g.rvh, &g.uf, &g.vf, &g.ruf, &g.rvf}) a->fill(1.0f);
    for (Field3* a : {&g.mh, &g.rmh, &g.mf, &g.rmf}) a->fill(1.0f);
    g.c1.fill(0.5f), g.c2.fill(0.5f);
    for (int k = g.zf.lbound(3); k <= g.zf.ubound(3); ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) g.zf(i, j, k) = (k - 1) * r.dz;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          g.zh(i, j, k) = (k - 0.5f) * r.dz;
          s.rho(i, j, k) = s.rhof(i, j, k) = rho0;
          s.rrho(i, j, k) = 1.0f / rho0;
          m.base.th0(i, j, k) = 300.0f;
          m.base.pi0(i, j, k) = 1.0f;
        }
    for (int k = g.sigma.lbound(1); k <= g.sigma.ubound(1); ++k) g.sigma(k) = (k - 0.5f) * r.dz;
    for (int k = g.sigmaf.lbound(1); k <= g.sigmaf.ubound(1); ++k) g.sigmaf(k) = (k - 1) * r.dz;
    g.rdsigw.fill(r.rdz), g.rdsigs.fill(r.rdz);
    for (Field2* a : {&g.zmet, &g.rzmet, &g.zmetu, &g.rzmetu, &g.zmetv, &g.rzmetv}) a->fill(1.0f);
    m.phys.znt.fill(0.1f);
  }
  // A plane ground zs = z0 + sx (x - xc) + sy (y - yc) (x, y of the scalar points, xc = yc =
  // 2000 m) and its terrain-following metrics written from the coordinate
  // z = zs + sigma (zt - zs) / zt: zmet = zt / (zt - zs), face values from the face-mean
  // height, sigma slopes -(zt - sigma) dzs/dx / (zt - zs) at the u and v faces.
  void plane_ground(float z0, float sx, float sy) {
    Grid& g = m.grid;
    const double zt = paramr.zmtop, dx = paramr.dx, dy = paramr.dy;
    auto zs = [&](double i, double j) {
      return z0 + sx * ((i - 0.5) * dx - 2000.0) + sy * ((j - 0.5) * dy - 2000.0);
    };
    for (int j = g.zs.lbound(2); j <= g.zs.ubound(2); ++j)
      for (int i = g.zs.lbound(1); i <= g.zs.ubound(1); ++i) {
        g.zs(i, j) = float(zs(i, j));
        g.zmet(i, j) = float(zt / (zt - zs(i, j))), g.rzmet(i, j) = float((zt - zs(i, j)) / zt);
        g.zmetu(i, j) = float(zt / (zt - zs(i - 0.5, j)));
        g.rzmetu(i, j) = float((zt - zs(i - 0.5, j)) / zt);
        g.zmetv(i, j) = float(zt / (zt - zs(i, j - 0.5)));
        g.rzmetv(i, j) = float((zt - zs(i, j - 0.5)) / zt);
      }
    for (int k = g.sigxu.lbound(3); k <= g.sigxu.ubound(3); ++k)
      for (int j = g.sigxu.lbound(2); j <= g.sigxu.ubound(2); ++j)
        for (int i = g.sigxu.lbound(1); i <= g.sigxu.ubound(1); ++i) {
          const double s = zt - g.sigmaf(k);
          g.sigxu(i, j, k) = float(-s * sx / (zt - zs(i - 0.5, j)));
          g.sigyv(i, j, k) = float(-s * sy / (zt - zs(i, j - 0.5)));
          g.sigx(i, j, k) = float(-s * sx / (zt - zs(i, j)));
          g.sigy(i, j, k) = float(-s * sy / (zt - zs(i, j)));
        }
  }
  // Every point of a field, halos included.
  template <class F>
  static void each(const Field3& a, F f) {
    for (int k = a.lbound(3); k <= a.ubound(3); ++k)
      for (int j = a.lbound(2); j <= a.ubound(2); ++j)
        for (int i = a.lbound(1); i <= a.ubound(1); ++i) f(i, j, k);
  }
  static void fill(const Field3& a, const std::function<float(int, int, int)>& v) {
    each(a, [&](int i, int j, int k) { a(i, j, k) = v(i, j, k); });
  }
};

}  // namespace ko5
