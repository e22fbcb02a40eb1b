#include "diagnostics/stats.hpp"

namespace ko5 {

// Parcels are not sampled yet.
void parcel_interp(RunState&, Model&) {}
void parcel_write(RunState&, Model&) {}

}  // namespace ko5
