// Allocation of every array of the model, once, in the phases of the start-up: grid,
// halo buffers, base state and scratch, state and physics, diagnostics, the step's work.
#include "driver/alloc.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/records.hpp"
#include "core/log.hpp"
#include "microphysics/morrison/morrison_column.hpp"
#include "microphysics/nssl/nssl_column.hpp"
#include "pbl/ysu_column.hpp"

namespace ko5 {
namespace {

// Sizes and zero-fills the model's arrays in phases that the start-up calls in a fixed order,
// because each phase reads extents that an earlier step has left in parami or the run state.
// Shapes turns those extents into bounds for each staggering and each physics group, and the alloc
// helpers apply one set of bounds to a whole list of arrays. The grid phase also sets the terrain
// bounds and message sizes, and the state phase the radiation sizes and the soil-level count,
// which later allocations rely on.
Bounds bd(std::int64_t lo, std::int64_t hi) { return Bounds{lo, hi}; }
Bounds one_to(std::int64_t n) { return Bounds{1, n}; }

using B2 = std::array<Bounds, 2>;
using B3 = std::array<Bounds, 3>;
using B4 = std::array<Bounds, 4>;

// Allocates each array in turn with the same bounds (zero-filled).
template <class T, int R>
void alloc_all(const std::array<Bounds, R>& b, std::initializer_list<Array<T, R>*> arrays) {
  // Element type and rank must agree across the list, which is why the double, int and cfloat
  // arrays further down have calls of their own.
  for (Array<T, R>* a : arrays) a->allocate(b);
}

// The eight edge buffers of one family, in the order ws, wr, es, er, ss, sr, ns, nr:
// west and east share one shape, south and north another.
template <int R>
void alloc_family(const std::array<Bounds, R>& we, const std::array<Bounds, R>& sn,
                  std::array<Array<float, R>*, 8> f) {
  // The position in the list decides the shape: slots 0 to 3 (ws, wr, es, er) get we and slots 4
  // to 7 (ss, sr, ns, nr) get sn. Swapping er and ss in a call would still compile, since all
  // eight have one type, but each buffer would then have the other's extents.
  for (int n = 0; n < 8; ++n) f[n]->allocate(n < 4 ? we : sn);
}

// A request array with no message outstanding.
template <int R>
void alloc_requests(Array<MPI_Request, R>& a, const std::array<Bounds, R>& b) {
  a.allocate(b);
  // A wait on MPI_REQUEST_NULL returns at once, so a slot that was never used does no harm. The
  // zeros left by allocate need not be a null request in every MPI library.
  a.fill(MPI_REQUEST_NULL);
}

// Bounds for each kind of array, read from parami through a reference at every call, so an object
// built before set_terrain_bounds still returns the new terrain extents. Both ends are inclusive:
// with ib = -2 and ie = ni + 3 the scalar range in i holds ni + 6 points, three halo points on
// each side.
struct Shapes {
  const ParamI& p = parami;
  Bounds i() const { return bd(p.ib, p.ie); }
  // Cell i lies between faces i and i + 1, so a staggered range needs one point more than the cell
  // range.
  Bounds iu() const { return bd(p.ib, p.ie + 1); }
  Bounds j() const { return bd(p.jb, p.je); }
  Bounds jv() const { return bd(p.jb, p.je + 1); }
  Bounds k() const { return bd(p.kb, p.ke); }
  Bounds kw() const { return bd(p.kb, p.ke + 1); }
  B2 hor() const { return {i(), j()}; }
  B3 s() const { return {i(), j(), k()}; }
  B3 u() const { return {iu(), j(), k()}; }
  B3 v() const { return {i(), jv(), k()}; }
  B3 w() const { return {i(), j(), kw()}; }
  // From here on the groups have extents separate from ib to ke. Indexing such an array over the
  // full scalar range is valid only when the configuration has made the two ranges agree.
  B3 moist() const { return {bd(p.ibm, p.iem), bd(p.jbm, p.jem), bd(p.kbm, p.kem)}; }
  B3 tke() const { return {bd(p.ibt, p.iet), bd(p.jbt, p.jet), bd(p.kbt, p.ket)}; }
  B3 tracer() const { return {bd(p.ibp, p.iep), bd(p.jbp, p.jep), bd(p.kbp, p.kep)}; }
  B3 turb() const { return {bd(p.ibc, p.iec), bd(p.jbc, p.jec), bd(p.kbc, p.kec)}; }
  B3 pbl() const { return {bd(p.ibb, p.ieb), bd(p.jbb, p.jeb), bd(p.kbb, p.keb)}; }
  B3 rad() const { return {bd(p.ibr, p.ier), bd(p.jbr, p.jer), bd(p.kbr, p.ker)}; }
  B3 poiss() const { return {bd(p.ipb, p.ipe), bd(p.jpb, p.jpe), bd(p.kpb, p.kpe)}; }
  B3 diag() const { return {bd(p.ibd, p.ied), bd(p.jbd, p.jed), bd(p.kbd, p.ked)}; }
  B2 sfc() const { return {bd(p.ibl, p.iel), bd(p.jbl, p.jel)}; }
  B2 terr2() const { return {bd(p.itb, p.ite), bd(p.jtb, p.jte)}; }
  B3 terr3() const { return {bd(p.itb, p.ite), bd(p.jtb, p.jte), bd(p.ktb, p.kte)}; }
};

// Without terrain each extent becomes 1, so the metric arrays shrink to a single element: they
// exist, but an (i, j) index into them is valid only under terrain_flag. This has to run before
// terr2() or terr3() is used.
void set_terrain_bounds() {
  ParamI& p = parami;
  if (paraml.terrain_flag) {
    p.itb = p.ib, p.ite = p.ie, p.jtb = p.jb, p.jte = p.je, p.ktb = p.kb, p.kte = p.ke;
  } else {
    p.itb = p.ite = p.jtb = p.jte = p.ktb = p.kte = 1;
  }
}

// The floors keep every buffer extent at 1 or more. kmp has a floor of 2 because some families use
// kmp - 1 levels: nk = 1 gives kmp = 2 and one level, not zero. For nk = 40, kmp is 40 and kmt is
// 41.
void set_message_sizes() {
  ParamI& p = parami;
  p.imp = std::max(p.ni, 1);
  p.jmp = std::max(p.nj, 1);
  p.kmp = std::max(p.nk, 2);
  p.kmt = std::max(p.nk + 1, 2);
  // rmp is the number of request slots per moisture variable or tracer, and cmp the depth of the
  // halo strips in their buffers, equal to the grid's nhalo of 3.
  p.rmp = 8;
  p.cmp = 3;
}

void allocate_grid(Grid& g, BaseState& bs) {
  const Shapes sh;
  const ParamI& p = parami;
  alloc_all<float, 1>({sh.i()}, {&g.xh, &g.rxh, &g.arh1, &g.arh2, &g.uh, &g.ruh});
  alloc_all<float, 1>({sh.iu()}, {&g.xf, &g.rxf, &g.arf1, &g.arf2, &g.uf, &g.ruf});
  alloc_all<float, 1>({sh.j()}, {&g.yh, &g.vh, &g.rvh});
  alloc_all<float, 1>({sh.jv()}, {&g.yf, &g.vf, &g.rvf});
  // Spans the whole domain rather than one process's part: faces 1 to nx + 1 plus three more at
  // each end. The cast widens nx before the addition.
  g.xfglob.allocate({bd(-2, std::int64_t{p.nx} + 4)});
  g.yfglob.allocate({bd(-2, std::int64_t{p.ny} + 4)});

  alloc_all<double, 1>({sh.k()}, {&bs.masssum1, &bs.masssum2});

  alloc_all<float, 1>({sh.k()}, {&g.rdsigw, &g.sigma});
  alloc_all<float, 1>({sh.kw()}, {&g.rdsigs, &g.sigmaf});
  alloc_all<float, 3>(sh.s(), {&g.tauh, &g.taus, &g.zh, &g.mh, &g.rmh, &g.c1, &g.c2});
  alloc_all<float, 3>(sh.w(), {&g.tauf, &g.mf, &g.rmf});

  set_terrain_bounds();
  // zs here and zf below keep their full size without terrain, unlike the metric arrays between
  // them, so they can be indexed at any (i, j) in both cases.
  g.zs.allocate(sh.hor());
  alloc_all<float, 2>(sh.terr2(), {&g.zmet, &g.rzmet, &g.zmetu, &g.rzmetu, &g.zmetv, &g.rzmetv,
                                   &g.dzsdx, &g.dzsdy});
  alloc_all<float, 3>(sh.terr3(), {&g.sigx, &g.sigxu, &g.sigy, &g.sigyv});
  g.zf.allocate(sh.w());
}

// Sets the message sizes before using them. allocate_moisture_buffers reads the same values later,
// so this phase has to come before allocate_base_state.
void allocate_buffers(CommBuffers& c) {
  set_message_sizes();
  const ParamI& p = parami;
  const std::int64_t imp = p.imp, jmp = p.jmp, kmp = p.kmp, kmt = p.kmt;

  for (auto* r : {&c.req_u, &c.req_v, &c.req_w, &c.req_s, &c.req_p, &c.req_t})
    alloc_requests<1>(*r, {one_to(8)});

  alloc_all<float, 1>({one_to(kmt)}, {&c.cor1.nws, &c.cor1.nwr, &c.cor1.nes,
                                      &c.cor1.ner, &c.cor1.sws, &c.cor1.swr,
                                      &c.cor1.ses, &c.cor1.ser});
  // Each corner holds a 3 by 3 block of columns, matching the three-deep halo, over kmt + 1
  // levels: 42 of them for nk = 40.
  alloc_all<float, 3>({one_to(3), one_to(3), one_to(kmt + 1)},
                      {&c.cor3.nws, &c.cor3.nwr, &c.cor3.nes, &c.cor3.ner,
                       &c.cor3.sws, &c.cor3.swr, &c.cor3.ses, &c.cor3.ser});

  // One level fewer than the scalar families: 40 layers have 39 faces between them when the bottom
  // and top faces are left out.
  alloc_family<2>({one_to(jmp), one_to(kmp - 1)}, {one_to(imp), one_to(kmp - 1)},
                  {&c.w1.ws, &c.w1.wr, &c.w1.es, &c.w1.er, &c.w1.ss,
                   &c.w1.sr, &c.w1.ns, &c.w1.nr});
  alloc_family<2>({one_to(jmp), one_to(kmp)}, {one_to(imp), one_to(kmp)},
                  {&c.s1.ws, &c.s1.wr, &c.s1.es, &c.s1.er, &c.s1.ss,
                   &c.s1.sr, &c.s1.ns, &c.s1.nr});
  alloc_family<2>({one_to(jmp), one_to(kmp)}, {one_to(imp), one_to(kmp)},
                  {&c.s1b.ws, &c.s1b.wr, &c.s1b.es, &c.s1b.er, &c.s1b.ss,
                   &c.s1b.sr, &c.s1b.ns, &c.s1b.nr});
  // The extra point follows the staggering. Along a south or north edge u has ni + 1 faces, hence
  // imp + 1, while the west and east strips are three columns of jmp points. v3 mirrors this with
  // jmp + 1.
  alloc_family<3>({one_to(3), one_to(jmp), one_to(kmp)}, {one_to(imp + 1), one_to(3), one_to(kmp)},
                  {&c.u3.ws, &c.u3.wr, &c.u3.es, &c.u3.er, &c.u3.ss,
                   &c.u3.sr, &c.u3.ns, &c.u3.nr});
  alloc_family<3>({one_to(3), one_to(jmp + 1), one_to(kmp)}, {one_to(imp), one_to(3), one_to(kmp)},
                  {&c.v3.ws, &c.v3.wr, &c.v3.es, &c.v3.er, &c.v3.ss,
                   &c.v3.sr, &c.v3.ns, &c.v3.nr});
  alloc_family<3>({one_to(3), one_to(jmp), one_to(kmp - 1)},
                  {one_to(imp), one_to(3), one_to(kmp - 1)},
                  {&c.w3.ws, &c.w3.wr, &c.w3.es, &c.w3.er, &c.w3.ss,
                   &c.w3.sr, &c.w3.ns, &c.w3.nr});
  alloc_family<3>({one_to(3), one_to(jmp), one_to(kmp)}, {one_to(imp), one_to(3), one_to(kmp)},
                  {&c.s3.ws, &c.s3.wr, &c.s3.es, &c.s3.er, &c.s3.ss,
                   &c.s3.sr, &c.s3.ns, &c.s3.nr});
  alloc_family<4>({one_to(3), one_to(jmp), one_to(kmp), one_to(2)},
                  {one_to(imp), one_to(3), one_to(kmp), one_to(2)},
                  {&c.r3.ws, &c.r3.wr, &c.r3.es, &c.r3.er, &c.r3.ss,
                   &c.r3.sr, &c.r3.ns, &c.r3.nr});
  alloc_family<3>({one_to(3), one_to(jmp), one_to(kmt)}, {one_to(imp), one_to(3), one_to(kmt)},
                  {&c.t3.ws, &c.t3.wr, &c.t3.es, &c.t3.er, &c.t3.ss,
                   &c.t3.sr, &c.t3.ns, &c.t3.nr});
  // One-deep strips over kmt levels, with four sets of data in one buffer; sfc5 below has no level
  // index and holds five sets.
  alloc_family<3>({one_to(jmp), one_to(kmt), one_to(4)}, {one_to(imp), one_to(kmt), one_to(4)},
                  {&c.t1.ws, &c.t1.wr, &c.t1.es, &c.t1.er, &c.t1.ss,
                   &c.t1.sr, &c.t1.ns, &c.t1.nr});
  alloc_family<2>({one_to(jmp), one_to(5)}, {one_to(imp), one_to(5)},
                  {&c.sfc5.ws, &c.sfc5.wr, &c.sfc5.es, &c.sfc5.er, &c.sfc5.ss,
                   &c.sfc5.sr, &c.sfc5.ns, &c.sfc5.nr});
}

// Moisture and tracer exchanges: sized by numq and npt from the configuration step.
void allocate_moisture_buffers(CommBuffers& c) {
  const ParamI& p = parami;
  const std::int64_t imp = p.imp, jmp = p.jmp, kmp = p.kmp, cmp = p.cmp;
  // Each variable has its own set of request slots and its own part of the buffers, so exchanges
  // of several variables can be outstanding together without sharing storage.
  alloc_requests<2>(c.req_q, {one_to(p.rmp), one_to(p.numq)});
  alloc_requests<2>(c.req_pt, {one_to(p.rmp), one_to(p.npt)});
  alloc_family<4>({one_to(cmp), one_to(jmp), one_to(kmp), one_to(p.numq)},
                  {one_to(imp), one_to(cmp), one_to(kmp), one_to(p.numq)},
                  {&c.q3.ws, &c.q3.wr, &c.q3.es, &c.q3.er, &c.q3.ss,
                   &c.q3.sr, &c.q3.ns, &c.q3.nr});
  alloc_family<4>({one_to(cmp), one_to(jmp), one_to(kmp), one_to(p.npt)},
                  {one_to(imp), one_to(cmp), one_to(kmp), one_to(p.npt)},
                  {&c.pt3.ws, &c.pt3.wr, &c.pt3.es, &c.pt3.er, &c.pt3.ss,
                   &c.pt3.sr, &c.pt3.ns, &c.pt3.nr});
}

// Radiation column extents (three levels above the model top) and its work buffer.
void set_radiation_sizes(RunState& rs) {
  ParamI& p = parami;
  if (p.radopt == 1) {
    p.nradi = 1;
    p.nradj = 1;
    p.nradk = p.nk + 3;
    // For nk = 40, nradk is 43 and rbufsz is 44 * 43 + 27 = 1919.
    rs.rbufsz = 44 * p.nradk + 27;
  } else {
    // Extents of 1 keep the arrays sized from these values valid when this radiation option is
    // off.
    p.nradi = p.nradj = p.nradk = 1;
    rs.rbufsz = 1;
  }
}

}  // namespace

// Called before param, so it can use only what read_param0 and sizes_and_bounds have set. Arrays
// sized by numq, npt or stat_out have to wait for the next phase.
void allocate_grid_and_buffers(Model& m) {
  allocate_grid(m.grid, m.base);
  allocate_buffers(m.comm);
}

void allocate_base_state(Model& m) {
  allocate_moisture_buffers(m.comm);

  const Shapes sh;
  BaseState& b = m.base;
  // One slot per value of a statistics record. statpack returns before it touches rstat when
  // stat_out is 0 or less.
  b.rstat.allocate({one_to(parami.stat_out)});
  alloc_all<float, 2>(sh.hor(), {&b.rho0sfc, &b.pi0sfc, &b.prs0sfc, &b.rth0sfc});
  alloc_all<float, 3>(sh.s(), {&b.pi0, &b.rho0, &b.prs0, &b.thv0, &b.th0, &b.rth0, &b.qv0,
                               &b.qc0, &b.qi0, &b.rrho0, &b.rhof0, &b.rrhof0});
  b.u0.allocate(sh.u());
  b.v0.allocate(sh.v());
  alloc_all<float, 3>(sh.s(), {&b.dum1, &b.dum2, &b.dum3, &b.dum4, &b.dum5, &b.dum6, &b.dum7,
                               &b.dum8, &b.rh0, &b.snd1, &b.snd2,
                               &b.snd3, &b.snd4});
}

// Has to follow base directly, because dum2 is scratch space that later work may overwrite. The
// copy checks no lengths and relies on both arrays having been allocated with the same bounds,
// s().
void copy_base_humidity(Model& m) {
  const Field3& base_rh = m.base.dum2;  // the relative humidity the base state left there
  std::copy(base_rh.begin(), base_rh.end(), m.base.rh0.begin());
}

void allocate_state_and_physics(RunState& rs, Model& m) {
  const Shapes sh;
  const ParamI& p = parami;
  State& s = m.state;
  Physics& f = m.phys;
  const std::int64_t ni = p.ni, nj = p.nj;

  // rain and swaths
  const B3 rain_shape{sh.i(), sh.j(), one_to(p.nrain)};
  alloc_all<float, 3>(rain_shape, {&f.rain, &f.sws, &f.svs, &f.sps, &f.srs, &f.sgs, &f.sus,
                                   &f.shs});
  // surface fields
  alloc_all<float, 2>(sh.hor(), {&f.tsk, &f.znt, &f.ust, &f.thflux, &f.qvflux, &f.cd, &f.ch,
                                 &f.cq, &f.u1, &f.v1, &f.s1, &f.xland, &f.psfc});
  f.tlh.allocate(sh.hor());
  f.tlh.fill(paramr.l_h);
  // open-boundary phase speeds
  alloc_all<float, 2>({sh.j(), sh.k()}, {&f.radbcw, &f.radbce});
  // An open edge has one phase speed per point along it and per level, so west and east run over j
  // and south and north over i.
  alloc_all<float, 2>({sh.i(), sh.k()}, {&f.radbcs, &f.radbcn});

  alloc_all<float, 3>(sh.s(), {&s.divm, &s.rho, &s.rrho, &s.rhof, &s.prs});
  alloc_all<float, 3>(sh.s(), {&f.t11, &f.t12, &f.t13, &f.t22, &f.t23, &f.t33});

  alloc_all<float, 3>(sh.u(), {&s.flxu, &s.uprcl, &s.ua, &s.ucur, &s.uten, &s.utens});
  alloc_all<float, 3>(sh.v(), {&s.flxv, &s.vprcl, &s.va, &s.vcur, &s.vten, &s.vtens});
  alloc_all<float, 3>(sh.w(), {&s.flxw, &s.wprcl, &s.wa, &s.wcur, &s.wten, &s.wtens});
  alloc_all<float, 3>(sh.s(), {&s.ppi, &s.ppcur, &s.ppadv, &s.pptens, &s.dbz, &s.ppx});
  alloc_all<float, 3>(sh.s(), {&s.tha, &s.thcur, &s.thadv, &s.thten, &s.thtens, &s.thcoef});
  alloc_all<float, 3>(sh.s(), {&s.uwflux, &s.vwflux});
  alloc_all<float, 3>(sh.u(), {&s.uturb, &s.udiff});
  alloc_all<float, 3>(sh.v(), {&s.vturb, &s.vdiff});
  alloc_all<float, 3>(sh.w(), {&s.wturb, &s.wdiff});
  alloc_all<float, 3>(sh.moist(), {&s.qpten, &s.qtten, &s.qvten, &s.qcten});
  s.sumk.allocate({one_to(p.nk)});
  s.sumj.allocate({one_to(p.nj)});
  s.bud.allocate({one_to(p.nbud)});
  alloc_all<double, 1>({one_to(p.numq)}, {&s.asq, &s.bsq});
  // The exact terms each process adds up. statpack folds them into bud, asq and bsq on rank 0, so
  // each pair must keep the same length.
  s.budsum.allocate({one_to(p.nbud)});
  alloc_all<ExactSum8, 1>({one_to(p.numq)}, {&s.asqsum, &s.bsqsum});
  const B3 q = sh.moist();
  alloc_all<float, 4>({q[0], q[1], q[2], one_to(p.numq)}, {&s.qa, &s.qcur, &s.qtens});

  alloc_all<float, 3>(sh.turb(), {&f.kmh, &f.kmv, &f.khh, &f.khv});
  alloc_all<float, 3>(sh.tke(), {&s.tkea, &s.tkecur, &s.tketens});
  alloc_all<float, 3>(sh.w(), {&f.nm, &f.defv, &f.defh, &f.dissten});
  alloc_all<float, 3>(sh.pbl(), {&f.thpten, &f.qvpten, &f.qcpten, &f.qipten, &f.upten,
                                 &f.vpten});

  // radiation
  alloc_all<float, 3>(sh.rad(), {&f.swten, &f.lwten, &f.o3});
  // nradk and rbufsz have their values only from here on. allocate_work reads both, so it must run
  // after this phase.
  set_radiation_sizes(rs);
  // Interior points only: index 0 or ni + 1 is out of range here, unlike in the fields shaped by
  // sh.hor().
  alloc_all<float, 2>({one_to(ni), one_to(nj)}, {&f.radsw, &f.rnflx, &f.radswnet, &f.radlwin,
                                                 &f.dsr, &f.olr});
  f.rad2d.allocate({one_to(ni), one_to(nj), one_to(nrad2d)});
  for (Field3* e : {&f.effc, &f.effi, &f.effs, &f.effr, &f.effg, &f.effis}) {
    e->allocate(sh.rad());
    // Has to follow allocate, which leaves zeros. Until a scheme sets these fields, a reader finds
    // 25.
    e->fill(25.0f);
  }
  prt("  rbufsz,nrad2d = ", rs.rbufsz, nrad2d);

  // surface layer, land and ocean
  alloc_all<int, 2>(sh.sfc(), {&f.lu_index, &f.kpbl2d});
  alloc_all<float, 2>(
      sh.sfc(),
      {&f.u10,  &f.v10,  &f.s10,    &f.hfx,   &f.qfx,    &f.hpbl,  &f.wspd,   &f.psim,
       &f.psih, &f.gz1oz0, &f.br,   &f.chs,   &f.chs2,   &f.cqs2,  &f.cpmm,   &f.zol,
       &f.mavail, &f.mol, &f.rmol,  &f.regime, &f.lh,    &f.flhc,  &f.flqc,   &f.qgh,
       &f.ck,   &f.cka,  &f.cda,    &f.ustm,  &f.qsfc,   &f.t2,    &f.q2,     &f.th2,
       &f.emiss, &f.thc, &f.albd,   &f.f2d,   &f.gsw,    &f.glw,   &f.chklowq, &f.capg,
       &f.snowc, &f.dx2d, &f.wstar, &f.ysudiag, &f.fm,   &f.fh});
  // These fills replace the zeros left by allocate. A small positive number keeps a division by
  // znt or ust, or a logarithm of them, finite. znt, ust, tsk and psfc come from the surface list
  // near the top of this function, while qsfc belongs to the list just above.
  f.znt.fill(1.0e-6f);
  f.ust.fill(1.0e-6f);
  f.tsk.fill(300.0f);
  f.psfc.fill(100000.0f);
  f.qsfc.fill(1.0e-5f);
  // Has to be set before the allocations below, which take their number of soil levels from it.
  rs.nsoil = 5;

  alloc_all<float, 1>({one_to(rs.nsoil)}, {&f.zsoil, &f.dzsoil});
  f.tslb.allocate({sh.sfc()[0], sh.sfc()[1], one_to(rs.nsoil)});
  alloc_all<float, 2>(sh.sfc(), {&f.tmn, &f.tml, &f.t0ml, &f.hml, &f.h0ml, &f.huml, &f.hvml,
                                 &f.tmoml});
  f.tml8.allocate(sh.sfc());

  const B3 t = sh.tracer();
  alloc_all<float, 4>({t[0], t[1], t[2], one_to(p.npt)}, {&s.pta, &s.ptcur, &s.pttens});

  // output gathering
  f.gslab.allocate({one_to(ni + 1), one_to(nj + 1)});
  f.gfield.allocate({one_to(p.d2i), one_to(p.d2j)});
  f.grecv.allocate({one_to(p.d3i), one_to(p.d3j), one_to(p.d3n)});
  alloc_requests<1>(f.greq, {one_to(p.d3t)});

  // parcels
  alloc_all<float, 2>({one_to(p.npvals), one_to(p.nparcels)}, {&f.pdata, &f.pdatabuf});
  f.ploc.allocate({one_to(3), one_to(p.nparcels)});
  alloc_all<int, 1>({one_to(p.nparcels)}, {&f.pown, &f.pleave, &f.pdest});
  // Room for all parcels at once, with one value per parcel beyond the npvals kept in pdata:
  // npvals = 10 and nparcels = 100 give 1100 slots.
  alloc_all<float, 1>({one_to((p.npvals + 1) * p.nparcels)}, {&f.psend, &f.precv});
  alloc_all<int, 1>({one_to(p.numprocs)}, {&f.pcount, &f.pdispl});
  f.pedge.allocate({one_to(4), one_to(p.numprocs)});

  f.pdwork.allocate(sh.s());

  // Poisson-solver work
  const B3 ps = sh.poiss();
  f.pcb.allocate(ps);
  // These coefficients depend on the level alone and take just the third extent, while pcb has a
  // value at every point.
  alloc_all<float, 1>({ps[2]}, {&f.pca, &f.pcc, &f.pcd, &f.pce});
  alloc_all<cfloat, 3>(ps, {&f.csol, &f.crhs});
  alloc_all<cfloat, 2>({ps[0], ps[1]}, {&f.cplane, &f.cplane2});
}

// Work arrays of the optional schemes are allocated only under the conditions below, so code that
// uses them must run under the same conditions. The floors of 1 keep the other extents valid for
// empty sizes.
void allocate_work(const RunState& rs, Work& w) {
  const ParamI& p = parami;
  for (Field1& c : w.radcol) c.allocate({one_to(std::max(p.nradk, 1))});
  w.radbuf.allocate({one_to(std::max(rs.rbufsz, 1))});
  // With nradk = 43 this is 64 * 45 = 2880 values.
  w.radscr.allocate({one_to(64 * (std::max(p.nradk, 1) + 2))});  // radiation schemes
  alloc_all<double, 1>({one_to(std::max(p.nk, 1))}, {&w.inflow, &w.outflow});
  w.pdcol.allocate({one_to(4 * std::max(p.ni, 1))});
  w.mpflux.allocate({one_to(std::max(p.nk, 1) + 1)});
  // -- boundary layer: row work of the column scheme
  if (p.ipbl == 1) module_bl_ysu::allocate_ysu_work(w);
  w.lfocol.allocate({one_to(std::max(p.nk, 1)), one_to(6)});
  // The level index of mgcol starts at 0, not 1, so nk = 40 gives 41 slots per column.
  if (p.imoist == 1 && p.ptype == 5)
    w.mgcol.allocate({Bounds{0, std::max(p.nk, 1)}, one_to(module_mp_graupel::mg_ncols)});
  if (p.imoist == 1 && p.ptype >= 26 && p.ptype <= 28)  // NSSL: slots 1..numq and theta
    module_mp_nssl_2mom::allocate_nssl_work(w, p.ni, p.nk, p.numq + 1);
  // -- stages: scratch of the mass adjustment
  // -- acoustic sub-steps
}

// Needs ntdiag and nqdiag in their final form, since the last index selects the diagnostic and the
// arrays are not resized afterwards.
void allocate_diagnostics(RunState& rs, Model& m) {
  const B3 d = Shapes{}.diag();
  m.phys.tdiag.allocate({d[0], d[1], d[2], one_to(rs.ntdiag)});
  m.phys.qdiag.allocate({d[0], d[1], d[2], one_to(rs.nqdiag)});
}

// startup calls this just before the first history output, so that writing starts from zeros and
// not from values that initialisation or a restart left in dbz.
void clear_reflectivity(Model& m) { m.state.dbz.fill(0.0f); }

}  // namespace ko5
