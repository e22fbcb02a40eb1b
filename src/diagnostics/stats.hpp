// Domain statistics and parcels.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

void statpack(RunState& rs, Model& m);
// Rewrites the statistics descriptor for ntimes times.
void write_statsctl(const RunState& rs, int ntimes);
void parcel_interp(RunState& rs, Model& m);
void parcel_write(RunState& rs, Model& m);

}  // namespace ko5
