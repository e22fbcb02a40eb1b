// The per-step surface, boundary-layer and turbulence driver: calls the surface schemes,
// the boundary layer and the subgrid closures in the order of the step. Besides the
// schemes' own terms it forms
//   psfc = cgs1 p(1) + cgs2 p(2) + cgs3 p(3)             surface pressure, extrapolated
//   hfx = cpm rho thflux, cpm = cp (1 + 0.8 qv),  qfx = rho qvflux   (bulk surface layer)
//   dissten(1) += u*^3 / (k z0),  dissten(k) += t13 du/dz + t23 dv/dz  (boundary layer)
// with k the von Karman constant.
#include "dynamics/sfc_and_turb.hpp"

#include <array>
#include <cmath>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "pbl/ysu.hpp"
#include "surface/sfclay_common.hpp"
#include "surface/surface_bulk.hpp"
#include "surface/surface_schemes.hpp"
#include "turbulence/turb_kernels.hpp"

namespace ko5 {
namespace {

// Surface pressure; column inputs of the surface-layer, land, ocean and boundary-layer
// schemes (levels 1..kmax, kmax = nk with a boundary-layer scheme, else 1).
void column_inputs(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  BaseState& b = m.base;
  const State& s = m.state;
  Physics& f = m.phys;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i)
      f.psfc(i, j) = r.cgs1 * s.prs(i, j, 1) + r.cgs2 * s.prs(i, j, 2) + r.cgs3 * s.prs(i, j, 3);
  if (!(p.sfcmodel >= 2 && p.sfcmodel <= 4) && p.ipbl != 1 && p.ipbl != 2 && p.oceanmodel != 2)
    return;
  const int kmax = p.ipbl >= 1 ? nk : 1;
  const int k2 = kmax > 2 ? kmax : 2;
  const SurfaceColumns col = surface_columns(m);
  for (int k = 1; k <= kmax; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        col.u(i, j, k) = 0.5f * (s.ua(i, j, k) + s.ua(i + 1, j, k));
        col.v(i, j, k) = 0.5f * (s.va(i, j, k) + s.va(i, j + 1, k));
        col.theta(i, j, k) = b.th0(i, j, k) + s.tha(i, j, k);
        col.pi(i, j, k) = b.pi0(i, j, k) + s.ppi(i, j, k);
        col.temp(i, j, k) =
            (b.pi0(i, j, k) + s.ppi(i, j, k)) * (b.th0(i, j, k) + s.tha(i, j, k));
      }
  for (int k = 1; k <= k2; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) col.dz(i, j, k) = r.dz * g.rmh(i, j, k);
  for (int k = 2; k <= k2; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i)
        col.pf(i, j, k) = g.c1(i, j, k) * s.prs(i, j, k - 1) + g.c2(i, j, k) * s.prs(i, j, k);
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) col.pf(i, j, 1) = f.psfc(i, j);
  if (kmax > 1)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i)
        col.pf(i, j, nk + 1) = r.cgt1 * s.prs(i, j, nk) + r.cgt2 * s.prs(i, j, nk - 1) +
                               r.cgt3 * s.prs(i, j, nk - 2);
  const bool rad = p.radopt == 1;
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      f.gsw(i, j) = rad ? f.radswnet(i, j) : 0.0f;
      f.glw(i, j) = rad ? f.radlwin(i, j) : 0.0f;
    }
}

