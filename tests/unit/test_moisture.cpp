// The moisture layout of every scheme: slots, labels, categories, banners and the echo.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"
#include "core/run_state.hpp"
#include "microphysics/startup.hpp"
#include "microphysics/thompson/thompson_tables.hpp"
#include "scratch_file.hpp"

namespace {

using Lines = std::vector<std::string>;

// The layout as the configuration step makes it: slots, the scheme's start-up, the echo.
void whole_layout(ko5::RunState& rs) {
  // The call order matters for the printed text: the tests expect start-up lines such as "Calling
  // CONSAT" ahead of the layout echo, and compare everything on the print unit as one sequence.
  ko5::moisture_layout(rs);
  ko5::scheme_startup();
  ko5::finish_moisture_layout(rs);
}

// First and last slot of a category. An empty {} in the table does not mean an empty range: it
// expects both bounds to read 1, the value for a category the scheme lacks.
struct Range {
  int first = 1, last = 1;
};

// One row of inputs (imoist, ptype) with the full expected result. Rows are filled by position and
// many neighbours are plain ints, so a swapped pair still compiles; keep the field order and the
// rows in step.
struct Case {
  int imoist, ptype;
  int numq;
  std::string labels;      // blank-separated, slot 1 first; empty in a dry run
  std::vector<int> cloud;  // slots with iscloud true
  int iice, idm, idmplus;
  int nqc, nqr, nqi, nqs, nqg;
  Range ql, qs, nc, vl, zl;
  bool moments;  // ismoment on nnc1..numq
  Lines banner;  // the print lines before the layout echo
};

const std::string E;  // an empty line

// The table is built on the first call. In moist rows the number of words in labels equals numq:
// ptype 5 names ten slots, six masses followed by nci, ncs, ncr and ncg in 7 to 10. Dry rows
// expect numq 1 and no labels.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {0, 1, 1, "", {}, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}, {}, {}, {}, false, {}},
      {0, 29, 1, "", {}, 0, 0, 0, 0, 0, 0, 0, 0, {}, {}, {}, {}, {}, false, {}},
      {1, 1, 3, "qv qc qr", {2}, 0, 0, 0, 2, 3, 0, 0, 0, {2, 3}, {}, {}, {}, {}, false,
       {E, "  ... using Kessler microphysics scheme ... ", "         numq   =  3", E}},
      {1, 2, 6, "qv qc qr qi qs qg", {2, 4}, 1, 0, 0, 2, 3, 4, 5, 6, {2, 3}, {4, 6}, {}, {}, {},
       false,
       {E, "Calling CONSAT", E, E, "  ... using Goddard LFO microphysics scheme ... ",
        "         numq   =  6", "         ihail  =  1", E}},
      {1, 3, 8, "qv qc qr qi qs qg nci ncr", {2, 4}, 1, 1, 0, 2, 3, 4, 5, 6, {2, 3}, {4, 6},
       {7, 8}, {}, {}, false,
       {E, "Calling thompson_init", "(this can take several minutes ... please be patient)",
        "Done with thompson_init", E, E, "  ... using Thompson microphysics scheme ... ",
        "         numq   =  8", E}},
      {1, 4, 6, "qv qc qr qi qs qg", {2, 4}, 1, 0, 0, 2, 3, 4, 5, 6, {2, 3}, {4, 6}, {}, {}, {},
       false,
       {E, "Calling lfoice_init", E, std::string(71, '-'), E,
        "3-ice bulk microphysics (1983 formulation), this model's LFO version", E,
        "3-ICE MICROPHYSICAL CONSTANTS", " CNOR/DENR:         0.80000E+07    1000.0    ",
        " CNOS/DENS:         0.30000E+07    100.00    ",
        " CNOH/DENH/DRAGH:    40000.        900.00       0.60000    ",
        "TIME STEP:         6.0", "Berry (1968) Critical qc g/g for autoconversion=  0.002",
        std::string(71, '-'), E, E, "  ... using GSR LFO microphysics scheme ... ",
        "         numq   =  6", E}},
      {1, 5, 10, "qv qc qr qi qs qg nci ncs ncr ncg", {2, 4}, 1, 1, 0, 2, 3, 4, 5, 6, {2, 3},
       {4, 6}, {7, 10}, {}, {}, false,
       {E, "Calling GRAUPEL_INIT", "Returned from GRAUPEL_INIT", E, E,
        "  ... using Morrison microphysics scheme ... ", "         numq   =  10",
        "         ihail  =  1", "         assuming constant cloud droplet concentration",
        "         ndcnst =  250.0", E}},
      {1, 6, 2, "qv ql", {2}, 0, 0, 0, 2, 0, 0, 0, 0, {2, 2}, {}, {}, {}, {}, false,
       {E, "  ... using Rotunno-Emanuel microphysics scheme ... ", "         numq   =  2", E}},
      {1, 26, 13, "qv qc qr qi qs qg ccn ccw crw cci csw chw vhw", {2, 4}, 1, 1, 1, 2, 3, 4, 5,
       6, {2, 3}, {4, 6}, {7, 12}, {13, 13}, {}, true,
       {E, "Calling index_module_init", E, E, "Returned from index_module_init", E}},
      {1, 27, 16, "qv qc qr qi qs qg qhl ccn ccw crw cci csw chw chl vhw vhl", {2, 4}, 1, 1, 1,
       2, 3, 4, 5, 6, {2, 3}, {4, 7}, {8, 14}, {15, 16}, {}, true, {}},
      {1, 28, 6, "qv qc qr qi qs qg", {2, 4}, 1, 0, 1, 2, 3, 4, 5, 6, {2, 3}, {4, 6}, {}, {}, {},
       false, {}},
  };
  return all;
}

