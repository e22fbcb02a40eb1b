// Updraft helicity: the vertical vorticity times the updraft, integrated between 2 and
// 5 km above the ground.
#pragma once
#include "platform/array.hpp"

namespace ko5 {

// zh_agl, zf_agl: heights above ground of the scalar and w levels. hel(i,j) is written for
// i = 1..ni, j = 1..nj; zeta receives the vertical vorticity at the corner points
// i = 1..ni+1, j = 1..nj+1 of levels 1..nk; uw, vw (written only with terrain) u and v at
// the w levels 1..nk+1.
void calcuh(View<const float, 1> uf, View<const float, 1> vf, View<const float, 3> zh_agl,
            View<const float, 3> zf_agl, View<const float, 3> u, View<const float, 3> v,
            View<const float, 3> w, View<float, 2> hel, View<float, 3> zeta, View<float, 3> uw,
            View<float, 3> vw, View<const float, 2> zs, View<const float, 2> rzmetu,
            View<const float, 2> rzmetv, View<const float, 1> rdsigw, View<const float, 1> sigma,
            View<const float, 1> rdsigs, View<const float, 1> sigmaf);

// Vertical vorticity at the corner points i = 1..ni+1, j = 1..nj+1 of levels 1..nk (flat
// or terrain form by terrain_flag); with terrain uw, vw first receive u and v at the w
// levels 1..nk+1 over i = 0..ni+2, j = 0..nj+2.
void corner_vorticity(View<const float, 1> uf, View<const float, 1> vf, View<const float, 3> u,
                      View<const float, 3> v, View<float, 3> zeta, View<float, 3> uw,
                      View<float, 3> vw, View<const float, 2> zs, View<const float, 2> rzmetu,
                      View<const float, 2> rzmetv, View<const float, 1> rdsigw,
                      View<const float, 1> sigma, View<const float, 1> rdsigs,
                      View<const float, 1> sigmaf);

// Vertical vorticity at corner (i,j) of level k over terrain, from u, v at level k and
// their w-level values uw, vw at levels k and k+1.
float terrain_vorticity(int i, int j, int k, View<const float, 1> uf, View<const float, 1> vf,
                        View<const float, 3> u, View<const float, 3> v, View<const float, 3> uw,
                        View<const float, 3> vw, View<const float, 2> zs,
                        View<const float, 2> rzmetu, View<const float, 2> rzmetv,
                        View<const float, 1> rdsigs, View<const float, 1> sigmaf);

}  // namespace ko5
