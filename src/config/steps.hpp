// The steps of the configuration step param, in the order it runs them.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Moisture slots, labels and capability flags of the chosen scheme (nothing printed).
void moisture_layout(RunState& rs);
// After the scheme's start-up: the checks, the species slots, the layout echo and nrain.
void finish_moisture_layout(RunState& rs);
// History-output switches and the restart settings, with their echo.
void output_switches();
// Feature-dependent bound sets and the diagnostic slots (ntdiag, nqdiag).
void feature_bounds(RunState& rs);
// Node groups of the shared-file output and the gather sizes.
void node_groups();
// Statistics switches and stat_out.
void stat_switches();
// Parcel switches and the turbulence constants.
void parcel_switches_and_turb_constants();
// Reciprocal spacings, sounding constants and the first event times.
void spacings_and_event_times(RunState& rs);
// Parcel record layout (npvals and the slots).
void parcel_record_layout();
// Process grid, the eight neighbours and the message sizes.
void process_grid();
// Echo of the physical constants, sizes and bounds.
void echo_constants_and_bounds();

}  // namespace ko5