// Splits on white space. An empty string gives an empty vector, so the dry-run rows expect every
// slot label to be empty.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

// Fills with blanks up to n characters, but also cuts anything longer, so n must be at least the
// length of the text. "qv" becomes "qv " for a three-character label, while "ccn" stays as it is.
std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// The name takes ten columns before the equals sign, so "nrain" is followed by five blanks and
// then "= 1". The longest name echoed, "idmplus", still fits.
std::string echo_line(const char* name, int v) { return pad(name, 10) + "= " + std::to_string(v); }

// The layout works through the global parami, paramr and paraml. The fixture copies them before
// each test and puts them back afterwards, so the settings made here do not reach other tests in
// the same program.
class MoistureLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_i_ = ko5::parami;
    saved_r_ = ko5::paramr;
    saved_l_ = ko5::paraml;
    ko5::parami = ko5::ParamI{};
    ko5::paramr = ko5::ParamR{};
    ko5::paraml = ko5::ParamL{};
    ko5::paraml.doprint = true;
    // ihail, ndcnst and dtl show up in the expected banners as "ihail  =  1", "ndcnst =  250.0"
    // and "TIME STEP:         6.0"; changing one here means changing those texts too.
    ko5::parami.ihail = 1;
    ko5::parami.eqtset = 2;
    ko5::paramr.ndcnst = 250.0f;
    ko5::paramr.dtl = 6.0f;
  }
  void TearDown() override {
    // Detaches the stream once more in case run() was left by an exception before its own reset.
    ko5::set_print_stream(nullptr);
    ko5::parami = saved_i_;
    ko5::paramr = saved_r_;
    ko5::paraml = saved_l_;
  }

  // Runs the step and returns what it wrote on the print unit.
  Lines run(ko5::RunState& rs) {
    std::FILE* f = std::tmpfile();
    ko5::set_print_stream(f);
    whole_layout(rs);
    // The print unit has to be detached before the file is closed below, or later output would go
    // to a dead stream.
    ko5::set_print_stream(nullptr);
    // The same stream was just written, and C requires a repositioning call such as this one
    // before it may be read.
    std::rewind(f);
    Lines out;
    std::string line;
    // c is an int so that EOF stays distinct from every character value. A line counts only once
    // its newline is read, so "a\nb" would give just "a".
    for (int c; (c = std::fgetc(f)) != EOF;) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    std::fclose(f);
    return out;
  }

 private:
  ko5::ParamI saved_i_;
  ko5::ParamR saved_r_;
  ko5::ParamL saved_l_;
};

