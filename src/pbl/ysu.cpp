// Boundary-layer driver: gathers one row of columns at a time into the row arrays, runs the
// column scheme and scatters its tendencies and exchange coefficients back.
#include "core/records.hpp"
#include "pbl/ysu.hpp"
#include "pbl/ysu_column.hpp"

namespace ko5::module_bl_ysu {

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

  const View<float, 3> qv = s.qa.slab(p.nqv);
  const View<float, 3> qc = s.qa.slab(p.nqc);

  RowIn in;
  in.u = r.u, in.v = r.v, in.t = r.t, in.pi = r.pi, in.dz = r.dz;
  in.p = r.p, in.pint = r.pint, in.qx = r.qx;
  in.dt = dt;
  // the column scheme sets interfaces 2..nk of every column; the rest stays 0
  r.exh.fill(0.0f);
  r.exm.fill(0.0f);
  for (int j = 1; j <= nj; ++j) {
    for (int k = 1; k <= nk + 1; ++k)
      for (int i = 1; i <= ni; ++i) r.pint(i, k) = b.dum6(i, j, k);
    for (int k = 1; k <= nk; ++k)
      for (int i = 1; i <= ni; ++i) {
        r.p(i, k) = s.prs(i, j, k);
        r.u(i, k) = b.dum1(i, j, k);
        r.v(i, k) = b.dum2(i, j, k);
        r.t(i, k) = b.dum4(i, j, k);
        r.pi(i, k) = b.dum7(i, j, k);
        r.dz(i, k) = b.dum5(i, j, k);
        r.qx(i, k) = qv(i, j, k);
        r.qx(i, nk + k) = qc(i, j, k);
        r.qx(i, 2 * nk + k) = b.dum8(i, j, k);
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
        f.thpten(i, j, k) = r.tt(i, k) / b.dum7(i, j, k);
        f.upten(i, j, k) = r.ut(i, k);
        f.vpten(i, j, k) = r.vt(i, k);
        f.qvpten(i, j, k) = r.qt(i, k);
        f.qcpten(i, j, k) = r.qt(i, nk + k);
        f.qipten(i, j, k) = r.qt(i, 2 * nk + k);
        s.thtens(i, j, k) = r.exh(i, k);
        s.thten(i, j, k) = r.exm(i, k);
      }
  }
}

}  // namespace ko5::module_bl_ysu
