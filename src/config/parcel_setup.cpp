#include "config/steps.hpp"

namespace ko5 {

void parcel_switches_and_turb_constants() {}
void parcel_record_layout() {}

}  // namespace ko5
