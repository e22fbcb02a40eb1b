// Ghost points at the non-periodic domain edges a subdomain owns (ibw, ibe, ibs, ibn):
// lateral fills by edge code (2 open: zero gradient; 3, 4 walls: mirror, normal velocity
// odd about the wall face), the rigid bottom and lid, the terrain surface condition, the
// ghost levels by extrapolation, and the corner patches beyond a non-periodic edge next
// to a side that has a neighbour. No communication.
#pragma once
#include "platform/array.hpp"

namespace ko5 {

// Lateral fills (levels 1..nk; bcw levels 2..nk, with flag 1 also w = 0 at levels 1 and
// nk+1 over i = 0..ni+1, j = 0..nj+1).
void bcs(View<float, 3> s);
void bcu(View<float, 3> u);
void bcv(View<float, 3> v);
void bcw(View<float, 3> w, int flag);
void bc2d(View<float, 2> s);  // the whole ghost frame of a flagged side

// w at level 1 over i = 0..ni+1, j = 0..nj+1 from the terrain slopes and u, v there.
void bcwsfc(View<const float, 2> zmet, View<const float, 2> dzsdx, View<const float, 2> dzsdy,
            View<const float, 3> u, View<const float, 3> v, View<float, 3> w);

// Ghost levels 0 and nk+1 of a scalar by three-point extrapolation, every column.
void extrapbcs(View<float, 3> s);

// Corner patches: zero gradient across a non-periodic edge from the side halo.
void bcs2(View<float, 3> s);
void bct2(View<float, 3> t);  // levels 1..nk+1
void bcu2(View<float, 3> u);
void bcv2(View<float, 3> v);
void bcw2(View<float, 3> w);  // levels 1..nk+1
void bcs2_2d(View<float, 2> s);

}  // namespace ko5
