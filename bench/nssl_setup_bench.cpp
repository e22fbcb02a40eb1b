// Wall-clock of the NSSL set-up (nssl_2mom_init) on every process: the tables of the
// two-moment hail form are built once, then again repeats times; prints the first build and
// the mean of the repeats on the slowest process, and the table bytes per process.
#include <mpi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/startup.hpp"

namespace nssl = ko5::module_mp_nssl_2mom;

namespace {
double seconds_of_init() {
  const int eqtset = 1;
  std::FILE* keep = std::freopen("/dev/null", "w", stderr);  // the activation line
  (void)keep;
  MPI_Barrier(MPI_COMM_WORLD);
  const auto t0 = std::chrono::steady_clock::now();
  nssl::nssl_2mom_init(5, 0, 1, nullptr, &eqtset);
  const auto t1 = std::chrono::steady_clock::now();
  double s = std::chrono::duration<double>(t1 - t0).count(), smax = 0.0;
  MPI_Allreduce(&s, &smax, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
  return smax;
}
}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 10;
  const double first = seconds_of_init();
  double sum = 0.0;
  for (int n = 0; n < repeats; ++n) sum += seconds_of_init();
  const double bytes = 4.0 * (nssl::tabqvs.size() + nssl::tabqis.size() + nssl::dtabqvs.size() +
                              nssl::ciacrratio.size() + nssl::qiacrratio.size()) +
                       8.0 * (nssl::gmoi.size() + nssl::gamxinflu.size());
  if (rank == 0)
    std::printf(
        "nssl_2mom_init on %d processes: first %.3f s, repeat %.3f s (mean of %d, "
        "slowest process); tables %.1f MB per process\n",
        size, first, sum / repeats, repeats, bytes / 1.0e6);
  MPI_Finalize();
  return 0;
}
