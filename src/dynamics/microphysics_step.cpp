#include "dynamics/microphysics_step.hpp"

namespace ko5 {

// The schemes do not take part in the step yet: the moisture stays as the stages left it.
void microphysics_step(RunState&, Model&, bool) {}

}  // namespace ko5
