// Subgrid-turbulence tendencies of the slow terms: TKE transport, the divergence of the
// subgrid stresses acting on u, v, w, and the subgrid flux divergence of one scalar.
// Each adds to the tendency it is given and charges the timer tmix.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Subgrid transport of TKE (from tkea with kmh, kmv) added to tketens.
void turbt(float dt, Model& m);
// Divergence of the stresses t11 ... t33 added to utens, vtens, wtens.
void turbu(float dt, Model& m);
void turbv(float dt, Model& m);
void turbw(float dt, Model& m);
// Subgrid flux divergence of s added to stend: explicit in the horizontal with khh, implicit
// in the vertical with the face coefficients dum7 (below) and dum8 (above) of m.base.
// flag = 1: the lower boundary flux is sfcflux (when dosfcflx).
void turbs(int flag, float dt, bool dosfcflx, View<const float, 2> sfcflux,
           View<const float, 3> s, View<float, 3> stend, Model& m);

}  // namespace ko5
