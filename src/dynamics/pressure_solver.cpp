#include "dynamics/pressure_solver.hpp"

#include <string>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "dynamics/sound.hpp"

namespace ko5 {

void pressure_solver(Model& m, int rkstage, float dt, float dtrk, float tnext, int avgflx) {
  switch (parami.psolver) {
    case 3:
      sound(m, rkstage, dt, tnext, avgflx);
      break;
    default:
      // psolver 1, 2 and 6 (the only other values the configuration lets through)
      if (parami.myid == 0) {
        say("");
        say("  psolver = " + std::to_string(parami.psolver) + " is not available in this build");
        say("");
        say("   stopping model .... ");
        say("");
      }
      stop_after_barrier();
  }
}

}  // namespace ko5
