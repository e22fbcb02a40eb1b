// Relative vorticity and potential vorticity of the step-start wind at the scalar points.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// xvort, yvort, zvort at i = 1..ni, j = 1..nj, k = 1..nk (flat or terrain form, boundary
// levels by bbc and tbc, the log law at level 1 with bbc = 3); pv filled only with
// output_pv = 1. work holds each staggered component in turn, aux1 and aux2 the auxiliary
// fields of the terrain form, theta th0 + tha. Reads ua, va, wa,
// th0, tha, rrho, the grid and the surface fields ust, znt, u1, v1, s1 of m.
void calcvort(const Model& m, View<float, 3> xvort, View<float, 3> yvort, View<float, 3> zvort,
              View<float, 3> work, View<float, 3> aux1, View<float, 3> aux2, View<float, 3> pv,
              View<float, 3> theta);

}  // namespace ko5