TEST_F(MoistureLayout, EverySchemeAndTheDryRun) {
  // Labels are six characters wide with trailing blanks and are compared in full, so the blanks
  // are part of the expected value.
  const std::vector<std::string> budget = {"tcond ", "tevac ", "tauto ", "taccr ", "tevar ",
                                           "train ", "erain ", "qsfc  ", "esfc  ", "erad  "};
  // The Thompson start-up finds its tables in place and returns (the tables themselves are
  // checked in their own tests): the layout and the banner are what is checked here.
  ko5::module_mp_thompson::allocate_tables();
  // SetUp ran once for the whole table, so parami carries over from row to row. The layout must
  // therefore overwrite what the previous scheme left, such as the slots of ptype 6 before ptype
  // 26.
  for (const Case& c : cases()) {
    SCOPED_TRACE("imoist " + std::to_string(c.imoist) + " ptype " + std::to_string(c.ptype));
    ko5::parami.imoist = c.imoist;
    ko5::parami.ptype = c.ptype;
    ko5::RunState rs;
    // Left-overs that the step must clear.
    rs.iscloud.fill(true);
    rs.ismoment.fill(true);
    const Lines out = run(rs);
    const auto& p = ko5::parami;

    EXPECT_EQ(p.numq, c.numq);
    EXPECT_EQ(p.nqv, 1);
    // Related values are compared as vectors so that a failure shows the whole group at once.
    EXPECT_EQ((std::vector<int>{p.iice, p.idm, p.idmplus}),
              (std::vector<int>{c.iice, c.idm, c.idmplus}));
    EXPECT_EQ((std::vector<int>{p.nqc, p.nqr, p.nqi, p.nqs, p.nqg}),
              (std::vector<int>{c.nqc, c.nqr, c.nqi, c.nqs, c.nqg}));
    EXPECT_EQ((std::vector<int>{p.nql1, p.nql2, p.nqs1, p.nqs2, p.nnc1, p.nnc2, p.nvl1, p.nvl2,
                                p.nzl1, p.nzl2}),
              (std::vector<int>{c.ql.first, c.ql.last, c.qs.first, c.qs.last, c.nc.first,
                                c.nc.last, c.vl.first, c.vl.last, c.zl.first, c.zl.last}));
    EXPECT_EQ(p.nbud, 10);
    // With moisture on, itrain is the position of "train " in the budget list above, the sixth
    // entry; in a dry run it is 1.
    EXPECT_EQ(p.itrain, c.imoist == 1 ? 6 : 1);
    EXPECT_EQ(p.nrain, 1);

    const auto labels = words(c.labels);
    // Slots are numbered from 1 while the arrays start at 0. The loop goes on to maxq, past numq,
    // to catch labels or flags left set in unused slots.
    for (int n = 1; n <= ko5::maxq; ++n) {
      SCOPED_TRACE("slot " + std::to_string(n));
      if (n <= static_cast<int>(labels.size()))
        EXPECT_EQ(rs.qlabel[n - 1], pad(labels[n - 1], 3));
      else
        EXPECT_EQ(rs.qlabel[n - 1], "");
      bool cloud = false;
      for (int s : c.cloud) cloud = cloud || s == n;
      EXPECT_EQ(rs.iscloud[n - 1], cloud);
      // The flagged range runs to numq, not to nnc2: for ptype 26 it covers slots 7 to 13,
      // although nnc2 is 12. Thompson and Morrison have number slots too, yet expect no flag at
      // all.
      EXPECT_EQ(rs.ismoment[n - 1], c.moments && n >= c.nc.first && n <= c.numq);
    }
    for (int b = 0; b < 10; ++b)
      EXPECT_EQ(rs.budlabel[b], c.imoist == 1 ? budget[b] : std::string());

    // Expected text in order: banner, blank line, twenty name lines, blank line, nrain, blank
    // line. A dry run has no banner and so gives 24 lines.
    Lines want = c.banner;
    want.push_back(E);
    const std::vector<std::pair<const char*, int>> echo = {
        {"iice", c.iice},      {"idm", c.idm},         {"idmplus", c.idmplus},
        {"numq", c.numq},      {"nqv", 1},             {"nqc", c.nqc},
        {"nqr", c.nqr},        {"nqi", c.nqi},         {"nqs", c.nqs},
        {"nqg", c.nqg},        {"nql1", c.ql.first},   {"nql2", c.ql.last},
        {"nqs1", c.qs.first},  {"nqs2", c.qs.last},    {"nnc1", c.nc.first},
        {"nnc2", c.nc.last},   {"nvl1", c.vl.first},   {"nvl2", c.vl.last},
        {"nzl1", c.zl.first},  {"nzl2", c.zl.last}};
    for (const auto& [name, v] : echo) want.push_back(echo_line(name, v));
    want.push_back(E);
    want.push_back("nrain     = 1");
    want.push_back(E);
    EXPECT_EQ(out, want);
  }
}

TEST_F(MoistureLayout, TranslatingDomainKeepsGroundRelativeRain) {
  // Same scheme as the Kessler row, with only imove added; this alone must raise nrain from 1 to
  // 2.
  ko5::parami.imoist = 1;
  ko5::parami.ptype = 1;
  ko5::parami.imove = 1;
  ko5::RunState rs;
  const Lines out = run(rs);
  EXPECT_EQ(ko5::parami.nrain, 2);
  // Must abort the test rather than go on, because size() - 2 wraps around for an output shorter
  // than two lines.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "nrain     = 2");
  EXPECT_EQ(out.back(), "");
}

