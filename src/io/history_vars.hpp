// Derived fields of the history output, each at the interior points i = 1..ni, j = 1..nj
// (u and v kinds one point further), levels 1..nk unless stated. 4-byte arithmetic, in the
// order written in each kernel.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

using CF3 = View<const float, 3>;
using F3w = View<float, 3>;

// out = a + b, out = a - b (scalar points).
void hv_sum(F3w out, CF3 a, CF3 b);
void hv_diff(F3w out, CF3 a, CF3 b);
// out = src, and 0 wherever src has no element (feature arrays of one point).
void hv_copy(F3w out, CF3 src, int nklev);
// Level 1 of out from a 2-D field, 0 where the field has no element.
void hv_copy2d(F3w out, View<const float, 2> src);
void hv_copy2d(F3w out, View<const int, 2> src);

// Compressible-Boussinesq pressure (ppi a kinematic pressure): Exner function
// pi0 + ppi/(cp th0) or its perturbation alone, and p = 1e5 pi^(cp/rd) or p - prs0.
void cb_exner(F3w out, CF3 pi0, CF3 ppi, CF3 th0, bool with_base);
void cb_pressure(F3w out, CF3 pi0, CF3 ppi, CF3 th0, const CF3* prs0);

// Buoyancy 9.81 tha/th0 (+ vapour, - condensate with imoist = 1).
void buoyancy(F3w out, CF3 tha, CF3 th0, View<const float, 4> qa, CF3 qv0);

// Averages to scalar points: across i (u), j (v), k (w).
void to_scalar_u(F3w out, CF3 a);
void to_scalar_v(F3w out, CF3 a);
void to_scalar_w(F3w out, CF3 a);
// Kinematic vertical flux at scalar points from a w-level momentum flux: the average
// over the two w levels divided by rho.
void flux_to_scalar(F3w out, CF3 flux, CF3 rho);

// Potential-temperature tendency of one step of heating at rate rate (K/s of temperature)
// at the unchanged density.
void rad_theta_tendency(F3w out, CF3 rate, CF3 pi0, CF3 ppi, CF3 th0, CF3 tha, float dt);

// Fall speed vt, 0 where the species' mixing ratio q is at most qsmall.
void fall_speed(F3w out, CF3 vt, CF3 q, float qsmall);

// thadv = th0 - 300 + tha and the vertical diffusion coefficients of the face below (d7)
// and above (d8) each scalar level, at i = 0..ni+1, j = 0..nj+1.
void turb_theta_setup(F3w thadv, F3w d7, F3w d8, CF3 th0, CF3 tha, CF3 khv, CF3 mf, CF3 rhof,
                      CF3 mh, CF3 rrho);

// Mass fluxes of ucur, vcur, wcur into flxu, flxv, flxw and the vertical ghost levels of
// the current winds: what the implicit-diffusion tendencies read (no exchanges).
void impdiff_fluxes(Model& m);

}  // namespace ko5
