// Positive-definite flux correction on one process: the borrowing rule on hand-made rows of
// provisional values in x, y and z, the inflow resets, the terrain factor, the recomputed
// tendencies and the conservation of mass.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "advection/pdef.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "subdomain.hpp"
#include "mpi_once.hpp"

using namespace ko5;

namespace {

using ko5::test::ensure_mpi;

// Shorthand for the many allocations below.
Bounds b(int lo, int hi) { return Bounds{lo, hi}; }

// The constructor copies this into the global record and the row table uses it too, so the
// threshold in the code and the expected values stay equal.
constexpr float smeps = 1.0e-30f;

// The target gets the same bounds first, so a flat copy of the storage keeps each value at its
// index.
void copy_into(Field3& to, const Field3& from) {
  to.allocate(from.bounds());
  std::copy(from.data(), from.data() + from.size(), to.data());
}

// One subdomain holding the whole domain. bc: 1 periodic (this process is its own
// neighbour), 2 open, 3 wall, on all four sides.
struct Fixture {
  // The tests count on freshly allocated fields reading zero: fluxes and tendencies that a test
  // does not set take no part in its sums.
  Model m;
  Field3 sstart, scur, tendx, tendy, tendz, pdx, pdy, fwork, pdmass, pdwork;
  Requests1 reqx, reqy;
  int ni, nj, nk;
  float dtrk = 1.0f;

  // Sizes, neighbours and flags live in global records, so building a fixture resets them for the
  // whole program. A test changes such parameters after construction, and two fixtures of
  // different shape cannot be used side by side.
  Fixture(int nx, int ny, int nz, int bc, bool terrain = false) {
    ensure_mpi();
    reset_records_for_subdomain(nx, ny, nz);
    ParamI& p = parami;
    ni = p.ni, nj = p.nj, nk = p.nk;
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    p.myid = rank;
    // With its own rank on all four sides the process exchanges halos with itself, which is how a
    // periodic domain works on one process.
    p.mywest = p.myeast = p.mysouth = p.mynorth = rank;
    p.wbc = p.ebc = p.sbc = p.nbc = bc;
    p.ibw = p.ibe = p.ibs = p.ibn = bc == 1 ? 0 : 1;
    paraml.terrain_flag = terrain;
    paramr.smeps = smeps;
    paramr.dx = paramr.dy = paramr.dz = 1.0f;
    // All metric factors and the density are 1 here. With dtrk = 1 and no flux, the provisional
    // value is then simply sstart plus the tendency, which makes hand calculation possible.
    paramr.rdx = paramr.rdy = paramr.rdz = 1.0f;
    Grid& g = m.grid;
    g.uh.allocate({b(p.ib, p.ie)});
    g.vh.allocate({b(p.jb, p.je)});
    g.uh.fill(1.0f), g.vh.fill(1.0f);
    g.rdsigs.allocate({b(p.kb, p.ke + 1)});
    g.rdsigs.fill(1.0f);
    const std::array<Bounds, 3> s{b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke)};
    g.mh.allocate(s);
    g.mh.fill(1.0f);
    // Without terrain the metric arrays hold the single element (1, 1), so the flat branch has no
    // column values to read.
    const Bounds ti = terrain ? b(p.ib, p.ie) : b(1, 1), tj = terrain ? b(p.jb, p.je) : b(1, 1);
    g.zmet.allocate({ti, tj});
    g.rzmet.allocate({ti, tj});
    g.zmet.fill(1.0f), g.rzmet.fill(1.0f);
    m.base.rho0.allocate(s);
    m.base.rho0.fill(1.0f);
    // Each flux has one extra face in its own direction, because a cell needs the difference
    // between face n + 1 and face n.
    m.state.flxu.allocate({b(p.ib, p.ie + 1), b(p.jb, p.je), b(p.kb, p.ke)});
    m.state.flxv.allocate({b(p.ib, p.ie), b(p.jb, p.je + 1), b(p.kb, p.ke)});
    m.state.flxw.allocate({b(p.ib, p.ie), b(p.jb, p.je), b(p.kb, p.ke + 1)});
    for (Field3* a : {&sstart, &scur, &tendx, &tendy, &tendz, &pdx, &pdy, &fwork, &pdmass,
                      &pdwork})
      a->allocate(s);
    // The buffers are three points wide, like the halo, and span interior points in the other two
    // directions. Those for x and for y are separate, so both exchanges can be open at once.
    SideBuffers<Field3>& s3 = m.comm.s3;
    for (Field3* a : {&s3.ws, &s3.wr, &s3.es, &s3.er})
      a->allocate({b(1, 3), b(1, nj), b(1, nk)});
    for (Field3* a : {&s3.ss, &s3.sr, &s3.ns, &s3.nr})
      a->allocate({b(1, ni), b(1, 3), b(1, nk)});
    for (Requests1* r : {&reqx, &reqy}) {
      r->allocate({b(1, 4)});
      // A null request completes at once when waited for, so a slot that no message uses does no
      // harm.
      for (int n = 1; n <= 4; ++n) (*r)(n) = MPI_REQUEST_NULL;
    }
  }

