// Second half of a Runge-Kutta stage: moisture, pressure and density with the total-mass
// adjustment, the exchange starts of the stage's end, TKE and tracers; and the tracer
// step after the last stage.
#pragma once
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "core/run_state.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Moisture species advanced from qa with their tendencies (imoist = 1).
void stage_moisture(Model& m, int rkstage, float dtrk);
// prs, rho, rrho from thcur, ppcur (and vapour); on the last stage the carried moist
// tendencies (eqtset = 2) and the mass adjustment (apmasscon = 1). dt: the whole step.
// With psolver 2 or 3 and no sixth-order diffusion, the first two stages leave them alone.
void stage_pressure_density(RunState& rs, Model& m, int rkstage, float dt);
// prs, rho and rrho at the interior points from pi0 + ppcur and th0 + thcur.
void diagnose_prs_rho(Model& m);
// Uniform pi' increment that brings the total air mass back to mass1; sets massnow.
// Collective.
void mass_adjustment(RunState& rs, Model& m);
// The sixth-order diffusion of TKE or of the tracers reads the stage's new rho one point
// beyond the subdomain: its exchange is then finished right after it starts.
bool rho_halo_in_stage();
// Only the sixth-order diffusion reads rho beyond the subdomain inside the stages: without
// it the density of the first two stages is neither formed nor exchanged, the last
// stage's is exchanged by the end of the step.
bool rho_halo_read_in_stages();
// The moist step's microphysics rewrites rho at constant pressure (eqtset = 1): the
// density is then exchanged once more after it.
bool rho_exchange_after_microphysics();
// The exchange starts of u, v, w (and theta with pi' on stages 1 and 2), as soon as the
// pressure solver and its mean fluxes are done: the moisture and the density overlap them.
void stage_wind_exchange_starts(Model& m, int rkstage);
// bcs on rho and its exchange start (on the last stage only, unless rho_halo_read_in_stages),
// and the start of the moisture exchange on stages 1 and 2.
void stage_exchange_starts(Model& m, int rkstage);
// With rho_halo_in_stage(): the end of the rho exchange, its corners and corner patches.
void stage_rho_halo(Model& m);
void stage_tke(Model& m, int rkstage, float dtrk);
void stage_tracers(Model& m, int rkstage, float dtrk, ExactSum8& scratch);
// After the third stage: positive-definite fix (pdtra = 1) and exchange start per tracer.
void tracers_after_stages(Model& m, ExactSum8& scratch);

}  // namespace ko5
