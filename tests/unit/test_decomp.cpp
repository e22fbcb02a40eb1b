/*
 * Checks how a run is divided over processes and which index ranges, slots and time values follow
 * from its options. A test sizes a subdomain, sets a rank or some options in the global records,
 * calls one set-up routine, and compares the records, the RunState or the printed echo with values
 * worked out by hand. The records are shared by the tests and outlive each of them, so the fixture
 * resets them and diverts the printed output to a temporary file that can be read back. Sizing
 * wipes the integer record, so ranks and options have to be set after it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"
#include "core/run_state.hpp"
#include "config/neighbour_rank.hpp"

using namespace ko5;

namespace {

// Fixture that gives a test default records and a private print stream. The death test further
// down does not use it and therefore resets the records itself.
class Decomp : public ::testing::Test {
 protected:
  void SetUp() override {
    parami = ParamI{};
    paramr = ParamR{};
    paraml = ParamL{};
    paraml.doprint = true;
    out_ = std::tmpfile();
    set_print_stream(out_);
  }
  // The print stream is detached before the file is closed; in the other order it would still
  // refer to a closed FILE.
  void TearDown() override {
    set_print_stream(nullptr);
    std::fclose(out_);
  }
  // A subdomain of nx x ny x nk split over nodex x nodey processes, as the driver sizes it.
  static void grid(int nx, int ny, int nk, int nodex, int nodey, int ppnode = 1) {
    // Wipes whatever the previous loop pass left behind, including myid and the options, so a
    // caller sets those after this call.
    parami = ParamI{};
    ParamI& p = parami;
    p.nx = nx;
    p.ny = ny;
    p.nz = p.nk = nk;
    p.nkp1 = nk + 1;
    p.nodex = nodex;
    p.nodey = nodey;
    p.numprocs = nodex * nodey;
    p.ppnode = ppnode;
    // Integer division, so a remainder would be lost. The tests use sizes that divide evenly: 96
    // over 4 gives ni = 24, 48 over 3 gives nj = 16.
    p.ni = nx / nodex;
    p.nj = ny / nodey;
    // Three ghost columns on either side and one level below and above: ni = 24, nj = 16 and nk =
    // 40 give -2..27, -2..19 and 0..41.
    p.ib = -2;
    p.ie = p.ni + 3;
    p.jb = -2;
    p.je = p.nj + 3;
    p.kb = 0;
    p.ke = nk + 1;
  }
  // Returns everything printed since SetUp. The rewind makes a repeated call start from the top
  // again, and text after the last newline is not returned.
  std::vector<std::string> lines() {
    std::fflush(out_);
    std::rewind(out_);
    std::vector<std::string> v;
    std::string cur;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(out_)) != EOF;) {
      if (c == '\n') {
        v.push_back(cur);
        cur.clear();
      } else {
        cur += static_cast<char>(c);
      }
    }
    return v;
  }
  // Matches whole lines only, so the padding inside a line counts too.
  bool has_line(const std::string& s) {
    const auto v = lines();
    return std::find(v.begin(), v.end(), s) != v.end();
  }
  std::FILE* out_ = nullptr;
};

// ---------------------------------------------------------------- process grid

struct Place {
  // Expected position and neighbours of one rank. Positions count from 1 and ranks from 0, along x
  // first: on the 4 x 3 grid rank 5 sits at (2, 2), since 1 * 4 + 1 = 5.
  int rank, myi, myj, west, east, south, north, sw, nw, ne, se;
};
// Ranks of a 4 x 3 process grid:  8  9 10 11 / 4 5 6 7 / 0 1 2 3 (south row last).
const Place grid4x3[] = {
    {0, 1, 1, 3, 1, 8, 4, 11, 7, 5, 9},   {1, 2, 1, 0, 2, 9, 5, 8, 4, 6, 10},
    {2, 3, 1, 1, 3, 10, 6, 9, 5, 7, 11},  {3, 4, 1, 2, 0, 11, 7, 10, 6, 4, 8},
    {4, 1, 2, 7, 5, 0, 8, 3, 11, 9, 1},   {5, 2, 2, 4, 6, 1, 9, 0, 8, 10, 2},
    {6, 3, 2, 5, 7, 2, 10, 1, 9, 11, 3},  {7, 4, 2, 6, 4, 3, 11, 2, 10, 8, 0},
    {8, 1, 3, 11, 9, 4, 0, 7, 3, 1, 5},   {9, 2, 3, 8, 10, 5, 1, 4, 0, 2, 6},
    {10, 3, 3, 9, 11, 6, 2, 5, 1, 3, 7},  {11, 4, 3, 10, 8, 7, 3, 6, 2, 0, 4},
};

// Positions one step outside come back in on the opposite side, at corners in both directions at
// once: the south-west neighbour of rank 0 is asked for as (0, 0) and is rank 11 at (4, 3).
TEST(Nabor, WrapsOneStepOutsideTheGridOnEverySide) {
  for (const Place& c : grid4x3) {
    SCOPED_TRACE(c.rank);
    EXPECT_EQ(nabor(c.myi, c.myj, 4, 3), c.rank);
    EXPECT_EQ(nabor(c.myi - 1, c.myj, 4, 3), c.west);
    EXPECT_EQ(nabor(c.myi + 1, c.myj, 4, 3), c.east);
    EXPECT_EQ(nabor(c.myi, c.myj - 1, 4, 3), c.south);
    EXPECT_EQ(nabor(c.myi, c.myj + 1, 4, 3), c.north);
    EXPECT_EQ(nabor(c.myi - 1, c.myj - 1, 4, 3), c.sw);
    EXPECT_EQ(nabor(c.myi - 1, c.myj + 1, 4, 3), c.nw);
    EXPECT_EQ(nabor(c.myi + 1, c.myj + 1, 4, 3), c.ne);
    EXPECT_EQ(nabor(c.myi + 1, c.myj - 1, 4, 3), c.se);
  }
}

TEST(Nabor, DegenerateGrids) {
  // With a single process, all nine positions in and around the grid lead back to rank 0.
  for (int di = -1; di <= 1; ++di)
    for (int dj = -1; dj <= 1; ++dj) EXPECT_EQ(nabor(1 + di, 1 + dj, 1, 1), 0);
  // One column: west and east are the process itself.
  for (int j = 1; j <= 3; ++j) {
    // Only x wraps here: positions 0 and 2 both fold onto column 1, so row j gives rank j - 1.
    EXPECT_EQ(nabor(0, j, 1, 3), j - 1);
    EXPECT_EQ(nabor(2, j, 1, 3), j - 1);
  }
}

// Runs the same table through process_grid, which has to find the position from myid alone before
// it can look up the neighbours.
TEST_F(Decomp, EveryRankOfAFourByThreeGridFindsItsPlaceAndNeighbours) {
  for (const Place& c : grid4x3) {
    SCOPED_TRACE(c.rank);
    grid(16, 12, 10, 4, 3);
    parami.myid = c.rank;
    process_grid();
    const ParamI& p = parami;
    EXPECT_EQ(p.myi, c.myi);
    EXPECT_EQ(p.myj, c.myj);
    EXPECT_EQ(p.mywest, c.west);
    EXPECT_EQ(p.myeast, c.east);
    EXPECT_EQ(p.mysouth, c.south);
    EXPECT_EQ(p.mynorth, c.north);
    EXPECT_EQ(p.mysw, c.sw);
    EXPECT_EQ(p.mynw, c.nw);
    EXPECT_EQ(p.myne, c.ne);
    EXPECT_EQ(p.myse, c.se);
  }
}

TEST_F(Decomp, ProcessGridClearsEdgeAndCornerFlagsAndEchoes) {
  grid(96, 48, 40, 4, 3);
  parami.myid = 5;
  // Edge and corner flags are switched on beforehand, since a flag that starts out false could not
  // show that process_grid clears it.
  parami.ibw = parami.ibe = parami.ibs = parami.ibn = 1;
  ParamL& l = paraml;
  bool* corners[] = {&l.patchsws, &l.patchsww, &l.patchses, &l.patchsee, &l.patchnwn, &l.patchnww,
                     &l.patchnen, &l.patchnee, &l.p2tchsws, &l.p2tchsww, &l.p2tchses, &l.p2tchsee,
                     &l.p2tchnwn, &l.p2tchnww, &l.p2tchnen, &l.p2tchnee};
  for (bool* f : corners) *f = true;
  process_grid();
  EXPECT_EQ(parami.ibw + parami.ibe + parami.ibs + parami.ibn, 0);
  for (bool* f : corners) EXPECT_FALSE(*f);

  // Rank 5 is an interior process, so none of its neighbours wraps. The last two lengths are nj *
  // nk = 16 * 40 and ni * nk = 24 * 40.
  const std::vector<std::string> want = {
      "  myi,myj= 2 2", "", "  mywest  = 4", "  myeast  = 6", "  mysouth = 1", "  mynorth = 9",
      "", "  mysw    = 0", "  mynw    = 8", "  myne    = 10", "  myse    = 2", "",
      "  cs1we   = 640", "  cs1sn   = 960"};
  const auto got = lines();
  // Has to be an ASSERT: with fewer lines the range built below would run past the end of got.
  ASSERT_GE(got.size(), want.size());
  // Only the beginning is compared; the lengths that follow are covered by the next test.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
  EXPECT_EQ(got.back(), "");
}

TEST_F(Decomp, MessageLengths) {
  grid(96, 48, 40, 4, 3);  // ni = 24, nj = 16
  process_grid();
  // The we lengths are built on nj, the sn lengths on ni, and the digit is the number of columns
  // or rows sent. cs has nk levels, ct nk + 1 (16 * 41 = 656) and cw nk - 1 (16 * 39 = 624); cv
  // has one more point in y (17 * 40 = 680) and cu one more in x (25 * 40 = 1000).
  const std::pair<int ParamI::*, int> want[] = {
      {&ParamI::cs1we, 640},  {&ParamI::cs1sn, 960},  {&ParamI::ct1we, 656},
      {&ParamI::ct1sn, 984},  {&ParamI::cv1we, 680},  {&ParamI::cu1sn, 1000},
      {&ParamI::cw1we, 624},  {&ParamI::cw1sn, 936},  {&ParamI::cs2we, 1280},
      {&ParamI::cs2sn, 1920}, {&ParamI::cs3we, 1920}, {&ParamI::cs3sn, 2880},
      {&ParamI::ct3we, 1968}, {&ParamI::ct3sn, 2952}, {&ParamI::cv3we, 2040},
      {&ParamI::cu3sn, 3000}, {&ParamI::cw3we, 1872}, {&ParamI::cw3sn, 2808}};
  for (const auto& [f, v] : want) EXPECT_EQ(parami.*f, v);
  EXPECT_TRUE(has_line("  cu3sn   = 3000"));
  EXPECT_TRUE(has_line("  cw3sn   = 2808"));
}

// A length beyond a 4-byte integer must not wrap into a negative or short message.
TEST(DecompDeathTest, MessageLengthBeyondFourBytesStopsTheRun) {
  // In this style the child process runs the test again from its start, so the set-up below is
  // repeated there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  parami = ParamI{};
  paraml = ParamL{};
  parami.nodex = parami.nodey = 1;
  // The largest 4-byte integer is 2147483647. Two rows, 2 * 30000 * 25000 = 1.5e9, still fit, so
  // cs3sn is the length named in the message; nj = 1 keeps the west-east lengths small.
  parami.ni = parami.nx = 30000;  // 3*ni*nk = 2.25e9
  parami.nj = parami.ny = 1;
  parami.nk = 25000;
  // The death test matches its pattern against standard error only, hence the redirection inside
  // the statement.
  EXPECT_DEATH(
      {
        dup2(2, 1);  // the message goes to standard output
        process_grid();
      },
      "size too large for a 4-byte integer: cs3sn = 2250000000");
}

// ---------------------------------------------------------------- node groups

// d2i, d2is, d2iu, d2iv, d2j, d2js, d2ju, d2jv, d3i, d3is, d3iu, d3iv, d3j, d3js, d3ju, d3jv,
// d3n, d3t
using Gather = std::array<int, 18>;
// The order has to agree with the list above, because the expected arrays are compared by
// position.
Gather gather_sizes() {
  const ParamI& p = parami;
  return {p.d2i, p.d2is, p.d2iu, p.d2iv, p.d2j, p.d2js, p.d2ju, p.d2jv, p.d3i,
          p.d3is, p.d3iu, p.d3iv, p.d3j, p.d3js, p.d3ju, p.d3jv, p.d3n, p.d3t};
}

// Only a node master gets real sizes; the other ranks get 1 throughout. In the 4 x 3 cases d2i is
// 4 * (24 + 1) = 100, room for one extra point per process, while d2iu is 96 + 1 = 97. The
// expected d3t equals (ppnode - 1) + (nodes - 1), but at least 1: 3 + 2 = 5, 0 + 11 = 11, and 1
// for a single process.
TEST_F(Decomp, NodeGroupsAndGatherSizes) {
  // What a rank that is not a node master should hold.
  Gather none;
  none.fill(1);
  struct Case {
    int nodex, nodey, ppnode, myid;
    int mynode, nodemaster, nodes;
    Gather g;
  } cases[] = {
      // 12 ranks, ni = 24, nj = 16: three nodes of four ranks
      {4, 3, 4, 5, 1, 4, 3, none},
      {4, 3, 4, 4, 1, 4, 3, {100, 96, 97, 96, 51, 48, 48, 49, 25, 24, 25, 24, 17, 16, 16, 17, 12, 5}},
      {4, 3, 4, 0, 0, 0, 3, {100, 96, 97, 96, 51, 48, 48, 49, 25, 24, 25, 24, 17, 16, 16, 17, 12, 5}},
      {4, 3, 4, 11, 2, 8, 3, none},
      // every process its own node master
      {4, 3, 1, 7, 7, 7, 12, {100, 96, 97, 96, 51, 48, 48, 49, 25, 24, 25, 24, 17, 16, 16, 17, 12, 11}},
      {4, 3, 12, 11, 0, 0, 1, none},
      {1, 1, 1, 0, 0, 0, 1, {97, 96, 97, 96, 49, 48, 48, 49, 97, 96, 97, 96, 49, 48, 48, 49, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nodex << "x" << c.nodey << " ppnode " << c.ppnode
                                    << " rank " << c.myid);
    grid(96, 48, 40, c.nodex, c.nodey, c.ppnode);
    parami.myid = c.myid;
    node_groups();
    EXPECT_EQ(parami.mynode, c.mynode);
    EXPECT_EQ(parami.nodemaster, c.nodemaster);
    EXPECT_EQ(parami.nodes, c.nodes);
    EXPECT_EQ(gather_sizes(), c.g);
  }
}

TEST_F(Decomp, NodeGroupEcho) {
  // Rank 4 is the master of the second node, so the echo shows real sizes and not ones.
  grid(96, 48, 40, 4, 3, 4);
  parami.myid = 4;
  node_groups();
  const std::vector<std::string> want = {
      "", "  myid,mynode             =  4 1", "  nodemaster,nodes,ppnode =  4 3 4",
      "  nodex,nodey             =  4 3", "", "  d2i   =  100", "  d2is  =  96",
      "  d2iu  =  97", "  d2iv  =  96", "", "  d2j   =  51", "  d2js  =  48", "  d2ju  =  48",
      "  d2jv  =  49", "", "  d3i   =  25", "  d3is  =  24", "  d3iu  =  25", "  d3iv  =  24",
      "", "  d3j   =  17", "  d3js  =  16", "  d3ju  =  16", "  d3jv  =  17", "",
      "  d3n   =  12", "  d3t   =  5", ""};
  // The complete output is compared, so an added, missing or moved blank line fails as well.
  EXPECT_EQ(lines(), want);
}

// ---------------------------------------------------------------- bound sets

using Fields = std::vector<int ParamI::*>;
// These lists run in the order ib, ie, jb, je, kb, ke, and the expected vectors in BoundSets rely
// on it. The surface list stops after je, as it has no vertical range.
const Fields moisture = {&ParamI::ibm, &ParamI::iem, &ParamI::jbm, &ParamI::jem, &ParamI::kbm, &ParamI::kem};
const Fields ice = {&ParamI::ibi, &ParamI::iei, &ParamI::jbi, &ParamI::jei, &ParamI::kbi, &ParamI::kei};
const Fields radiation = {&ParamI::ibr, &ParamI::ier, &ParamI::jbr, &ParamI::jer, &ParamI::kbr, &ParamI::ker};
const Fields pbl = {&ParamI::ibb, &ParamI::ieb, &ParamI::jbb, &ParamI::jeb, &ParamI::kbb, &ParamI::keb};
const Fields surface = {&ParamI::ibl, &ParamI::iel, &ParamI::jbl, &ParamI::jel};
const Fields eddy = {&ParamI::ibc, &ParamI::iec, &ParamI::jbc, &ParamI::jec, &ParamI::kbc, &ParamI::kec};
const Fields tke = {&ParamI::ibt, &ParamI::iet, &ParamI::jbt, &ParamI::jet, &ParamI::kbt, &ParamI::ket};
const Fields tracer = {&ParamI::ibp, &ParamI::iep, &ParamI::jbp, &ParamI::jep, &ParamI::kbp, &ParamI::kep};
const Fields poisson = {&ParamI::ipb, &ParamI::ipe, &ParamI::jpb, &ParamI::jpe, &ParamI::kpb, &ParamI::kpe};
const Fields diag = {&ParamI::ibd, &ParamI::ied, &ParamI::jbd, &ParamI::jed, &ParamI::kbd, &ParamI::ked};

// Reads the global record at the moment of the call, so it is only meaningful after feature_bounds
// has run.
std::vector<int> values(const Fields& f) {
  std::vector<int> v;
  for (auto m : f) v.push_back(parami.*m);
  return v;
}

TEST_F(Decomp, BoundSets) {
  // ni = 24, nj = 16, nk = 40: ib..ke = -2, 27, -2, 19, 0, 41
  const std::vector<int> on = {-2, 27, -2, 19, 0, 41};
  // The eddy and tke sets reach one level higher than the others, to ke + 1 = 42.
  const std::vector<int> on_w = {-2, 27, -2, 19, 0, 42};
  const std::vector<int> on2d = {-2, 27, -2, 19};
  // A feature that is switched off keeps a single point, 1..1 in each direction, rather than an
  // empty range.
  const std::vector<int> off = {1, 1, 1, 1, 1, 1};
  const std::vector<int> off2d = {1, 1, 1, 1};
  struct Case {
    const char* what;
    std::function<void(ParamI&)> set;
    std::vector<std::pair<const Fields*, std::vector<int>>> want;
  };
  // A case lists only the sets it is about; sets left out are not checked. In the Poisson cases a
  // boundary code of 2 or 3 on either side doubles the range in that direction: 2 * 16 = 32 for
  // the open south, 2 * 24 = 48 for the wall in the east. Code 4 leaves it at 24 and 16.
  const Case cases[] = {
      {"dry, nothing optional", [](ParamI&) {},
       {{&moisture, off}, {&ice, off}, {&radiation, off}, {&pbl, off}, {&surface, off2d},
        {&eddy, off}, {&tke, off}, {&tracer, off}, {&poisson, off}, {&diag, off}}},
      {"moist with ice, TKE, tracers, radiation",
       [](ParamI& p) { p.imoist = 1; p.iice = 1; p.iturb = 1; p.iptra = 1; p.radopt = 1; },
       {{&moisture, on}, {&ice, on}, {&radiation, on}, {&pbl, off}, {&surface, off2d},
        {&eddy, on_w}, {&tke, on_w}, {&tracer, on}, {&poisson, off}}},
      {"moist without ice", [](ParamI& p) { p.imoist = 1; },
       {{&moisture, on}, {&ice, off}}},
      {"boundary layer without turbulence", [](ParamI& p) { p.ipbl = 1; },
       {{&pbl, on}, {&surface, on2d}, {&eddy, on_w}, {&tke, off}, {&diag, off}}},
      {"iturb 2", [](ParamI& p) { p.iturb = 2; }, {{&eddy, on_w}, {&tke, off}}},
      {"bbc 3 alone", [](ParamI& p) { p.bbc = 3; }, {{&surface, on2d}, {&pbl, off}}},
      {"surface model", [](ParamI& p) { p.sfcmodel = 1; }, {{&surface, on2d}}},
      {"mixed-layer ocean", [](ParamI& p) { p.oceanmodel = 2; }, {{&surface, on2d}}},
      {"slab ocean only", [](ParamI& p) { p.oceanmodel = 1; }, {{&surface, off2d}}},
      {"Poisson, periodic in x, open south",
       [](ParamI& p) { p.ibalance = 2; p.wbc = p.ebc = 1; p.sbc = 2; p.nbc = 1; },
       {{&poisson, {1, 24, 1, 32, 0, 41}}}},
      {"Poisson, wall east",
       [](ParamI& p) { p.ibalance = 2; p.wbc = 1; p.ebc = 3; p.sbc = p.nbc = 1; },
       {{&poisson, {1, 48, 1, 16, 0, 41}}}},
      {"Poisson, wall 4 is not mirrored",
       [](ParamI& p) { p.ibalance = 2; p.wbc = p.ebc = p.sbc = p.nbc = 4; },
       {{&poisson, {1, 24, 1, 16, 0, 41}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    grid(96, 48, 40, 4, 3);
    // Has to come after grid(), which would wipe the options again.
    c.set(parami);
    RunState rs;
    feature_bounds(rs);
    for (const auto& [f, v] : c.want) EXPECT_EQ(values(*f), v);
  }
}

// A direction is mirrored when either of its two sides has code 2 or 3. The last case has code 2
// on all four sides but ibalance = 0, and nothing is mirrored.
TEST_F(Decomp, PoissonMirrorFlags) {
  const struct {
    int ibalance, wbc, ebc, sbc, nbc, imirror, jmirror;
  } cases[] = {{2, 1, 1, 2, 1, 0, 1}, {2, 2, 1, 1, 1, 1, 0}, {2, 3, 3, 3, 3, 1, 1},
               {2, 1, 1, 1, 1, 0, 0}, {0, 2, 2, 2, 2, 0, 0}};
  for (const auto& c : cases) {
    grid(96, 48, 40, 4, 3);
    parami.ibalance = c.ibalance;
    parami.wbc = c.wbc;
    parami.ebc = c.ebc;
    parami.sbc = c.sbc;
    parami.nbc = c.nbc;
    RunState rs;
    feature_bounds(rs);
    EXPECT_EQ(parami.imirror, c.imirror) << c.ibalance << c.wbc << c.ebc;
    EXPECT_EQ(parami.jmirror, c.jmirror) << c.ibalance << c.sbc << c.nbc;
  }
}

TEST_F(Decomp, DiagnosticSlots) {
  // Slots are numbered from 1 in the order they are taken, and 0 means no slot. With both heating
  // outputs on, td_diss gets 1 and td_mptend 2; td_mptend alone gets 1. ipbl = 2 takes the td_diss
  // slot even with output_dissheat = 0. The counts stay at 1 when no slot is taken.
  const struct {
    int dissheat, mptend, fallvel, ptype, ipbl;
    int td_diss, td_mptend, ntdiag, nqdiag, qd_vtc, qd_vti;
    bool set_on;
  } cases[] = {
      {0, 0, 0, 5, 0, 0, 0, 1, 1, 0, 0, false},
      {1, 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, true},
      {0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, true},
      {1, 1, 0, 1, 0, 1, 2, 2, 1, 0, 0, true},
      {0, 0, 0, 1, 2, 1, 0, 1, 1, 0, 0, true},  // the boundary layer's dissipative heating
      {0, 1, 0, 1, 2, 1, 2, 2, 1, 0, 0, true},
      {0, 0, 1, 3, 0, 0, 0, 1, 1, 0, 0, false},  // fall speeds only for one scheme
      {0, 0, 1, 5, 0, 0, 0, 1, 5, 1, 5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dissheat << c.mptend << c.fallvel << " ptype "
                                    << c.ptype << " ipbl " << c.ipbl);
    grid(96, 48, 40, 4, 3);
    parami.output_dissheat = c.dissheat;
    parami.output_mptend = c.mptend;
    parami.output_fallvel = c.fallvel;
    parami.ptype = c.ptype;
    parami.ipbl = c.ipbl;
    RunState rs;
    // Starting from 7 shows that feature_bounds sets the counts itself and does not add to what
    // was there.
    rs.ntdiag = rs.nqdiag = 7;
    feature_bounds(rs);
    EXPECT_EQ(parami.td_diss, c.td_diss);
    EXPECT_EQ(parami.td_mptend, c.td_mptend);
    EXPECT_EQ(rs.ntdiag, c.ntdiag);
    EXPECT_EQ(rs.nqdiag, c.nqdiag);
    EXPECT_EQ(parami.qd_vtc, c.qd_vtc);
    EXPECT_EQ(parami.qd_vti, c.qd_vti);
    // The fall speeds take their five slots together, so these three are only looked at when the
    // first is in use.
    if (c.qd_vtc) {
      EXPECT_EQ(parami.qd_vtr, 2);
      EXPECT_EQ(parami.qd_vts, 3);
      EXPECT_EQ(parami.qd_vtg, 4);
    }
    // One diagnostic slot of either kind is enough to give the diagnostic arrays their full range.
    const std::vector<int> on = {-2, 27, -2, 19, 0, 41}, off = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(values(diag), c.set_on ? on : off);
  }
}

// ---------------------------------------------------------------- derived values

TEST_F(Decomp, SpacingsSoundSpeedAndEventTimes) {
  // prcltim keeps its value only with iprcl = 1; otherwise it moves to 1e30, out of reach of the
  // run. In the last case 0.1f widened to double is about 0.1000000015, so the expected value is
  // widened the same way and not written as 0.1.
  const struct {
    int psolver, iprcl;
    float statfrq;
    double prcltim, stattim;
    float csound;
  } cases[] = {{3, 0, 60.0f, 1.0e30, 60.0, 0.0f},
               {6, 1, -1.0f, 123.0, -1.0, 300.0f},
               {6, 2, 0.1f, 1.0e30, static_cast<double>(0.1f), 300.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.psolver);
    paramr = ParamR{};
    paramr.dx = 2000.0f;
    paramr.dy = 1000.0f;
    paramr.dz = 500.0f;
    paramr.statfrq = c.statfrq;
    paramr.tapfrq = 900.0f;
    paramr.rstfrq = -3600.0f;
    // Non-zero on entry, like radtim below, so that the zeros expected afterwards must have been
    // assigned.
    paramr.thec = paramr.qt = 5.0f;
    parami.psolver = c.psolver;
    parami.iprcl = c.iprcl;
    RunState rs;
    rs.radtim = 9.0;
    rs.prcltim = 123.0;
    spacings_and_event_times(rs);
    const ParamR& r = paramr;
    // Exact comparison works here: rdx2 and rdx4 are a half and a quarter of rdx, and halving a
    // float adds no rounding. For dx = 2000 that is 5e-4, 2.5e-4 and 1.25e-4.
    EXPECT_EQ(r.rdx, 5.0e-4f);
    EXPECT_EQ(r.rdx2, 2.5e-4f);
    EXPECT_EQ(r.rdx4, 1.25e-4f);
    EXPECT_EQ(r.rdy, 1.0e-3f);
    EXPECT_EQ(r.rdy2, 5.0e-4f);
    EXPECT_EQ(r.rdy4, 2.5e-4f);
    EXPECT_EQ(r.rdz, 2.0e-3f);
    EXPECT_EQ(r.rdz2, 1.0e-3f);
    EXPECT_EQ(r.rdz4, 5.0e-4f);
    EXPECT_EQ(r.thec, 0.0f);
    EXPECT_EQ(r.qt, 0.0f);
    EXPECT_EQ(r.csound, c.csound);
    EXPECT_EQ(rs.stattim, c.stattim);
    EXPECT_EQ(rs.taptim, 900.0);
    // The negative interval is passed on as it is, as is statfrq = -1 in the second case.
    EXPECT_EQ(rs.rsttim, -3600.0);
    EXPECT_EQ(rs.radtim, 0.0);
    EXPECT_EQ(rs.prcltim, c.prcltim);
  }
}

TEST(Constants, FourByteValues) {
  // Derived values are listed beside their sources, which lets them be checked by hand: lv1 =
  // 2501000 + (4190 - 1870) * 273.15 = 3134708, and lvdcp = 2501000 / 1005.7 = 2486.825.
  const struct {
    const char* name;
    float value, want;
  } table[] = {
      {"g", g, 9.81f},           {"to", to, 273.15f},          {"rd", rd, 287.04f},
      {"rv", rv, 461.5f},        {"cp", cp, 1005.7f},          {"cv", cv, 718.66003f},
      {"cpv", cpv, 1870.0f},     {"cvv", cvv, 1408.5f},        {"p00", p00, 100000.0f},
      {"rp00", rp00, 1.0e-5f},   {"th0r", th0r, 300.0f},       {"rcp", rcp, 9.943323e-4f},
      {"pi", pi, 3.1415927f},    {"cpdcv", cpdcv, 1.39941f},   {"rovcp", rovcp, 0.28541315f},
      {"rddcv", rddcv, 0.39941f}, {"cvdrd", cvdrd, 2.5036929f}, {"cpdrd", cpdrd, 3.5036929f},
      {"eps", eps, 0.62197185f}, {"reps", reps, 1.6077898f},   {"repsm1", repsm1, 0.60778975f},
      {"cpt", cpt, 0.85940135f}, {"cvt", cvt, 0.9598975f},     {"pnum", pnum, -72634.25f},
      {"xlv", xlv, 2.501e6f},    {"xls", xls, 2.834e6f},       {"lvdcp", lvdcp, 2486.825f},
      {"condc", condc, 13476814.0f}, {"cpl", cpl, 4190.0f},    {"cpi", cpi, 2106.0f},
      {"lv1", lv1, 3134708.0f},  {"lv2", lv2, 2320.0f},        {"ls1", ls1, 2898463.5f},
      {"ls2", ls2, 236.0f},      {"karman", karman, 0.4f},     {"govtwo", govtwo, 4.905f},
      {"clwsat", clwsat, 1.0e-6f}, {"cstar", cstar, 30.0f},    {"csmax", csmax, 350.0f},
      {"epsilon", epsilon, 1.0e-18f},
  };
  // Compared exactly, not within a tolerance: a derived constant evaluated in another order or
  // precision may differ in its last bit and would fail here.
  for (const auto& c : table) EXPECT_EQ(c.value, c.want) << c.name;
  // cp - rd rounds to the float just above 718.66, not the nearest float to 718.66.
  EXPECT_NE(cv, 718.66f);
}

// ---------------------------------------------------------------- echo

TEST_F(Decomp, EchoOfBoundsAndSlots) {
  grid(96, 48, 40, 4, 3);
  parami.imoist = 1;
  parami.iturb = 1;
  parami.output_mptend = 1;
  parami.itb = parami.ite = parami.jtb = parami.jte = parami.ktb = parami.kte = 1;
  // The six numbers up to cmp differ from one another, so two of them swapped in the echo would be
  // noticed.
  parami.imp = 24;
  parami.jmp = 16;
  parami.kmp = 40;
  parami.kmt = 41;
  parami.rmp = 8;
  parami.cmp = 3;
  RunState rs;
  // Both calls come before the echo, which prints the values they leave in the records.
  feature_bounds(rs);
  spacings_and_event_times(rs);
  echo_constants_and_bounds();
  // Moisture without ice leaves ibi and kei at 1, while iturb = 1 takes kec and ket to 42.
  // output_mptend alone takes slot 1 and opens the diagnostic range, hence ied = 27.
  for (const char* l : {
           " ib,ibm,ibi,ibc,ibt=       -2       -2        1       -2       -2",
           " ke,kem,kei,kec,ket=       41       41        1       42       42",
           " kep,kte,kpe,ker,keb=        1        1        1        1        1",
           " ied               =       27", "  td_mptend =  1",
           " imp,jmp,kmp,kmt,rmp,cmp =     24     16     40     41      8      3",
           "cv    = 718.66003", "epsilon= 1e-18", "imirror,jmirror =  0 0"})
    EXPECT_TRUE(has_line(l)) << l;
  // td_diss has no slot in this set-up, and the echo is expected to leave its line out rather than
  // print a zero.
  EXPECT_FALSE(has_line("  td_diss   =  0"));
  EXPECT_FALSE(has_line("csound= 300.0"));
}

}  // namespace
