// A one-process model for the output diagnostics: ni x nj columns of nk levels on a uniform
// grid (dx = dy, dz), walls all round, map factors 1, a resting isothermal base state, the
// moisture set with vapour, cloud water and cloud ice; optionally terrain from a height
// function of (x, y) with the terrain-following coordinate built from it.
#pragma once
#include <functional>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "init/terrain.hpp"
#include "subdomain.hpp"

namespace ko5 {

struct DiagBox {
  Model m;
  RunState rs;

  std::function<float(float, float)> terrain;

  DiagBox(int ni, int nj, int nk, float dx, float dz,
          std::function<float(float, float)> terrain_height = nullptr)
      : terrain(terrain_height) {
    reset_records_for_subdomain(ni, nj, nk);
    ParamI& p = parami;
    shrink_unread_arrays(true);
    close_by_walls();
    p.bbc = p.tbc = 1;
    p.psolver = 3;
    p.numq = 3, p.nqv = 1, p.nqc = 2, p.nqi = 3;
    p.nql1 = p.nql2 = 2, p.nqs1 = p.nqs2 = 3;
    p.npt = 1, p.nrain = 1, p.nbud = 10, p.stat_out = 5;
    p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    ParamR& r = paramr;
    r.dx = r.dy = dx, r.dz = dz;
    r.rdx = r.rdy = 1.0f / dx, r.rdz = 1.0f / dz;
    r.maxz = nk * dz;
    r.zmtop = r.maxz, r.rzmtop = 1.0f / r.zmtop;
    // three-point weights on a uniform grid: value and derivative at the ground and the top
    r.cgs1 = r.cgt1 = 1.875f, r.cgs2 = r.cgt2 = -1.25f, r.cgs3 = r.cgt3 = 0.375f;
    r.dgs1 = -2.0f, r.dgs2 = 3.0f, r.dgs3 = -1.0f;
    r.dgt1 = 2.0f, r.dgt2 = -3.0f, r.dgt3 = 1.0f;
    paraml.terrain_flag = terrain != nullptr;
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    allocate_state_and_physics(rs, m);
    allocate_work(rs, m.work);

    Grid& g = m.grid;
    for (int i = p.ib; i <= p.ie; ++i) g.xh(i) = (i - 0.5f) * dx;
    for (int i = p.ib; i <= p.ie + 1; ++i) g.xf(i) = (i - 1) * dx;
    for (int j = p.jb; j <= p.je; ++j) g.yh(j) = (j - 0.5f) * dx;
    for (int j = p.jb; j <= p.je + 1; ++j) g.yf(j) = (j - 1) * dx;
    g.uh.fill(1.0f), g.vh.fill(1.0f), g.uf.fill(1.0f), g.vf.fill(1.0f);
    g.mh.fill(1.0f), g.mf.fill(1.0f);
    for (int k = p.kb; k <= p.ke; ++k) g.sigma(k) = (k - 0.5f) * dz;
    for (int k = p.kb; k <= p.ke + 1; ++k) g.sigmaf(k) = (k - 1) * dz;
    g.rdsigw.fill(1.0f / dz), g.rdsigs.fill(1.0f / dz);
    if (terrain) {
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) g.zs(i, j) = terrain(g.xh(i), g.yh(j));
      terrain_heights(g);
      terrain_metric(g);
      terrain_staggered_metrics(g);
      terrain_ghost_levels(g);
    } else {
      for (int k = p.kb; k <= p.ke + 1; ++k)
        for (int j = p.jb; j <= p.je; ++j)
          for (int i = p.ib; i <= p.ie; ++i) {
            g.zf(i, j, k) = (k - 1) * dz;
            if (k <= p.ke) g.zh(i, j, k) = (k - 0.5f) * dz;
          }
    }
    m.base.th0.fill(300.0f);
    m.base.qv0.fill(0.01f);
    m.state.rrho.fill(1.0f);
  }

  // Height of the u point (i, j, k) and of the v point (any i, j of the arrays): the
  // coordinate surface through the mean ground height of the two neighbouring columns.
  float zu(int i, int j, int k) const {
    const Grid& g = m.grid;
    if (!terrain) return g.sigma(k);
    const float x = (i - 0.5f) * paramr.dx, y = g.yh(j), zt = paramr.zmtop;
    const float zs = 0.5f * (terrain(x - paramr.dx, y) + terrain(x, y));
    return zs + (zt - zs) * g.sigma(k) / zt;
  }
  float zv(int i, int j, int k) const {
    const Grid& g = m.grid;
    if (!terrain) return g.sigma(k);
    const float x = g.xh(i), y = (j - 0.5f) * paramr.dy, zt = paramr.zmtop;
    const float zs = 0.5f * (terrain(x, y - paramr.dy) + terrain(x, y));
    return zs + (zt - zs) * g.sigma(k) / zt;
  }
};

}  // namespace ko5
