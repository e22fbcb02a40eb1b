// NSSL scheme: the driver's entries of the process-rate step and of droplet nucleation
// and condensation, per slab.
#include "microphysics/nssl_column.hpp"
#include "microphysics/nssl_gs.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_2mom_gs(NsslSlab& s, int, float dt, double&, int) { nssl_2mom_gs_full(s, dt); }

void nucond(NsslSlab& s, int, float dt, int, int) { nucond_full(s, dt); }

}  // namespace ko5::module_mp_nssl_2mom
