// Row work arrays of the boundary-layer scheme: four blocks allocated once, cut into
// named row and column arrays.
#include <array>
#include <cstdint>

#include "pbl/ysu_column.hpp"

namespace ko5::module_bl_ysu {
namespace {

constexpr int nrow_driver = 12;  // u v t pi dz p pint ut vt tt exh exm
constexpr int nrow_column = 21;  // thx .. x2
constexpr int nrow = nrow_driver + nrow_column;
constexpr int nq = 4;            // qx qt fq xq
constexpr int ncol = 24;         // rhox .. dlt
constexpr int nflag = 5;         // kpbl .. found

R2 slab2(const Field3& a, int n) { return a.slab(n); }

R3 stack3(const Field3& q, int n) {
  const Bounds bi = q.bounds()[0];
  const std::int64_t nk = q.bounds()[1].extent() / ndiff;
  return R3(q.slab(n).data(), {bi, Bounds{1, nk}, Bounds{1, ndiff}});
}

}  // namespace

void allocate_ysu_work(Work& w, int ni, int nk, int ib, int ie, int kb, int ke) {
  const Bounds bi{ib, ie}, bk{kb, ke};
  w.ysurow.allocate({bi, bk, Bounds{1, nrow}});
  w.ysuq.allocate({Bounds{1, ni}, Bounds{1, std::int64_t{ndiff} * nk}, Bounds{1, nq}});
  w.ysucol.allocate({bi, Bounds{1, ncol}});
  w.ysuflag.allocate({bi, Bounds{1, nflag}});
}

RowWork row_work(const Work& w) {
  const Field3& a = w.ysurow;
  RowWork r;
  int n = 1;
  for (R2* v : {&r.u, &r.v, &r.t, &r.pi, &r.dz, &r.p, &r.pint, &r.ut, &r.vt, &r.tt, &r.exh,
                &r.exm})
    *v = slab2(a, n++);
  r.qx = w.ysuq.slab(1);
  r.qt = w.ysuq.slab(2);
  return r;
}

ColumnWork column_work(const Work& w) {
  const Field3& a = w.ysurow;
  ColumnWork c;
  int n = nrow_driver + 1;
  for (R2* v : {&c.thx, &c.thvx, &c.za, &c.zq, &c.dza, &c.del, &c.dsig, &c.xkzm, &c.xkzh,
                &c.xkzq, &c.xkzml, &c.xkzhl, &c.zent, &c.ad, &c.au, &c.al, &c.aus, &c.f1,
                &c.f2, &c.x1, &c.x2})
    *v = slab2(a, n++);
  c.fq = stack3(w.ysuq, 3);
  c.xq = stack3(w.ysuq, 4);
  n = 1;
  for (R1* v : {&c.rhox, &c.govrth, &c.zl1, &c.wspd1, &c.bflx, &c.zol1, &c.phim, &c.phih,
                &c.wstar3, &c.wscale, &c.hgamt, &c.hgamq, &c.hgamu, &c.hgamv, &c.brup, &c.brdn,
                &c.brcr, &c.thermal, &c.we, &c.hfxpbl, &c.qfxpbl, &c.ufxpbl, &c.vfxpbl,
                &c.dlt})
    *v = w.ysucol.slab(n++);
  n = 1;
  for (I1* v : {&c.kpbl, &c.pblflg, &c.sfcflg, &c.stable, &c.found}) *v = w.ysuflag.slab(n++);
  return c;
}

}  // namespace ko5::module_bl_ysu
