// Swaths: running extremes of near-surface fields over the run, kept on each column in
// two copies (copy 2 follows the ground when the domain moves):
//   sws max |v| at level 1,  svs max vertical vorticity dv/dx - du/dy at the ground,
//   sps min p' at level 1,   srs, sgs max rain and graupel at level 1,
//   sus max w at 5 km,       shs max updraft helicity.
#include "dynamics/swaths.hpp"

#include <cmath>

#include "core/records.hpp"
#include "core/timers.hpp"
#include "io/calcuh.hpp"
#include "parallel/openbc.hpp"

namespace ko5 {
namespace {

// Copy 2 follows the ground: moved by (-umove, -vmove) over the step, kept above fmin.
void translate(Model& m, float dt, Field3& map, float fmin, float eps) {
  const Field3& shift = m.base.dum1;  // three planes of shifting work
  movesfc(fmin, dt, static_cast<double>(eps), m.grid.uh, m.grid.vh, map.slab(2), shift.slab(1),
          shift.slab(2), shift.slab(3), m.comm.req_s, m.comm.s3);
}

// Running maximum (minimum with Lower) of v over both copies; a NaN in the map is
// replaced, a NaN candidate replaces nothing.
template <bool Lower = false>
inline void keep(Field3& map, int i, int j, float v) {
  for (int n = 1; n <= parami.nrain; ++n) {
    const float old = map(i, j, n);
    if ((Lower ? v < old : v > old) || std::isnan(old)) map(i, j, n) = v;
  }
}

// Heights above ground of the scalar levels and w levels, k = 1..nk+1, in the base group's
// scratch and in wten, free after the stages.
struct HeightsAboveGround {
  const Field3& zh;  // dum3
  const Field3& zf;  // wten
};
HeightsAboveGround heights_view(Model& m) { return {m.base.dum3, m.state.wten}; }

void heights_above_ground(Model& m) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const HeightsAboveGround hv = heights_view(m);
  const View<float, 3> zh = hv.zh, zf = hv.zf;
  const bool terrain = paraml.terrain_flag;
  for (int k = 1; k <= p.nk + 1; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float zs = terrain ? g.zs(i, j) : 0.0f;
        zh(i, j, k) = terrain ? g.zh(i, j, k) - zs : g.zh(i, j, k);
        zf(i, j, k) = terrain ? g.zf(i, j, k) - zs : g.zf(i, j, k);
      }
}

void lowest_vorticity(Model& m, Field3& map) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const State& s = m.state;
  const int ni = p.ni, nj = p.nj;
  const View<const float, 3> u = s.ua, v = s.va;
  if (!paraml.terrain_flag) {
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i)
        keep(map, i, j,
             (v(i, j, 1) - v(i - 1, j, 1)) * r.rdx * g.uf(i) -
                 (u(i, j, 1) - u(i, j - 1, 1)) * r.rdy * g.vf(j));
    return;
  }
  // u and v at the ground (level 1) and at the second w level (level 2)
  const Field3 &u_w = m.base.dum1, &v_w = m.base.dum2;
  const View<float, 3> uw = u_w, vw = v_w;
  const float f = (g.sigmaf(2) - g.sigma(1)) * g.rdsigw(2);
  for (int j = 0; j <= nj + 2; ++j)
    for (int i = 0; i <= ni + 2; ++i) {
      uw(i, j, 1) = r.cgs1 * u(i, j, 1) + r.cgs2 * u(i, j, 2) + r.cgs3 * u(i, j, 3);
      uw(i, j, 2) = (1.0f - f) * u(i, j, 1) + f * u(i, j, 2);
      vw(i, j, 1) = r.cgs1 * v(i, j, 1) + r.cgs2 * v(i, j, 2) + r.cgs3 * v(i, j, 3);
      vw(i, j, 2) = (1.0f - f) * v(i, j, 1) + f * v(i, j, 2);
    }
  for (int j = 1; j <= nj + 1; ++j)
    for (int i = 1; i <= ni + 1; ++i)
      keep(map, i, j,
           terrain_vorticity(i, j, 1, g.uf, g.vf, u, v, uw, vw, g.zs, g.rzmetu, g.rzmetv,
                             g.rdsigs, g.sigmaf));
}

}  // namespace

void update_swaths(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  State& s = m.state;
  Physics& ph = m.phys;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float dt = rs.dt;
  const bool moving = p.imove == 1;

  if (p.output_rain == 1 && moving && p.imoist == 1) translate(m, dt, ph.rain, 0.0f, 1.0e-17f);

  if (p.output_sws == 1) {
    const float um = r.umove, vm = r.vmove;
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float ug = 0.5f * (s.ua(i, j, 1) + s.ua(i + 1, j, 1)) + um;
        const float vg = 0.5f * (s.va(i, j, 1) + s.va(i, j + 1, 1)) + vm;
        keep(ph.sws, i, j, std::sqrt(ug * ug + vg * vg));
      }
    charge(&TimeStat::swaths);
    if (moving) translate(m, dt, ph.sws, 0.0f, 1.0e-17f);
  }

  if (p.output_svs == 1) {
    lowest_vorticity(m, ph.svs);
    charge(&TimeStat::swaths);
    if (moving) translate(m, dt, ph.svs, -1000.0f, 1.0e-18f);
  }

  if (p.output_sps == 1) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i)
        keep<true>(ph.sps, i, j, s.prs(i, j, 1) - m.base.prs0(i, j, 1));
    charge(&TimeStat::swaths);
    if (moving) translate(m, dt, ph.sps, -200000.0f, 1.0e-15f);
  }

  // rain and graupel (or hail) at the lowest level, where the scheme carries them
  auto lowest_species = [&](Field3& map, int slot) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) keep(map, i, j, s.qa(i, j, 1, slot));
    charge(&TimeStat::swaths);
    if (moving) translate(m, dt, map, 0.0f, 1.0e-20f);
  };
  if (p.output_srs == 1 && p.imoist == 1 && p.nqr != 0) lowest_species(ph.srs, p.nqr);
  if (p.output_sgs == 1 && p.imoist == 1 && p.nqg != 0) lowest_species(ph.sgs, p.nqg);

  if (p.output_sus == 1) {
    heights_above_ground(m);
    const View<const float, 3> zf = heights_view(m).zf;
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        // the lowest w level from level 2 up at or above 5 km, at most level nk
        int k = 2;
        while (zf(i, j, k) < 5000.0f && k < nk) ++k;
        keep(ph.sus, i, j, s.wcur(i, j, k));
      }
    charge(&TimeStat::swaths);
    if (moving) translate(m, dt, ph.sus, -1000.0f, 1.0e-17f);
  }

  if (p.output_shs == 1) {
    if (p.output_sus != 1) heights_above_ground(m);
    BaseState& b = m.base;
    const HeightsAboveGround hv = heights_view(m);
    // helicity into the first plane of dum1; vorticity and the winds at w levels its work
    const Field3& helicity = b.dum1;
    const Field3 &zeta = b.dum2, &u_w = b.dum5, &v_w = b.dum6;
    calcuh(g.uf, g.vf, hv.zh, hv.zf, s.ua, s.va, s.wa, helicity.slab(1), zeta, u_w,
           v_w, g.zs, g.rzmetu, g.rzmetv, g.rdsigw, g.sigma, g.rdsigs, g.sigmaf);
    const View<const float, 3> hel = helicity;
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) keep(ph.shs, i, j, hel(i, j, 1));
    charge(&TimeStat::swaths);
    if (moving) translate(m, dt, ph.shs, 0.0f, 1.0e-16f);
  }
}

}  // namespace ko5
