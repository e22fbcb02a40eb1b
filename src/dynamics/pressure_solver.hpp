// The pressure solver of one Runge-Kutta stage, chosen by psolver.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// dt: the large step (the sub-steps derive from it); dtrk: the stage step; tnext: the
// model time at the end of the step; avgflx = 1: leave sub-step-averaged mass fluxes.
void pressure_solver(Model& m, int rkstage, float dt, float dtrk, float tnext, int avgflx);

}  // namespace ko5
