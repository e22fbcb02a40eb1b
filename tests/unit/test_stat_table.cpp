// The statistics table against the configuration's count stat_out, and the descriptor lines.
#include <gtest/gtest.h>

#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/steps.hpp"
#include "core/log.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "diagnostics/stat_descriptor.hpp"
#include "diagnostics/stat_table.hpp"
#include "subdomain.hpp"
#include "mpi_once.hpp"

using namespace ko5;

namespace {

constexpr int ParamI::*all_switches[] = {
    &ParamI::stat_w,      &ParamI::stat_u,      &ParamI::stat_v,      &ParamI::stat_rmw,
    &ParamI::stat_pipert, &ParamI::stat_prspert, &ParamI::stat_thpert, &ParamI::stat_q,
    &ParamI::stat_tke,    &ParamI::stat_km,     &ParamI::stat_kh,     &ParamI::stat_div,
    &ParamI::stat_rh,     &ParamI::stat_rhi,    &ParamI::stat_the,    &ParamI::stat_cloud,
    &ParamI::stat_sfcprs, &ParamI::stat_wsp,    &ParamI::stat_cfl,    &ParamI::stat_vort,
    &ParamI::stat_tmass,  &ParamI::stat_tmois,  &ParamI::stat_qmass,  &ParamI::stat_tenerg,
    &ParamI::stat_mo,     &ParamI::stat_tmf,    &ParamI::stat_pcn,    &ParamI::stat_qsrc};

class StatTable : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    set_print_stream(out_);
  }
  void TearDown() override {
    set_print_stream(nullptr);
    std::fclose(out_);
  }
  // The configuration step's view of a run: layout of ptype (imoist 0 for a dry run), the
  // given switches (all when `which` is empty), then the normalisation and stat_out.
  void configure(int imoist, int ptype, const std::function<void(ParamI&)>& extra,
                 std::vector<int ParamI::*> which = {}) {
    parami = ParamI{};
    paramr = ParamR{};
    paraml = ParamL{};
    paraml.doprint = false;
    rs_ = RunState{};
    parami.nk = 10;
    parami.npt = 1;
    parami.imoist = imoist;
    parami.ptype = ptype;
    parami.axisymm = 0;
    moisture_layout(rs_);
    if (which.empty()) which.assign(std::begin(all_switches), std::end(all_switches));
    for (auto f : which) parami.*f = 1;
    extra(parami);
    stat_switches();
  }
  RunState rs_;
  std::FILE* out_ = nullptr;
};

struct Variant {
  const char* what;
  std::function<void(ParamI&)> set;
};

const std::vector<Variant> variants = {
    {"plain", [](ParamI&) {}},
    {"no turbulence", [](ParamI& p) { p.iturb = 0; }},
    {"TKE closure", [](ParamI& p) { p.iturb = 1; }},
    {"Smagorinsky closure", [](ParamI& p) { p.iturb = 2; }},
    {"TKE closure as DNS", [](ParamI& p) { p.iturb = 1; p.dns = 1; }},
    {"surface layer", [](ParamI& p) { p.bbc = 3; p.iturb = 1; }},
    {"adaptive step", [](ParamI& p) { p.adapt_dt = 1; }},
    {"3 tracers", [](ParamI& p) { p.iptra = 1; p.npt = 3; }},
    {"12 tracers, adaptive, surface layer",
     [](ParamI& p) { p.iptra = 1; p.npt = 12; p.adapt_dt = 1; p.bbc = 3; p.iturb = 2; }},
};

const std::vector<std::pair<int, int>> layouts = {{0, 1},  {1, 1},  {1, 2},  {1, 3},
                                                  {1, 4},  {1, 5},  {1, 6},  {1, 26},
                                                  {1, 27}, {1, 28}, {1, 29}};

