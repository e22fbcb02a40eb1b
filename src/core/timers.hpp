// Wall-clock timers: mytime() returns the seconds since its previous call anywhere in the
// process; callers add it to their category when timestats >= 1.
#pragma once
#include <array>
#include <cstdint>

#include "core/records.hpp"

namespace ko5 {

struct TimeStat {
  float tick_sec = 0.0f;  // seconds per tick; 0 until just before the time loop
  float sound = 0, buoyan = 0, turb = 0, diffu = 0, microphy = 0, stat = 0, cflq = 0, bc = 0,
        misc = 0, integ = 0, rdamp = 0, divx = 0, write = 0, tmix = 0, cor = 0, fallout = 0,
        satadj = 0, sfcphys = 0;
  float clock_prev = 0.0f;
  float advs = 0, advu = 0, advv = 0, advw = 0, mpu1 = 0, mpv1 = 0, mpw1 = 0, mpp1 = 0, mpu2 = 0,
        mpv2 = 0, mpw2 = 0, mpp2 = 0, mps1 = 0, mps3 = 0, mpq1 = 0, mptk1 = 0, mps2 = 0,
        mps4 = 0, mpq2 = 0, mptk2 = 0, mpb = 0, poiss = 0, parcels = 0, radiatio = 0, pbl = 0,
        swaths = 0, pdef = 0, prsrho = 0, restart = 0;
  std::int32_t count_prev = 0;
};

extern TimeStat timestat;

struct TimerCategory {
  const char* name;
  float TimeStat::*field;
};
constexpr int ncategories = 47;
// Every category, in the order of the reduction over processes.
extern const std::array<TimerCategory, ncategories> timer_categories;

float mytime();

// Adds the time since the previous charge anywhere to one category (timestats >= 1).
inline void charge(float TimeStat::*cat) {
  if (parami.timestats >= 1) timestat.*cat += mytime();
}

// Sum of all categories.
float timer_total(const TimeStat& t);

}  // namespace ko5
