// NSSL scheme: the driver's process-rate and nucleation/condensation entries stay empty
// until the process rates are complete (nssl_2mom_gs_full and nucond_full hold the bodies).
#include "microphysics/nssl_column.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_2mom_gs(NsslSlab&, int, float, double&, int) {}  // not wired yet

void nucond(NsslSlab&, int, float, int, int) {}  // not wired yet

}  // namespace ko5::module_mp_nssl_2mom
