// Sedimentation of one hydrometeor species, the heating of falling precipitation and the
// energy it carries into the ground.
#pragma once
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// q falls with the speeds vt (positive downward) in int(c + 1) upwind sub-steps, c the
// column's largest vt*dt*rdz*mh; levels holding less than 1e-8 first take the speed of the
// level above (vt is changed there). The mass leaving the lowest level goes to every rain
// field (cm) and to train (kg, the term of each column and sub-step added exactly). zh, mf:
// not used; rr: density of the budget (not needed: the surface flux itself is summed).
// Scratch: w.mpflux.
void fallout(float dt, ExactSum8& train, View<const float, 1> ruh, View<const float, 1> rvh,
             View<const float, 3> zh, View<const float, 3> mh, View<const float, 3> mf,
             View<float, 3> rain, View<const float, 3> rr, View<const float, 3> rho,
             View<float, 3> q, View<float, 3> vt, Work& w);

// Heating rate (K/s) of precipitation q falling at vt through the air, added to efall_rate
// at levels 1..nk-1 (iflag 1: set to zero first); level nk is never written. cx: specific
// heat of the condensate (4190 liquid, 2106 ice).
void getefall(int iflag, float cx, View<const float, 3> mf, View<const float, 3> t,
              View<const float, 3> cvm, View<float, 3> efall_rate, View<const float, 3> q,
              View<const float, 3> vt);

// Energy (J) carried into the ground by q through the lowest level in dt, the term of each
// column added exactly to erain. cx, lx: 4190 and 3134708 for liquid, 2106 and 2898463.5
// for ice.
void geterain(float dt, float cx, float lx, ExactSum8& erain, View<const float, 1> ruh,
              View<const float, 1> rvh, View<const float, 3> t, View<const float, 3> rr,
              View<const float, 3> q, View<const float, 3> vt);

}  // namespace ko5
