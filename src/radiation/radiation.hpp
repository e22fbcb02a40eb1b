// Radiation within the time step.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Offsets of the schemes' pieces of the radiation work buffer for columns of
// nradi x nradj points and nradk levels.
void setradwrk(int nradi, int nradj, int nradk);

// Shortwave and longwave heating rates (swten, lwten) of every column at the time tnext,
// with the column arrays m.work.radcol and the buffer m.work.radbuf.
void radiation_tendencies(RunState& rs, Model& m, float tnext);

}  // namespace ko5
