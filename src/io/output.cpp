#include "io/output.hpp"

namespace ko5 {

// History output and restart files are not built yet: nothing is written or read.
void setup_output(RunState&, Model&) {}
void writeout(RunState&, Model&, int) {}
void read_restart(RunState&, Model&) {}
void write_restart(RunState&, Model&) {}
void close_output_units() {}

}  // namespace ko5