  // The x and y corrections come in two passes. After the first, the provisional values are in pdx
  // or pdy; after the second, the tendencies are corrected. The second pass gets the same buffers
  // and requests, so it must follow its own first pass.
  void x1() { pdefx1(m, tendx, pdx, pdmass, sstart, scur, dtrk, pdwork, m.comm.s3, reqx); }
  void x2() { pdefx2(m, tendx, pdx, pdmass, sstart, scur, dtrk, pdwork, m.comm.s3, reqx); }
  void y1() { pdefy1(m, tendy, pdy, pdmass, sstart, scur, dtrk, pdwork, m.comm.s3, reqy); }
  void y2() { pdefy2(m, tendy, pdy, pdmass, sstart, scur, dtrk, pdwork, m.comm.s3, reqy); }
  // The vertical has no neighbour process, so one call does all the work. Its provisional values
  // go to fwork.
  void z() { pdefz(m, tendz, fwork, pdmass, sstart, scur, dtrk, pdwork); }
  // the calling order of the scalar advection
  void all() {
    // Both first passes run before the second ones, with the vertical in between. All directions
    // share pdmass and pdwork, so a pass cannot rely on what another direction left there.
    x1();
    y1();
    z();
    x2();
    y2();
  }
};

// ---- the borrowing rule along one line of eight points (1..8); the ends stay at zero so
// the ghost values play no part.

struct RowCase {
  const char* name;
  float p[8];        // provisional values
  // Each row sums to zero: what a deficit gains, its neighbours lose.
  float moved[8];    // expected pdmass
  int flagged[8];    // expected recomputation
};

const float S = smeps;
// A deficit draws on its two neighbours in proportion to what they hold: -1 between 1 and 3 takes
// 0.25 and 0.75. If they hold less than is needed, it takes everything, so -8 gains 4 and stays at
// -4. Deficits do not see each other, so a 2 between two -3 lends 2 twice and ends at -2. The
// threshold applies to the sum of both neighbours: S alone lends nothing, S on both sides lends 2
// S, yet a loss of just S does not flag its point.
const RowCase row_cases[] = {
    {"no negative value", {0, 0, 1, 2, 3, 4, 0, 0}, {}, {}},
    {"deficit from both in proportion",
     {0, 0, 1, -1, 3, 0, 0, 0},
     {0, 0, -0.25f, 1, -0.75f, 0, 0, 0},
     {0, 0, 1, 1, 1, 0, 0, 0}},
    {"one side holds enough",
     {0, 0, 0, -1, 2, 0, 0, 0},
     {0, 0, 0, 1, -1, 0, 0, 0},
     {0, 0, 0, 1, 1, 0, 0, 0}},
    {"deficit larger than both neighbours",
     {0, 0, 1, -8, 3, 0, 0, 0},
     {0, 0, -1, 4, -3, 0, 0, 0},
     {0, 0, 1, 1, 1, 0, 0, 0}},
    {"a point between two deficits lends to both",
     {0, 0, -1, 4, -2, 0, 0, 0},
     {0, 0, 1, -3, 2, 0, 0, 0},
     {0, 0, 1, 1, 1, 0, 0, 0}},
    {"one pass: a lender overdrawn by two deficits",
     {0, 0, -3, 2, -3, 0, 0, 0},
     {0, 0, 2, -4, 2, 0, 0, 0},
     {0, 0, 1, 1, 1, 0, 0, 0}},
    {"neighbours holding exactly smeps lend nothing", {0, 0, S, -1, 0, 0, 0, 0}, {}, {}},
    {"neighbours at zero lend nothing", {0, 0, 0, -1, 0, 0, 0, 0}, {}, {}},
    {"negative neighbours lend nothing", {0, 0, -1, -1, -1, 0, 0, 0}, {}, {}},
    {"neighbours of smeps lend but are not flagged",
     {0, 0, S, -1, S, 0, 0, 0},
     {0, 0, -S, 2 * S, -S, 0, 0, 0},
     {0, 0, 0, 1, 0, 0, 0, 0}},
};

