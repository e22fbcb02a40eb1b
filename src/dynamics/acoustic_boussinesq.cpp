// Compressible-Boussinesq acoustic sub-steps (psolver 6), forward in w:
//   w'  = w + dts*(g*(theta'/theta0 at the w level) + wten - d(P)/dz)
//   P'' = P' - dts*csound^2*div
//   theta'' = theta' + dts*thten - (horizontal advection by the velocity change)
//             + (vertical advection of theta by the change of w)
// with P the kinematic pressure perturbation, G = P' + D the gradient pressure of the last
// sub-step and D = kdiv*(P'' - P') the divergence damping; csound is the fixed sound speed.
// The kernels are in acoustic_forward.cpp.
#include "dynamics/acoustic_boussinesq.hpp"

#include "dynamics/acoustic_forward.hpp"
#include "dynamics/acoustic_substeps.hpp"

namespace ko5 {

void soundcb(Model& m, int rkstage, float dt, float tnext, int avgflx) {
  acoustic_forward::ForwardSolver<true> solver;
  run_substeps(m, solver, rkstage, dt, tnext, avgflx);
}

}  // namespace ko5
