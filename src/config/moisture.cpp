#include "config/steps.hpp"

namespace ko5 {

void moisture_layout(RunState&) {}

}  // namespace ko5
