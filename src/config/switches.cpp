#include "config/steps.hpp"

namespace ko5 {

void output_switches() {}
void stat_switches() {}

}  // namespace ko5
