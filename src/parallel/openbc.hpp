// Open lateral boundaries: radiative phase speeds, the boundary-face velocity of the
// acoustic sub-steps, the outflow restriction, and the translation of ground-fixed fields
// under a moving domain.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Phase speeds from the boundary-face velocity plus 30 m/s (irbc 1, 2).
void radbcew(View<float, 2> radbcw, View<float, 2> radbce, View<const float, 3> u);
void radbcns(View<float, 2> radbcs, View<float, 2> radbcn, View<const float, 3> v);
// Phase speeds from two time levels one point inside the edge, column mean (irbc 4).
void radbcew4(View<const float, 1> ruf, View<float, 2> radbcw, View<float, 2> radbce,
              View<const float, 3> ua, View<const float, 3> ucur, float dtrk);
void radbcns4(View<const float, 1> rvf, View<float, 2> radbcs, View<float, 2> radbcn,
              View<const float, 3> va, View<const float, 3> vcur, float dtrk);

// Boundary-face normal velocity advanced by its tendency and the radiation term; vel_w
// receives the normal velocity of the two edge faces at the w levels (terrain only). Called
// only on the owner of an open edge.
void ssopenbcw(const Grid& g, View<const float, 2> radbcw, View<float, 3> vel_w,
               View<float, 3> u, View<const float, 3> uten, float step);
void ssopenbce(const Grid& g, View<const float, 2> radbce, View<float, 3> vel_w,
               View<float, 3> u, View<const float, 3> uten, float step);
void ssopenbcs(const Grid& g, View<const float, 2> radbcs, View<float, 3> vel_w,
               View<float, 3> v, View<const float, 3> vten, float step);
void ssopenbcn(const Grid& g, View<const float, 2> radbcn, View<float, 3> vel_w,
               View<float, 3> v, View<const float, 3> vten, float step);

// Outflow scaled to the inflow over the whole domain; collective. w holds the per-level sums.
void restrict_openbc_we(const Grid& g, View<const float, 3> rho0, View<float, 3> u, Work& w);
void restrict_openbc_sn(const Grid& g, View<const float, 3> rho0, View<float, 3> v, Work& w);

// Moves a ground-fixed 2-D field s by one step with (-umove, -vmove): three stages of
// fifth-order WENO-Z face values, bounded below by fmin. w1..w3 are work arrays.
void movesfc(float fmin, float dt, double eps, View<const float, 1> uh,
             View<const float, 1> vh, View<float, 2> s, View<float, 2> w1, View<float, 2> w2,
             View<float, 2> w3, Requests1& req_s, SideBuffers<Field3>& s3);

}  // namespace ko5
