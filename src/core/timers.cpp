/*
 * Measures elapsed time between successive clock readings and sums the time held per category. The
 * previous reading lives in the global timestat, so each mytime call ends one interval and starts
 * the next, whoever makes it. The category table pairs names with fields for code that loops over
 * them.
 */
#include "core/timers.hpp"

#include "platform/tick_clock.hpp"

namespace ko5 {

TimeStat timestat;

// One token supplies both the label and the member pointer, so they cannot disagree.
#define KO5_CAT(n) TimerCategory{#n, &TimeStat::n}
const std::array<TimerCategory, ncategories> timer_categories = {
    KO5_CAT(sound),  KO5_CAT(poiss),    KO5_CAT(advs),    KO5_CAT(advu),   KO5_CAT(advv),
    KO5_CAT(advw),   KO5_CAT(divx),     KO5_CAT(buoyan),  KO5_CAT(turb),   KO5_CAT(sfcphys),
    KO5_CAT(tmix),   KO5_CAT(cor),      KO5_CAT(diffu),   KO5_CAT(rdamp),  KO5_CAT(microphy),
    KO5_CAT(satadj), KO5_CAT(fallout),  KO5_CAT(radiatio), KO5_CAT(pbl),   KO5_CAT(stat),
    KO5_CAT(cflq),   KO5_CAT(bc),       KO5_CAT(integ),   KO5_CAT(write),  KO5_CAT(restart),
    KO5_CAT(misc),   KO5_CAT(swaths),   KO5_CAT(pdef),    KO5_CAT(prsrho), KO5_CAT(parcels),
    KO5_CAT(mpu1),   KO5_CAT(mpv1),     KO5_CAT(mpw1),    KO5_CAT(mpp1),   KO5_CAT(mpu2),
    KO5_CAT(mpv2),   KO5_CAT(mpw2),     KO5_CAT(mpp2),    KO5_CAT(mps1),   KO5_CAT(mps3),
    KO5_CAT(mpq1),   KO5_CAT(mps2),     KO5_CAT(mps4),    KO5_CAT(mpq2),   KO5_CAT(mptk1),
    KO5_CAT(mptk2),  KO5_CAT(mpb)};
#undef KO5_CAT

float mytime() {
  const TickReading r = read_tick_clock();
  const float t = static_cast<float>(r.count) * timestat.tick_sec;
  // A count below the previous one yields 0 for that interval, and timing resumes from the new
  // reading.
  const float res = r.count >= timestat.count_prev ? t - timestat.clock_prev : 0.0f;
  timestat.clock_prev = t;
  timestat.count_prev = r.count;
  return res;
}

float timer_total(const TimeStat& t) {
  float s = 0.0f;
  for (const auto& c : timer_categories) s += t.*c.field;
  return s;
}

}  // namespace ko5
