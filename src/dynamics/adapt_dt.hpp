// The adaptive time step: proposal from the Courant number, cap, landing on output times.
#pragma once
#include "core/run_state.hpp"

namespace ko5 {

// An event at time t falls due in a step ending at mtime when mtime >= t - 0.1 dt
// (0.1 dt formed in 4 bytes).
bool due_at(double mtime, double t, float dt);

// Acoustic limit of one sub-step for the solver and grid of the configuration.
float acoustic_limit();
// Sub-step count for dt and the limit a; dt is lowered when more than 48 would be needed.
int substeps_for(float& dt, float a);

// Next step from dt and the Courant number, grown by at most 10 % and capped at 2 dtl;
// cfl is floored at 1e-10 (also when it is not a number).
double propose_dt8(float dt, float& cfl, float dtl);
// Shortens dt8 so that the next history, restart and statistics times are met exactly;
// the flags say which of them are written in this step.
double land_on_outputs(double dt8, const RunState& rs, bool dowrite, bool dorestart,
                       bool dostat);

// The adaptation after the output flags of a step (every process; rank 0 decides).
void adapt_time_step(RunState& rs, bool dowrite, bool dorestart, bool dostat);

}  // namespace ko5
