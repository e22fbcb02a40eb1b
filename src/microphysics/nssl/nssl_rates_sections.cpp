// The process-rate sections of one pass of the NSSL rate step, in their fixed order; each
// section's rates enter q_x^{n+1} = q_x^n + dt sum(rates) through the limiters.
#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_sec.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_rates_section(int section, NsslPass& p) {
  const int n = p.ngscnt;
  if (n <= 0) return;
  switch (section) {
    case 5: {
      const Bounds bm{0, ngsmax};
      nssl_efficiencies(n, p.g, V1(p.s.temg, {bm}), V1(p.s.temcg, {bm}), p.e);
      break;
    }
    case 6: nssl_collect_rsg(p); break;
    case 7: nssl_collect_hi(p); break;
    case 8: nssl_collect_numbers(p); break;
    case 9: nssl_autoconvert(p); break;
    case 10: nssl_freeze(p); break;
    case 11: nssl_ice_to_snow1(p); break;
    case 12:
      nssl_deposition(p);
      nssl_ice_to_snow2(p);
      break;
    case 13: nssl_melt(p); break;
    case 14: nssl_wet_growth(p); break;
    case 15: nssl_convert_ice(p); break;
    case 16:
      nssl_snow_to_graupel(p);
      nssl_freeze_limit(p);
      nssl_rain_evap(p);
      break;
    case 17: nssl_splinter_nucleate(p); break;
    default: break;
  }
}

}  // namespace ko5::module_mp_nssl_2mom
