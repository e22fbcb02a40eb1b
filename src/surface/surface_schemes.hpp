// Column schemes of the surface layer and the land and ocean models.
//
// The surface driver (dynamics/sfc_and_turb) fills the column inputs before it calls them (interior columns):
//   dum1, dum2   u and v at scalar points                       levels 1..kmax
//   dum3         potential temperature th0 + tha                levels 1..kmax
//   dum4         temperature (pi0 + ppi)(th0 + tha)             levels 1..kmax
//   dum5         layer thickness dz rmh                          levels 1..max(kmax, 2)
//   dum6         pressure at w levels (1: psfc)                  levels 1..max(kmax, 2), nk+1
//   dum7         Exner function pi0 + ppi                        levels 1..kmax
//   divm         water vapour qa(nqv), 0 when dry                levels 1..nk (surface step)
//   pptens(.,.,1) za, the height of the lowest scalar level above the ground
// kmax = nk with a boundary-layer scheme (ipbl >= 1), else 1. The surface, land and ocean
// fields are the members of Physics under their own names; gsw and glw hold the net
// shortwave and incoming longwave radiation at the ground.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// The column inputs in the work arrays by role: SurfaceInputs (core/fields.hpp).

namespace module_sf_sfclay {
void sfclayinit();         // stability-function tables
void sfclay(Model& m);     // surface layer, sfcmodel = 2
}  // namespace module_sf_sfclay

namespace module_sf_sfclayrev {
void sfclayrevinit();      // tables of the revised stability functions
void sfclayrev(Model& m);  // revised surface layer, sfcmodel = 3
}  // namespace module_sf_sfclayrev

namespace module_sf_slab {
// Five-layer soil model: advances tsk and tslb over land points.
void slab(float dt, Model& m);
}  // namespace module_sf_slab

namespace module_sf_oml {
// Starts the ocean mixed layer from tsk; oml_hml0 <= 0 stops every process (code 34543).
void omlinit(Model& m);
// Advances the mixed layer over water points and updates tsk there.
void oceanml(float dt, Model& m);
}  // namespace module_sf_oml

}  // namespace ko5
