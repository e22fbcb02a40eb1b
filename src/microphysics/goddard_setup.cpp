#include "core/records.hpp"
#include "microphysics/startup.hpp"

namespace ko5 {

GSize gsize;

// The Goddard size constants; the rest of its start-up is not built yet.
void consat() {
  const bool hail = parami.ihail == 1;
  gsize = GSize{0.08f, 1.0f, hail ? 2.0e-4f : 0.04f, 1.0f, 0.1f, 1.0f, hail ? 0.9f : 0.4f};
}

void consat2(float) {}

}  // namespace ko5