// The values also index the array of sums in the conservation test, so X, Y and Z must stay 0, 1
// and 2.
enum Dir { X, Y, Z };
const char* dir_name(Dir d) { return d == X ? "x" : d == Y ? "y" : "z"; }

// The correction passes of direction d.
void passes(Fixture& f, Dir d) {
  if (d == X) {
    f.x1();
    f.x2();
  } else if (d == Y) {
    f.y1();
    f.y2();
  } else {
    f.z();
  }
}

// The line position n (1..8) of point (i, j, k) along d.
int along(Dir d, int i, int j, int k) { return d == X ? i : d == Y ? j : k; }

class RowTable : public ::testing::TestWithParam<Dir> {};

// The line of case c along d in every line of the box (no fluxes, rho0 = 1, dtrk = 1: the
// provisional value is sstart + tend), then the passes of direction d.
void correct_line(Fixture& f, Dir d, const RowCase& c) {
  // All 64 lines along d get the same row, so a mix-up of directions gives wrong values somewhere.
  // The row is stored from 0, hence the shift by one.
  for (int k = 1; k <= 8; ++k)
    for (int j = 1; j <= 8; ++j)
      for (int i = 1; i <= 8; ++i) f.sstart(i, j, k) = c.p[along(d, i, j, k) - 1];
  passes(f, d);
}
const Field3& tendency(const Fixture& f, Dir d) {
  return d == X ? f.tendx : d == Y ? f.tendy : f.tendz;
}

// Each case twice: with clean scratch, and with the scratch arrays (shared with other work)
// holding junk on entry, which the correction must clear where it reads them: the
// tendencies come out the same.
TEST_P(RowTable, BorrowingRule) {
  const Dir d = GetParam();
  for (const RowCase& c : row_cases)
    for (const bool junk : {false, true}) {
      SCOPED_TRACE(std::string(dir_name(d)) + ": " + c.name + (junk ? ", junk scratch" : ""));
      // A new fixture for each run keeps results of one case out of the next. Walls are used so
      // that no values wrap round from the far end.
      Fixture f(8, 8, 8, 3);
      if (junk) {
        // A stale flag of 1 would cause needless recomputation, and a stale 5 would be added as
        // moved mass.
        f.pdmass.fill(5.0f);
        f.pdwork.fill(1.0f);
      }
      // the tendency starts at zero, so a recomputed one equals the mass moved (to rounding
      // of P)
      correct_line(f, d, c);
      const Field3& tend = tendency(f, d);
      // The provisional values end up in a different array for each direction, the vertical using
      // fwork.
      const Field3& prov = d == X ? f.pdx : d == Y ? f.pdy : f.fwork;
      // A systematic error would fail at hundreds of the 512 points, so the count limits the
      // report to the first three.
      int bad = 0;
      for (int k = 1; k <= 8; ++k)
        for (int j = 1; j <= 8; ++j)
          for (int i = 1; i <= 8; ++i) {
            const int n = along(d, i, j, k) - 1;
            const float p = c.p[n];
            // Written in the same order as the correction so that rounding agrees. It matters in
            // the smeps row: (-1 + 2 S) - (-1) is 0 in single precision, although the point is
            // flagged.
            const float want = c.flagged[n] ? (p + c.moved[n]) - p : 0.0f;
            // the scratch of points that take part in no transfer is not cleared
            const bool scratch_ok = junk || (f.pdmass(i, j, k) == c.moved[n] &&
                                             f.pdwork(i, j, k) == float(c.flagged[n]));
            if (prov(i, j, k) != p || !scratch_ok || tend(i, j, k) != want) {
              if (bad++ < 3)
                ADD_FAILURE() << "point " << n + 1 << " at (" << i << "," << j << "," << k
                              << "): provisional " << prov(i, j, k) << " moved "
                              << f.pdmass(i, j, k) << " (want " << c.moved[n] << ") flag "
                              << f.pdwork(i, j, k) << " tendency " << tend(i, j, k)
                              << " (want " << want << ")";
            }
          }
    }
}

// The generator names the runs x, y and z.
INSTANTIATE_TEST_SUITE_P(Directions, RowTable, ::testing::Values(X, Y, Z),
                         [](const auto& info) { return std::string(dir_name(info.param)); });

// ---- provisional values and the recomputed tendency with every factor in play

