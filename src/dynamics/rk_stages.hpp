// The three Runge-Kutta stages of one step, with the pressure solver, and the tracer step
// after the last stage.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// tnext: the model time at the end of the step, set before the first stage.
void rk_stages(RunState& rs, Model& m, float& tnext);

// Pieces of one stage (no communication), in the order a stage uses them.

// Mass fluxes flxu, flxv, flxw of the current winds; flxw = 0 at levels 1 and nk+1.
void stage_mass_fluxes(Model& m);
// divm over i = i1..i2, j = j1..j2, k = 1..nk; magnitudes below smeps become 0.
void stage_divergence(Model& m, int i1, int i2, int j1, int j2);
// Both of the above in one pass over the levels (terrain: the two in turn, without the
// exchange of flxw that the stage puts between them).
void stage_fluxes_divergence(Model& m);
// uten = utens (vten = vtens), then the Coriolis term when icor = 1. With copy false the
// copy is taken as done (stage_tendency_copies).
void stage_u_tendency(Model& m, bool copy = true);
void stage_v_tendency(Model& m, bool copy = true);
// uten = utens, vten = vtens, wten = wtens: they read no halo, so they fill the wait for
// the winds' exchange.
void stage_tendency_copies(Model& m);
// t11, t22 (and t12, t13, thcoef in moist runs) at the interior points.
void stage_thermo_coefficients(Model& m);
// wten = wtens plus the moisture buoyancy (imoist = 1) and, with psolver 1, the thermal
// buoyancy.
void stage_w_tendency(Model& m, bool copy = true);
// 1 when the pressure solver must leave sub-step-averaged mass fluxes.
int stage_avgflx();

}  // namespace ko5
