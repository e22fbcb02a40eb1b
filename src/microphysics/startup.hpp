// Start-up of the microphysics constants that depend on the time step.
#pragma once

namespace ko5 {

void consat2(float dt);      // Goddard 3-ice
void lfoice_init(float dt);  // 3-ice LFO

}  // namespace ko5
