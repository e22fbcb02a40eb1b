// NSSL scheme: the process-rate step and droplet nucleation/condensation are not built yet;
// the driver calls these empty entries in their places.
#include "microphysics/nssl_column.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_2mom_gs(NsslSlab&, int, float, double&, int) {}  // not built yet

void nucond(NsslSlab&, int, float, int, int) {}  // not built yet

}  // namespace ko5::module_mp_nssl_2mom
