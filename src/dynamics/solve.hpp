// The time step.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Largest Courant number of the whole domain, from the last calccflquick.
extern float cflmax;

// One complete large time step; advances mtime by dt8.
void solve(RunState& rs, Model& m);
// Acoustic sub-step count nsound for dt (dt may be reduced; dt8 then follows it).
void dtsmall(RunState& rs, float& dt);
// Global maximum Courant number of the winds u, v, w into cflmax; sets cflstop at 1.5 or more.
void calccflquick(float dt, const Grid& g, View<const float, 3> u, View<const float, 3> v,
                  View<const float, 3> w);

// The density on the interior points into its statistics view (stat_density).
void copy_density_for_stats(Model& m);

// Rank 0 writes step number, model time t and its unit (timeformat), "(2x,i12,4x,f18.6,a5)".
void time_stamp(int nstep, float t);

}  // namespace ko5
