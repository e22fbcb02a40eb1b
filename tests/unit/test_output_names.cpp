// Output file names and the start time of the descriptors' time axes.
#include <gtest/gtest.h>

#include <string>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "io/output.hpp"

using namespace ko5;

namespace {

// Blank filling comes first because Str70 has a fixed length and no terminator: a shorter name
// would otherwise keep the tail of the previous one. Text beyond 70 characters is cut.
void set70(Str70& s, const std::string& v) {
  s.fill(' ');
  for (std::size_t c = 0; c < v.size() && c < 70; ++c) s[c] = v[c];
}

std::string whole(const Str70& s) { return std::string(s.data(), s.size()); }

struct Names : ::testing::Test {
  void SetUp() override {
    // setup_output() reads and writes these globals, so each test starts from fresh records.
    parami = ParamI{};
    paramr = ParamR{};
    paraml = ParamL{};
    paramc = ParamC{};
    paraml.doprint = false;
    parami.nk = 10;
    parami.maxk = 10;
    parami.output_filetype = 1;
  }
  void TearDown() override { paramc = ParamC{}; }
  RunState rs;
  Model m;
};

TEST_F(Names, RelativePathCountsNothing) {
  // The path begins with a dot, so its counted length is 0 and the file names carry no directory.
  set70(paramc.output_path, "./out/");
  set70(paramc.output_basename, "myrun");
  setup_output(rs, m);
  EXPECT_EQ(parami.strlen, 0);
  EXPECT_EQ(parami.baselen, 5);
  EXPECT_EQ(parami.totlen, 5);
  EXPECT_EQ(trimmed(paramc.statfile), "myrun_stats.dat");
  // 15 characters of name and 55 blanks fill the 70, which trimmed() would hide.
  EXPECT_EQ(whole(paramc.statfile), "myrun_stats.dat" + std::string(55, ' '));
  EXPECT_EQ(trimmed(paramc.fullname), "myrun");
  EXPECT_EQ(trimmed(paramc.dsetname), "myrun");
}

TEST_F(Names, NameEndsAtTheFirstBlankOrDot) {
  set70(paramc.output_path, "/data/runs/");
  set70(paramc.output_basename, "squall line");
  setup_output(rs, m);
  EXPECT_EQ(parami.strlen, 11);
  EXPECT_EQ(parami.baselen, 6);
  EXPECT_EQ(trimmed(paramc.statfile), "/data/runs/squall_stats.dat");
  // The path remains from above, so this second call also shows that the names are rebuilt rather
  // than appended to.
  set70(paramc.output_basename, "run.second");
  setup_output(rs, m);
  EXPECT_EQ(parami.baselen, 3);
  EXPECT_EQ(trimmed(paramc.fullname), "/data/runs/run");
}

TEST_F(Names, FortyEightCharactersAreAccepted) {
  // 40 + 8 = 48, and the 10 characters of "_stats.dat" bring the name to 58, still within 70.
  set70(paramc.output_path, std::string(40, 'p'));
  set70(paramc.output_basename, std::string(8, 'b'));
  setup_output(rs, m);
  EXPECT_EQ(parami.totlen, 48);
  EXPECT_EQ(trimmed(paramc.statfile), std::string(40, 'p') + std::string(8, 'b') + "_stats.dat");
}

TEST_F(Names, StartTimeOfTheTimeAxes) {
  setup_output(rs, m);
  EXPECT_EQ(rs.ctlstart, "00:00Z03JUL2000");
  // File types 2 and 3 replace the year by 0001; day, month and time are unaffected.
  parami.output_filetype = 2;
  setup_output(rs, m);
  EXPECT_EQ(rs.ctlstart, "00:00Z03JUL0001");
  // With radopt 1 the date comes from the run's own settings instead of the fixed 3 July 2000.
  parami.radopt = 1;
  parami.year = 2009;
  parami.month = 5;
  parami.day = 20;
  parami.hour = 21;
  parami.minute = 30;
  parami.output_filetype = 1;
  setup_output(rs, m);
  EXPECT_EQ(rs.ctlstart, "21:30Z20MAY2009");
  parami.output_filetype = 3;
  setup_output(rs, m);
  EXPECT_EQ(rs.ctlstart, "21:30Z20MAY0001");
  parami.radopt = 0;
  parami.month = 13;  // not looked at without radiation
  parami.output_filetype = 1;
  setup_output(rs, m);
  EXPECT_EQ(rs.ctlstart, "00:00Z03JUL2000");
}

}  // namespace
