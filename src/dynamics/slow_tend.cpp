#include "dynamics/slow_tend.hpp"

namespace ko5 {

void slow_tendencies(RunState&, Model&, bool) {}

}  // namespace ko5