TEST_F(StatTable, RecordAndCatalogueHaveStatOutValuesInEveryConfiguration) {
  for (const auto& [imoist, ptype] : layouts)
    for (const Variant& v : variants) {
      // every switch at once, then each switch alone
      std::vector<std::vector<int ParamI::*>> sets = {{}};
      for (auto f : all_switches) sets.push_back({f});
      for (const auto& which : sets) {
        configure(imoist, ptype, v.set, which);
        SCOPED_TRACE(std::string(v.what) + ", imoist " + std::to_string(imoist) + ", ptype " +
                     std::to_string(ptype) + (which.size() == 1 ? ", one switch" : ", all"));
        ASSERT_EQ(stat_record_length(parami), parami.stat_out);
        const auto cat = stat_catalogue(parami, rs_);
        ASSERT_EQ(static_cast<int>(cat.size()), parami.stat_out);
        for (const StatEntry& e : cat) {
          EXPECT_EQ(e.name.size(), 8u);
          EXPECT_EQ(e.desc.size(), 30u);
        }
        // one line per value between "vars" and "endvars"
        const auto lines = statsctl_lines(parami, rs_, 5);
        ASSERT_EQ(static_cast<int>(lines.size()), 8 + parami.stat_out + 1);
        EXPECT_EQ(lines[7], ffmt("('vars ',i6)", parami.stat_out));
        EXPECT_EQ(lines.back(), "endvars");
      }
    }
}

TEST_F(StatTable, NamesAreDistinctSoEveryValueCanBeRead) {
  configure(1, 27, [](ParamI& p) { p.iptra = 1; p.npt = 12; p.adapt_dt = 1; p.bbc = 3; p.iturb = 1; });
  std::set<std::string> seen;
  for (const StatEntry& e : stat_catalogue(parami, rs_))
    EXPECT_TRUE(seen.insert(e.name).second) << e.name;
}

TEST_F(StatTable, DerivedFieldStepsAppendNothingAndSitWhereTheirRowsNeedThem) {
  std::vector<std::string> ids;
  for (const StatRow& r : stat_rows()) ids.push_back(std::string(r.id));
  const std::vector<std::string> want = {
      "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",   "9",  "10", "11",    "12",
      "13", "4d", "14", "15", "16", "17", "18", "19",  "20", "20a", "21",   "21a",
      "22", "23", "4h", "24", "25", "4h vt", "26", "27", "28", "29", "30"};
  EXPECT_EQ(ids, want);
  configure(1, 2, [](ParamI& p) { p.iptra = 1; p.npt = 3; });
  for (const StatRow& r : stat_rows()) {
    if (r.id.size() > 1 && r.id[0] == '4') {
      EXPECT_EQ(r.count(parami), 0) << r.id;
    }
  }
}

// ---------------------------------------------------------------- descriptor lines

std::vector<std::string> cat_lines(const std::vector<std::string>& l) {
  return std::vector<std::string>(l.begin() + 8, l.end() - 1);
}

TEST_F(StatTable, DescriptorHeader) {
  configure(0, 1, [](ParamI&) {}, {&ParamI::stat_w});
  paramc.dsetname.fill(' ');
  const std::string base = "myrun_stats.dat";
  for (std::size_t c = 0; c < base.size(); ++c) paramc.dsetname[c] = base[c];
  rs_.ctlstart = "00:00Z03JUL2000";
  paramr.statfrq = 600.0f;
  const auto l = statsctl_lines(parami, rs_, 121);
  ASSERT_EQ(l.size(), 11u);
  EXPECT_EQ(l[0], "dset ^" + base + std::string(70 - base.size(), ' '));
  EXPECT_EQ(l[1], "undef -99999999.");
  EXPECT_EQ(l[2], "title ctl file for stats.dat");
  EXPECT_EQ(l[3], "xdef 1 linear 1 1");
  EXPECT_EQ(l[4], "ydef 1 linear 1 1");
  EXPECT_EQ(l[5], "zdef 1 linear 1 1");
  EXPECT_EQ(l[6], "tdef" + std::string(8, ' ') + "121" + " linear " + "00:00Z03JUL2000" +
                      std::string(4, ' ') + "10MN");
  EXPECT_EQ(l[7], "vars      2");
  EXPECT_EQ(l[8], "wmax    " + std::string(" 1 99 ") + "max vertical velocity (m/s)   ");
  EXPECT_EQ(l[9], "wmin     1 99 min vertical velocity (m/s)   ");
  EXPECT_EQ(l[10], "endvars");
}

