/*
 * Feeds small namelist texts to the reader and compares the returned status, the message and the
 * variables it wrote. The usual path is read_one, which builds a new Reader on the text and reads
 * one group into a Params through a table of key names and addresses. Since Params starts from
 * marker values, a test can tell a value that was written from one left alone. Tests about search
 * order or recovery after an error keep one Reader across several read_group calls, because its
 * position in the text is the state they check. The last test goes through a real file.
 */
#include "platform/namelist.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using ko5::nml::Key;
using ko5::nml::Reader;
using ko5::nml::Result;
using ko5::nml::Status;

// The members one group's table points at, each starting from a marker value.
struct Params {
  std::int32_t nx = -1;
  float dx = -1.0f;
  double dt = -1.0;
  bool flag = false;
  std::array<char, 70> title{};  // 70 NULs

  // The entries hold addresses inside this object, so it must stay in place for as long as the
  // table is used. The title goes in as a span, which carries the field length of 70 with it.
  std::vector<Key> keys() {
    return {{"nx", &nx},
            {"dx", &dx},
            {"dt", &dt},
            {"flag", &flag},
            {"title", std::span<char>(title)}};
  }
  // Takes the full 70 characters, not the text up to the first NUL, so comparisons also check the
  // padding and can tell an untouched field (NULs) from a blank one.
  std::string title_text() const { return std::string(title.data(), title.size()); }
};

// Each call starts a new Reader at the top of the text. Keys missing from the text leave p as the
// caller set it.
Result read_one(const std::string& text, Params& p, std::string_view group = "param1") {
  Reader r(text);
  const auto keys = p.keys();
  return r.read_group(group, keys);
}

// Gives the field as Fortran would hold it: "short" becomes 5 letters and 65 blanks, with no
// terminator.
std::string padded(std::string s) {
  s.resize(70, ' ');
  return s;
}

// Covers signs, missing blanks around '=' and the largest 32-bit value. The 0 case differs from
// the marker -1, so it also proves a write.
TEST(NamelistScalars, IntegerForms) {
  const struct {
    const char* text;
    std::int32_t want;
  } cases[] = {{"nx = 42", 42}, {"nx=-7", -7}, {"nx = +3", 3}, {"nx = 0", 0},
               {"nx = 2147483647", 2147483647}};
  for (const auto& c : cases) {
    Params p;
    const Result r = read_one(std::string("&param1 ") + c.text + " /", p);
    EXPECT_EQ(r.status, Status::ok) << c.text << ": " << r.detail;
    EXPECT_EQ(p.nx, c.want) << c.text;
  }
}

// The same text goes to a double and to a float. Besides the usual forms it has the Fortran
// exponents: letter d or D, and a bare sign, where 1.0+5 means 1.0e5.
TEST(NamelistScalars, RealForms) {
  const struct {
    const char* value;
    double want;
  } cases[] = {{"1", 1.0},         {"1.", 1.0},         {".5", 0.5},     {"-2.5e3", -2500.0},
               {"1.0E-05", 1.0e-5}, {"1d3", 1000.0},     {"1.0D-4", 1.0e-4}, {"+3.25", 3.25},
               {"-.125", -0.125},  {"2.5e+2", 250.0},   {"7.E1", 70.0},  {"0.1", 0.1},
               {"1.0+5", 1.0e5},   {"1e-50", 1.0e-50}};
  for (const auto& c : cases) {
    Params p;
    const std::string text = std::string("&param1 dt = ") + c.value + ", dx = " + c.value + " /";
    const Result r = read_one(text, p);
    EXPECT_EQ(r.status, Status::ok) << c.value << ": " << r.detail;
    // Exact comparison: the reader must round to the same double as the compiler does for the
    // literal, which matters for values such as 0.1.
    EXPECT_EQ(p.dt, c.want) << c.value;
    // 1e-50 is too small for a float, so the expected dx is 0 with status ok. Underflow is
    // accepted, while overflow (1e60 in BadValuesNameKeyAndText) is an error.
    EXPECT_EQ(p.dx, static_cast<float>(c.want)) << c.value;
  }
}

