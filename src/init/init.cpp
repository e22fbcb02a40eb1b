#include "init/init.hpp"

namespace ko5 {

// The base state and the initial conditions are not built yet: the state stays at rest.
void base(Model&) {}
void init3d(RunState&, Model&) {}
void getset(RunState&, Model&) {}

}  // namespace ko5
