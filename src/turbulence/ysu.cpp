// Boundary-layer driver: gathers one row of columns at a time into the row arrays, runs the
// column scheme and scatters its tendencies and exchange coefficients back.
#include "core/records.hpp"
#include "turbulence/surface_schemes.hpp"
#include "turbulence/ysu_column.hpp"

namespace ko5::module_bl_ysu {
namespace {

// Row j of a 2-D surface field, over its first-index bounds.
template <class T>
View<T, 1> row_of(const Array<T, 2>& a, int j) {
  // The view takes over the array's own first-index bounds, so i names the same column in both.
  // This needs the first index to be contiguous in memory.
  return View<T, 1>(&a(a.lbound(1), j), {a.bounds()[0]});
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

  r.qx.fill(0.0f);
  const View<float, 3> qv = s.qa.slab(p.nqv);
  const View<float, 3> qc = s.qa.slab(p.nqc);

  RowIn in;
  in.u = r.u, in.v = r.v, in.t = r.t, in.pi = r.pi, in.dz = r.dz;
  in.p = r.p, in.pint = r.pint, in.qx = r.qx;
  in.dt = dt;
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
        // Three species share the second index of qx, one block of nk levels after another: with
        // nk = 40, qv fills 1..40, qc 41..80 and dum8 81..120. The tendencies in qt are taken
        // apart below with the same offsets.
        r.qx(i, nk + k) = qc(i, j, k);
        r.qx(i, 2 * nk + k) = b.dum8(i, j, k);
      }
    // Cleared for each row, so that a value the scheme leaves unset does not carry over from the
    // row before.
    r.exh.fill(0.0f);
    r.exm.fill(0.0f);

    in.psfc = row_of(f.psfc, j), in.znt = row_of(f.znt, j), in.ust = row_of(f.ust, j);
    in.fm = row_of(f.fm, j), in.fh = row_of(f.fh, j), in.xland = row_of(f.xland, j);
    in.hfx = row_of(f.hfx, j), in.qfx = row_of(f.qfx, j), in.wspd = row_of(f.wspd, j);
    in.br = row_of(f.br, j), in.u10 = row_of(f.u10, j), in.v10 = row_of(f.v10, j);
    // The last four are views into m.phys, so the scheme writes them in place; the others are row
    // arrays copied out below.
    const RowOut out{r.ut, r.vt, r.tt, r.qt, r.exh, r.exm,
                     row_of(f.hpbl, j), row_of(f.wstar, j), row_of(f.ysudiag, j),
                     row_of(f.kpbl2d, j)};
    ysu2d(in, out, cw, 1, ni, 1, nk);

    for (int k = 1; k <= nk; ++k)
      for (int i = 1; i <= ni; ++i) {
        // dum7 is also what the scheme was given as pi; dividing by it turns the temperature
        // tendency into one of potential temperature.
        f.thpten(i, j, k) = r.tt(i, k) / b.dum7(i, j, k);
        f.upten(i, j, k) = r.ut(i, k);
        f.vpten(i, j, k) = r.vt(i, k);
        f.qvpten(i, j, k) = r.qt(i, k);
        f.qcpten(i, j, k) = r.qt(i, nk + k);
        f.qipten(i, j, k) = r.qt(i, 2 * nk + k);
        // The exchange coefficients leave through thtens and thten, overwriting what these state
        // arrays held over the interior.
        s.thtens(i, j, k) = r.exh(i, k);
        s.thten(i, j, k) = r.exm(i, k);
      }
  }
}

}  // namespace ko5::module_bl_ysu
