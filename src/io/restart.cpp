#include "io/output.hpp"

namespace ko5 {

// The restart set is not written or read yet.
void read_restart(RunState&, Model&) {}
void write_restart(RunState&, Model&) {}

}  // namespace ko5