TEST_F(StatTable, TimeAxis) {
  struct Case {
    float statfrq;
    int minutes;
  };
  for (const Case c : {Case{300.0f, 5}, {90.0f, 1}, {30.0f, 1}, {-1.0f, 1}, {60.0f, 1},
                       {3600.0f, 60}, {599.0f, 9}})
    EXPECT_EQ(statsctl_interval(c.statfrq, 6.0f, true), c.minutes) << c.statfrq;
  // a fixed step of 200 s gives statistics every 200 s; an adaptive one lands on statfrq
  EXPECT_EQ(statsctl_interval(120.0f, 200.0f, true), 3);
  EXPECT_EQ(statsctl_interval(-1.0f, 200.0f, true), 3);
  EXPECT_EQ(statsctl_interval(120.0f, 200.0f, false), 2);
  EXPECT_EQ(statsctl_times(7200.0f, 60.0f, 6.0f), 121);
  EXPECT_EQ(statsctl_times(7200.0f, -1.0f, 6.0f), 1201);
  EXPECT_EQ(statsctl_times(7200.0f, 3.0f, 6.0f), 1201);  // statfrq below dtl: every step
  EXPECT_EQ(statsctl_times(150.0f, 60.0f, 6.0f), 4);     // 2.5 rounds away from zero
  EXPECT_EQ(statsctl_times(140.0f, 60.0f, 6.0f), 3);
}

TEST_F(StatTable, CourantDescriptionFollowsTheAdaptiveStep) {
  configure(0, 1, [](ParamI& p) { p.adapt_dt = 0; }, {&ParamI::stat_w, &ParamI::stat_cfl});
  auto l = cat_lines(statsctl_lines(parami, rs_, 2));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].substr(0, 8), "wmax    ");
  EXPECT_EQ(l[2], "cflmax   1 99 max Courant number            ");
  configure(0, 1, [](ParamI& p) { p.adapt_dt = 1; }, {&ParamI::stat_w, &ParamI::stat_cfl});
  l = cat_lines(statsctl_lines(parami, rs_, 2));
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0], "dt       1 99 average timestep dt (s)       ");
  EXPECT_EQ(l[3], "cflmax   1 99 max Courant number (average)  ");
}

TEST_F(StatTable, ComposedNames) {
  configure(1, 1,
            [](ParamI& p) {
              p.iptra = 1;
              p.npt = 12;
            },
            {&ParamI::stat_q, &ParamI::stat_qmass, &ParamI::stat_pcn, &ParamI::stat_qsrc});
  const auto l = cat_lines(statsctl_lines(parami, rs_, 2));
  // q extremes (6), tracers (24), masses (3), budgets (10), sources (6)
  ASSERT_EQ(l.size(), 49u);
  EXPECT_EQ(l[0], "maxqv    1 99 max qv                        ");
  EXPECT_EQ(l[1], "minqv    1 99 min qv                        ");
  EXPECT_EQ(l[5], "minqr    1 99 min qr                        ");
  EXPECT_EQ(l[6], "maxpt1   1 99 max pt1                       ");
  EXPECT_EQ(l[7], "minpt1   1 99 min pt1                       ");
  EXPECT_EQ(l[24], "maxpt10  1 99 max pt10                      ");
  EXPECT_EQ(l[29], "minpt12  1 99 min pt12                      ");
  EXPECT_EQ(l[30], "massqv   1 99 total mass of qv              ");
  EXPECT_EQ(l[32], "massqr   1 99 total mass of qr              ");
  EXPECT_EQ(l[33], "tcond    1 99 tcond                         ");
  EXPECT_EQ(l[42], "erad     1 99 erad                          ");
  EXPECT_EQ(l[43], "asqv     1 99 artificial source of qv       ");
  EXPECT_EQ(l[46], "bsqv     1 99 bndry source/sink of qv       ");
  EXPECT_EQ(l[48], "bsqr     1 99 bndry source/sink of qr       ");
}