TEST(NamelistScalars, LogicalForms) {
  const struct {
    const char* value;
    bool want;
  } cases[] = {{".true.", true}, {".false.", false}, {"T", true},      {"F", false},
               {".t.", true},    {".f.", false},     {"true", true},   {"FALSE", false},
               {".True.", true}, {"f", false},       {".TRUE.", true}, {"t", true}};
  for (const auto& c : cases) {
    Params p;
    // Starts from the opposite value, so a flag that was not written fails the check.
    p.flag = !c.want;
    const Result r = read_one(std::string("&param1 flag = ") + c.value + " /", p);
    EXPECT_EQ(r.status, Status::ok) << c.value << ": " << r.detail;
    EXPECT_EQ(p.flag, c.want) << c.value;
  }
}

// The same three values with no blanks, with line ends in place of commas, with CR LF line ends,
// and with tabs and a comma before the closing slash.
TEST(NamelistScalars, SeparatorsAndLineEnds) {
  const char* texts[] = {
      "&param1 nx=4,dt=2.0,flag=T/",
      "&param1\n  nx = 4\n  dt = 2.0\n  flag = .true.\n/\n",
      "&param1\r\n nx = 4,\r\n dt = 2.0,\r\n flag = T\r\n/\r\n",
      "&param1\tnx\t=\t4 , dt = 2.0 , flag = T ,\n/",
  };
  for (const char* text : texts) {
    Params p;
    const Result r = read_one(text, p);
    EXPECT_EQ(r.status, Status::ok) << text << ": " << r.detail;
    EXPECT_EQ(p.nx, 4) << text;
    EXPECT_EQ(p.dt, 2.0) << text;
    EXPECT_TRUE(p.flag) << text;
  }
}

// A doubled quote stands for one quote, and '/', ',', '=' and '!' are plain text inside quotes. A
// line end inside a string is dropped while the blank after it stays, so the two lines join as
// "across lines". An empty string fills the field with blanks, unlike a missing value, which
// leaves it alone.
TEST(NamelistStrings, PaddedCutAndQuoted) {
  const struct {
    const char* value;
    std::string want;
  } cases[] = {
      {"'short'", padded("short")},
      {"\"double quoted\"", padded("double quoted")},
      {"'it''s'", padded("it's")},
      {"\"say \"\"hi\"\"\"", padded("say \"hi\"")},
      {"'a/b, c = d ! not a comment'", padded("a/b, c = d ! not a comment")},
      {"''", padded("")},
      {"'across\n lines'", padded("across lines")},
  };
  for (const auto& c : cases) {
    Params p;
    const Result r = read_one(std::string("&param1 title = ") + c.value + ", nx = 1 /", p);
    EXPECT_EQ(r.status, Status::ok) << c.value << ": " << r.detail;
    EXPECT_EQ(p.title_text(), c.want) << c.value;
    // Shows that reading resumes right after the closing quote.
    EXPECT_EQ(p.nx, 1) << c.value;
  }
}

TEST(NamelistStrings, LongerThanFieldIsCutAtFieldLength) {
  // 74 characters for a field of 70: the first 70 are kept, "TAIL" is dropped, and the status is
  // still ok.
  const std::string value = std::string(70, 'a') + "TAIL";
  Params p;
  const Result r = read_one("&param1 title = '" + value + "' /", p);
  ASSERT_EQ(r.status, Status::ok) << r.detail;
  EXPECT_EQ(p.title_text(), std::string(70, 'a'));
}

TEST(NamelistGroups, NamesAndKeysIgnoreCase) {
  Params p;
  const Result r = read_one("&PARAM1 NX = 3, Dx = 2.0, dT = 4.0, FLAG = T, Title = 'x' /", p);
  ASSERT_EQ(r.status, Status::ok) << r.detail;
  EXPECT_EQ(p.nx, 3);
  EXPECT_EQ(p.dx, 2.0f);
  EXPECT_EQ(p.dt, 4.0);
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.title_text(), padded("x"));

  Params q;
  EXPECT_EQ(read_one("&Param1 nx = 5 /", q, "param1").status, Status::ok);
  EXPECT_EQ(q.nx, 5);
}

