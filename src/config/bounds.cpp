#include "config/steps.hpp"

namespace ko5 {

void feature_bounds(RunState&) {}
void spacings_and_event_times(RunState&) {}
void echo_constants_and_bounds() {}

}  // namespace ko5
