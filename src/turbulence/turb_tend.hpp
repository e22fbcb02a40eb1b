// Subgrid-turbulence tendencies of the slow terms: TKE transport, the divergence of the
// subgrid stresses acting on u, v, w, and the subgrid flux divergence of one scalar.
// Each adds to the tendency it is given and charges the timer tmix.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Subgrid transport of TKE (from tkea with kmh, kmv) added to tketens.
void turbt(float dt, Model& m);
// Divergence of the stresses t11 ... t33 of m.phys added to the tendency given; the wind
// given is the one the boundary stresses are taken from (the step-start ua, va, wa).
void turbu(float dt, View<const float, 3> u, View<float, 3> uten, Model& m);
void turbv(float dt, View<const float, 3> v, View<float, 3> vten, Model& m);
void turbw(float dt, View<const float, 3> w, View<float, 3> wten, Model& m);
// Subgrid flux divergence of s added to stend: explicit in the horizontal with khh, implicit
// in the vertical with the face coefficients scalar_face_coefficients(m.base).
// flag = 1: the lower boundary flux is sfcflux (when dosfcflx).
void turbs(int flag, float dt, bool dosfcflx, View<const float, 2> sfcflux,
           View<const float, 3> s, View<float, 3> stend, Model& m);

}  // namespace ko5
