/*
 * Runs the configuration steps that turn requested output, statistics and parcel switches into
 * settled 0 or 1 values, and compares the results with tables of cases. The steps take no
 * arguments: they read and change the global records parami, paramr, paraml and paramc, so a case
 * must start from fresh(), then apply its setup, then call the step. The parcel tests call
 * parcel_switches_and_turb_constants before parcel_record_layout, because the layout depends on
 * the settled switches. Printed output goes to a temporary file that the fixture reads back line
 * by line. Small helpers such as kessler and goddard build on one another to supply moisture
 * layouts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"

using namespace ko5;

namespace {

// Moisture layouts as the layout step leaves them.
void dry(ParamI& p) {
  // The liquid, ice and number ranges below become 1..1 rather than empty, so they still point at
  // the vapour slot. A dry run is recognised by imoist = 0, not by the ranges. ptype keeps
  // whatever the record held.
  p.imoist = 0;
  p.numq = 1;
  p.nqv = 1;
  p.nql1 = p.nql2 = p.nqs1 = p.nqs2 = p.nnc1 = p.nnc2 = 1;
  p.iice = p.idm = 0;
  p.nqc = p.nqr = p.nqi = p.nqs = p.nqg = 0;
  // The scheme helpers below leave this value alone, so the "budget terms" statistics case, which
  // builds on Kessler, expects exactly ten values from stat_pcn.
  p.nbud = 10;
}
void kessler(ParamI& p) {
  // Starting from dry leaves iice, idm, nqi, nqs and nqg at 0, so the slots are vapour 1 and
  // liquid 2..3, three in all. The ice and number ranges keep their 1..1 filler.
  dry(p);
  p.imoist = 1;
  p.ptype = 1;
  p.numq = 3;
  p.nqc = 2;
  p.nqr = 3;
  p.nql1 = 2;
  p.nql2 = 3;
}
void warm_fixed_fall(ParamI& p) {
  // nqr stays 0 from dry and the liquid range is the single slot 2. This gives a moist run without
  // a rain slot, where switches tied to nqr must differ from those tied to moisture alone.
  dry(p);
  p.imoist = 1;
  p.ptype = 6;
  p.numq = 2;
  p.nqc = 2;
  p.nql1 = p.nql2 = 2;
}
void goddard(ParamI& p) {
  // Adds ice slots 4..6 behind the Kessler liquid slots 2..3. idm stays 0, so the number range is
  // still the filler 1..1 and must not be counted.
  kessler(p);
  p.ptype = 2;
  p.numq = 6;
  p.iice = 1;
  p.nqi = 4;
  p.nqs = 5;
  p.nqg = 6;
  p.nqs1 = 4;
  p.nqs2 = 6;
}
void morrison(ParamI& p) {
  // Keeps the mass slots 1..6 of goddard and adds four number slots 7..10, switched on by idm = 1.
  goddard(p);
  p.ptype = 5;
  p.numq = 10;
  p.idm = 1;
  p.nnc1 = 7;
  p.nnc2 = 10;
}
void nssl_hail(ParamI& p) {
  // The ice range grows to 4..7 although nqg stays 6, so the seventh slot can be found only
  // through nqs2. Numbers fill 8..14, while numq = 16 leaves slots 15 and 16 outside both ranges.
  // Counts of species or numbers therefore have to come from the ranges, not from numq.
  goddard(p);
  p.ptype = 27;
  p.numq = 16;
  p.idm = 1;
  p.nqs2 = 7;
  p.nnc1 = 8;
  p.nnc2 = 14;
}

// Owns the temporary print file and resets the global records around each test. Tests that loop
// over cases call fresh() again themselves, since SetUp runs just once per test.
class Switches : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override {
    // Detach the print unit before closing, so that it is not left holding a closed stream when
    // later tests print.
    set_print_stream(nullptr);
    if (out_) std::fclose(out_);
    parami = ParamI{};  // leave default records to the other tests
    paramr = ParamR{};
    paraml = ParamL{};
    paramc = ParamC{};
  }
  // Default records (dry, ten levels, one tracer) and an empty print unit.
  void fresh() {
    parami = ParamI{};
    paramr = ParamR{};
    paraml = ParamL{};
    paramc = ParamC{};
    // Set after the records are replaced, or the reset would undo it. The echo tests depend on
    // printing being on.
    paraml.doprint = true;
    parami.nk = 10;
    parami.npt = 1;
    parami.nparcels = 1;
    dry(parami);
    // A repeated call drops the previous file, so lines printed by an earlier case cannot satisfy
    // a check in a later one. Nothing may print between this close and set_print_stream below.
    if (out_) std::fclose(out_);
    out_ = std::tmpfile();
    set_print_stream(out_);
  }
  // The print unit's lines so far.
  std::vector<std::string> lines() {
    // Flushing and rewinding are required when a stream changes from writing to reading. Reading
    // then runs to end of file, which allows later prints to be appended, so this can be called
    // repeatedly and returns all lines from the start each time. Text after the last newline is
    // not returned.
    std::fflush(out_);
    std::rewind(out_);
    std::vector<std::string> v;
    std::string cur;
    // c is an int so that EOF stays distinct from all byte values; a char could confuse the two.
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
  bool has_line(const std::string& s) {
    // Rereads the whole file, so the match is on a complete line including its leading blanks and
    // column spacing, regardless of position.
    const auto v = lines();
    return std::find(v.begin(), v.end(), s) != v.end();
  }
  std::FILE* out_ = nullptr;
};

using Config = std::function<void(ParamI&)>;
using Expect = std::vector<std::pair<int ParamI::*, int>>;

// ---------------------------------------------------------------- history output

TEST_F(Switches, AnyPositiveValueMeansOn) {
  // These four switches survive in a dry run without terrain or turbulence, so the sign of the
  // request alone decides the result: 7 becomes 1 and -40 becomes 0. All four are assigned again
  // on each pass, so no reset is needed between values.
  for (const auto& [asked, got] : std::vector<std::pair<int, int>>{
           {2, 1}, {7, 1}, {1, 1}, {0, 0}, {-1, 0}, {-40, 0}}) {
    parami.output_th = asked;
    parami.output_w = asked;
    parami.stat_w = asked;
    parami.stat_vort = asked;
    output_switches();
    stat_switches();
    EXPECT_EQ(parami.output_th, got) << asked;
    EXPECT_EQ(parami.output_w, got) << asked;
    EXPECT_EQ(parami.stat_w, got) << asked;
    EXPECT_EQ(parami.stat_vort, got) << asked;
  }
}

TEST_F(Switches, HistoryOutputFollowsTheConfiguredPhysics) {
  struct Case {
    const char* what;
    Config setup;
    Expect expect;
  };
  // Each expectation pairs a pointer to a ParamI field with the value wanted after the step.
  // Fields that are not listed are not checked. Several cases include a field that must stay 1,
  // which shows that the step clears selectively.
  const std::vector<Case> cases = {
      {"no terrain: no interpolation, no zs",
       [](ParamI& p) { p.output_interp = p.output_zs = p.output_zh = 1; },
       {{&ParamI::output_interp, 0}, {&ParamI::output_zs, 0}, {&ParamI::output_zh, 1}}},
      {"dry run clears the moisture fields",
       [](ParamI& p) {
         // Nine of these ten requests depend on moisture and must drop to 0. output_sws is the
         // control that must survive.
         p.output_rain = p.output_srs = p.output_sgs = p.output_qv = p.output_qvpert = 1;
         p.output_q = p.output_dbz = p.output_mptend = p.output_fallvel = p.output_sws = 1;
       },
       {{&ParamI::output_rain, 0}, {&ParamI::output_srs, 0}, {&ParamI::output_sgs, 0},
        {&ParamI::output_qv, 0}, {&ParamI::output_qvpert, 0}, {&ParamI::output_q, 0},
        {&ParamI::output_dbz, 0}, {&ParamI::output_mptend, 0}, {&ParamI::output_fallvel, 0},
        {&ParamI::output_sws, 1}}},
      {"warm scheme without rain slot or graupel",
       [](ParamI& p) {
         // With nqr = 0 and nqg = 0 the srs and sgs fields go, yet output_rain stays on: it
         // follows moisture, not the presence of a rain slot.
         warm_fixed_fall(p);
         p.output_rain = p.output_srs = p.output_sgs = p.output_qv = 1;
       },
       {{&ParamI::output_rain, 1}, {&ParamI::output_srs, 0}, {&ParamI::output_sgs, 0},
        {&ParamI::output_qv, 1}}},
      {"Kessler: rain but no graupel",
       [](ParamI& p) {
         // nqr = 3 now keeps output_srs, while nqg = 0 still clears output_sgs. The tendencies
         // stay, but the fall velocities are cleared for this ptype.
         kessler(p);
         p.output_srs = p.output_sgs = p.output_mptend = p.output_fallvel = 1;
       },
       {{&ParamI::output_srs, 1}, {&ParamI::output_sgs, 0}, {&ParamI::output_mptend, 1},
        {&ParamI::output_fallvel, 0}}},
      {"Morrison keeps fall velocities",
       [](ParamI& p) {
         morrison(p);
         p.output_srs = p.output_sgs = p.output_fallvel = 1;
       },
       {{&ParamI::output_srs, 1}, {&ParamI::output_sgs, 1}, {&ParamI::output_fallvel, 1}}},
      {"TKE closure without boundary layer",
       [](ParamI& p) {
         // ipbl is not set here, so the boundary-layer tendency is cleared while the turbulence
         // tendency stays. The case with iturb = 0 and ipbl = 1 further down expects the reverse.
         p.iturb = 1;
         p.output_tke = p.output_km = p.output_kh = p.output_pblten = p.output_turbten = 1;
       },
       {{&ParamI::output_tke, 1}, {&ParamI::output_km, 1}, {&ParamI::output_kh, 1},
        {&ParamI::output_pblten, 0}, {&ParamI::output_turbten, 1}}},
      {"diagnostic closure has no TKE",
       [](ParamI& p) {
         p.iturb = 3;
         p.output_tke = p.output_km = p.output_kh = 1;
       },
       {{&ParamI::output_tke, 0}, {&ParamI::output_km, 1}, {&ParamI::output_kh, 1}}},
      {"no turbulence, boundary layer keeps the coefficients",
       [](ParamI& p) {
         // Either a closure or a boundary layer is enough to keep km and kh. TKE needs the
         // closure, so it is cleared here.
         p.iturb = 0;
         p.ipbl = 1;
         p.output_tke = p.output_km = p.output_kh = p.output_pblten = p.output_turbten = 1;
       },
       {{&ParamI::output_tke, 0}, {&ParamI::output_km, 1}, {&ParamI::output_kh, 1},
        {&ParamI::output_pblten, 1}, {&ParamI::output_turbten, 0}}},
      {"no turbulence and no boundary layer",
       [](ParamI& p) { p.output_tke = p.output_km = p.output_kh = 1; },
       {{&ParamI::output_tke, 0}, {&ParamI::output_km, 0}, {&ParamI::output_kh, 0}}},
      {"dns clears the closure fields",
       [](ParamI& p) {
         // iturb = 1 alone would keep all three fields, as the TKE case above shows, so this
         // proves that dns overrides the closure.
         p.iturb = 1;
         p.dns = 1;
         p.output_tke = p.output_km = p.output_kh = 1;
       },
       {{&ParamI::output_tke, 0}, {&ParamI::output_km, 0}, {&ParamI::output_kh, 0}}},
      {"implied diffusion needs odd-order velocity advection (even)",
       [](ParamI& p) {
         // Both orders are even, so the field is cleared. The next two cases make one direction at
         // a time odd, and either one is enough to keep it.
         p.hadvordrv = p.vadvordrv = 6;
         p.output_impdiften = 1;
       },
       {{&ParamI::output_impdiften, 0}}},
      {"implied diffusion needs odd-order velocity advection (horizontal 5)",
       [](ParamI& p) {
         p.hadvordrv = 5;
         p.vadvordrv = 6;
         p.output_impdiften = 1;
       },
       {{&ParamI::output_impdiften, 1}}},
      {"implied diffusion needs odd-order velocity advection (vertical 5)",
       [](ParamI& p) {
         p.hadvordrv = 6;
         p.vadvordrv = 5;
         p.output_impdiften = 1;
       },
       {{&ParamI::output_impdiften, 1}}},
      {"surface fields without surface layer or fluxes",
       [](ParamI& p) {
         // With bbc = 1 and no surface fluxes the parameters and diagnostics are cleared, but
         // output_sfcflx keeps its request. The two cases after this one restore the pair by bbc =
         // 3 or by isfcflx = 1, each alone.
         p.bbc = 1;
         p.output_sfcparams = p.output_sfcdiags = p.output_sfcflx = 1;
       },
       {{&ParamI::output_sfcparams, 0}, {&ParamI::output_sfcdiags, 0},
        {&ParamI::output_sfcflx, 1}}},
      {"surface fields with the surface-layer bottom",
       [](ParamI& p) {
         p.bbc = 3;
         p.output_sfcparams = p.output_sfcdiags = 1;
       },
       {{&ParamI::output_sfcparams, 1}, {&ParamI::output_sfcdiags, 1}}},
      {"surface fields with surface fluxes",
       [](ParamI& p) {
         p.bbc = 1;
         p.isfcflx = 1;
         p.output_sfcparams = p.output_sfcdiags = 1;
       },
       {{&ParamI::output_sfcparams, 1}, {&ParamI::output_sfcdiags, 1}}},
      {"radiation and dissipative heating",
       [](ParamI& p) {
         // output_dissten does not depend on idiss, so it stays on while output_dissheat, asked
         // for in the same way, is cleared.
         p.output_radten = p.output_dissheat = p.output_dissten = 1;
       },
       {{&ParamI::output_radten, 0}, {&ParamI::output_dissheat, 0}, {&ParamI::output_dissten, 1}}},
      {"radiation and dissipative heating switched on",
       [](ParamI& p) {
         p.radopt = 1;
         p.idiss = 1;
         p.output_radten = p.output_dissheat = 1;
       },
       {{&ParamI::output_radten, 1}, {&ParamI::output_dissheat, 1}}},
  };
  for (const auto& c : cases) {
    // The reset must come before the setup, since it replaces the whole record and would wipe the
    // case's settings.
    fresh();
    c.setup(parami);
    output_switches();
    for (const auto& [f, v] : c.expect) EXPECT_EQ(parami.*f, v) << c.what;
  }
}

TEST_F(Switches, TerrainForcesHeightFieldsAndAllowsInterpolation) {
  // Terrain overrides refusals as well as requests: zs asked as 0 and zh asked as -1 both end as
  // 1. Interpolation is merely permitted, so its request of 3 is reduced to 1.
  paraml.terrain_flag = true;
  parami.output_interp = 3;
  parami.output_zs = 0;
  parami.output_zh = -1;
  output_switches();
  EXPECT_EQ(parami.output_interp, 1);
  EXPECT_EQ(parami.output_zs, 1);
  EXPECT_EQ(parami.output_zh, 1);
}

TEST_F(Switches, HistoryAndRestartEcho) {
  kessler(parami);
  parami.output_format = 1;
  parami.output_filetype = 2;
  parami.output_interp = 1;  // cleared: no terrain
  parami.output_sfcparams = 5;
  parami.output_radten = 1;
  parami.output_th = 4;
  parami.restart_format = 1;
  parami.restart_filetype = 2;
  paraml.restart_file_theta = true;
  paraml.restart_reset_frqtim = true;
  // The names are fixed-width and blank-padded, and the echo prints them with their padding: "./"
  // plus 68 blanks, and "c" plus 69 blanks, 70 characters each.
  paramc.output_path.fill(' ');
  paramc.output_basename.fill(' ');
  paramc.output_path[0] = '.';
  paramc.output_path[1] = '/';
  paramc.output_basename[0] = 'c';
  // Without this the request of 5 for output_sfcparams would be cleared instead of echoed as 1.
  parami.isfcflx = 1;
  parami.nk = 40;
  output_switches();

  const auto v = lines();
  // The 81 lines are a blank, two names, two format lines, 54 switches, two blanks, 17 restart
  // lines, a blank, and maxk with its closing blank. Adding a switch to the echo shifts all later
  // indices. The assertion stops the test before any index could run past the end.
  ASSERT_EQ(v.size(), 1u + 2u + 2u + 54u + 2u + 17u + 1u + 2u);
  EXPECT_EQ(v[0], "");
  EXPECT_EQ(v[1], "output_path      = ./" + std::string(68, ' '));
  EXPECT_EQ(v[2], "output_basename  = c" + std::string(69, ' '));
  EXPECT_EQ(v[3], "output_format    = 1");
  EXPECT_EQ(v[4], "output_filetype  = 2");
  EXPECT_EQ(v[5], "output_interp    = 0");
  // The switches start at index 5, so 4 + n is the nth of them: the twelfth sits at 16, the
  // eighteenth at 22 and the last at 58.
  EXPECT_EQ(v[4 + 12], "output_sfcparams = 1");
  EXPECT_EQ(v[4 + 18], "output_th        = 1");
  EXPECT_EQ(v[4 + 54], "output_radten    = 0");  // no radiation
  EXPECT_EQ(v[59], "");
  EXPECT_EQ(v[60], "");
  EXPECT_EQ(v[61], "restart_format       =  1");
  EXPECT_EQ(v[62], "restart_filetype     =  2");
  EXPECT_EQ(v[63], "restart_file_theta   =  T");
  EXPECT_EQ(v[64], "restart_file_dbz     =  F");
  EXPECT_EQ(v[77], "restart_reset_frqtim =  T");
  EXPECT_EQ(v[78], "");
  EXPECT_EQ(v[79], "  maxk =  40");
  EXPECT_EQ(v[80], "");
  EXPECT_EQ(parami.maxk, 40);
}

TEST_F(Switches, NothingPrintedWithoutPrintFlag) {
  // Turning printing off must not skip the work. The steps still have to set maxk from nk = 10,
  // count two values for stat_w, and lay out the six position and wind slots.
  paraml.doprint = false;
  parami.stat_w = 1;
  parami.iprcl = 1;
  parami.iturb = 1;
  output_switches();
  stat_switches();
  parcel_switches_and_turb_constants();
  parcel_record_layout();
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(parami.maxk, 10);
  EXPECT_EQ(parami.stat_out, 2);
  EXPECT_EQ(parami.npvals, 6);
}

// ---------------------------------------------------------------- statistics

TEST_F(Switches, StatisticsFollowTheConfiguredPhysics) {
  struct Case {
    const char* what;
    Config setup;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"radius of maximum wind only when axisymmetric", [](ParamI& p) { p.stat_rmw = 1; },
       {{&ParamI::stat_rmw, 0}}},
      {"axisymmetric keeps it",
       [](ParamI& p) {
         p.axisymm = 1;
         p.stat_rmw = 1;
       },
       {{&ParamI::stat_rmw, 1}}},
      {"dry run clears the nine moisture statistics",
       [](ParamI& p) {
         // Ten requests are made and nine of them need moisture; stat_tmass is the control that
         // must stay on.
         p.stat_q = p.stat_rh = p.stat_rhi = p.stat_the = p.stat_cloud = p.stat_tmois = 1;
         p.stat_qmass = p.stat_pcn = p.stat_qsrc = p.stat_tmass = 1;
       },
       {{&ParamI::stat_q, 0}, {&ParamI::stat_rh, 0}, {&ParamI::stat_rhi, 0},
        {&ParamI::stat_the, 0}, {&ParamI::stat_cloud, 0}, {&ParamI::stat_tmois, 0},
        {&ParamI::stat_qmass, 0}, {&ParamI::stat_pcn, 0}, {&ParamI::stat_qsrc, 0},
        {&ParamI::stat_tmass, 1}}},
      {"warm scheme has no ice humidity",
       [](ParamI& p) {
         // iice = 0 in this scheme, so the humidity over ice goes while the ordinary one stays.
         // The goddard case below sets iice = 1 and keeps it.
         kessler(p);
         p.stat_rh = p.stat_rhi = 1;
       },
       {{&ParamI::stat_rh, 1}, {&ParamI::stat_rhi, 0}}},
      {"ice scheme keeps it",
       [](ParamI& p) {
         goddard(p);
         p.stat_rhi = 1;
       },
       {{&ParamI::stat_rhi, 1}}},
      {"dns clears the closure statistics",
       [](ParamI& p) {
         p.iturb = 1;
         p.dns = 1;
         p.stat_tke = p.stat_km = p.stat_kh = 1;
       },
       {{&ParamI::stat_tke, 0}, {&ParamI::stat_km, 0}, {&ParamI::stat_kh, 0}}},
      {"no turbulence",
       [](ParamI& p) { p.stat_tke = p.stat_km = p.stat_kh = 1; },
       {{&ParamI::stat_tke, 0}, {&ParamI::stat_km, 0}, {&ParamI::stat_kh, 0}}},
      {"diagnostic closure has no TKE",
       [](ParamI& p) {
         p.iturb = 3;
         p.stat_tke = p.stat_km = p.stat_kh = 1;
       },
       {{&ParamI::stat_tke, 0}, {&ParamI::stat_km, 1}, {&ParamI::stat_kh, 1}}},
      {"TKE closure keeps all three",
       [](ParamI& p) {
         p.iturb = 1;
         p.stat_tke = p.stat_km = p.stat_kh = 1;
       },
       {{&ParamI::stat_tke, 1}, {&ParamI::stat_km, 1}, {&ParamI::stat_kh, 1}}},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(parami);
    stat_switches();
    for (const auto& [f, v] : c.expect) EXPECT_EQ(parami.*f, v) << c.what;
  }
}

TEST_F(Switches, StatOutCountsTheValuesOfOneRecord) {
  // Requests all 28 statistics switches. The time step and the tracers are governed by adapt_dt,
  // iptra and npt, which a case has to set itself.
  auto all = [](ParamI& p) {
    for (int ParamI::*f :
         {&ParamI::stat_w, &ParamI::stat_u, &ParamI::stat_v, &ParamI::stat_rmw,
          &ParamI::stat_pipert, &ParamI::stat_prspert, &ParamI::stat_thpert, &ParamI::stat_q,
          &ParamI::stat_tke, &ParamI::stat_km, &ParamI::stat_kh, &ParamI::stat_div,
          &ParamI::stat_rh, &ParamI::stat_rhi, &ParamI::stat_the, &ParamI::stat_cloud,
          &ParamI::stat_sfcprs, &ParamI::stat_wsp, &ParamI::stat_cfl, &ParamI::stat_vort,
          &ParamI::stat_tmass, &ParamI::stat_tmois, &ParamI::stat_qmass, &ParamI::stat_tenerg,
          &ParamI::stat_mo, &ParamI::stat_tmf, &ParamI::stat_pcn, &ParamI::stat_qsrc})
      p.*f = 1;
  };
  struct Case {
    const char* what;
    Config setup;
    int stat_out;
  };
  // Most cases ask for one statistic, so the count isolates its share. Some shares follow the
  // layout: q under Kessler gives 2 * 3 slots = 6 and q sources under Goddard 2 * 6 = 12. qmass
  // gives one value for vapour and one per liquid and ice slot: 1 + 2 = 3, 1 + 2 + 3 = 6, and with
  // hail 1 + 2 + 4 = 7, not numq = 16. The dry total is 46.
  const std::vector<Case> cases = {
      {"nothing selected", [](ParamI&) {}, 0},
      {"w alone", [](ParamI& p) { p.stat_w = 1; }, 2},
      {"w and the time step", [](ParamI& p) { p.stat_w = 1; p.adapt_dt = 1; }, 3},
      {"time step alone", [](ParamI& p) { p.adapt_dt = 1; }, 1},
      {"tracer extremes",
       [](ParamI& p) {
         // Each tracer contributes two values, so npt = 3 gives 6. The next case leaves iptra off
         // and expects npt to be ignored.
         p.iptra = 1;
         p.npt = 3;
       },
       6},
      {"tracers off ignore npt", [](ParamI& p) { p.npt = 3; }, 0},
      {"q under Kessler", [](ParamI& p) { kessler(p); p.stat_q = 1; }, 6},
      {"q sources under Goddard", [](ParamI& p) { goddard(p); p.stat_qsrc = 1; }, 12},
      {"cfl without turbulence", [](ParamI& p) { p.stat_cfl = 1; }, 1},
      {"cfl with turbulence", [](ParamI& p) { p.iturb = 1; p.stat_cfl = 1; }, 3},
      {"wind speed, free-slip bottom", [](ParamI& p) { p.bbc = 1; p.stat_wsp = 1; }, 4},
      {"wind speed, surface-layer bottom", [](ParamI& p) { p.bbc = 3; p.stat_wsp = 1; }, 6},
      {"qmass under Kessler", [](ParamI& p) { kessler(p); p.stat_qmass = 1; }, 3},
      {"qmass under Goddard", [](ParamI& p) { goddard(p); p.stat_qmass = 1; }, 6},
      {"qmass under NSSL with hail", [](ParamI& p) { nssl_hail(p); p.stat_qmass = 1; }, 7},
      {"budget terms", [](ParamI& p) { kessler(p); p.stat_pcn = 1; }, 10},
      {"dry run, everything asked", [&](ParamI& p) { all(p); },
       // w u v pipert prspert thpert div sfcprs wsp cfl vort tmass tenerg mo tmf
       2 + 4 + 4 + 2 + 2 + 4 + 2 + 4 + 4 + 1 + 6 + 1 + 5 + 3 + 2},
      {"Goddard, TKE closure, surface layer, everything asked",
       [&](ParamI& p) {
         // Two tracers add the 4 and the time step the 1 to the 111 of the switches. That 111
         // includes the larger shares seen above: 3 for cfl with turbulence and 6 for wind speed
         // with bbc = 3. stat_rmw adds nothing, as axisymm is not set.
         goddard(p);
         p.iturb = 1;
         p.bbc = 3;
         p.iptra = 1;
         p.npt = 2;
         p.adapt_dt = 1;
         all(p);
       },
       111 + 4 + 1},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(parami);
    stat_switches();
    EXPECT_EQ(parami.stat_out, c.stat_out) << c.what;
  }
}

TEST_F(Switches, StatisticsEcho) {
  // The echo must show settled values, so 9 is printed as 1. The count printed at the end is 3:
  // two values for w and one for the time step, with nothing for the cleared stat_qsrc.
  parami.stat_w = 9;
  parami.stat_qsrc = 1;  // cleared: dry
  parami.adapt_dt = 1;
  stat_switches();
  const auto v = lines();
  // The 32 lines are a blank, 28 switches at indices 1 to 28, a blank, then stat_out and a closing
  // blank.
  ASSERT_EQ(v.size(), 1u + 28u + 1u + 2u);
  EXPECT_EQ(v[0], "");
  EXPECT_EQ(v[1], "stat_w       =  1");
  EXPECT_EQ(v[6], "stat_prspert =  0");
  EXPECT_EQ(v[28], "stat_qsrc    =  0");
  EXPECT_EQ(v[29], "");
  EXPECT_EQ(v[30], "stat_out =  3");
  EXPECT_EQ(v[31], "");
}

// ---------------------------------------------------------------- parcels

constexpr int ParamI::*slots[] = {
    &ParamI::prx,   &ParamI::pry,   &ParamI::prz,   &ParamI::pru,   &ParamI::prv,
    &ParamI::prw,   &ParamI::prth,  &ParamI::prt,   &ParamI::prprs, &ParamI::prpt1,
    &ParamI::prpt2, &ParamI::prqv,  &ParamI::prq1,  &ParamI::prq2,  &ParamI::prnc1,
    &ParamI::prnc2, &ParamI::prkm,  &ParamI::prkh,  &ParamI::prtke, &ParamI::prdbz,
    &ParamI::prb,   &ParamI::prvpg, &ParamI::przv,  &ParamI::prrho, &ParamI::prqsl,
    &ParamI::prqsi, &ParamI::prznt, &ParamI::prust};
// There are 28 slot fields. The position of a field in the table is its index in the Slots arrays
// below, so reordering or inserting a field means changing those arrays too.
constexpr int nslots = sizeof slots / sizeof slots[0];

void all_parcel_switches(ParamI& p) {
  // Requests all 16 parcel switches at once, leaving the steps to clear what the configuration
  // does not support. iprcl is separate and must be set to make a record.
  for (int ParamI::*f :
       {&ParamI::prcl_th, &ParamI::prcl_t, &ParamI::prcl_prs, &ParamI::prcl_ptra, &ParamI::prcl_q,
        &ParamI::prcl_nc, &ParamI::prcl_km, &ParamI::prcl_kh, &ParamI::prcl_tke, &ParamI::prcl_dbz,
        &ParamI::prcl_b, &ParamI::prcl_vpg, &ParamI::prcl_vort, &ParamI::prcl_rho,
        &ParamI::prcl_qsat, &ParamI::prcl_sfc})
    p.*f = 1;
}

// Liquid 2..3, ice 4..6, numbers 7..10, with reflectivity, two tracers, surface layer.
void full_record(ParamI& p) {
  morrison(p);
  p.iprcl = 1;
  p.nparcels = 40;
  p.iptra = 1;
  p.npt = 2;
  p.iturb = 1;
  p.bbc = 3;
  all_parcel_switches(p);
}

TEST_F(Switches, ParcelRecordLayout) {
  // Slots in record order for the two complete records.
  using Slots = std::array<int, nslots>;
  // The jumps show fields that take several slots. Two tracers take 10 and 11, vapour 12, the five
  // species 13..17 and the four numbers 18..21. km starts at 22 and kh at 24, two slots each, then
  // TKE takes 26 and reflectivity 27. The last value, 35, is also the record length.
  const Slots with_tke = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 17,
                          18, 21, 22, 24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
  // TKE gets slot 0, meaning absent, and all later fields move down by one, so the record ends at
  // 34.
  const Slots without_tke = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 17,
                             18, 21, 22, 24, 0,  26, 27, 28, 29, 30, 31, 32, 33, 34};
  // Dropping km, kh and TKE frees 2 + 2 + 1 = 5 slots: reflectivity moves from 27 to 22 and the
  // record ends at 30.
  const Slots no_turbulence = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 17,
                               18, 21, 0,  0,  0,  22, 23, 24, 25, 26, 27, 28, 29, 30};
  // Other records: x, y, z, u, v, w in 1..6 and the listed slots, every other slot 0.
  auto record = [](Expect more) {
    // Zero-filling first makes each unlisted field an expectation that it is absent, so a case
    // also fails when the step assigns a slot it should not.
    Slots s{};
    for (int n = 0; n < 6; ++n) s[n] = n + 1;
    for (const auto& [f, v] : more)
      for (int n = 0; n < nslots; ++n)
        if (slots[n] == f) s[n] = v;
    return s;
  };
  struct Case {
    const char* what;
    Config setup;
    int npvals;
    Slots slot;
  };
  // With parcels off, the full set of requests must still give no slots and a record length of 1.
  // The iturb = 2 case shows that a closure can keep km and kh without having a TKE slot.
  const std::vector<Case> cases = {
      {"parcels off", [](ParamI& p) { full_record(p); p.iprcl = 0; }, 1, Slots{}},
      {"position and wind only", [](ParamI& p) { p.iprcl = 1; }, 6, record({})},
      {"everything, TKE closure", full_record, 35, with_tke},
      {"everything, no prognostic TKE", [](ParamI& p) { full_record(p); p.iturb = 2; }, 34,
       without_tke},
      {"everything, no turbulence", [](ParamI& p) { full_record(p); p.iturb = 0; }, 30,
       no_turbulence},
      {"Kessler: moisture and saturation",
       [](ParamI& p) {
         // Six basic values, vapour, two liquid species and the liquid saturation value make 10.
         // The number and reflectivity requests take no slots, and there is no ice saturation
         // value because iice = 0.
         kessler(p);
         p.iprcl = 1;
         p.prcl_q = p.prcl_dbz = p.prcl_nc = p.prcl_qsat = 1;
       },
       10, record({{&ParamI::prqv, 7}, {&ParamI::prq1, 8}, {&ParamI::prq2, 9},
                   {&ParamI::prqsl, 10}})},
      {"dry run asks for moisture",
       [](ParamI& p) {
         // All four moisture requests vanish, so density moves up to the first free slot, 7,
         // without gaps.
         p.iprcl = 1;
         p.prcl_q = p.prcl_qsat = p.prcl_nc = p.prcl_dbz = 1;
         p.prcl_rho = 1;
       },
       7, record({{&ParamI::prrho, 7}})},
      {"surface values need the surface-layer bottom",
       [](ParamI& p) {
         p.iprcl = 1;
         p.bbc = 1;
         p.prcl_sfc = 1;
       },
       6, record({})},
      {"surface values with the surface-layer bottom",
       [](ParamI& p) {
         p.iprcl = 1;
         p.bbc = 3;
         p.prcl_sfc = 1;
       },
       8, record({{&ParamI::prznt, 7}, {&ParamI::prust, 8}})},
      {"tracers off",
       [](ParamI& p) {
         p.iprcl = 1;
         p.npt = 4;
         p.prcl_ptra = 1;
         p.prcl_th = 1;
       },
       7, record({{&ParamI::prth, 7}})},
      {"three tracers",
       [](ParamI& p) {
         p.iprcl = 1;
         // prpt1 and prpt2 mark the first and last tracer, 7 and 9, so the middle one has no field
         // of its own and buoyancy starts at 10.
         p.iptra = 1;
         p.npt = 3;
         p.prcl_ptra = 1;
         p.prcl_b = 1;
       },
       10, record({{&ParamI::prpt1, 7}, {&ParamI::prpt2, 9}, {&ParamI::prb, 10}})},
      {"NSSL with hail: six species, seven numbers",
       [](ParamI& p) {
         nssl_hail(p);
         p.iprcl = 1;
         // The requests are 2 to show that parcel switches are also reduced to 1 and do not scale
         // the slot count: 6 basic + 1 vapour + 6 species + 7 numbers + 1 reflectivity = 21.
         p.prcl_q = p.prcl_nc = p.prcl_dbz = 2;
       },
       21, record({{&ParamI::prqv, 7}, {&ParamI::prq1, 8}, {&ParamI::prq2, 13},
                   {&ParamI::prnc1, 14}, {&ParamI::prnc2, 20}, {&ParamI::prdbz, 21}})},
      {"LFO scheme has no reflectivity",
       [](ParamI& p) {
         goddard(p);
         // The slot layout is the same as under goddard, so ptype alone removes the reflectivity.
         // Both saturation values stay, since the scheme has ice.
         p.ptype = 4;
         p.iprcl = 1;
         p.prcl_dbz = p.prcl_qsat = 1;
       },
       8, record({{&ParamI::prqsl, 7}, {&ParamI::prqsi, 8}})},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(parami);
    // Saved before the steps run, because they replace nparcels by 1 when parcels are off.
    const int asked = parami.nparcels;
    // This must come first: the layout gives slots to switches that are still on, so uncleared
    // requests would lengthen the record.
    parcel_switches_and_turb_constants();
    parcel_record_layout();
    EXPECT_EQ(parami.npvals, c.npvals) << c.what;
    EXPECT_EQ(parami.nparcels, parami.iprcl == 1 ? asked : 1) << c.what;
    for (int n = 0; n < nslots; ++n)
      EXPECT_EQ(parami.*slots[n], c.slot[n]) << c.what << ", slot field " << n + 1;
  }
}

TEST_F(Switches, ParcelSwitchesFollowTheConfiguration) {
  struct Case {
    const char* what;
    Config setup;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"dry",
       [](ParamI& p) { all_parcel_switches(p); },
       {{&ParamI::prcl_q, 0}, {&ParamI::prcl_nc, 0}, {&ParamI::prcl_dbz, 0},
        {&ParamI::prcl_qsat, 0}, {&ParamI::prcl_ptra, 0}, {&ParamI::prcl_km, 0},
        {&ParamI::prcl_kh, 0}, {&ParamI::prcl_tke, 0}, {&ParamI::prcl_sfc, 0},
        {&ParamI::prcl_th, 1}, {&ParamI::prcl_vort, 1}}},
      {"single-moment scheme has no numbers",
       [](ParamI& p) {
         // idm = 0 clears the number request, although a range nnc1..nnc2 of 1..1 exists.
         goddard(p);
         all_parcel_switches(p);
       },
       {{&ParamI::prcl_q, 1}, {&ParamI::prcl_nc, 0}, {&ParamI::prcl_dbz, 1}}},
      {"Smagorinsky-type closure keeps the coefficients",
       [](ParamI& p) {
         p.iturb = 3;
         all_parcel_switches(p);
       },
       {{&ParamI::prcl_km, 1}, {&ParamI::prcl_kh, 1}, {&ParamI::prcl_tke, 0}}},
  };
  for (const auto& c : cases) {
    fresh();
    c.setup(parami);
    parcel_switches_and_turb_constants();
    for (const auto& [f, v] : c.expect) EXPECT_EQ(parami.*f, v) << c.what;
  }
}

TEST_F(Switches, ParcelEcho) {
  full_record(parami);
  // Both the request and the bottom condition are withdrawn, so the two surface slots go and 35
  // becomes 33. prqsi at 33 is then the last occupied slot and prust prints as 0.
  parami.prcl_sfc = 0;
  parami.bbc = 1;
  parcel_switches_and_turb_constants();
  parcel_record_layout();
  EXPECT_TRUE(has_line("prcl_th      =  1"));
  EXPECT_TRUE(has_line("prcl_sfc     =  0"));
  EXPECT_TRUE(has_line("  nparcels =  40"));
  EXPECT_TRUE(has_line("  npvals   =  33"));
  EXPECT_TRUE(has_line("    prx      =  1"));
  EXPECT_TRUE(has_line("    prq2     =  17"));
  EXPECT_TRUE(has_line("    prqsi    =  33"));
  EXPECT_TRUE(has_line("    prust    =  0"));
  const auto v = lines();
  // The layout echo is the last 32 lines: a blank, nparcels, npvals, 28 slot fields and a blank.
  // Counting from the end keeps these checks independent of how many lines the switch echo prints
  // before it.
  ASSERT_GE(v.size(), 32u);
  EXPECT_EQ(v[v.size() - 32], "");
  EXPECT_EQ(v[v.size() - 31], "  nparcels =  40");
  EXPECT_EQ(v[v.size() - 2], "    prust    =  0");
  EXPECT_EQ(v.back(), "");
}

// ---------------------------------------------------------------- closure constants

TEST_F(Switches, ClosureConstantsAreSetInEveryRunAndPrintedForTke) {
  for (int iturb : {0, 1, 2, 3}) {
    // Also empties the print file; otherwise lines printed for iturb = 1 or 2 would still be found
    // when 3 is checked.
    fresh();
    parami.iturb = iturb;
    parcel_switches_and_turb_constants();
    // The constants are compared exactly, so a change in the last float digit fails. The sum below
    // gets the few-ulp tolerance of EXPECT_FLOAT_EQ because the addition rounds.
    EXPECT_EQ(paramr.c_e1, 0.20000169f) << iturb;
    EXPECT_EQ(paramr.c_e2, 0.7869588f) << iturb;
    EXPECT_FLOAT_EQ(paramr.c_e1 + paramr.c_e2, 0.9869605f) << iturb;
    EXPECT_EQ(paramr.c_s, 0.17841241f) << iturb;
    EXPECT_EQ(paramr.rcs, 5.6049914f) << iturb;
    // Printing covers iturb = 2 as well, although that closure has no TKE slot in the parcel
    // record. For 0 and 3 the constants are set without being printed.
    const bool printed = iturb == 1 || iturb == 2;
    EXPECT_EQ(has_line("  c_m,c_l,ri_c  =  0.1 0.8165 0.25"), printed) << iturb;
    EXPECT_EQ(has_line("  c_e1,c_e2,sum =  0.20000169 0.7869588 0.98696053"), printed) << iturb;
    EXPECT_EQ(has_line("  c_s,rcs       =  0.17841241 5.6049914"), printed) << iturb;
  }
}

}  // namespace
