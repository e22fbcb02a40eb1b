/*
 * Checks the array bounds, start values and derived sizes that the allocation phases produce for
 * small one-process grids. A test sets the global parameter records, runs the phases in order
 * (grid and buffers, base state, humidity copy, state and physics), then compares the bounds and
 * contents in the model with literal expectations. The phases read their sizes from those globals
 * when they run, so a parameter has to be set before the phase that uses it. The fixture saves the
 * globals before each test and puts them back afterwards, so tests don't affect one another.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "driver/alloc.hpp"
#include "dynamics/solve.hpp"
#include "core/log.hpp"

using namespace ko5;

namespace {

using Shape = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Collects the inclusive lower and upper bound of each dimension. Comparing these pairs checks
// rank and index origin as well as size: -2..11 and 1..14 both hold 14 points but are different
// shapes.
template <class A>
Shape shape(const A& a) {
  Shape s;
  for (const Bounds& b : a.bounds()) s.emplace_back(b.lo, b.hi);
  return s;
}

// Visits every element, halos included. An empty array gives true, so a size or shape check has to
// go with it wherever emptiness matters. A NaN element compares unequal and gives false.
template <class A, class T>
bool all_equal(const A& a, T v) {
  for (const auto& x : a)
    if (!(x == v)) return false;
  return true;
}

// Feature switches of the bound sets the configuration step derives.
struct Features {
  // The field order matters to callers: one test fills all nine switches by position, and others
  // use designated initializers, which must follow declaration order.
  bool moist = false, tke = false, tracer = false, turb = false, pbl = false, rad = false;
  bool sfc = false, poiss = false, diag = false;
};

class Alloc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals must be saved before configure overwrites parami, or TearDown would restore the
    // fixture's values instead of the earlier ones.
    saved_i_ = parami;
    saved_r_ = paramr;
    saved_l_ = paraml;
    paraml.doprint = false;
    configure(8, 6, 4);
  }
  void TearDown() override {
    // Runs even when a test stops at a fatal failure, so a capture stream installed by a test
    // doesn't stay in place for the next one.
    set_print_stream(nullptr);
    parami = saved_i_;
    paramr = saved_r_;
    paraml = saved_l_;
  }

  // Local sizes and basic bounds of a one-process run, every feature off.
  static void configure(int ni, int nj, int nk, Features f = {}) {
    ParamI& p = parami;
    // One process owns the whole domain, so the global and local sizes agree. Tests that need them
    // to differ change nx and ny afterwards.
    p.nx = ni, p.ny = nj, p.nz = nk;
    p.ni = ni, p.nj = nj, p.nk = nk;
    // Three halo points on each side in i and j, one in k. With ni = 8 the i range is -2..11, 14
    // points; with nk = 4 the k range is 0..5.
    p.ib = -2, p.ie = ni + 3, p.jb = -2, p.je = nj + 3, p.kb = 0, p.ke = nk + 1;
    // Gives one feature its bounds: the full grid up to top when on, or 1..1 in every dimension
    // when off, so that its arrays still hold one valid element.
    auto set3 = [&](bool on, int& ib, int& ie, int& jb, int& je, int& kb, int& ke, int top) {
      if (on) {
        ib = p.ib, ie = p.ie, jb = p.jb, je = p.je, kb = p.kb, ke = top;
      } else {
        ib = ie = jb = je = kb = ke = 1;
      }
    };
    set3(f.moist, p.ibm, p.iem, p.jbm, p.jem, p.kbm, p.kem, p.ke);
    // A top of ke + 1 gives the set the extra level of the w points: with nk = 4 it ends at 6, not
    // 5.
    set3(f.tke, p.ibt, p.iet, p.jbt, p.jet, p.kbt, p.ket, p.ke + 1);
    set3(f.tracer, p.ibp, p.iep, p.jbp, p.jep, p.kbp, p.kep, p.ke);
    set3(f.turb, p.ibc, p.iec, p.jbc, p.jec, p.kbc, p.kec, p.ke + 1);
    set3(f.pbl, p.ibb, p.ieb, p.jbb, p.jeb, p.kbb, p.keb, p.ke);
    set3(f.rad, p.ibr, p.ier, p.jbr, p.jer, p.kbr, p.ker, p.ke);
    set3(f.poiss, p.ipb, p.ipe, p.jpb, p.jpe, p.kpb, p.kpe, p.ke);
    set3(f.diag, p.ibd, p.ied, p.jbd, p.jed, p.kbd, p.ked, p.ke);
    int kdummy = 0, kdummy2 = 0;
    // This set is two-dimensional, so the k bounds go into throwaway variables and the top of 0
    // has no effect.
    set3(f.sfc, p.ibl, p.iel, p.jbl, p.jel, kdummy, kdummy2, 0);
    p.numq = f.moist ? 6 : 1;
    p.npt = f.tracer ? 3 : 1;
    p.nrain = 1;
    p.nbud = 10;
    p.stat_out = 5;
    p.nparcels = 1, p.npvals = 1;
    p.d2i = p.d2j = p.d3i = p.d3j = p.d3n = p.d3t = 1;
    p.radopt = f.rad ? 1 : 0;
  }

  // Every phase up to the initial conditions.
  void allocate_through_state(RunState& rs) {
    // The order is fixed: the base state phase creates both the source and the target of the
    // humidity copy, so the copy has to come after it.
    allocate_grid_and_buffers(m);
    allocate_base_state(m);
    copy_base_humidity(m);
    allocate_state_and_physics(rs, m);
  }

  // GoogleTest builds a new fixture object for each test, so the model starts out fresh. Tests
  // that loop allocate into the same model again, which also checks that new bounds replace the
  // old ones.
  Model m;
  ParamI saved_i_;
  ParamR saved_r_;
  ParamL saved_l_;
};

const Shape s3{{-2, 11}, {-2, 9}, {0, 5}};  // scalar points of the 8 x 6 x 4 fixture
// Points on w levels have the same horizontal range as s3 and one more level at the top.
const Shape w3{{-2, 11}, {-2, 9}, {0, 6}};
const Shape one3{{1, 1}, {1, 1}, {1, 1}};
const Shape one2{{1, 1}, {1, 1}};

TEST_F(Alloc, GridArraysWithAndWithoutTerrain) {
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    paraml.terrain_flag = terrain;
    parami.nx = 32;  // the whole domain, not this process's part
    parami.ny = 12;
    allocate_grid_and_buffers(m);
    const Grid& g = m.grid;
    EXPECT_EQ(shape(g.xh), (Shape{{-2, 11}}));
    EXPECT_EQ(shape(g.xf), (Shape{{-2, 12}}));
    EXPECT_EQ(shape(g.yf), (Shape{{-2, 10}}));
    // Global face arrays follow nx and ny, local ones ni and nj. Here that is 32 + 7 = 39
    // elements, while xf has 8 + 7 = 15.
    EXPECT_EQ(g.xfglob.size(), 32 + 7);
    EXPECT_EQ(shape(g.yfglob), (Shape{{-2, 16}}));
    EXPECT_EQ(shape(g.sigma), (Shape{{0, 5}}));
    EXPECT_EQ(shape(g.sigmaf), (Shape{{0, 6}}));
    EXPECT_EQ(shape(g.c2), s3);
    EXPECT_EQ(shape(g.rmf), w3);
    EXPECT_EQ(shape(g.zf), w3);
    EXPECT_EQ(shape(g.zs), (Shape{{-2, 11}, {-2, 9}}));
    EXPECT_EQ(shape(m.base.masssum1), (Shape{{0, 5}}));
    if (terrain) {
      EXPECT_EQ(shape(g.zmet), (Shape{{-2, 11}, {-2, 9}}));
      EXPECT_EQ(shape(g.dzsdy), (Shape{{-2, 11}, {-2, 9}}));
      EXPECT_EQ(shape(g.sigx), s3);  // scalar levels, not w levels
      EXPECT_EQ(shape(g.sigyv), s3);
      // With terrain the tile bounds are those of the grid, so kte equals ke = 4 + 1. On flat
      // ground they collapse to 1, as the terrain arrays do.
      EXPECT_EQ(parami.kte, 5);
    } else {
      EXPECT_EQ(shape(g.zmet), one2);
      EXPECT_EQ(shape(g.rzmetv), one2);
      EXPECT_EQ(shape(g.sigx), one3);
      EXPECT_EQ(shape(g.sigyv), one3);
      EXPECT_EQ(parami.itb, 1);
      EXPECT_EQ(parami.kte, 1);
    }
    for (const Field3* a : {&g.tauh, &g.zh, &g.tauf, &g.sigx}) EXPECT_TRUE(all_equal(*a, 0.0f));
    EXPECT_TRUE(all_equal(g.zmet, 0.0f));
    EXPECT_TRUE(all_equal(m.base.masssum2, 0.0));
  }
}

TEST_F(Alloc, MessageSizesAndBufferShapes) {
  struct Case {
    int ni, nj, nk, imp, jmp, kmp, kmt;
  };
  // The second case has a single level: kmp is raised to 2 so that the w buffers, which hold km -
  // 1 levels, keep one level instead of none, while kmt stays nk + 1 = 2. The third has no
  // horizontal points: imp and jmp are raised to 1.
  for (const Case c : {Case{8, 6, 4, 8, 6, 4, 5}, Case{8, 6, 1, 8, 6, 2, 2},
                       Case{0, 0, 3, 1, 1, 3, 4}}) {
    SCOPED_TRACE(testing::Message() << c.ni << " x " << c.nj << " x " << c.nk);
    configure(c.ni, c.nj, c.nk);
    allocate_grid_and_buffers(m);
    const ParamI& p = parami;
    EXPECT_EQ((std::vector<int>{p.imp, p.jmp, p.kmp, p.kmt, p.rmp, p.cmp}),
              (std::vector<int>{c.imp, c.jmp, c.kmp, c.kmt, 8, 3}));
    const CommBuffers& b = m.comm;
    const std::int64_t im = c.imp, jm = c.jmp, km = c.kmp, kt = c.kmt;
    EXPECT_EQ(shape(b.cor1.ser), (Shape{{1, kt}}));
    EXPECT_EQ(shape(b.cor3.nws), (Shape{{1, 3}, {1, 3}, {1, kt + 1}}));
    EXPECT_EQ(shape(b.w1.er), (Shape{{1, jm}, {1, km - 1}}));
    EXPECT_EQ(shape(b.w1.ss), (Shape{{1, im}, {1, km - 1}}));
    EXPECT_EQ(shape(b.s1b.nr), (Shape{{1, im}, {1, km}}));
    EXPECT_EQ(shape(b.u3.ws), (Shape{{1, 3}, {1, jm}, {1, km}}));
    // Staggering shows up in the buffer along the direction of the extra point: u3.nr is one
    // longer in i, v3.es one longer in j, and the w buffers have one level fewer.
    EXPECT_EQ(shape(b.u3.nr), (Shape{{1, im + 1}, {1, 3}, {1, km}}));
    EXPECT_EQ(shape(b.v3.es), (Shape{{1, 3}, {1, jm + 1}, {1, km}}));
    EXPECT_EQ(shape(b.v3.sr), (Shape{{1, im}, {1, 3}, {1, km}}));
    EXPECT_EQ(shape(b.w3.wr), (Shape{{1, 3}, {1, jm}, {1, km - 1}}));
    EXPECT_EQ(shape(b.s3.ns), (Shape{{1, im}, {1, 3}, {1, km}}));
    EXPECT_EQ(shape(b.r3.ws), (Shape{{1, 3}, {1, jm}, {1, km}, {1, 2}}));
    EXPECT_EQ(shape(b.t3.sr), (Shape{{1, im}, {1, 3}, {1, kt}}));
    EXPECT_EQ(shape(b.t1.es), (Shape{{1, jm}, {1, kt}, {1, 4}}));
    EXPECT_EQ(shape(b.t1.nr), (Shape{{1, im}, {1, kt}, {1, 4}}));
    for (const Requests1* r : {&b.req_u, &b.req_v, &b.req_w, &b.req_s, &b.req_p, &b.req_t}) {
      EXPECT_EQ(shape(*r), (Shape{{1, 8}}));
      // MPI's wait calls treat a null request as already complete, so entries that are never
      // posted can stay in the array passed to them.
      EXPECT_TRUE(all_equal(*r, MPI_REQUEST_NULL));
    }
    EXPECT_TRUE(all_equal(b.r3.nr, 0.0f));
  }
}

TEST_F(Alloc, MoistureAndTracerBuffersFollowTheConfiguration) {
  for (const auto& [numq, npt] : {std::pair{1, 1}, std::pair{11, 3}}) {
    SCOPED_TRACE(testing::Message() << "numq " << numq << " npt " << npt);
    allocate_grid_and_buffers(m);
    parami.numq = numq;  // known only after the configuration step
    parami.npt = npt;
    // The moisture and tracer buffers are sized here, not in the grid phase. The counts change
    // between the two calls, so sizes taken too early would show as 1 instead of 11 and 3 in the
    // second pass.
    allocate_base_state(m);
    const CommBuffers& b = m.comm;
    EXPECT_EQ(shape(b.req_q), (Shape{{1, 8}, {1, numq}}));
    EXPECT_EQ(shape(b.req_pt), (Shape{{1, 8}, {1, npt}}));
    EXPECT_TRUE(all_equal(b.req_pt, MPI_REQUEST_NULL));
    EXPECT_EQ(shape(b.q3.ws), (Shape{{1, 3}, {1, 6}, {1, 4}, {1, numq}}));
    EXPECT_EQ(shape(b.q3.nr), (Shape{{1, 8}, {1, 3}, {1, 4}, {1, numq}}));
    EXPECT_EQ(shape(b.pt3.er), (Shape{{1, 3}, {1, 6}, {1, 4}, {1, npt}}));
    EXPECT_EQ(shape(b.pt3.ss), (Shape{{1, 8}, {1, 3}, {1, 4}, {1, npt}}));
  }
}

TEST_F(Alloc, BaseStateShapesAndTheHumidityCopy) {
  allocate_grid_and_buffers(m);
  parami.stat_out = 0;  // no statistics: an empty record is no failure
  allocate_base_state(m);
  BaseState& b = m.base;
  EXPECT_EQ(b.rstat.size(), 0);
  EXPECT_EQ(shape(b.prs0sfc), (Shape{{-2, 11}, {-2, 9}}));
  EXPECT_EQ(shape(b.u0), (Shape{{-2, 12}, {-2, 9}, {0, 5}}));
  EXPECT_EQ(shape(b.v0), (Shape{{-2, 11}, {-2, 10}, {0, 5}}));
  EXPECT_EQ(shape(b.rhof0), s3);
  EXPECT_EQ(shape(b.rrhof0), s3);
  for (const Field3* a : {&b.th0, &b.dum1, &b.dum8, &b.rh0}) {
    EXPECT_EQ(shape(*a), s3);
    EXPECT_TRUE(all_equal(*a, 0.0f));
  }
  // The work arrays need storage of their own, or filling one would overwrite the other.
  EXPECT_NE(b.dum1.data(), b.dum2.data());

  // The base state leaves its relative humidity in dum2; rh0 keeps it, halos included,
  // when dum2 is borrowed again.
  float n = 0.0f;
  // Each element gets its own multiple of 0.25, so a shifted or partial copy is noticed. These
  // values are exact in float, which allows comparison by equality.
  for (float& x : b.dum2) x = (n += 0.25f);
  copy_base_humidity(m);
  // The expected values are read before dum2 is overwritten. If rh0 shared its storage with dum2,
  // the checks below would find -1.
  const float corner = b.dum2(-2, -2, 0), top = b.dum2(11, 9, 5), mid = b.dum2(3, 2, 1);
  b.dum2.fill(-1.0f);
  EXPECT_EQ(b.rh0(-2, -2, 0), corner);
  EXPECT_EQ(b.rh0(11, 9, 5), top);
  EXPECT_EQ(b.rh0(3, 2, 1), mid);
  // The last element in storage received the last step of the count: 14 x 12 x 6 = 1008 elements,
  // so 252.
  EXPECT_EQ(b.rh0.data()[b.rh0.size() - 1], 0.25f * static_cast<float>(b.rh0.size()));
}

TEST_F(Alloc, FeatureSetsGiveFullOrOneElementArrays) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "features on" : "features off");
    configure(8, 6, 4, Features{on, on, on, on, on, on, on, on, on});
    RunState rs;
    allocate_through_state(rs);
    const State& s = m.state;
    const Physics& f = m.phys;
    const Shape sfc2 = on ? Shape{{-2, 11}, {-2, 9}} : one2;
    const Shape s3on = on ? s3 : one3;
    const Shape w3on = on ? w3 : one3;
    const std::int64_t numq = parami.numq, npt = parami.npt;
    // Arrays with a species dimension keep it when the feature is off, with a count of 1. When on,
    // the last dimension is 1..6 for moisture and 1..3 for tracers.
    Shape q4 = s3on, pt4 = s3on, poiss2 = {s3on[0], s3on[1]};
    q4.emplace_back(1, numq);
    pt4.emplace_back(1, npt);
    EXPECT_EQ(shape(s.qa), q4);
    EXPECT_EQ(shape(s.qtens), q4);
    EXPECT_EQ(shape(s.qcten), s3on);
    EXPECT_EQ(shape(s.asq), (Shape{{1, numq}}));
    EXPECT_EQ(shape(s.tkea), w3on);
    EXPECT_EQ(shape(s.tketens), w3on);
    EXPECT_EQ(shape(s.pttens), pt4);
    EXPECT_EQ(shape(f.khv), w3on);
    EXPECT_EQ(shape(f.vpten), s3on);
    EXPECT_EQ(shape(f.o3), s3on);
    EXPECT_EQ(shape(f.effis), s3on);
    EXPECT_EQ(shape(f.lu_index), sfc2);
    EXPECT_EQ(shape(f.fh), sfc2);
    EXPECT_EQ(shape(f.qsfc), sfc2);
    EXPECT_EQ(shape(f.tmoml), sfc2);
    Shape tslb = sfc2;
    tslb.emplace_back(1, 5);
    EXPECT_EQ(shape(f.tslb), tslb);
    EXPECT_EQ(shape(f.pcb), s3on);
    EXPECT_EQ(shape(f.csol), s3on);
    EXPECT_EQ(shape(f.cplane2), poiss2);
    EXPECT_EQ(shape(f.pce), (Shape{s3on[2]}));
    // Arrays of the full grid whatever the features.
    EXPECT_EQ(shape(f.tsk), (Shape{{-2, 11}, {-2, 9}}));
    EXPECT_EQ(shape(f.nm), w3);
    // The radiation output fields cover interior points without halos, and keep that size with
    // radiation off.
    EXPECT_EQ(shape(f.radsw), (Shape{{1, 8}, {1, 6}}));
    EXPECT_EQ(shape(f.rad2d), (Shape{{1, 8}, {1, 6}, {1, 10}}));
  }
}

TEST_F(Alloc, StartValuesAndZeroFill) {
  configure(8, 6, 4, Features{.moist = true, .sfc = false});
  paramr.l_h = 250.0f;
  RunState rs;
  allocate_through_state(rs);
  const State& s = m.state;
  const Physics& f = m.phys;
  // Start values over every element, halo points included.
  EXPECT_TRUE(all_equal(f.tsk, 300.0f));
  EXPECT_TRUE(all_equal(f.znt, 1.0e-6f));
  EXPECT_TRUE(all_equal(f.ust, 1.0e-6f));
  EXPECT_TRUE(all_equal(f.psfc, 100000.0f));
  EXPECT_TRUE(all_equal(f.tlh, 250.0f));
  EXPECT_EQ(f.qsfc.size(), 1);  // surface set off
  // A one-element array still gets its start value, just like a full one.
  EXPECT_TRUE(all_equal(f.qsfc, 1.0e-5f));
  for (const Field3* e : {&f.effc, &f.effi, &f.effs, &f.effr, &f.effg, &f.effis}) {
    EXPECT_EQ(e->size(), 1);
    EXPECT_TRUE(all_equal(*e, 25.0f));
  }
  // Everything else starts at zero.
  for (const Field3* a : {&s.ua, &s.va, &s.wa, &s.ppi, &s.tha, &s.rho, &s.prs, &s.dbz,
                          &s.uwflux, &s.wdiff, &s.qvten, &f.rain, &f.t13, &f.kmh, &f.swten,
                          &f.pdwork, &f.tslb})
    EXPECT_TRUE(all_equal(*a, 0.0f));
  for (const Field2* a : {&f.thflux, &f.xland, &f.cd, &f.radbcn, &f.hfx, &f.u10, &f.tmn,
                          &f.gslab, &f.pdata, &f.ploc})
    EXPECT_TRUE(all_equal(*a, 0.0f));
  EXPECT_TRUE(all_equal(s.qa, 0.0f));
  EXPECT_TRUE(all_equal(s.bud, 0.0));
  EXPECT_TRUE(all_equal(f.kpbl2d, 0));
  EXPECT_TRUE(all_equal(f.csol, cfloat(0.0f, 0.0f)));
  EXPECT_TRUE(all_equal(f.greq, MPI_REQUEST_NULL));

  // With l_h = 0 tlh holds 0.
  paramr.l_h = 0.0f;
  // Runs the last phase again on a model that is already filled. The 250 from the first pass must
  // be gone, so a fill skipped on reallocation would fail here.
  allocate_state_and_physics(rs, m);
  EXPECT_TRUE(all_equal(f.tlh, 0.0f));
}

TEST_F(Alloc, StaggeredAndFixedSizeArrays) {
  configure(10, 10, 10);
  parami.nrain = 2;  // translating domain: a ground-relative copy
  parami.nparcels = 7, parami.npvals = 12;
  parami.d2i = 20, parami.d2j = 10, parami.d3i = 11, parami.d3j = 11, parami.d3n = 2;
  parami.d3t = 2;
  RunState rs;
  allocate_through_state(rs);
  const State& s = m.state;
  const Physics& f = m.phys;
  for (const Field3* a : {&s.flxu, &s.ua, &s.utens, &s.uturb, &s.udiff}) {
    // With 10 interior points and 6 halo points a scalar dimension has 16 entries and a staggered
    // one 17. Vertically the counts are 12, or 13 on w levels.
    EXPECT_EQ((std::vector<std::int64_t>{a->extent(1), a->extent(2), a->extent(3)}),
              (std::vector<std::int64_t>{17, 16, 12}));
  }
  for (const Field3* a : {&s.vprcl, &s.vcur, &s.vturb})
    EXPECT_EQ((std::vector<std::int64_t>{a->extent(1), a->extent(2), a->extent(3)}),
              (std::vector<std::int64_t>{16, 17, 12}));
  for (const Field3* a : {&s.wa, &s.wten, &s.wdiff})
    EXPECT_EQ((std::vector<std::int64_t>{a->extent(1), a->extent(2), a->extent(3)}),
              (std::vector<std::int64_t>{16, 16, 13}));
  EXPECT_EQ(shape(s.sumk), (Shape{{1, 10}}));
  EXPECT_EQ(shape(s.sumj), (Shape{{1, 10}}));
  EXPECT_EQ(shape(s.bud), (Shape{{1, 10}}));
  EXPECT_EQ(shape(f.shs), (Shape{{-2, 13}, {-2, 13}, {1, 2}}));
  EXPECT_EQ(shape(f.radbcw), (Shape{{-2, 13}, {0, 11}}));
  EXPECT_EQ(shape(f.radbcs), (Shape{{-2, 13}, {0, 11}}));
  EXPECT_EQ(shape(f.zsoil), (Shape{{1, 5}}));
  EXPECT_EQ(rs.nsoil, 5);
  EXPECT_EQ(shape(f.gslab), (Shape{{1, 11}, {1, 11}}));
  EXPECT_EQ(shape(f.gfield), (Shape{{1, 20}, {1, 10}}));
  EXPECT_EQ(shape(f.grecv), (Shape{{1, 11}, {1, 11}, {1, 2}}));
  EXPECT_EQ(shape(f.greq), (Shape{{1, 2}}));
  // Values come first and parcels second: 12 values for each of 7 parcels. ploc keeps three
  // entries per parcel.
  EXPECT_EQ(shape(f.pdatabuf), (Shape{{1, 12}, {1, 7}}));
  EXPECT_EQ(shape(f.ploc), (Shape{{1, 3}, {1, 7}}));
}

TEST_F(Alloc, RadiationSizesAndTheirReport) {
  struct Case {
    int radopt, nk, nradk, rbufsz;
    const char* line;
  };
  // With radiation off, the sizes stay at 1. With it on, nradk is nk + 3, so 40 levels give 43.
  for (const Case c : {Case{0, 4, 1, 1, "  rbufsz,nrad2d =  1 10"},
                       Case{1, 40, 43, 1919, "  rbufsz,nrad2d =  1919 10"}}) {
    SCOPED_TRACE(c.line);
    configure(8, 6, c.nk, Features{.rad = c.radopt == 1});
    paraml.doprint = true;
    std::FILE* capture = std::tmpfile();
    set_print_stream(capture);
    RunState rs;
    allocate_through_state(rs);
    // The stream is detached before the file is read and closed, so no later print reaches a
    // closed file.
    set_print_stream(nullptr);
    EXPECT_EQ(parami.nradi, 1);
    EXPECT_EQ(parami.nradj, 1);
    EXPECT_EQ(parami.nradk, c.nradk);
    EXPECT_EQ(rs.rbufsz, c.rbufsz);
    // C requires a repositioning call between writing and reading the same stream; this also moves
    // back to the start.
    std::rewind(capture);
    char buf[256] = {};
    std::string text;
    while (std::fgets(buf, sizeof buf, capture)) text += buf;
    std::fclose(capture);
    // The whole captured text is compared, so an additional line printed by any of the phases
    // fails the test as well.
    EXPECT_EQ(text, std::string(c.line) + "\n");
  }
}

TEST_F(Alloc, DiagnosticArraysAndStartupCopies) {
  configure(8, 6, 4, Features{.diag = true});
  RunState rs;
  allocate_through_state(rs);
  // The counts must be set before allocate_diagnostics, which takes the last dimension from them.
  // They differ so that swapping them would show.
  rs.ntdiag = 2;
  rs.nqdiag = 5;
  allocate_diagnostics(rs, m);
  Shape t = s3, q = s3;
  t.emplace_back(1, 2);
  q.emplace_back(1, 5);
  EXPECT_EQ(shape(m.phys.tdiag), t);
  EXPECT_EQ(shape(m.phys.qdiag), q);
  EXPECT_TRUE(all_equal(m.phys.qdiag, 0.0f));

  // Density for the statistics: interior points only; halos of pptens keep their values.
  State& s = m.state;
  s.rho.fill(1.2f);
  s.pptens.fill(-9.0f);
  copy_density_for_stats(m);
  EXPECT_EQ(s.pptens(1, 1, 1), 1.2f);
  EXPECT_EQ(s.pptens(8, 6, 4), 1.2f);
  // One point just outside each of the six faces of the interior 1..8, 1..6, 1..4.
  for (auto [i, j, k] : {std::tuple{0, 1, 1}, std::tuple{9, 1, 1}, std::tuple{1, 0, 1},
                         std::tuple{1, 7, 1}, std::tuple{1, 1, 0}, std::tuple{1, 1, 5}})
    EXPECT_EQ(s.pptens(i, j, k), -9.0f) << i << "," << j << "," << k;

  s.dbz.fill(35.0f);
  clear_reflectivity(m);
  EXPECT_TRUE(all_equal(s.dbz, 0.0f));
}

TEST_F(Alloc, BoundsNotYetSetStillAllocate) {
  // Before the configuration step fills them the feature bounds and sizes are zero.
  ParamI& p = parami;
  // A zero bound pair 0..0 is inclusive and holds one element, while a zero count gives 1..0 and
  // holds none. That is why qcten has size 1 below, but qa and pdata have size 0.
  for (int* f : {&p.ibm, &p.iem, &p.jbm, &p.jem, &p.kbm, &p.kem, &p.ibl, &p.iel, &p.jbl,
                 &p.jel, &p.numq, &p.npt, &p.stat_out, &p.npvals, &p.nparcels, &p.d3t})
    *f = 0;
  RunState rs;
  allocate_through_state(rs);
  EXPECT_EQ(m.state.qcten.size(), 1);
  EXPECT_EQ(m.state.qa.size(), 0);
  EXPECT_EQ(m.phys.pdata.size(), 0);
  EXPECT_EQ(m.phys.qsfc.size(), 1);
  EXPECT_TRUE(all_equal(m.phys.qsfc, 1.0e-5f));
}

}  // namespace
