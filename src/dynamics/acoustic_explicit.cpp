// Explicit acoustic sub-steps (psolver 2), forward in w:
//   w'   = w + dts*(wten - cp*theta_w*dG/dz + g*(theta'/theta0 at the w level))
//   pi'' = pi' + dts*(ppten - (rd/cv)*pi*div) - (horizontal advection of pi by the velocity
//          change) + (vertical advection of pi by the change of w)
//   theta'' likewise with thten and thcoef*div
// with theta_w the full theta (t11) at the w level, G = pi' + D the gradient pressure of
// the last sub-step and D = kdiv*(pi'' - pi') the divergence damping. The kernels are in
// acoustic_forward.cpp.
#include "dynamics/acoustic_explicit.hpp"

#include "dynamics/acoustic_forward.hpp"
#include "dynamics/acoustic_substeps.hpp"

namespace ko5 {

void sounde(Model& m, int rkstage, float dt, float tnext, int avgflx) {
  acoustic_forward::ForwardSolver<false> solver;
  run_substeps(m, solver, rkstage, dt, tnext, avgflx);
}

}  // namespace ko5
