// The microphysics phase of the step: the scheme chosen by ptype, with its sedimentation
// and saturation adjustment.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// dowrite: a history output falls due at the end of the step (tendency diagnostics).
void microphysics_step(RunState& rs, Model& m, bool dowrite);

}  // namespace ko5
