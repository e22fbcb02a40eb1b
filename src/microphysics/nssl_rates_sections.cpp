// The process-rate sections of one pass of the NSSL rate step, in their fixed order.
#include "microphysics/nssl.hpp"
#include "microphysics/nssl_rates_sec.hpp"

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
    default:  // sections 14 to 17: their rates stay 0 for now
      break;
  }
}

}  // namespace ko5::module_mp_nssl_2mom