TEST(NamelistGroups, KeyGivenTwiceTakesLastValue) {
  Params p;
  // NX and nx count as the same key, so nx takes 1, then 2, then 3.
  const Result r =
      read_one("&param1 nx = 1, dx = 1.5, NX = 2\n nx = 3, title = 'a', title = 'b' /", p);
  ASSERT_EQ(r.status, Status::ok) << r.detail;
  EXPECT_EQ(p.nx, 3);
  EXPECT_EQ(p.title_text(), padded("b"));
}

TEST(NamelistGroups, OmittedKeysKeepTheirValues) {
  Params p;
  p.dt = 12.5;
  p.flag = true;
  const Result r = read_one("&param1 nx = 8 /", p);
  ASSERT_EQ(r.status, Status::ok) << r.detail;
  EXPECT_EQ(p.nx, 8);
  EXPECT_EQ(p.dx, -1.0f);
  EXPECT_EQ(p.dt, 12.5);
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.title_text(), std::string(70, '\0'));
}

// Either a slash or &end, in upper or lower case, closes a group.
TEST(NamelistGroups, GroupWithoutKeysChangesNothing) {
  const char* texts[] = {"&param1 /", "&param1/", "&param1\n/\n", "&param1 &end",
                         "&param1\n&END\n"};
  for (const char* text : texts) {
    Params p;
    const Result r = read_one(text, p);
    EXPECT_EQ(r.status, Status::ok) << text << ": " << r.detail;
    EXPECT_EQ(p.nx, -1) << text;
    EXPECT_EQ(p.title_text(), std::string(70, '\0')) << text;
  }
}

// A key with nothing after '=' is no error and leaves its variable alone. In the second text the
// reader has to see that dt is the next key and not the value of nx, although no comma parts them.
TEST(NamelistGroups, EmptyValueKeepsOldValue) {
  const char* texts[] = {
      "&param1 nx = , dt = 2.0 /",
      "&param1 nx =\n dt = 2.0 /",
      "&param1 dt = 2.0, nx = /",
      "&param1 dt = 2.0 nx =\n/",
      "&param1 title = , dt = 2.0 /",
  };
  for (const char* text : texts) {
    Params p;
    const Result r = read_one(text, p);
    EXPECT_EQ(r.status, Status::ok) << text << ": " << r.detail;
    EXPECT_EQ(p.nx, -1) << text;
    EXPECT_EQ(p.dt, 2.0) << text;
    EXPECT_EQ(p.title_text(), std::string(70, '\0')) << text;
  }
}

// Each comment holds something that would change the result if it were read: a whole group setting
// nx to 9, a slash that would end the group early, and other values for nx and dt. The '!' inside
// the quoted title is text.
TEST(NamelistGroups, CommentsAreIgnored) {
  Params p;
  const Result r = read_one(
      "! &param1 nx = 9 /\n"
      "&param1 ! header comment with a / slash\n"
      "  nx = 2 ! nx = 3\n"
      "  ! dt = 9.0\n"
      "  title = 'keep ! this'\n"
      "/\n",
      p);
  ASSERT_EQ(r.status, Status::ok) << r.detail;
  EXPECT_EQ(p.nx, 2);
  EXPECT_EQ(p.dt, -1.0);
  EXPECT_EQ(p.title_text(), padded("keep ! this"));
}

