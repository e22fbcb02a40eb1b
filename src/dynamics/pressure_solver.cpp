// The one dispatch on psolver: 1 the step without sub-steps (pressure_unsplit), 2 explicit
// sub-steps (acoustic_explicit), 3 vertically implicit sub-steps (acoustic_implicit), 6
// compressible-Boussinesq sub-steps (acoustic_boussinesq); the split ones share the frame
// of acoustic_substeps.
#include "dynamics/pressure_solver.hpp"

#include <string>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "dynamics/acoustic_implicit.hpp"
#include "dynamics/acoustic_boussinesq.hpp"
#include "dynamics/acoustic_explicit.hpp"
#include "dynamics/pressure_unsplit.hpp"

namespace ko5 {

void pressure_solver(Model& m, int rkstage, float dt, float dtrk, float tnext, int avgflx) {
  switch (parami.psolver) {
    case 1:
      soundns(m, rkstage, dtrk, tnext);
      break;
    case 2:
      sounde(m, rkstage, dt, tnext, avgflx);
      break;
    case 3:
      sound(m, rkstage, dt, tnext, avgflx);
      break;
    case 6:
      soundcb(m, rkstage, dt, tnext, avgflx);
      break;
    default:
      // the configuration refuses every other value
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
