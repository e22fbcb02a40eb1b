#include "diagnostics/stats.hpp"

namespace ko5 {

// Statistics and parcels are not built yet.
void statpack(RunState&, Model&) {}
void write_statsctl(const RunState&, int) {}
void parcel_interp(RunState&, Model&) {}
void parcel_write(RunState&, Model&) {}

}  // namespace ko5