// The message must hold the group, the key in single quotes and the text as written. Some cases
// depend on the target type: 99999999999 does not fit 32 bits, and 1e60 is beyond a float though a
// double would hold it. The repeat form 3*1 is refused.
TEST(NamelistErrors, BadValuesNameKeyAndText) {
  const struct {
    const char* assignment;
    const char* key;
    const char* offending;
  } cases[] = {
      {"nx = 3.5", "nx", "3.5"},
      {"nx = abc", "nx", "abc"},
      {"nx = 1e3", "nx", "1e3"},
      {"nx = 99999999999", "nx", "99999999999"},
      {"nx = '4'", "nx", "'4'"},
      {"nx = 3*1", "nx", "3*1"},
      {"dt = abc", "dt", "abc"},
      {"dt = 1.0.0", "dt", "1.0.0"},
      {"dt = 1e", "dt", "1e"},
      {"dt = .e5", "dt", ".e5"},
      {"dx = 1e60", "dx", "1e60"},
      {"flag = 1", "flag", "1"},
      {"flag = yes", "flag", "yes"},
      {"title = abc", "title", "abc"},
      {"title = 5", "title", "5"},
  };
  for (const auto& c : cases) {
    Params p;
    const Result r = read_one(std::string("&param1 ") + c.assignment + " /", p);
    EXPECT_EQ(r.status, Status::error) << c.assignment;
    EXPECT_NE(r.detail.find("param1"), std::string::npos) << r.detail;
    EXPECT_NE(r.detail.find(std::string("'") + c.key + "'"), std::string::npos) << r.detail;
    EXPECT_NE(r.detail.find(c.offending), std::string::npos) << r.detail;
  }
}

TEST(NamelistErrors, UnknownKeyIsReported) {
  Reader r("&param2 nz = 3, dx = 1.0 /\n");
  std::int32_t nz = 0;
  // dx is unknown here because this table lists nz alone; what counts as a known key is set by the
  // table of each call.
  const Key keys[] = {{"nz", &nz}};
  const Result res = r.read_group("param2", keys);
  EXPECT_EQ(res.status, Status::error);
  EXPECT_EQ(res.detail, "param2: unknown key 'dx'");
  EXPECT_EQ(nz, 3);  // assigned before the error
}

TEST(NamelistErrors, MalformedGroups) {
  const char* texts[] = {
      "&param1 nx 3 /",           // missing '='
      "&param1 nx = 1 2 /",       // second value
      "&param1 nx = 1, 2 /",      // second value after a comma
      "&param1 = 3 /",            // no key
      "&param1 nx = 1",           // no closing slash
      "&param1 nx = 1\n",         // no closing slash
      "&param1 title = 'open /",  // unterminated string
      "&param1 title = 'a'b /",   // text glued to a string
      "&param1 nx(1) = 3 /",      // array element
      "&param1 nx = 1 &param2 /", // next group before the slash
  };
  for (const char* text : texts) {
    Params p;
    const Result r = read_one(text, p);
    EXPECT_EQ(r.status, Status::error) << text;
    EXPECT_NE(r.detail.find("param1"), std::string::npos) << text << ": " << r.detail;
  }
}

// A group that is absent gives not_found, not error, and nothing is written. Longer and shorter
// names, a header inside a comment and an '&' glued to a preceding letter do not match.
TEST(NamelistSearch, GroupNotFound) {
  const char* texts[] = {"", "no groups here\n", "&param2 nx = 1 /\n", "&param10 nx = 1 /\n",
                         "&param nx = 1 /\n", "  ! &param1 nx = 1 /\n", "x&param1 nx = 1 /"};
  for (const char* text : texts) {
    Params p;
    const Result r = read_one(text, p);
    EXPECT_EQ(r.status, Status::not_found) << text;
    EXPECT_NE(r.detail.find("param1"), std::string::npos) << r.detail;
    EXPECT_EQ(p.nx, -1) << text;
  }
}

// Both earlier names begin with "param1", so a match on the prefix would stop at the first group
// and give 10.
TEST(NamelistSearch, HeaderMatchesWholeName) {
  Params p;
  const Result r = read_one("&param10 nx = 10 /\n&param11 nx = 11 /\n&param1 nx = 1 /\n", p);
  ASSERT_EQ(r.status, Status::ok) << r.detail;
  EXPECT_EQ(p.nx, 1);
}

