// The per-step surface and turbulence driver.
#include "turbulence/turb.hpp"

#include "core/records.hpp"
#include "core/timers.hpp"
#include "turbulence/turb_kernels.hpp"

namespace ko5 {
namespace {

// Surface pressure, the column inputs of the surface-layer, land, ocean and boundary-layer
// schemes, the surface step, the surface halo exchange, the ocean and the boundary layer.
// Not built yet: the surface fields (ust, znt, u1, v1, s1, psfc, thflux, qvflux) keep what
// they hold.
void surface_and_boundary_layer(RunState&, Model&, bool) {}

// Dissipation of the surface layer at w level 1.
void surface_dissipation(Model& m) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  const State& s = m.state;
  const float rdz = paramr.rdz;
  if (p.bbc == 2) {
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float d = (f.t13(i, j, 1) * s.ua(i, j, 1) + f.t13(i + 1, j, 1) * s.ua(i + 1, j, 1) +
                         f.t23(i, j, 1) * s.va(i, j, 1) + f.t23(i, j + 1, 1) * s.va(i, j + 1, 1)) *
                        rdz * m.grid.mf(i, j, 1) / s.rhof(i, j, 1);
        f.dissten(i, j, 1) += d > 0.0f ? d : 0.0f;  // a non-number adds nothing
      }
  } else if (p.bbc == 3 && p.ipbl == 0) {
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float u = f.ust(i, j);
        f.dissten(i, j, 1) += u * u * u / (0.4f * f.znt(i, j));
      }
  }
}

}  // namespace

void sfc_and_turb(RunState& rs, Model& m, bool advance_ocean) {
  const ParamI& p = parami;
  Physics& f = m.phys;

  if (p.iturb > 0 || p.ipbl > 0 || p.idiss == 1 || p.output_dissten == 1)
    for (int k = 1; k <= p.nk + 1; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) f.dissten(i, j, k) = 0.0f;

  surface_and_boundary_layer(rs, m, advance_ocean);

  if (p.iturb > 0 || p.output_nm == 1) calcnm(rs.iscloud, m);
  if (p.iturb > 0 || p.output_def == 1) calcdef(m);
  charge(&TimeStat::turb);
  if (p.iturb == 0) return;

  switch (p.iturb) {
    case 1: tkekm(rs.nstep, rs.dt, m); break;
    case 2: turbsmag(rs.nstep, rs.dt, m); break;
    case 3: turbparam(rs.nstep, rs.dt, m); break;
    default: break;
  }
  gettau(m);

  surface_dissipation(m);

  if (p.iturb == 1) {
    const Field3 &tc = m.state.tkecur, &ta = m.state.tkea;
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 0; i <= p.ni + 1; ++i) tc(i, j, 1) = ta(i, j, 1);
  }
  charge(&TimeStat::turb);
}

}  // namespace ko5
