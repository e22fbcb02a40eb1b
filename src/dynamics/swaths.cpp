#include "dynamics/swaths.hpp"

namespace ko5 {

// The swath maps are not kept yet.
void update_swaths(RunState&, Model&) {}

}  // namespace ko5
