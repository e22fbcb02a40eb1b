// Domain statistics and parcels.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"
#include "diagnostics/stat_descriptor.hpp"

namespace ko5 {

// One statistics record: the budgets reduced to rank 0, then the enabled rows of the
// statistics table printed and appended by rank 0 to the statistics file from record nrec.
// Collective. The caller has copied rho into stat_density and set statreset to 0.
void statpack(RunState& rs, Model& m);
void parcel_interp(RunState& rs, Model& m);
void parcel_write(RunState& rs, Model& m);

}  // namespace ko5