// The surface step (bbc = 3): lowest-level wind, vapour and height for the schemes, then the
// bulk surface layer or a surface-layer scheme with the land model.
void surface_step(RunState& rs, Model& m, bool stepcall) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  State& s = m.state;
  Physics& f = m.phys;
  const int ni = p.ni, nj = p.nj, nk = p.nk;

  const bool moving = p.pertflx == 1 || p.imove == 1;
  const float um = moving ? r.umove : 0.0f;
  const float vm = moving ? r.vmove : 0.0f;
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      const float u = 0.5f * ((s.ua(i, j, 1) + um) + (s.ua(i + 1, j, 1) + um));
      const float v = 0.5f * ((s.va(i, j, 1) + vm) + (s.va(i, j + 1, 1) + vm));
      f.u1(i, j) = u;
      f.v1(i, j) = v;
      f.s1(i, j) = std::sqrt(u * u + v * v);
    }
  const SurfaceColumns col = surface_columns(m);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) col.qv(i, j, k) = p.imoist == 1 ? s.qa(i, j, k, p.nqv) : 0.0f;
  const bool terrain = paraml.terrain_flag;
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i)
      col.za(i, j, 1) = terrain ? g.zh(i, j, 1) - g.zs(i, j) : g.zh(i, j, 1);

  if (p.ipbl == 0) {
    gethpbl(m);
    if (terrain)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) f.hpbl(i, j) = f.hpbl(i, j) - g.zs(i, j);
  }

  if (p.sfcmodel == 1) {
    getcecd(m);
    if (p.isfcflx == 1) sfcflux(rs.dt, m);
    sfcdiags(m);
    if (p.ipbl >= 1)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float sp = f.s1(i, j);
          f.wspd(i, j) = sp > 1.0e-6f ? sp : 1.0e-6f;  // a non-number too
          const float cpm = cp * (1.0f + 0.8f * col.qv(i, j, 1));
          f.cpmm(i, j) = cpm;
          f.hfx(i, j) = cpm * f.thflux(i, j) * s.rhof(i, j, 1);
          f.qfx(i, j) = s.rhof(i, j, 1) * f.qvflux(i, j);
        }
  } else if (p.sfcmodel >= 2 && p.sfcmodel <= 4) {
    if (p.sfcmodel == 2) module_sf_sfclay::sfclay(m);
    if (p.sfcmodel == 3) module_sf_sfclayrev::sfclayrev(m);
    if (stepcall) {
      module_sf_slab::slab(rs.dt, m);
    } else {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) sfclay_common::close_qsfc(f, i, j, col.qv(i, j, 1));
    }
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        f.ch(i, j) = f.chs2(i, j);
        f.cq(i, j) = f.cqs2(i, j);
        f.s10(i, j) = std::sqrt(f.u10(i, j) * f.u10(i, j) + f.v10(i, j) * f.v10(i, j));
      }
    if (rs.dosfcflx || p.output_sfcflx == 1)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          // Without a surface-layer scheme (sfcmodel 4) nothing sets cpmm: no heat flux.
          const float d = f.cpmm(i, j) * s.rhof(i, j, 1);
          f.thflux(i, j) = d != 0.0f ? f.hfx(i, j) / d : 0.0f;
          f.qvflux(i, j) = f.qfx(i, j) / s.rhof(i, j, 1);
        }
  }
}

// The five surface fields to the neighbours, each in its own buffer column and request
// array, all in flight together.
void exchange_surface_fields(Model& m) {
  Physics& f = m.phys;
  CommBuffers& c = m.comm;
  const std::array<Field2*, 5> fld{&f.ust, &f.u1, &f.v1, &f.s1, &f.znt};
  const std::array<Requests1*, 5> req{&c.req_s, &c.req_u, &c.req_v, &c.req_w, &c.req_p};
  for (int n = 0; n < 5; ++n) {
    bc2d(*fld[n]);
    auto b = slab(c.sfc5, n + 1);
    comm_1s2d_start(*fld[n], b, *req[n]);
  }
  for (int n = 0; n < 5; ++n) {
    auto b = slab(c.sfc5, n + 1);
    comm_1s2d_end(*fld[n], b, *req[n]);
    bcs2_2d(*fld[n]);
  }
  for (int n = 0; n < 5; ++n) comm_2d_corner(*fld[n]);
}

