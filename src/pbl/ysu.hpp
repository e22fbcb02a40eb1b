// The nonlocal boundary-layer scheme (ipbl = 1).
//
// Its column inputs are those of the surface schemes (surface/surface_schemes.hpp: dum1..dum7
// on levels 1..nk, pptens(.,.,1) za), filled by the surface driver, and
//   dum8         cloud ice qa(nqi), 0 without ice                levels 1..nk
#pragma once
#include "core/fields.hpp"

namespace ko5 {

namespace module_bl_ysu {
// Nonlocal boundary layer (ipbl = 1): the tendencies upten, vpten, thpten, qvpten, qcpten,
// qipten, hpbl, kpbl2d, wstar, ysudiag, and the exchange coefficients of heat and momentum
// in boundary_layer_coefficients (core/fields.hpp; levels 1..nk+1).
void ysu(float dt, Model& m);

}  // namespace module_bl_ysu

}  // namespace ko5
