// Test set-up of the pressure solvers: one process owning an ni x nj x nk box closed by walls
// on all four sides (no messages), a gently stretched column and, with terrain, smooth
// metric terms.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "parallel/bc.hpp"
#include "subdomain.hpp"

namespace ko5 {

// The arrays a pressure-solver test does not read shrink to one point; walls on every side.
inline void walled_solver_records(int psolver) {
  ParamI& p = parami;
  shrink_unread_arrays();
  close_by_walls();
  p.psolver = psolver;
  p.numq = 1, p.npt = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 5;
  p.nparcels = 1, p.npvals = 1;
  p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
  ParamR& r = paramr;
  r.dx = r.dy = 2000.0f, r.dz = 400.0f;
  r.rdx = r.rdy = 1.0f / r.dx, r.rdz = 1.0f / r.dz;
  r.smeps = 1.0e-30f;
}

// The box of the split solvers. varied_h: horizontal map factors that vary with i and j.
struct AcousticBox {
  Model m;
  RunState rs;
  std::mt19937 gen;

  AcousticBox(int ni, int nj, int nk, int psolver, bool terrain, unsigned seed, bool varied_h)
      : gen(seed) {
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    paraml.terrain_flag = terrain;
    walled_solver_records(psolver);
    ParamR& r = paramr;
    if (psolver == 3) r.alph = 0.6f;
    r.kdiv = 0.1f;
    if (psolver == 6) r.csound = 300.0f;
    r.zmtop = nk * r.dz, r.rzmtop = 1.0f / r.zmtop;
    r.cgs1 = 1.875f, r.cgs2 = -1.25f, r.cgs3 = 0.375f;
    r.cgt1 = 1.875f, r.cgt2 = -1.25f, r.cgt3 = 0.375f;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_work(rs, m.work);

    Grid& g = m.grid;
    BaseState& b = m.base;
    g.uh.fill(1.0f), g.vh.fill(1.0f), g.ruh.fill(1.0f), g.rvh.fill(1.0f);
    g.uf.fill(1.0f), g.vf.fill(1.0f);
    if (varied_h) {
      for (int i = p.ib; i <= p.ie; ++i) g.uh(i) = 1.0f + 0.02f * i, g.uf(i) = 1.0f - 0.01f * i;
      for (int j = p.jb; j <= p.je; ++j) g.vh(j) = 1.0f - 0.03f * j, g.vf(j) = 1.0f + 0.02f * j;
    }
    for (int k = p.kb; k <= p.ke; ++k) g.sigma(k) = (k - 0.5f) * r.dz, g.rdsigw(k) = r.rdz;
    for (int k = p.kb; k <= p.ke + 1; ++k) g.sigmaf(k) = (k - 1.0f) * r.dz, g.rdsigs(k) = r.rdz;
    for (int k = p.kb; k <= p.ke + 1; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          // a gently stretched column: level-dependent metric and interpolation weights
          g.mf(i, j, k) = 1.0f + 0.03f * k;
          if (k > p.ke) continue;
          const float z = g.sigma(k);
          g.mh(i, j, k) = 1.0f + 0.05f * k;
          g.rmh(i, j, k) = 1.0f / g.mh(i, j, k);
          g.c1(i, j, k) = 0.45f + 0.02f * k;
          g.c2(i, j, k) = 1.0f - g.c1(i, j, k);
          b.th0(i, j, k) = 300.0f + 0.004f * z;
          b.rth0(i, j, k) = 1.0f / b.th0(i, j, k);
          b.pi0(i, j, k) = 1.0f - 3.2e-5f * z;
          b.rho0(i, j, k) = 1.2f * std::exp(-z / 9000.0f);
          b.rrho0(i, j, k) = 1.0f / b.rho0(i, j, k);
          b.rhof0(i, j, k) = 1.2f * std::exp(-(z - 0.5f * r.dz) / 9000.0f);
          b.rrhof0(i, j, k) = 1.0f / b.rhof0(i, j, k);
        }
    if (terrain) {
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          g.zmet(i, j) = 1.0f + 0.01f * i, g.rzmet(i, j) = 1.0f / g.zmet(i, j);
          g.zmetu(i, j) = 1.0f + 0.01f * j, g.zmetv(i, j) = 1.0f - 0.01f * i;
          g.rzmetu(i, j) = 1.0f / (1.0f + 0.01f * i), g.rzmetv(i, j) = 1.0f / (1.0f + 0.02f * j);
          g.dzsdx(i, j) = 0.02f * j, g.dzsdy(i, j) = -0.01f * i;
          for (int k = p.kb; k <= p.ke; ++k) {
            g.sigxu(i, j, k) = 0.001f * k, g.sigyv(i, j, k) = -0.002f * k;
            g.sigx(i, j, k) = 0.001f * i, g.sigy(i, j, k) = 0.001f * j;
          }
        }
    }
  }

  // A flat ground: uniform stretching, and with terrain metric terms of flat ground.
  void flatten(bool terrain) {
    Grid& g = m.grid;
    g.mh.fill(1.0f), g.rmh.fill(1.0f), g.mf.fill(1.0f);
    if (terrain) {
      for (Field2* f : {&g.zmet, &g.rzmet, &g.zmetu, &g.zmetv, &g.rzmetu, &g.rzmetv})
        f->fill(1.0f);
      g.dzsdx.fill(0.0f), g.dzsdy.fill(0.0f);
      g.sigx.fill(0.0f), g.sigy.fill(0.0f), g.sigxu.fill(0.0f), g.sigyv.fill(0.0f);
    }
  }

