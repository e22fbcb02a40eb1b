// Radiation: start-up and the heating rates within the time step.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Offsets of the schemes' pieces of the radiation work buffer for columns of
// nradi x nradj points and nradk levels.
void setradwrk(int nradi, int nradj, int nradk);

// Day of the year (Gregorian leap years).
int julday(int year, int month, int day);

// Solar-geometry constants of the start date and the completed absorption tables.
void initrad(int myid, int year, int month, int day, int hour, int minute, int second, int jday,
             int nradi, int nradj, int nradk);

// Ozone of the reference profile interpolated to the base-state pressure prs0 (every point of
// the radiation bounds of o3).
void fito3(int nradi, int nradj, int nradk, const Field3& prs0, Field3& o3);

// Size-distribution constants of the cloud optics: densities (g cm^-3) and intercepts
// (1e8 m^-4) of rain, snow and graupel.
struct RadMicro {
  float rhor = 1.0f, n0r = 0.08f, rhos = 0.1f, n0s = 1.0f, rhog = 0.4f, n0g = 0.04f;
};
extern RadMicro radmicro;

// Shortwave and longwave heating rates (swten, lwten) of every column at the time tnext,
// with the column arrays m.work.radcol and the buffer m.work.radbuf.
void radiation_tendencies(RunState& rs, Model& m, float tnext);

}  // namespace ko5