TEST(PdefFlux, ProvisionalAndRecomputedInX) {
  // Every factor differs from 1 here or varies along the grid, so leaving one out or taking it
  // from a neighbouring index changes the result.
  Fixture f(6, 3, 5, 3);
  Grid& g = f.m.grid;
  paramr.rdx = 0.25f;
  f.dtrk = 2.0f;
  for (int i = -2; i <= 9; ++i) g.uh(i) = 1.0f + 0.125f * i;
  // The density varies with height alone, because the flat branch is checked against the column
  // value rho0(1, 1, k).
  for (int k = 0; k <= 6; ++k)
    for (int j = -2; j <= 6; ++j)
      for (int i = -2; i <= 9; ++i) f.m.base.rho0(i, j, k) = 1.0f + 0.0625f * k;
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j) {
      for (int i = 1; i <= 7; ++i) f.m.state.flxu(i, j, k) = 0.3f * i - 0.1f * j + 0.05f * k;
      for (int i = 1; i <= 6; ++i) {
        f.sstart(i, j, k) = 0.7f + 0.1f * i;
        f.scur(i, j, k) = 0.6f + 0.2f * i;
        // Point 3 is driven negative: at level 1 its start mass is 1.0625 and the step adds 2 x
        // (-1 + 0.124), about -1.75, which leaves -0.69. The other points stay positive and can
        // lend.
        f.tendx(i, j, k) = (i == 3) ? -1.0f : 0.01f * i;
      }
    }
  Field3 before;
  // The second pass overwrites the tendencies, so the originals are kept for the comparisons.
  copy_into(before, f.tendx);
  f.x1();
  const float rdx = paramr.rdx, dt = f.dtrk;
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 6; ++i) {
        const float dflx = f.m.state.flxu(i + 1, j, k) - f.m.state.flxu(i, j, k);
        // The start mass plus the whole step, made of the given tendency and the flux term. The
        // comparison is exact, so the order of the operations must match the code under test.
        const float want = f.m.base.rho0(1, 1, k) * f.sstart(i, j, k) +
                           dt * (before(i, j, k) + f.scur(i, j, k) * dflx * rdx * g.uh(i));
        ASSERT_EQ(f.pdx(i, j, k), want) << i << " " << j << " " << k;
      }
  f.x2();
  const float rdt = 1.0f / dt;
  int recomputed = 0;
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j) {
      // Without a negative value nothing would be recomputed and the checks below would say
      // little.
      ASSERT_LT(f.pdx(3, j, k), 0.0f);
      for (int i = 1; i <= 6; ++i) {
        const float dflx = f.m.state.flxu(i + 1, j, k) - f.m.state.flxu(i, j, k);
        if (f.pdwork(i, j, k) == 1.0f) {
          ++recomputed;
          // This is the provisional formula solved for the tendency, with the moved mass added:
          // take off the start mass, divide by dt, then subtract the flux term, because the stage
          // step will add that again.
          const float want =
              (f.pdx(i, j, k) + f.pdmass(i, j, k) - f.m.base.rho0(1, 1, k) * f.sstart(i, j, k)) *
                  rdt -
              dflx * f.scur(i, j, k) * rdx * g.uh(i);
          EXPECT_EQ(f.tendx(i, j, k), want);
          // the stage step now lands on the corrected mass
          const float mass = f.m.base.rho0(1, 1, k) * f.sstart(i, j, k) +
                             dt * (f.tendx(i, j, k) + f.scur(i, j, k) * dflx * rdx * g.uh(i));
          EXPECT_NEAR(mass, f.pdx(i, j, k) + f.pdmass(i, j, k), 2e-6f);
        } else {
          // Unflagged points must keep their tendency bit for bit and not merely get back a
          // rounded copy.
          EXPECT_EQ(f.tendx(i, j, k), before(i, j, k));
        }
      }
      // The neighbours hold more than the deficit, so point 3 is lifted to zero apart from
      // rounding.
      EXPECT_EQ(f.pdwork(3, j, k), 1.0f);
      EXPECT_NEAR(f.pdx(3, j, k) + f.pdmass(3, j, k), 0.0f, 1e-6f);
    }
  // Points 2, 3 and 4 are flagged on each of the 5 x 3 lines: the deficit and its two lenders.
  EXPECT_EQ(recomputed, 3 * 5 * 3);
}

// ---- inflow resets at the open edges

struct InflowCase {
  const char* name;
  Dir d;
  bool low;       // west / south edge (else east / north)
  // Positive flux points towards larger indices. It therefore enters at a west or south edge and
  // leaves at an east or north edge, and zero flux counts as inflow.
  float edgeflx;  // mass flux through the edge face
  bool reset;
};

