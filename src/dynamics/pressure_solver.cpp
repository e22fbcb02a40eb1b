#include "dynamics/pressure_solver.hpp"

namespace ko5 {

void pressure_solver(Model&, int, float, float, float, int) {}

}  // namespace ko5
