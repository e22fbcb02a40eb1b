// End of the step: the last halo exchanges, the new state into the step-start arrays,
// the density at w levels rhof = c1 rho(k-1) + c2 rho(k), the parcels moved with the
// step's mean winds (mean mass fluxes / rho0), the swaths and the advance of mtime.
#include "dynamics/end_of_step.hpp"

#include <algorithm>

#include "core/records.hpp"
#include "core/timers.hpp"
#include "diagnostics/parcel_driver.hpp"
#include "dynamics/stage_scalars.hpp"
#include "dynamics/swaths.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

namespace ko5 {

namespace {

// a(i,j,k) = b(i,j,k) over i0..i1, j0..j1, k0..k1.
void copy_box(View<float, 3> a, View<const float, 3> b, int i0, int i1, int j0, int j1, int k0,
              int k1) {
  for (int k = k0; k <= k1; ++k)
    for (int j = j0; j <= j1; ++j)
      for (int i = i0; i <= i1; ++i) a(i, j, k) = b(i, j, k);
}

// Parcel velocities from the sub-step-averaged mass fluxes (or the final winds).
void parcel_winds(Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  const BaseState& b = m.base;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  if (p.psolver == 2 || p.psolver == 3 || p.psolver == 6) {
    for (int k = 1; k <= nk; ++k) {
      const float r = b.rrho0(1, 1, k);
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni + 1; ++i) s.uprcl(i, j, k) = s.flxu(i, j, k) * r;
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni; ++i) s.vprcl(i, j, k) = s.flxv(i, j, k) * r;
    }
    for (int k = 2; k <= nk; ++k) {
      const float r = b.rrhof0(1, 1, k);
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) s.wprcl(i, j, k) = s.flxw(i, j, k) * r;
    }
  } else {
    copy_box(s.uprcl, s.ucur, 1, ni + 1, 1, nj, 1, nk);
    copy_box(s.vprcl, s.vcur, 1, ni, 1, nj + 1, 1, nk);
    copy_box(s.wprcl, s.wcur, 1, ni, 1, nj, 2, nk);
  }
}

// Density at w levels and its reciprocal in the columns i0..i1 of the rows j0..j1 (rows
// outside jlo..jhi are skipped): one column reads only its own density.
void density_columns(Model& m, int jlo, int jhi, int i0, int i1, int j0, int j1) {
  const ParamR& r = paramr;
  const int nk = parami.nk;
  State& s = m.state;
  const Field3& rho = s.rho;
  const Field3& c1 = m.grid.c1;
  const Field3& c2 = m.grid.c2;
  for (int j = std::max(j0, jlo); j <= std::min(j1, jhi); ++j) {
    for (int i = i0; i <= i1; ++i) {
      s.rhof(i, j, 1) = r.cgs1 * rho(i, j, 1) + r.cgs2 * rho(i, j, 2) + r.cgs3 * rho(i, j, 3);
      s.rrho(i, j, 1) = 1.0f / rho(i, j, 1);
    }
    for (int k = 2; k <= nk; ++k)
      for (int i = i0; i <= i1; ++i) {
        s.rhof(i, j, k) = c1(i, j, k) * rho(i, j, k - 1) + c2(i, j, k) * rho(i, j, k);
        s.rrho(i, j, k) = 1.0f / rho(i, j, k);
      }
    for (int i = i0; i <= i1; ++i)
      s.rhof(i, j, nk + 1) =
          r.cgt1 * rho(i, j, nk) + r.cgt2 * rho(i, j, nk - 1) + r.cgt3 * rho(i, j, nk - 2);
  }
}

}  // namespace

