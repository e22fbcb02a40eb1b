// A tick clock in the manner of a 4-byte system clock: a count, its rate and its maximum.
// The count starts near zero when the process starts and wraps past the maximum.
#pragma once
#include <cstdint>

namespace ko5 {

struct TickReading {
  std::int32_t count;
  std::int32_t rate;  // ticks per second
  std::int32_t max;   // largest count before the wrap
};

TickReading read_tick_clock();

// Replaces the clock (tests); nullptr restores the real one.
void set_tick_source(TickReading (*source)());

}  // namespace ko5
