#include "microphysics/startup.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "core/records.hpp"

namespace ko5 {

GSize gsize;

// The Goddard size constants; the rest of its start-up is not built yet.
void consat() {
  const bool hail = parami.ihail == 1;
  gsize = GSize{0.08f, 1.0f, hail ? 2.0e-4f : 0.04f, 1.0f, 0.1f, 1.0f, hail ? 0.9f : 0.4f};
}

// The schemes are not built yet: the entry points keep only what their callers rely on.
void consat2(float) {}
void lfoice_init(float) {}

namespace module_mp_graupel {

void graupel_init(const int&, int& inum, const float&) { inum = 1; }

}  // namespace module_mp_graupel

namespace module_mp_nssl_2mom {
namespace {

// Every process makes the same call with the same arguments, so every process arrives
// here: each prints its message, and none leaves before all have printed.
[[noreturn]] void refuse(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(nullptr);
  int up = 0;
  MPI_Initialized(&up);
  if (up) MPI_Barrier(MPI_COMM_WORLD);
  std::_Exit(1);
}

}  // namespace

void nssl_2mom_init(const int& ipctmp, const int&, const int&, const float*, const int*) {
  if (ipctmp > 5) refuse("NSSL microphysics has not been compiled for 3-moment. Sorry.");
  if (ipctmp != 0 && ipctmp != 5) refuse("nssl_2mom_init: Invalid value of ipctmp");
}

}  // namespace module_mp_nssl_2mom

}  // namespace ko5
