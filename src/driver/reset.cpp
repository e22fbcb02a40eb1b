// The process-wide state outside the configuration records back to its start values, so
// that a run (or a test) depends on nothing an earlier one left.
#include "driver/reset.hpp"

#include "core/log.hpp"
#include "core/timers.hpp"
#include "dynamics/solve.hpp"
#include "init/grid.hpp"
#include "io/output.hpp"
#include "platform/random.hpp"

namespace ko5 {

void reset_run_globals() {
  timestat = TimeStat{};
  cflmax = 0.0f;
  random_seed({});
  set_print_stream(nullptr);
  reset_grid_reference();
  reset_history_files();
}

}  // namespace ko5
