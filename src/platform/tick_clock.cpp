/*
 * Supplies millisecond tick readings from a monotonic clock, or from a replacement function while
 * one is installed.
 */
#include "platform/tick_clock.hpp"

#include <chrono>
#include <limits>

namespace ko5 {
namespace {
using steady = std::chrono::steady_clock;
const steady::time_point g_origin = steady::now();
TickReading (*g_source)() = nullptr;

TickReading real_clock() {
  // Milliseconds since the process started, modulo 2^31.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - g_origin).count();
  // Held in 64 bits because 2^31 exceeds the int32 range; count 2147483647 is followed by 0.
  constexpr std::int64_t wrap = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  return {static_cast<std::int32_t>(ms % wrap), 1000, std::numeric_limits<std::int32_t>::max()};
}
}  // namespace

TickReading read_tick_clock() { return g_source ? g_source() : real_clock(); }
void set_tick_source(TickReading (*source)()) { g_source = source; }

}  // namespace ko5
