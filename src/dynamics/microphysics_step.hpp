// The microphysics phase of the step: the scheme chosen by ptype, with its sedimentation
// and saturation adjustment.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// dowrite: a history output falls due at the end of the step (tendency diagnostics).
void microphysics_step(RunState& rs, Model& m, bool dowrite);

// Whether this build runs ptype's scheme in the step.
bool scheme_in_step(int ptype);
// A moist run whose scheme this build cannot run in the step stops with a message naming
// it, every process alike (before the first step).
void refuse_unbuilt_scheme();

}  // namespace ko5
