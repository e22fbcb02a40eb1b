// Forced low-level convergence: while conv_on is set, the pressure solvers hold the wind
// below conv_depth at the base-state wind plus a flow converging on (conv_xc, conv_yc).
#pragma once
#include "platform/array.hpp"

namespace ko5 {

// x component at u points i = 1..ni+1: x of u points xf, y of scalar points yh.
void convinitu(int myid, int ib, int ie, int jb, int je, int kb, int ke, int ni, int nj, int nk,
               int ibw, int ibe, float conv_depth, float conv_xrad, float conv_yrad,
               float conv_xc, float conv_yc, float conv_amp, View<const float, 1> xf,
               View<const float, 1> yh, View<const float, 3> zh, View<const float, 3> u0,
               View<float, 3> ucur);
// y component at v points j = 1..nj+1: x of scalar points xh, y of v points yf.
void convinitv(int myid, int ib, int ie, int jb, int je, int kb, int ke, int ni, int nj, int nk,
               int ibs, int ibn, float conv_depth, float conv_xrad, float conv_yrad,
               float conv_xc, float conv_yc, float conv_amp, View<const float, 1> xh,
               View<const float, 1> yf, View<const float, 3> zh, View<const float, 3> v0,
               View<float, 3> vcur);

}  // namespace ko5