  float rnd(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }

  // The stage's coefficients and advected totals from the current fields, everywhere.
  void stage_inputs(float thcoef) {
    const ParamI& p = parami;
    State& s = m.state;
    BaseState& b = m.base;
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          m.phys.t11(i, j, k) = b.th0(i, j, k) + s.thcur(i, j, k);
          m.phys.t22(i, j, k) = 0.39941f * (b.pi0(i, j, k) + s.ppcur(i, j, k));
          s.thcoef(i, j, k) = thcoef;
          s.ppadv(i, j, k) = b.pi0(i, j, k) + s.ppcur(i, j, k);
          s.thadv(i, j, k) = (b.th0(i, j, k) - 300.0f) + s.thcur(i, j, k);
        }
  }

  // A moving state whose current fields differ from the step-start ones: random winds,
  // pressure within pp, its memory within ppx, horizontal tendencies within uvten, then the
  // wall conditions, the stage inputs and the stage's mass fluxes (read with terrain).
  void moving_state(float pp, float ppx, float uvten) {
    const ParamI& p = parami;
    State& s = m.state;
    auto fill = [&](const Field3& f, float lo, float hi) {
      for (float& x : f) x = rnd(lo, hi);
    };
    fill(s.ua, -3.0f, 3.0f), fill(s.ucur, -3.0f, 3.0f);
    fill(s.va, -3.0f, 3.0f), fill(s.vcur, -3.0f, 3.0f);
    fill(s.wa, -1.0f, 1.0f), fill(s.wcur, -1.0f, 1.0f);
    fill(s.ppi, -pp, pp), fill(s.ppcur, -pp, pp), fill(s.ppx, -ppx, ppx);
    fill(s.tha, -1.0f, 1.0f), fill(s.thcur, -1.0f, 1.0f);
    fill(s.uten, -uvten, uvten), fill(s.vten, -uvten, uvten), fill(s.wten, -1e-2f, 1e-2f);
    fill(s.dbz, -1e-6f, 1e-6f), fill(s.thten, -1e-3f, 1e-3f);
    for (Field3* f : {&s.ua, &s.ucur}) bcu(*f);
    for (Field3* f : {&s.va, &s.vcur}) bcv(*f);
    for (Field3* f : {&s.wa, &s.wcur}) bcw(*f, 1);
    stage_inputs(0.2f);
    const BaseState& b = m.base;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 0; j <= p.nj + 1; ++j)
        for (int i = 0; i <= p.ni + 1; ++i) {
          s.flxu(i, j, k) = 0.5f * (b.rho0(i - 1, j, k) + b.rho0(i, j, k)) * s.ucur(i, j, k);
          s.flxv(i, j, k) = 0.5f * (b.rho0(i, j - 1, k) + b.rho0(i, j, k)) * s.vcur(i, j, k);
          s.flxw(i, j, k) = k >= 2 ? b.rhof0(i, j, k) * s.wcur(i, j, k) : 0.0f;
        }
  }
};

// A resting, balanced box (thcoef the theta divergence factor) through three stages of a
// solver: every new field, ppx and the averaged fluxes stay exactly zero. On entry the
// stage's mass fluxes are zero (at rest; without terrain they are not read: 5 there).
inline void expect_rest_kept(AcousticBox& bx, float thcoef,
                             const std::function<void(Model&, int stage)>& solver) {
  parami.nsound = 6;
  Model& m = bx.m;
  State& s = m.state;
  bx.stage_inputs(thcoef);
  const float fin = paraml.terrain_flag ? 0.0f : 5.0f;
  s.flxu.fill(fin), s.flxv.fill(fin), s.flxw.fill(fin);
  for (int stage = 1; stage <= 3; ++stage) {
    solver(m, stage);
    const ParamI& p = parami;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) {
          const Field3* fs[] = {&s.ppcur, &s.thcur, &s.wcur, &s.ucur, &s.vcur,
                                &s.ppx,   &s.flxu,  &s.flxv};
          for (const Field3* f : fs)
            ASSERT_EQ((*f)(i, j, k), 0.0f) << stage << ": " << i << "," << j << "," << k;
          if (k >= 2) {
            ASSERT_EQ(s.flxw(i, j, k), 0.0f) << stage << ": " << i << "," << j;
          }
        }
  }
}

// Field n of the output list u, v, w, pp, th, ppx, flxu, flxv, flxw (then scalars) of two
// runs, flat and terrain: the interior points (u and v faces included, w levels 2..nk)
// agree to rel times the largest flat value.
inline void expect_interior_near(const std::vector<float>& flat_run,
                                 const std::vector<float>& terrain_run, const Field3& f, int n,
                                 const char* name, double rel) {
  const View<const float, 3> flat(flat_run.data(), f.bounds());
  const View<const float, 3> terr(terrain_run.data(), f.bounds());
  double mx = 0;
  for (float x : flat_run) mx = std::max(mx, std::fabs(static_cast<double>(x)));
  const ParamI& p = parami;
  const int iu = n == 0 || n == 6 ? 1 : 0, jv = n == 1 || n == 7 ? 1 : 0;
  const int k0 = n == 2 || n == 8 ? 2 : 1;
  for (int k = k0; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj + jv; ++j)
      for (int i = 1; i <= p.ni + iu; ++i)
        ASSERT_NEAR(terr(i, j, k), flat(i, j, k), rel * mx)
            << name << " " << i << "," << j << "," << k;
}

}  // namespace ko5
