#include "microphysics/startup.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

namespace ko5 {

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