const InflowCase inflow_cases[] = {
    {"west inflow", X, true, 0.5f, true},     {"west zero flux", X, true, 0.0f, true},
    {"west outflow", X, true, -0.5f, false},  {"east inflow", X, false, -0.5f, true},
    {"east zero flux", X, false, 0.0f, true}, {"east outflow", X, false, 0.5f, false},
    {"south inflow", Y, true, 0.5f, true},    {"south outflow", Y, true, -0.5f, false},
    {"north inflow", Y, false, -0.5f, true},  {"north outflow", Y, false, 0.5f, false},
};

TEST(PdefFlux, InflowResetAtOpenEdges) {
  for (const InflowCase& c : inflow_cases) {
    SCOPED_TRACE(c.name);
    Fixture f(6, 6, 5, 2);
    // For a high edge with n = 6 the edge point is 6, its inner neighbour 5 and the boundary face
    // 7. For a low edge they are 1, 2 and 1.
    const int n = 6, edge = c.low ? 1 : n, inner = c.low ? 2 : n - 1;
    const int face = c.low ? 1 : n + 1;
    Field3& flx = c.d == X ? f.m.state.flxu : f.m.state.flxv;
    Field3& tend = c.d == X ? f.tendx : f.tendy;
    // Lets one test body serve both directions: m runs along the corrected line and o across it.
    auto at = [&](Field3& a, int m, int o, int k) -> float& {
      return c.d == X ? a(m, o, k) : a(o, m, k);
    };
    for (int k = 1; k <= 5; ++k)
      for (int o = 1; o <= 6; ++o) {
        for (int m = 1; m <= n; ++m) at(f.sstart, m, o, k) = 2.0f;
        // With scur = 0 the flux adds nothing to the provisional value, so its sign can matter
        // just for the choice to reset.
        at(flx, face, o, k) = c.edgeflx;
        at(tend, edge, o, k) = -5.0f;  // scur = 0: P(edge) = 2 - 5 without the reset
      }
    if (c.d == X) {
      f.x1();
      f.x2();
    } else {
      f.y1();
      f.y2();
    }
    const Field3& pd = c.d == X ? f.pdx : f.pdy;
    for (int k = 1; k <= 5; ++k)
      for (int o = 1; o <= 6; ++o) {
        const float pe = c.d == X ? pd(edge, o, k) : pd(o, edge, k);
        if (c.reset) {
          // start-of-step mass, nothing borrowed, the tendencies untouched
          ASSERT_EQ(pe, 2.0f);
          ASSERT_EQ(at(tend, edge, o, k), -5.0f);
          ASSERT_EQ(at(tend, inner, o, k), 0.0f);
        } else {
          // -3 borrows 2 from the inner point (the ghost copy of the edge is negative too)
          ASSERT_EQ(pe, -3.0f);
          // The edge needs 3 but the inner point has 2, so all of it moves. The edge is left at
          // -1, and its tendency becomes (-3 + 2) - 2 = -3 in place of -5.
          ASSERT_EQ(at(f.pdmass, inner, o, k), -2.0f);
          ASSERT_EQ(at(tend, inner, o, k), -2.0f);
          ASSERT_EQ(at(tend, edge, o, k), (-3.0f + 2.0f) - 2.0f);
        }
      }
  }
}

// ---- terrain: the metric multiplies the stage-step term and divides the recomputed one

TEST(PdefFlux, TerrainFactor) {
  // The same numbers must come out along all three directions.
  for (Dir d : {X, Y, Z}) {
    SCOPED_TRACE(dir_name(d));
    Fixture f(6, 6, 6, 3, true);
    // A metric of 2 turns the tendency of -1 into a change of -2, so the provisional value is 1 -
    // 2 = -1. The factors are powers of two, which keeps the arithmetic exact.
    f.m.grid.zmet.fill(2.0f);
    f.m.grid.rzmet.fill(0.5f);
    f.m.grid.rdsigs.fill(0.5f);
    f.m.grid.mh.fill(4.0f);  // not read with terrain
    Field3& tend = d == X ? f.tendx : d == Y ? f.tendy : f.tendz;
    // points 2, 3, 4 along d: sstart 1, 1, 3; tendency 0, -1, 0 -> P = 1, -1, 3
    for (int k = 1; k <= 6; ++k)
      for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i) {
          const int n = along(d, i, j, k);
          // With these neighbours the deficit of 1 is shared 1 to 3, as in the second row of the
          // table.
          f.sstart(i, j, k) = (n == 2 || n == 3) ? 1.0f : n == 4 ? 3.0f : 0.0f;
          tend(i, j, k) = n == 3 ? -1.0f : 0.0f;
        }
    passes(f, d);
    for (int k = 1; k <= 6; ++k)
      for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i) {
          const int n = along(d, i, j, k);
          // moved -0.25, +1, -0.75; tendency (P + moved - sstart) * rzmet
          const float want = n == 2 ? -0.125f : n == 3 ? -0.5f : n == 4 ? -0.375f : 0.0f;
          ASSERT_EQ(tend(i, j, k), want) << n;
        }
  }
}

