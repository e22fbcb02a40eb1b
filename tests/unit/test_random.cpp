/*
 * Checks that the random generator is repeatable and evenly spread, that seed vectors have fixed
 * values for a given length, and that numbered records survive a round trip through a file. Each
 * Random object carries its own state, while random_seed and random_number share one state for the
 * process, so that test seeds before it draws. The record test writes a scratch file, reads it
 * back raw and then through two record lengths, and finally removes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "init/perturbations.hpp"
#include "platform/random.hpp"
#include "platform/record_file.hpp"
#include "scratch_file.hpp"

using namespace ko5;

TEST(Random, SameSeedSameSequenceOtherSeedOther) {
  const std::vector<std::int32_t> s1 = {1, 2, 3, 4}, s2 = {1, 2, 3, 5};
  Random a, b, c;
  a.seed(s1);
  b.seed(s1);
  c.seed(s2);
  int same_as_other = 0;
  for (int n = 0; n < 1000; ++n) {
    const float x = a.uniform();
    EXPECT_EQ(x, b.uniform());
    if (x == c.uniform()) ++same_as_other;
  }
  // The seeds differ only in their last element, so that element must matter too; a few chance
  // matches among 24-bit values are tolerated.
  EXPECT_LT(same_as_other, 5);
}

// The sequence is fixed by the generator alone (integer arithmetic only), so runs on any
// machine draw alike; a change to the generator shows here.
TEST(Random, SequenceIsPinned) {
  Random r;
  r.seed(generator_seed(Random::seed_length));
  EXPECT_EQ(r.next_u64(), 8359261796053946148ULL);
  EXPECT_EQ(r.next_u64(), 17442094338698704610ULL);
  const std::uint64_t third = 14324388986874576281ULL;
  // uniform() takes one 64-bit draw, so the two draws above must come first for this to be the
  // third.
  EXPECT_EQ(r.uniform(), static_cast<float>(third >> 40) / 16777216.0f);  // top 24 bits
}

TEST(Random, UniformOnUnitInterval) {
  Random r;
  r.seed(std::vector<std::int32_t>{-7});
  double sum = 0.0, sumsq = 0.0;
  int low = 0;
  const int n = 200000;
  for (int k = 0; k < n; ++k) {
    const float x = r.uniform();
    ASSERT_GE(x, 0.0f);
    ASSERT_LT(x, 1.0f);
    EXPECT_EQ(x * 16777216.0f, std::floor(x * 16777216.0f));  // exact 24-bit fraction
    sum += x;
    sumsq += static_cast<double>(x) * x;
    if (x < 0.1f) ++low;
  }
  // The standard error of the mean is about 0.29 / sqrt(200000) = 0.00065, so 0.005 leaves more
  // than seven of them.
  EXPECT_NEAR(sum / n, 0.5, 0.005);
  EXPECT_NEAR(sumsq / n - (sum / n) * (sum / n), 1.0 / 12.0, 0.002);
  EXPECT_NEAR(static_cast<double>(low) / n, 0.1, 0.005);
}

TEST(Random, ProcessGeneratorFollowsItsSeed) {
  const std::vector<std::int32_t> s = generator_seed(random_seed_size());
  random_seed(s);
  const float a = random_number(), b = random_number();
  random_seed(s);
  EXPECT_EQ(a, random_number());
  EXPECT_EQ(b, random_number());
  EXPECT_NE(a, b);
}

TEST(GeneratorSeed, EvenlySpacedFromMinusToPlusTwoBillion) {
  struct Case {
    int n;
    std::vector<std::int32_t> want;
  };
  // Length 1 still gives both ends; for 5 the step is 1e9, and the offset 4 shifts each value.
  const std::vector<Case> cases = {
      {1, {-1999999996, 2000000004}},
      {2, {-1999999996, 2000000004}},
      {3, {-1999999996, 4, 2000000004}},
      {5, {-1999999996, -999999996, 4, 1000000004, 2000000004}},
  };
  for (const Case& c : cases) EXPECT_EQ(generator_seed(c.n), c.want) << "n = " << c.n;
  // A length whose fractions are not exact in float: the ends stay exact, the middle is
  // the rounded 4-byte value.
  const auto s = generator_seed(4);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], -1999999996);
  EXPECT_EQ(s[3], 2000000004);
  const float third = 2.0e9f * (2.0f * 1.0f / 3.0f - 1.0f);
  // The 4 is added after rounding to an integer, because floats of this size are 64 apart and
  // would lose it.
  EXPECT_EQ(s[1], static_cast<std::int32_t>(std::lround(third)) + 4);
  EXPECT_NEAR(s[1], -666666662, 64);
}

TEST(RecordFile, WritesReadsAndKnowsItsEnd) {
  const std::string path = ko5::test::scratch_file("records.dat");
  {
    RecordFile f;
    ASSERT_TRUE(f.open(path, RecordFile::Mode::write, 1));
    // Written out of order, so position must come from the record number, not from the order of
    // the calls.
    for (int rec : {3, 1, 2}) {
      const float v = 10.0f * rec + 0.5f;
      ASSERT_TRUE(f.write(rec, &v));
    }
  }
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  ASSERT_NE(raw, nullptr);
  float plain[3];
  ASSERT_EQ(std::fread(plain, 4, 3, raw), 3u);  // no header, no framing
  std::fclose(raw);
  EXPECT_EQ(plain[0], 10.5f);
  EXPECT_EQ(plain[2], 30.5f);

  RecordFile f;
  ASSERT_TRUE(f.open(path, RecordFile::Mode::read, 1));
  EXPECT_EQ(f.records(), 3);
  float v = 0.0f;
  ASSERT_TRUE(f.read(2, &v));
  EXPECT_EQ(v, 20.5f);
  // Records count from 1, so both 0 and one past the end are refused.
  EXPECT_FALSE(f.read(4, &v));
  EXPECT_FALSE(f.read(0, &v));
  f.close();

  RecordFile wide;
  ASSERT_TRUE(wide.open(path, RecordFile::Mode::read, 2));
  // Three values make one pair with one left over; record 2 would need a fourth value, so its read
  // fails.
  EXPECT_EQ(wide.records(), 1);  // one whole record of two values
  float two[2];
  ASSERT_TRUE(wide.read(1, two));
  EXPECT_EQ(two[1], 20.5f);
  EXPECT_FALSE(wide.read(2, two));
  std::remove(path.c_str());
  EXPECT_FALSE(RecordFile().open(path, RecordFile::Mode::read));
}
