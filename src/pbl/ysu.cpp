// Boundary-layer driver: gathers one row of columns at a time into the row arrays, runs the
// column scheme (ysu_column.cpp) and scatters its tendencies and exchange coefficients back:
// d(theta)/dt = (d(pi theta)/dt)/pi, du/dt, dv/dt, dq/dt, and Kh, Km at interfaces.
#include "core/records.hpp"
#include "pbl/ysu.hpp"
#include "pbl/ysu_column.hpp"

namespace ko5::module_bl_ysu {
namespace {

// The column inputs the surface driver leaves in the work arrays, by role.
struct ColumnInputs {
  const Field3& u;   // dum1: u at scalar points
  const Field3& v;   // dum2: v at scalar points
  const Field3& t;   // dum4: temperature
  const Field3& dz;  // dum5: layer thickness
  const Field3& pw;  // dum6: pressure at w levels (1: the ground)
  const Field3& pi;  // dum7: Exner function
  const Field3& qi;  // dum8: cloud ice
};
ColumnInputs column_inputs(const BaseState& b) {
  return {b.dum1, b.dum2, b.dum4, b.dum5, b.dum6, b.dum7, b.dum8};
}

}  // namespace

void allocate_ysu_work(Work& w) {
  const ParamI& p = parami;
  allocate_ysu_work(w, p.ni, p.nk, p.ib, p.ie, p.kb, p.ke);
}

void ysu(float dt, Model& m) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const BaseState& b = m.base;
  const State& s = m.state;
  const Physics& f = m.phys;
  const RowWork r = row_work(m.work);
  const ColumnWork cw = column_work(m.work);
  const ColumnInputs c = column_inputs(b);
  const auto bl = boundary_layer_coefficients(s);
  const Field3 &exh = bl.heat, &exm = bl.momentum;

  const View<float, 3> qv = s.qa.slab(p.nqv);
  // cloud water where the moisture layout has it; a layout of vapour alone gives the scheme none
  const bool has_qc = p.nqc > 0;
  const View<float, 3> qc = s.qa.slab(has_qc ? p.nqc : p.nqv);

  RowIn in;
  in.u = r.u, in.v = r.v, in.t = r.t, in.pi = r.pi, in.dz = r.dz;
  in.p = r.p, in.pint = r.pint, in.qx = r.qx;
  in.dt = dt;
  // the column scheme sets interfaces 2..nk of every column; the rest stays 0
  r.exh.fill(0.0f);
  r.exm.fill(0.0f);
  for (int j = 1; j <= nj; ++j) {
    for (int k = 1; k <= nk + 1; ++k)
      for (int i = 1; i <= ni; ++i) r.pint(i, k) = c.pw(i, j, k);
    for (int k = 1; k <= nk; ++k)
      for (int i = 1; i <= ni; ++i) {
        r.p(i, k) = s.prs(i, j, k);
        r.u(i, k) = c.u(i, j, k);
        r.v(i, k) = c.v(i, j, k);
        r.t(i, k) = c.t(i, j, k);
        r.pi(i, k) = c.pi(i, j, k);
        r.dz(i, k) = c.dz(i, j, k);
        r.qx(i, k) = qv(i, j, k);
        r.qx(i, nk + k) = has_qc ? qc(i, j, k) : 0.0f;
        r.qx(i, 2 * nk + k) = c.qi(i, j, k);
      }

    in.psfc = f.psfc.slab(j), in.znt = f.znt.slab(j), in.ust = f.ust.slab(j);
    in.fm = f.fm.slab(j), in.fh = f.fh.slab(j), in.xland = f.xland.slab(j);
    in.hfx = f.hfx.slab(j), in.qfx = f.qfx.slab(j), in.wspd = f.wspd.slab(j);
    in.br = f.br.slab(j), in.u10 = f.u10.slab(j), in.v10 = f.v10.slab(j);
    const RowOut out{r.ut, r.vt, r.tt, r.qt, r.exh, r.exm,
                     f.hpbl.slab(j), f.wstar.slab(j), f.ysudiag.slab(j), f.kpbl2d.slab(j)};
    ysu2d(in, out, cw, 1, ni, 1, nk);

    for (int k = 1; k <= nk; ++k)
      for (int i = 1; i <= ni; ++i) {
        f.thpten(i, j, k) = r.tt(i, k) / c.pi(i, j, k);
        f.upten(i, j, k) = r.ut(i, k);
        f.vpten(i, j, k) = r.vt(i, k);
        f.qvpten(i, j, k) = r.qt(i, k);
        f.qcpten(i, j, k) = r.qt(i, nk + k);
        f.qipten(i, j, k) = r.qt(i, 2 * nk + k);
        exh(i, j, k) = r.exh(i, k);
        exm(i, j, k) = r.exm(i, k);
      }
  }
}

}  // namespace ko5::module_bl_ysu