// Compares the two forms of the vertical term: with terrain it uses rdsigs and the column metric,
// without it rdz and mh from column (1, 1).
TEST(PdefFlux, VerticalFluxTermsWithAndWithoutTerrain) {
  for (bool terrain : {false, true}) {
    SCOPED_TRACE(terrain ? "terrain" : "flat");
    Fixture f(3, 3, 6, 3, terrain);
    Grid& g = f.m.grid;
    paramr.rdz = 0.5f;
    f.dtrk = 4.0f;
    for (int k = 0; k <= 7; ++k) g.rdsigs(k) = 0.25f + 0.03125f * k;
    for (int k = 0; k <= 7; ++k)
      for (int j = -2; j <= 6; ++j)
        for (int i = -2; i <= 6; ++i) {
          g.mh(i, j, k) = 1.0f + 0.125f * k;
          // The density differs between columns just in the terrain run, since the flat formula
          // takes the profile of column (1, 1) for all of them.
          f.m.base.rho0(i, j, k) = 1.5f - 0.0625f * k + (terrain ? 0.01f * i : 0.0f);
        }
    // The arrays have this extent with terrain alone; in the flat run these indices would be out
    // of bounds.
    if (terrain)
      for (int j = -2; j <= 6; ++j)
        for (int i = -2; i <= 6; ++i) {
          g.zmet(i, j) = 1.0f + 0.1f * i + 0.05f * j;
          g.rzmet(i, j) = 1.0f / g.zmet(i, j);
        }
    // The part 0.01 i is the same on all faces of a column and drops out of the flux differences.
    for (int k = 1; k <= 7; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) f.m.state.flxw(i, j, k) = 0.05f * (k - 1) * (7 - k) + 0.01f * i;
    for (int k = 1; k <= 6; ++k)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          f.sstart(i, j, k) = 0.5f + 0.05f * k;
          f.scur(i, j, k) = 0.4f + 0.1f * i;
          // In the flat run, column 1 starts level 1 with about 0.79 and the step takes away about
          // 3.72, far below zero. Level 2 stays positive at about 1.09 and is the one possible
          // lender.
          f.tendz(i, j, k) = k == 1 ? -1.0f : 0.01f * k;  // the lowest level goes negative
        }
    Field3 before;
    copy_into(before, f.tendz);
    f.z();
    const float dt = f.dtrk, rdt = 1.0f / dt, rdz = paramr.rdz;
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i) {
        // Zero values beyond the ground and the lid mean that nothing can be borrowed across them.
        EXPECT_EQ(f.fwork(i, j, 0), 0.0f);
        EXPECT_EQ(f.fwork(i, j, 7), 0.0f);
        for (int k = 1; k <= 6; ++k) {
          const float dflx = f.m.state.flxw(i, j, k + 1) - f.m.state.flxw(i, j, k);
          const float r0 = terrain ? f.m.base.rho0(i, j, k) : f.m.base.rho0(1, 1, k);
          const float p =
              terrain ? r0 * f.sstart(i, j, k) +
                            dt * (before(i, j, k) + f.scur(i, j, k) * dflx * g.rdsigs(k)) *
                                g.zmet(i, j)
                      : r0 * f.sstart(i, j, k) +
                            dt * (before(i, j, k) + f.scur(i, j, k) * dflx * rdz * g.mh(1, 1, k));
          ASSERT_EQ(f.fwork(i, j, k), p) << k;
          if (k == 1) {
            ASSERT_LT(p, 0.0f);
          }
          // Just the deficit at level 1 and its lender at level 2 are recomputed. Higher levels
          // keep their tendencies.
          if (k <= 2) {
            // the lowest level borrows from level 2 only
            ASSERT_EQ(f.pdwork(i, j, k), 1.0f);
            const float t =
                terrain ? (p + f.pdmass(i, j, k) - r0 * f.sstart(i, j, k)) * rdt * g.rzmet(i, j) -
                              dflx * f.scur(i, j, k) * g.rdsigs(k)
                        : (p + f.pdmass(i, j, k) - r0 * f.sstart(i, j, k)) * rdt -
                              dflx * f.scur(i, j, k) * rdz * g.mh(1, 1, k);
            EXPECT_EQ(f.tendz(i, j, k), t);
          } else {
            EXPECT_EQ(f.pdwork(i, j, k), 0.0f);
            EXPECT_EQ(f.tendz(i, j, k), before(i, j, k));
          }
        }
        EXPECT_EQ(f.pdmass(i, j, 0), 0.0f);
        // What level 1 gains is exactly what level 2 gives up.
        EXPECT_EQ(f.pdmass(i, j, 1), -f.pdmass(i, j, 2));
      }
  }
}

