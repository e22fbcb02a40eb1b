#include "radiation/radiation.hpp"

namespace ko5 {

RadMicro radmicro;

int julday(int year, int month, int day) {
  static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
  return before[month - 1] + day + (month >= 3 && leap ? 1 : 0);
}

// The radiation schemes are not built yet: swten and lwten keep their values.
void setradwrk(int, int, int) {}
void initrad(int, int, int, int, int, int, int, int, int, int, int) {}
void fito3(int, int, int, const Field3&, Field3&) {}
void radiation_tendencies(RunState&, Model&, float) {}

}  // namespace ko5
