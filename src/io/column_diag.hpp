// Column diagnostics of the history output: cold pool, composite reflectivity, the
// reflectivity of the Goddard scheme and the interpolation to flat height levels.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Cold-pool intensity cpc (m/s) and depth cph (m) at i = 1..ni, j = 1..nj from zh, zf, th0,
// qv0, tha and qa of m.
void calccpch(const Model& m, View<float, 2> cpc, View<float, 2> cph);
// Composite reflectivity: the column maximum of dbz, never below 0.
void calccref(View<float, 2> cref, View<const float, 3> dbz);
// Reflectivity (dBZ) of rain, snow and graupel (hail) with the Goddard constants; any ptype
// other than 2 stops the run.
void calcdbz(View<const float, 3> rho, View<const float, 3> qr, View<const float, 3> qs,
             View<const float, 3> qg, View<float, 3> dbz);
// field from the terrain-following levels zh to the flat heights sigma, in place; work
// receives the field as it came in. Targets with no value hold -1.0e8.
void zinterp(View<const float, 1> sigma, View<const float, 2> zs, View<const float, 3> zh,
             View<float, 3> field, View<float, 3> work);

}  // namespace ko5