void end_of_step(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  State& s = m.state;
  CommBuffers& c = m.comm;
  const int ni = p.ni, nj = p.nj, nk = p.nk;

  // Theta and pi' travel while the velocities are finished.
  bcs(s.thcur);
  bcs(s.ppcur);
  comm_3r_start(s.thcur, s.ppcur, c.r3, c.req_p);

  if (p.imoist == 1) {
    for (int n = 1; n <= p.numq; ++n) bcs(s.qcur.slab(n));
    comm_3q_start(s.qcur, c.q3, c.req_q.slab(1));
    if (p.eqtset == 2) {
      // Microphysical change per second, carried into the next step.
      const float rdt = 1.0f / rs.dt;
      for (int k = 1; k <= nk; ++k)
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni; ++i) {
            s.qpten(i, j, k) = (s.ppcur(i, j, k) - s.qpten(i, j, k)) * rdt;
            s.qtten(i, j, k) = (s.thcur(i, j, k) - s.qtten(i, j, k)) * rdt;
            s.qvten(i, j, k) = (s.qcur(i, j, k, p.nqv) - s.qvten(i, j, k)) * rdt;
            s.qcten(i, j, k) = (s.qcur(i, j, k, p.nqc) - s.qcten(i, j, k)) * rdt;
          }
      charge(&TimeStat::microphy);
    }
  }

  // The interior columns of the density at w levels while the exchanges travel.
  density_columns(m, 1, nj, 1, ni, 1, nj);
  charge(&TimeStat::prsrho);

  comm_3u_end(s.ucur, c.u3, c.req_u);
  comm_3v_end(s.vcur, c.v3, c.req_v);
  comm_3w_end(s.wcur, c.w3, c.req_w);
  if (paraml.terrain_flag) {
    const Grid& g = m.grid;
    bcwsfc(g.zmet, g.dzsdx, g.dzsdy, s.ucur, s.vcur, s.wcur);
    bc2d(s.wcur.slab(1));
  }
  copy_box(s.ua, s.ucur, 0, ni + 2, 0, nj + 1, 1, nk);
  copy_box(s.va, s.vcur, 0, ni + 1, 0, nj + 2, 1, nk);
  copy_box(s.wa, s.wcur, 0, ni + 1, 0, nj + 1, 1, nk);
  charge(&TimeStat::integ);

  if (p.iturb == 1) {
    comm_3t_end(s.tkecur, c.t3, c.req_t);
    copy_box(s.tkea, s.tkecur, 0, ni + 1, 0, nj + 1, 1, nk + 1);
    charge(&TimeStat::integ);
  }

  if (p.iptra == 1) {
    for (int n = 1; n <= p.npt; ++n) {
      auto b = slab(c.pt3, n);
      comm_3s_end(s.ptcur.slab(n), b, c.req_pt.slab(n));
      copy_box(s.pta.slab(n), s.ptcur.slab(n), 0, ni + 1, 0, nj + 1, 1, nk);
      charge(&TimeStat::integ);
    }
  }

  comm_3r_end(s.thcur, s.ppcur, c.r3, c.req_p);
  copy_box(s.tha, s.thcur, 0, ni + 1, 0, nj + 1, 1, nk);
  copy_box(s.ppi, s.ppcur, 0, ni + 1, 0, nj + 1, 1, nk);
  charge(&TimeStat::integ);

  if (p.imoist == 1) {
    comm_3q_end(s.qcur, c.q3, c.req_q.slab(1));
    for (int k = 1; k <= nk; ++k)
      for (int n = 1; n <= p.numq; ++n)
        for (int j = 0; j <= nj + 1; ++j)
          for (int i = 0; i <= ni + 1; ++i) s.qa(i, j, k, n) = s.qcur(i, j, k, n);
    charge(&TimeStat::integ);
  }

  // Density: halo, corners, density at w levels and its reciprocal.
  if (!rho_halo_in_stage()) comm_1s_end(s.rho, c.s1, c.req_s);
  getcorner(s.rho, c.cor1);
  bcs2(s.rho);
  if (rho_exchange_after_microphysics()) {
    // the neighbours' density as their microphysics left it; the fill beyond the domain
    // edges keeps the values of the last stage
    comm_1s_start(s.rho, c.s1, c.req_s);
    comm_1s_end(s.rho, c.s1, c.req_s);
    getcorner(s.rho, c.cor1);
  }
  // the ring of halo columns, now that their density has arrived
  density_columns(m, 0, nj + 1, 0, ni + 1, 0, 0);
  density_columns(m, 0, nj + 1, 0, ni + 1, nj + 1, nj + 1);
  density_columns(m, 1, nj, 0, 0, 1, nj);
  density_columns(m, 1, nj, ni + 1, ni + 1, 1, nj);
  charge(&TimeStat::prsrho);

  if (p.iprcl == 1) {
    parcel_winds(m);
    charge(&TimeStat::parcels);
    parcel_driver(rs.dt, m);
    charge(&TimeStat::parcels);
  }

  update_swaths(rs, m);

  rs.mtime += rs.dt8;
  if (parami.conv_on == 1 && rs.mtime > static_cast<double>(r.conv_time)) parami.conv_on = 0;
}

}  // namespace ko5
