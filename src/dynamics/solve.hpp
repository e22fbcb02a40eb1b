// The time step.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Largest Courant number of the whole domain, from the last calccflquick.
extern float cflmax;

// One complete large time step; advances mtime by dt8.
void solve(RunState& rs, Model& m);
// Acoustic sub-step count for dt (dt may be reduced).
void dtsmall(float& dt);
// Global maximum Courant number into cflmax; sets cflstop at 1.5 or more.
void calccflquick(float dt, Model& m);

}  // namespace ko5