TEST_F(StatTable, TenMetreWindsFollowTheLowestLevelWindsUnderASurfaceLayer) {
  for (int bbc : {1, 3}) {
    configure(0, 1, [bbc](ParamI& p) { p.bbc = bbc; }, {&ParamI::stat_wsp, &ParamI::stat_cfl});
    const auto l = cat_lines(statsctl_lines(parami, rs_, 2));
    std::vector<std::string> names;
    for (const auto& s : l) names.push_back(s.substr(0, 8));
    std::vector<std::string> want = {"wspmax  ", "wspmin  ", "swspmax ", "swspmin "};
    if (bbc == 3) {
      want.push_back("wsp10max");
      want.push_back("wsp10min");
    }
    want.push_back("cflmax  ");
    EXPECT_EQ(names, want) << "bbc " << bbc;
  }
}

TEST_F(StatTable, ThirtyCharacterDescriptionsFillTheirField) {
  // descriptions quoted with 30 characters fill their field and end there
  configure(0, 1, [](ParamI&) {}, {&ParamI::stat_sfcprs, &ParamI::stat_vort});
  const auto l = cat_lines(statsctl_lines(parami, rs_, 2));
  ASSERT_EQ(l.size(), 10u);
  EXPECT_EQ(l[0], "sprsmax  1 99 max pressure at lowest lvl (Pa");
  EXPECT_EQ(l[4], "vortsfc  1 99 max vert. vort. lwst lvl (1/s)");
  EXPECT_EQ(l[9], "vort5km  1 99 max vert. vort. at 5 km (1/s) ");
}

}  // namespace

// ---------------------------------------------------------------- derived fields of the rows

namespace {

const StatRow& row(std::string_view id) {
  for (const StatRow& r : stat_rows())
    if (r.id == id) return r;
  throw std::runtime_error("no row");
}

// One process of 3 x 2 x 2 points with the state the derived fields read.
struct RowBox {
  Model m;
  RunState rs;
  Field1 rstat{Bounds{1, 10}};
  RowBox() {
    ko5::test::ensure_mpi();
    reset_records_for_subdomain(3, 2, 2);
    paraml.doprint = false;
    ParamI& p = parami;
    p.imoist = 1, p.numq = 1, p.nqv = 1, p.ptype = 1;
    const std::array<Bounds, 3> b3{Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}};
    for (Field3* a : {&m.base.pi0, &m.base.th0, &m.base.dum2, &m.state.prs, &m.state.tha,
                      &m.state.ppi})
      a->allocate(b3);
    m.state.qa.allocate({b3[0], b3[1], b3[2], Bounds{1, 1}});
  }
  // the two values the row appends: its maximum and minimum
  std::array<float, 2> eval(std::string_view id) {
    StatContext c{rs, m, rstat, 0};
    testing::internal::CaptureStdout();
    row(id).evaluate(c, row(id));
    testing::internal::GetCapturedStdout();
    return {rstat(1), rstat(2)};
  }
};

}  // namespace

