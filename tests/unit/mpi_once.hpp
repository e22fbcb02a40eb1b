// MPI started once for the tests of a process that call the model's exchanges or reductions,
// and finished at exit.
#pragma once
#include <mpi.h>

#include <cstdlib>

namespace ko5::test {

inline void ensure_mpi() {
  int up = 0;
  MPI_Initialized(&up);
  if (up) return;
  MPI_Init(nullptr, nullptr);
  std::atexit([] {
    int fin = 0;
    MPI_Finalized(&fin);
    if (!fin) MPI_Finalize();
  });
}

}  // namespace ko5::test