// ---- conservation: the recomputed tendencies only move mass between neighbours

float wave(int i, int j, int k, float a, float b, float c) {
  // The result lies between -1.5 and 1.5 and changes sign from point to point, which spreads
  // deficits and lenders over the box.
  return std::sin(a * i + b * j + c * k) + 0.5f * std::cos(1.7f * i - 0.9f * j + 0.3f * k);
}

// Mass must be conserved whether the ends are joined or closed. Each direction is summed by
// itself, because each corrects its own provisional value.
TEST(PdefFlux, ConservesMassOverTheStageStep) {
  for (int bc : {1, 3}) {
    SCOPED_TRACE(bc == 1 ? "periodic" : "walls");
    Fixture f(10, 8, 7, bc);
    const int ni = f.ni, nj = f.nj, nk = f.nk;
    f.dtrk = 3.0f;
    // Three different spacings, so using the factor of another direction would show.
    paramr.rdx = 0.01f, paramr.rdy = 0.0125f, paramr.rdz = 0.02f;
    Grid& g = f.m.grid;
    // uniform map factors: every cell has the same volume
    for (int k = 0; k <= nk + 1; ++k)
      for (int j = -2; j <= nj + 3; ++j)
        for (int i = -2; i <= ni + 3; ++i) f.m.base.rho0(i, j, k) = 1.2f * std::exp(-0.1f * k);
    // periodic fluxes: face ni+1 is face 1
    auto wi = [&](int i) { return bc == 1 ? (i - 1 + ni) % ni + 1 : i; };
    // With nj = 8, face 9 maps to (9 - 1 + 8) % 8 + 1 = 1, so both sides of the seam see the same
    // flux. With walls the index is used as it is.
    auto wj = [&](int j) { return bc == 1 ? (j - 1 + nj) % nj + 1 : j; };
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni + 1; ++i) {
          // The loops reach one face too far for the other flux, hence the two guards.
          if (j <= nj) f.m.state.flxu(i, j, k) = 3.0f * wave(wi(i), j, k, 0.7f, 0.3f, 0.2f);
          if (i <= ni) f.m.state.flxv(i, j, k) = 3.0f * wave(i, wj(j), k, 0.4f, 0.8f, 0.1f);
        }
    // The ground and lid faces are left out and keep zero flux, so no mass passes through them.
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i)
          f.m.state.flxw(i, j, k) = 2.0f * wave(i, j, k, 0.2f, 0.5f, 0.9f);
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          // The offset 1.6 exceeds the largest negative wave value, so the start is positive, at
          // least 0.02 x 0.1 = 0.002. Negative provisional values then come from the step alone.
          f.sstart(i, j, k) = 0.02f * (1.6f + wave(i, j, k, 1.1f, 0.6f, 0.4f));
          f.scur(i, j, k) = f.sstart(i, j, k) * 0.9f;
          f.tendx(i, j, k) = 0.01f * wave(i, j, k, 2.1f, 0.2f, 1.3f);
          f.tendy(i, j, k) = 0.01f * wave(i, j, k, 0.3f, 2.4f, 0.7f);
          f.tendz(i, j, k) = 0.01f * wave(i, j, k, 0.5f, 1.2f, 2.2f);
        }
    // the mass after the stage step of each direction alone
    auto mass = [&](Dir d) {
      const Field3& t = d == X ? f.tendx : d == Y ? f.tendy : f.tendz;
      // Sums are kept in double precision so that their own rounding does not hide a small loss.
      // mag adds up absolute values and sets the scale for the tolerance.
      double sum = 0.0, mag = 0.0;
      int neg = 0;
      for (int k = 1; k <= nk; ++k)
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni; ++i) {
            float adv;
            if (d == X)
              adv = f.scur(i, j, k) * (f.m.state.flxu(i + 1, j, k) - f.m.state.flxu(i, j, k)) *
                    paramr.rdx * g.uh(i);
            else if (d == Y)
              adv = f.scur(i, j, k) * (f.m.state.flxv(i, j + 1, k) - f.m.state.flxv(i, j, k)) *
                    paramr.rdy * g.vh(j);
            else
              adv = f.scur(i, j, k) * (f.m.state.flxw(i, j, k + 1) - f.m.state.flxw(i, j, k)) *
                    paramr.rdz * g.mh(1, 1, k);
            const float p = f.m.base.rho0(1, 1, k) * f.sstart(i, j, k) + f.dtrk * (t(i, j, k) + adv);
            sum += p;
            mag += std::fabs(p);
            // The small margin keeps corrected points that miss zero by rounding from being
            // counted as deficits.
            neg += p < -1e-7f;
          }
      return std::array<double, 3>{sum, mag, double(neg)};
    };
    std::array<double, 3> m0[3] = {mass(X), mass(Y), mass(Z)};
    f.all();
    for (Dir d : {X, Y, Z}) {
      SCOPED_TRACE(dir_name(d));
      const auto m1 = mass(d);
      // Without enough deficits the conservation check would pass without the correction having
      // done anything.
      ASSERT_GT(m0[d][2], 20.0) << "the fixture must produce negative provisional values";
      // Not all deficits vanish, since one pass can leave a point short or overdraw a lender.
      EXPECT_LT(m1[2], m0[d][2] / 2) << "most deficits are covered";
      // The tolerance follows the sum of absolute values, because positive and negative
      // contributions partly cancel in the plain sum.
      EXPECT_NEAR(m1[0], m0[d][0], 1e-6 * m0[d][1]);
    }
  }
}

