#include "init/init.hpp"

#include "config/records.hpp"
#include "driver/log.hpp"
#include "driver/stop.hpp"

namespace ko5 {

// The base state and the initial conditions are not built yet: the state stays at rest.
// The terrain-following coordinate is not built yet: refuse it rather than run flat.
void init_terrain(Grid&, CommBuffers&) {
  if (parami.myid == 0) {
    say("");
    say("  terrain_flag = .true. is not available yet in this model version");
    say("  (set terrain_flag = .false. in param0)");
    say("   stopping model .... ");
    say("");
  }
  stop_after_barrier();
}

void base(Model&) {}
void init3d(RunState&, Model&) {}
void getset(RunState&, Model&) {}

}  // namespace ko5