TEST_F(MoistureLayout, ProcessesWithoutThePrintFlagSetTheLayoutSilently) {
  // Turning the print flag off may silence the text only; slot numbers and labels must come out as
  // in the ptype 27 row.
  ko5::paraml.doprint = false;
  ko5::parami.imoist = 1;
  ko5::parami.ptype = 27;
  ko5::RunState rs;
  EXPECT_EQ(run(rs), Lines{});
  EXPECT_EQ(ko5::parami.numq, 16);
  // Index 6 is slot 7. Hail sits there, directly after graupel, which keeps slot 6 as in the
  // schemes without hail.
  EXPECT_EQ(rs.qlabel[6], "qhl");
  EXPECT_EQ(ko5::parami.nqg, 6);
}

// The option pass refuses radiation without ice schemes before the layout is decided, so
// the layout's own check is exercised here: every process explains on standard output and
// the run does not go on.
TEST(MoistureLayoutDeathTest, RadiationWithoutIceStops) {
  // In this style the child process starts the program afresh and runs the test up to its death
  // statement, instead of going on from a forked copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Run {
    int imoist, ptype;
  };
  // Four ways to end with iice 0: moisture off although ptype 2 has ice, the two liquid-only
  // schemes 1 and 6, and an imoist of 2 with the ice scheme 5.
  for (const Run& c : {Run{0, 2}, Run{1, 1}, Run{1, 6}, Run{2, 5}}) {
    SCOPED_TRACE("imoist " + std::to_string(c.imoist) + " ptype " + std::to_string(c.ptype));
    const std::string path = ko5::test::scratch_file("moisture_radiation_stdout.txt");
    // Drops the file of the previous pass, so that old text cannot satisfy the comparison if the
    // child ends before writing.
    std::remove(path.c_str());
    auto stops = [&] {
      // Exit status 0 is what the predicate below rejects, so a failed redirection is reported as
      // a test failure.
      if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(0);
      // The body of the lambda runs in the child only, so the globals of the test process stay as
      // they were and need no restoring.
      ko5::parami = ko5::ParamI{};
      ko5::paraml.doprint = false;
      ko5::parami.imoist = c.imoist;
      ko5::parami.ptype = c.ptype;
      ko5::parami.radopt = 1;
      ko5::RunState rs;
      whole_layout(rs);
      std::_Exit(0);  // the run went on
    };
    // Passes for every ending except a normal exit with status 0, be it another status or a
    // signal. The empty pattern puts no condition on standard error; the message is checked
    // through the file.
    EXPECT_EXIT(stops(), [](int s) { return !(WIFEXITED(s) && WEXITSTATUS(s) == 0); }, "");
    std::ifstream in(path);
    Lines out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    EXPECT_EQ(out, (Lines{E, "  radopt   =  1", "  iice     =  0", E,
                          "  radopt=1 requires an ice microphysics scheme ", E,
                          "   stopping model .... ", E}));
  }
}

TEST(MicrophysicsStartup, MorrisonReportsConstantDropletNumber) {
  // Starts at 0 so that the 1 expected below can only have come from the call.
  int inum = 0;
  ko5::module_mp_graupel::graupel_init(0, inum, 100.0f);
  EXPECT_EQ(inum, 1);
}

TEST(MicrophysicsStartupDeathTest, NsslRefusesMomentCountsItWasNotBuiltFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int eqtset = 1;
  struct Refusal {
    int ipctmp;
    const char* message;
  };
  const Refusal refusals[] = {
      {1, "nssl_2mom_init: Invalid value of ipctmp"},
      {4, "nssl_2mom_init: Invalid value of ipctmp"},
      {-1, "nssl_2mom_init: Invalid value of ipctmp"},
      {6, "NSSL microphysics has not been compiled for 3-moment. Sorry."},
      {8, "NSSL microphysics has not been compiled for 3-moment. Sorry."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE("ipctmp " + std::to_string(r.ipctmp));
    // The message is searched for in standard error as a regular expression, and the exit status
    // must be exactly 1.
    EXPECT_EXIT(ko5::module_mp_nssl_2mom::nssl_2mom_init(r.ipctmp, 0, 1, nullptr, &eqtset),
                ::testing::ExitedWithCode(1), r.message);
  }
  // These counts must be accepted. The calls run in the test process itself, so a refusal would
  // end the whole program rather than fail one check.
  for (int ok : {0, 5}) ko5::module_mp_nssl_2mom::nssl_2mom_init(ok, 0, -1, nullptr, &eqtset);
}

}  // namespace
