/*
 * Checks elapsed-time measurement, the timer category table and the text rendering of mixed output
 * lines. The stopwatch tests share the global timestat, so each resets it and sets tick_sec before
 * the readings it measures. The first also installs a scripted tick source, which it must remove
 * so that the real clock is read afterwards.
 */
#include <gtest/gtest.h>

#include "core/timers.hpp"
#include "platform/free_format.hpp"
#include "platform/tick_clock.hpp"

using namespace ko5;

namespace {
std::int32_t g_count = 0;
TickReading fake() { return {g_count, 1000, 2147483647}; }
}  // namespace

TEST(Timers, MytimeMeasuresFromThePreviousCallAndSkipsAWrap) {
  set_tick_source(&fake);
  timestat = TimeStat{};
  g_count = 5000;
  EXPECT_EQ(mytime(), 0.0f);  // tick_sec still 0: nothing is measured
  // Matches the scripted rate of 1000 ticks per second, so the 250 ticks from 6000 to 6250 come
  // out as 0.25 s.
  timestat.tick_sec = 1.0f / 1000.0f;
  g_count = 6000;
  (void)mytime();  // reference reading
  g_count = 6250;
  EXPECT_NEAR(mytime(), 0.25f, 1e-6f);
  EXPECT_NEAR(mytime(), 0.0f, 1e-6f);  // two calls in a row
  g_count = 100;                       // the counter wrapped
  EXPECT_EQ(mytime(), 0.0f);
  // The wrapped reading returned 0 but still became the new reference: 600 - 100 = 500 ticks, or
  // 0.5 s.
  g_count = 600;
  EXPECT_NEAR(mytime(), 0.5f, 1e-6f);
  set_tick_source(nullptr);
}

TEST(Timers, RealClockAdvances) {
  timestat = TimeStat{};
  const TickReading r = read_tick_clock();
  EXPECT_GT(r.rate, 0);
  timestat.tick_sec = 1.0f / static_cast<float>(r.rate);
  (void)mytime();
  const float dt = mytime();
  EXPECT_GE(dt, 0.0f);
  EXPECT_LT(dt, 1.0f);
}

TEST(Timers, CategoriesCoverTheRecordOnce) {
  EXPECT_EQ(timer_categories.size(), 47u);
  TimeStat t{};
  int n = 0;
  // Small powers of two add exactly in float, so the total can be compared with ==: five rounds of
  // 255 plus 127 make 1402.
  for (const auto& c : timer_categories) t.*c.field = static_cast<float>(1 << (n++ % 8));
  // Every category is distinct and outside the clock bookkeeping.
  EXPECT_EQ(t.tick_sec, 0.0f);
  EXPECT_EQ(t.clock_prev, 0.0f);
  float sum = 0;
  n = 0;
  for (std::size_t i = 0; i < timer_categories.size(); ++i) sum += static_cast<float>(1 << (n++ % 8));
  EXPECT_EQ(timer_total(t), sum);
  EXPECT_NE(t.mpb, 0.0f);
  EXPECT_NE(t.sound, 0.0f);
  EXPECT_NE(t.restart, 0.0f);
}

TEST(FreeFormat, LineRendering) {
  // A value brings its own leading blank and text does not, hence two blanks here.
  EXPECT_EQ(free_line("  MN = ", 1.5f), "  MN =  1.5");
  EXPECT_EQ(free_line("  allocating diagnostic arrays:  ntdiag,nqdiag = ", 1, 1),
            "  allocating diagnostic arrays:  ntdiag,nqdiag =  1 1");
  EXPECT_EQ(free_line("Program terminated normally:  myid=", 3),
            "Program terminated normally:  myid= 3");
  EXPECT_EQ(free_line("dtl = ", 6.0f, " and ", true), "dtl =  6.0 and  T");
  EXPECT_EQ(free_line(), "");
  EXPECT_EQ(free_value(1.0e-30f), "1e-30");
  EXPECT_EQ(free_value(0.1), "0.1");
  EXPECT_EQ(free_value(-999.0f), "-999.0");
  EXPECT_EQ(free_value(100000.0f), "100000.0");
  EXPECT_EQ(free_value(2.6315789e-05f), "2.6315789e-05");
  EXPECT_EQ(free_value(0.0033333334f), "0.0033333334");
}
