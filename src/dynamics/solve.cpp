#include "dynamics/solve.hpp"

namespace ko5 {

float cflmax = 0.0f;

// The dynamical core is not built yet: a step only advances the model time.
void solve(RunState& rs, Model&) { rs.mtime += rs.dt8; }
void dtsmall(RunState&, float&) {}
void calccflquick(float, const Grid&, View<const float, 3>, View<const float, 3>,
                  View<const float, 3>) {
  cflmax = 0.0f;
}

}  // namespace ko5