// The pressure perturbation from the base-state Exner function (p00 pi0^(cp/Rd)) and the
// relative humidity e/es from the mixing ratios, at hand-set points. Expected values from
// the formulas in 8-byte arithmetic (written out below); tolerances from 4-byte rounding of
// pressures near 7e4 Pa (0.02 Pa) and of the ratio (2e-6); largest measured gaps 7.8e-3 Pa
// (one 4-byte step at 7e4 Pa), 4.6e-7.
TEST(StatTableRows, PressurePerturbationAndRelativeHumidity) {
  RowBox b;
  const double pi0 = 0.9, p0 = 1.0e5 * std::pow(pi0, 1005.7 / 287.04);  // 69164.6 Pa
  b.m.base.pi0.fill(static_cast<float>(pi0));
  b.m.state.prs.fill(static_cast<float>(p0));
  b.m.state.prs(2, 1, 2) = static_cast<float>(p0 + 50.0);
  b.m.state.prs(3, 2, 1) = static_cast<float>(p0 - 30.0);
  const auto pp = b.eval("7");
  EXPECT_NEAR(pp[0], 50.0, 0.02);
  EXPECT_NEAR(pp[1], -30.0, 0.02);

  // 280 K at the base pressure; vapour of 80 % and 30 % of saturation by mixing ratio
  b.m.state.prs.fill(static_cast<float>(p0));
  b.m.base.th0.fill(static_cast<float>(280.0 / pi0));
  const double es = 611.2 * std::exp(17.67 * (280.0 - 273.15) / (280.0 - 29.65));
  const double eps = 287.04 / 461.5, qs = eps * es / (p0 - es);
  auto rh = [&](double q) { return (p0 * q / (eps + q)) / es; };  // e / es
  b.m.state.qa.fill(static_cast<float>(0.5 * qs));
  b.m.state.qa(1, 2, 1, 1) = static_cast<float>(0.8 * qs);
  b.m.state.qa(3, 1, 2, 1) = static_cast<float>(0.3 * qs);
  b.eval("4d");
  const auto r = b.eval("14");
  EXPECT_NEAR(r[0], rh(0.8 * qs), 2e-6);
  EXPECT_NEAR(r[1], rh(0.3 * qs), 2e-6);
}

// The theta-e row reads the relative humidity that the humidity step (4d) left for it: at
// 280 K on the base pressure, vapour of 80 % and 50 % of saturation by mixing ratio give the
// theta-e of the formula written out below (8-byte arithmetic), where a humidity left
// anywhere else would give an infinite or a wrong theta-e. Tolerance: 4-byte powers and
// exponentials near 300 K (2e-3 K).
TEST(StatTableRows, ThetaEReadsTheHumidityStepsField) {
  RowBox b;
  ParamI& p = parami;
  const std::array<Bounds, 3> b3{Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}};
  b.m.grid.zh.allocate(b3);  // every level at 0 m, below the 10 km cap
  b.m.base.dum4.allocate(b3);
  const double pi0 = 0.9, p0 = 1.0e5 * std::pow(pi0, 1005.7 / 287.04);
  b.m.base.pi0.fill(static_cast<float>(pi0));
  b.m.base.th0.fill(static_cast<float>(280.0 / pi0));
  b.m.state.prs.fill(static_cast<float>(p0));
  const double es = 611.2 * std::exp(17.67 * (280.0 - 273.15) / (280.0 - 29.65));
  const double eps = 287.04 / 461.5, qs = eps * es / (p0 - es);
  // the row's humidity: the ratio of vapour pressures from the mixing ratios
  auto rh = [&](double q) { return (1.0 + qs / eps) * q / (qs * (1.0 + q / eps)); };
  auto the = [&](double q) {
    return 280.0 * std::pow((1.0 + q / eps) * 1.0e5 / p0, 287.04 / 1005.7) *
           std::pow(rh(q), -461.5 * q / 1005.7) * std::exp(2555000.0 * q / (1005.7 * 280.0));
  };
  b.m.state.qa.fill(static_cast<float>(0.5 * qs));
  b.m.state.qa(2, 1, 2, 1) = static_cast<float>(0.8 * qs);
  b.eval("4d");
  const auto r = b.eval("17");
  EXPECT_NEAR(r[0], the(0.8 * qs), 2e-3);
  EXPECT_NEAR(r[1], the(0.5 * qs), 2e-3);
  EXPECT_GT(r[0] - r[1], 5.0);  // the 30 % of saturation more moves theta-e by several K
}
