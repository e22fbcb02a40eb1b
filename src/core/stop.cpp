#include "core/stop.hpp"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace ko5 {

void stopko5() {
  flush_output();
  int up = 0;
  MPI_Initialized(&up);
  if (up) MPI_Abort(MPI_COMM_WORLD, 1);
  std::exit(1);
}

void stop_after_barrier() {
  flush_output();
  MPI_Barrier(MPI_COMM_WORLD);
  stopko5();
}

void stop_with_code(int code) {
  flush_output();
  MPI_Barrier(MPI_COMM_WORLD);
  std::fprintf(stderr, "STOP %d\n", code);
  std::fflush(nullptr);
  // The launcher kills the others once one process has exited: every
  // process must have written its line before any leaves.
  MPI_Barrier(MPI_COMM_WORLD);
  std::_Exit(code % 256);
}

}  // namespace ko5
