#include "config/steps.hpp"

namespace ko5 {

void node_groups() {}
void process_grid() {}

}  // namespace ko5
