#include "dynamics/rk_stages.hpp"

namespace ko5 {

void rk_stages(RunState& rs, Model&, float& tnext) {
  tnext = static_cast<float>(static_cast<double>(rs.dt) + rs.mtime);
}

}  // namespace ko5
