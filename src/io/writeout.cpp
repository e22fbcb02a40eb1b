#include "io/output.hpp"

namespace ko5 {

// One history output time.
void writeout(RunState&, Model&, int) {}

}  // namespace ko5