// Boundary layer (ipbl >= 1): the scheme, its tendencies of u and v to the neighbours, and
// the dissipation of the boundary-layer stresses.
void boundary_layer(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  CommBuffers& c = m.comm;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool kout = p.output_km == 1 || p.output_kh == 1;
  const SurfaceColumns col = surface_columns(m);
  const BoundaryLayerCoefficients bl = boundary_layer_coefficients(s);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        col.qi(i, j, k) = p.nqi >= 1 ? s.qa(i, j, k, p.nqi) : 0.0f;
        if (kout) {
          bl.heat(i, j, k) = 0.0f;
          bl.momentum(i, j, k) = 0.0f;
        }
      }
  if (p.ipbl == 1) {
    module_bl_ysu::ysu(rs.dt, m);
    if (kout)
      for (int k = 1; k <= nk + 1; ++k)
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni; ++i) {
            f.khv(i, j, k) = bl.heat(i, j, k);
            f.kmv(i, j, k) = bl.momentum(i, j, k);
          }
  }
  charge(&TimeStat::pbl);

  bcs(f.upten);
  comm_1s_start(f.upten, c.s1, c.req_s);
  bcs(f.vpten);
  comm_1s_start(f.vpten, c.s1b, c.req_p);

  if (p.idiss == 1 || p.output_dissten == 1) {
    // Kinematic stresses from the vertically integrated tendencies, from the top down.
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        f.t13(i, j, nk + 1) = 0.0f;
        f.t23(i, j, nk + 1) = 0.0f;
      }
    for (int k = nk; k >= 1; --k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float fk = s.rho(i, j, k) * r.dz * g.rmh(i, j, k) / s.rhof(i, j, k);
          f.t13(i, j, k) = f.t13(i, j, k + 1) - f.upten(i, j, k) * fk;
          f.t23(i, j, k) = f.t23(i, j, k + 1) - f.vpten(i, j, k) * fk;
        }
    // the shear at w levels, over the column theta and temperature, spent by now
    const Field3 &dudz = b.dum3, &dvdz = b.dum4;
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          dudz(i, j, k) = (col.u(i, j, k) - col.u(i, j, k - 1)) * r.rdz * g.mf(i, j, k);
          dvdz(i, j, k) = (col.v(i, j, k) - col.v(i, j, k - 1)) * r.rdz * g.mf(i, j, k);
        }
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float u = f.ust(i, j);
        f.dissten(i, j, 1) = f.dissten(i, j, 1) + u * u * u / (karman * f.znt(i, j));
      }
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i)
          f.dissten(i, j, k) = f.dissten(i, j, k) + f.t13(i, j, k) * dudz(i, j, k) +
                               f.t23(i, j, k) * dvdz(i, j, k);
  }
  charge(&TimeStat::pbl);
  comm_1s_end(f.upten, c.s1, c.req_s);
  comm_1s_end(f.vpten, c.s1b, c.req_p);
}

// Surface pressure, the column inputs, the surface step, the surface halo exchange, the
// ocean and the boundary layer.
void surface_and_boundary_layer(RunState& rs, Model& m, bool stepcall) {
  const ParamI& p = parami;
  column_inputs(m);
  if (rs.sfcupdate != 0) {
    if (p.bbc == 3) surface_step(rs, m, stepcall);
    charge(&TimeStat::sfcphys);
  } else {
    prt("");
    prt("  ... skipping sfc stuff ... ");
    prt("");
  }
  if (p.bbc == 3) exchange_surface_fields(m);
  if (p.oceanmodel == 2 && stepcall && rs.sfcupdate != 0) {
    module_sf_oml::oceanml(rs.dt, m);
    charge(&TimeStat::sfcphys);
  }
  if (p.ipbl >= 1) boundary_layer(rs, m);
}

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
        f.dissten(i, j, 1) += u * u * u / (karman * f.znt(i, j));
      }
  }
}

}  // namespace

void sfc_and_turb(RunState& rs, Model& m, bool stepcall, bool written) {
  const ParamI& p = parami;
  Physics& f = m.phys;

  if (p.iturb > 0 || p.ipbl > 0 || p.idiss == 1 || p.output_dissten == 1)
    for (int k = 1; k <= p.nk + 1; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) f.dissten(i, j, k) = 0.0f;

  surface_and_boundary_layer(rs, m, stepcall);

  if (p.iturb > 0 || (written && p.output_nm == 1)) calcnm(rs.iscloud, m);
  if (p.iturb > 0 || (written && p.output_def == 1)) calcdef(m);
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