TEST(PdefFlux, NoNegativeValueLeavesTendenciesAndTakesFourTags) {
  // Periodic, so the halo checks at the end have a neighbour to compare with.
  Fixture f(6, 5, 5, 1);
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 5; ++j)
      for (int i = 1; i <= 6; ++i) {
        // The start mass is at least 1.1 and the tendencies take away at most 0.18, so no
        // provisional value falls below zero.
        f.sstart(i, j, k) = 1.0f + 0.1f * i;
        f.tendx(i, j, k) = -0.01f * j;
        f.tendy(i, j, k) = 0.02f * k;
        f.tendz(i, j, k) = -0.03f * i;
      }
  Field3 tx, ty, tz;
  copy_into(tx, f.tendx), copy_into(ty, f.tendy), copy_into(tz, f.tendz);
  parami.ntags = 7;
  f.all();
  // The x and y corrections together advance the shared tag counter by four, from 7 to 11, even
  // though nothing needed correcting.
  EXPECT_EQ(parami.ntags, 11);
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 5; ++j)
      for (int i = 1; i <= 6; ++i) {
        ASSERT_EQ(f.tendx(i, j, k), tx(i, j, k));
        ASSERT_EQ(f.tendy(i, j, k), ty(i, j, k));
        ASSERT_EQ(f.tendz(i, j, k), tz(i, j, k));
      }
  // the exchanged halo holds the periodic neighbour's values
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 5; ++j) {
      EXPECT_EQ(f.pdx(0, j, k), f.pdx(6, j, k));
      EXPECT_EQ(f.pdx(-1, j, k), f.pdx(5, j, k));
      EXPECT_EQ(f.pdx(7, j, k), f.pdx(1, j, k));
      EXPECT_EQ(f.pdx(8, j, k), f.pdx(2, j, k));
    }
}

// Across the periodic seam: a deficit at point 1 borrows from the halo copy of point ni,
// and point ni gives the same amount through its own halo copy of point 1.
TEST(PdefFlux, BorrowingAcrossThePeriodicSeam) {
  Fixture f(6, 3, 5, 1);
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j) {
      // Point 1 has the halo copy of point 6 (3) on one side and point 2 (1) on the other, so its
      // deficit of 1 is split 0.75 and 0.25. To compute the same 0.75, point 6 must know both
      // neighbours of the halo point 7, including point 8, the copy of point 2. One halo layer
      // would not be enough.
      const float p[6] = {-1, 1, 0, 0, 0, 3};
      for (int i = 1; i <= 6; ++i) f.sstart(i, j, k) = p[i - 1];
    }
  f.x1();
  f.x2();
  for (int k = 1; k <= 5; ++k)
    for (int j = 1; j <= 3; ++j) {
      // The three changes sum to zero, so nothing is lost or counted twice at the seam.
      EXPECT_EQ(f.tendx(1, j, k), 1.0f);
      EXPECT_EQ(f.tendx(2, j, k), -0.25f);
      EXPECT_EQ(f.tendx(6, j, k), -0.75f);
      EXPECT_EQ(f.tendx(3, j, k), 0.0f);
    }
}

}  // namespace