// The search goes on from where the last read ended. After param12 the group param4 lies behind
// it, so it is not found and v4 stays 0.
TEST(NamelistSearch, ForwardOnly) {
  Reader r(
      "&param4 nx = 4 /\n"
      "&param11 nx = 11 /\n"
      "&param12 nx = 12 /\n");
  std::int32_t v11 = 0, v12 = 0, v4 = 0;
  const Key k11[] = {{"nx", &v11}};
  const Key k12[] = {{"nx", &v12}};
  const Key k4[] = {{"nx", &v4}};
  EXPECT_EQ(r.read_group("param11", k11).status, Status::ok);
  EXPECT_EQ(r.read_group("param12", k12).status, Status::ok);
  EXPECT_EQ(r.read_group("param4", k4).status, Status::not_found);
  EXPECT_EQ(v11, 11);
  EXPECT_EQ(v12, 12);
  EXPECT_EQ(v4, 0);
}

// Groups passed over still have to be scanned with their quotes and comments. The decoys inside
// them set nx to 9, so a result of 2 shows that the real header was taken. In the second text the
// apostrophe within double quotes must not open a string.
TEST(NamelistSearch, SkippedGroupsDoNotConfuseTheScan) {
  const char* texts[] = {
      "&other title = 'a/b &param1 nx = 9 /', n = 1 /\n&param1 nx = 2 /\n",
      "&other title = \"it's / &param1 nx = 9 /\" /\n&param1 nx = 2 /\n",
      "&other ! &param1 nx = 9 /\n n = 1 /\n&param1 nx = 2 /\n",
      "&other n = 1 &end\n&param1 nx = 2 /\n",
      "text before\n&other n = 1\n/ text between\n&param1 nx = 2 /\n",
  };
  for (const char* text : texts) {
    Params p;
    const Result r = read_one(text, p);
    EXPECT_EQ(r.status, Status::ok) << text << ": " << r.detail;
    EXPECT_EQ(p.nx, 2) << text;
  }
}

// After the bad value in param1 the reader must still step over the quoted title, or it would take
// the &param2 inside it and give b = 9. In param3 the next header shows up before a slash: c has
// already been set to 6, and that header must stay available for the following call.
TEST(NamelistSearch, ReadingContinuesAfterAFailedGroup) {
  Reader r(
      "&param1 nx = oops, title = 'see &param2 nx = 9 /' /\n"
      "&param2 nx = 5 /\n"
      "&param3 nx = 6\n"
      "&param4 nx = 7 /\n");
  std::int32_t a = 0, b = 0, c = 0, d = 0;
  std::array<char, 8> title{};
  const Key ka[] = {{"nx", &a}, {"title", std::span<char>(title)}};
  const Key kb[] = {{"nx", &b}};
  const Key kc[] = {{"nx", &c}};
  const Key kd[] = {{"nx", &d}};
  EXPECT_EQ(r.read_group("param1", ka).status, Status::error);
  EXPECT_EQ(r.read_group("param2", kb).status, Status::ok);
  EXPECT_EQ(r.read_group("param3", kc).status, Status::error);  // no slash
  EXPECT_EQ(r.read_group("param4", kd).status, Status::ok);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(d, 7);
}

TEST(NamelistFile, OpenReadsWholeFile) {
  // The random suffix keeps test runs that share a temporary directory apart.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("ko5_namelist_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "namelist.input";
  {
    // The inner scope closes the stream, so the text is on disk before the reader opens the file.
    std::ofstream out(file);
    out << "&param1\n nx = 21\n title = 'from file'\n/\n";
  }
  auto reader = Reader::open(file.string());
  ASSERT_TRUE(reader.has_value());
  Params p;
  const auto keys = p.keys();
  EXPECT_EQ(reader->read_group("param1", keys).status, Status::ok);
  EXPECT_EQ(p.nx, 21);
  EXPECT_EQ(p.title_text(), padded("from file"));

  EXPECT_FALSE(Reader::open((dir / "missing.input").string()).has_value());
  // On Linux a stream can open a directory and fail only on reading, so a successful open alone
  // does not prove a readable file.
  EXPECT_FALSE(Reader::open(dir.string()).has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
