// The base state's helpers: the parcel lifting of the printout, the equivalent potential
// temperature of saturated air and its inverse, the sounding step, the sounding file reader
// and the stops that every process reaches alike.
#pragma once
#include <string>
#include <vector>

#include "core/fields.hpp"

namespace ko5 {

// Lifts one parcel through a column (level 1 at the bottom): source 1 surface, 2 most
// unstable below 500 hPa, 3 mean of the lowest 500 m. p_in in hPa, t_in in deg C, q_in in
// kg/kg. Heights in m above level 1, -1 where not found; psource in Pa, tsource in K.
void getcape(int source, int nlev, const float* p_in, const float* t_in, const float* q_in,
             float& cape, float& cin, float& zlcl, float& zlfc, float& zel, float& psource,
             float& tsource, float& qvsource);
float gettd(float p, float t, float q);            // dewpoint (K); t is not used
float getthx(float p, float t, float td, float q);  // equivalent potential temperature
float getqvl(float p, float t);                     // saturation mixing ratio, liquid
float getqvi(float p, float t);                     // saturation mixing ratio, ice

// Equivalent potential temperature: opt 1 reversible (total water qt), 2 pseudo-adiabatic;
// 0 for any other opt.
float getthe(int opt, float p, float t, float qv, float qt);
// The saturated temperature t (first guess on entry) whose equivalent potential temperature
// is the; qv is the saturation mixing ratio at p and the returned t.
void revthe(int opt, float the, float p, float qt, float& t, float& qv);

// Base-state fields the sounding step leaves in the base state's scratch arrays, read until
// the initial state is complete: the temperature th0 * pi0 (K) and the relative humidity.
inline Field3& base_temperature(BaseState& b) { return b.dum1; }
inline const Field3& base_temperature(const BaseState& b) { return b.dum1; }
inline Field3& base_rh(BaseState& b) { return b.dum2; }
inline const Field3& base_rh(const BaseState& b) { return b.dum2; }

// Surface values of the sounding below column (1,1).
struct BaseScalars {
  float psurf = 0, tsurf = 0, qsurf = 0, thsurf = 0;
};

// The sounding step chosen by isnd: th0, pi0, qv0 (qc0, qi0), base_rh and the surface
// scalars.
void sounding_step(Model& m, BaseScalars& s);

// The sounding file: the surface line and the level lines, units as in the file.
struct SoundingFile {
  bool have_sfc = false;                     // the surface line was read
  float p_sfc = 0, th_sfc = 0, qv_sfc = 0;  // hPa, K, g/kg
  std::vector<float> z, th, qv, u, v;      // level lines, bottom up
  std::string error;                       // empty when the file was read and is usable
};
// Reads and checks the text of a sounding file (at most maxlev level lines are kept).
SoundingFile parse_sounding(const std::string& text, int maxlev = 99999);

// Collective: the lowest rank on which failed holds, or -1 when it holds nowhere. Every
// process must call it at the same point.
int first_failing_rank(bool failed);

// The tabulated soundings and wind profiles have rows for this many levels.
constexpr int table_levels = 77;

}  // namespace ko5
