// The rate sections of one pass of the NSSL rate step, each over points 1..ngscnt; each
// fills its process rates dq_x/dt, dN_x/dt, dV_x/dt of nssl_rates.hpp.
#pragma once
#include "microphysics/nssl/nssl_rates.hpp"

namespace ko5::module_mp_nssl_2mom {

// Collection by rain, snow and graupel: their mass, number and volume rates, the graupel
// rime density and the density of rain collected by graupel.
void nssl_collect_rsg(NsslPass& p);

// Collection by hail (after capping its fall speeds at one layer per step) and by cloud
// ice, the split of drops frozen by ice between graupel and snow, snow self-collection.
void nssl_collect_hi(NsslPass& p);

// Number rates of collection (two-moment form) and raindrop self-collection with break-up.
void nssl_collect_numbers(NsslPass& p);

// Autoconversion of cloud water to rain, with droplet self-collection (two-moment form).
void nssl_autoconvert(NsslPass& p);
// Conversion of cloud ice to snow: the first (one-moment ice) before deposition, the
// second after it, from the deposition rate in the two-moment form.
void nssl_ice_to_snow1(NsslPass& p);
void nssl_ice_to_snow2(NsslPass& p);

// Freezing of rain (split between graupel and snow), immersion and contact freezing of
// cloud droplets into cloud ice.
void nssl_freeze(NsslPass& p);

// Ventilation, growth factors, capacitance; deposition and sublimation of the ice species,
// jointly limited by the vapour available to ice.
void nssl_deposition(NsslPass& p);

// Melting of snow, graupel and hail above freezing with the drops it makes and the
// meltwater soaked into porous graupel and hail.
void nssl_melt(NsslPass& p);

// Dry and wet growth of snow, graupel and hail, shedding and the shed drops, the wet-growth
// flags and the revised collection, density and volume rates of wet graupel and hail.
void nssl_wet_growth(NsslPass& p);

// Rimed cloud ice into graupel (below 273.0 K) and wet graupel into hail.
void nssl_convert_ice(NsslPass& p);

// Rimed snow into graupel, the heat-transfer limit on every rain-freezing rate, rain
// evaporation.
void nssl_snow_to_graupel(NsslPass& p);
void nssl_freeze_limit(NsslPass& p);
void nssl_rain_evap(NsslPass& p);

// Rime splintering on graupel and hail and primary nucleation of cloud ice from t7.
void nssl_splinter_nucleate(NsslPass& p);

}  // namespace ko5::module_mp_nssl_2mom
