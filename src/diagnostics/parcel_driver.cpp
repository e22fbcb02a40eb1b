#include "diagnostics/parcel_driver.hpp"

namespace ko5 {

// Parcels do not move yet.
void parcel_driver(float, Model&) {}

}  // namespace ko5
