// Memory bandwidth of a STREAM-like triad, a(i) = b(i) + s * c(i) on doubles, on every
// process at once: each repeat starts after a barrier and lasts as long as the slowest
// process; the best repeat counts. Bytes are 3 x 8 per point (no write-allocate traffic).
//
//   mpirun --bind-to core --map-by core -np N ko5_triad [MiB per array] [repeats]
//
// Prints one line: "triad: N processes, X GB/s per process, Y GB/s total".
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Not inlined into main, so the compiler cannot fold repeats away.
__attribute__((noinline)) void triad(double* __restrict a, const double* __restrict b,
                                     const double* __restrict c, double s, long n) {
  for (long i = 0; i < n; ++i) a[i] = b[i] + s * c[i];
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nprocs = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  const double mib = argc > 1 ? std::atof(argv[1]) : 64.0;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 10;
  const long n = static_cast<long>(mib * 1048576.0 / sizeof(double));
  // First touch on this process's core.
  std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
  triad(a.data(), b.data(), c.data(), 3.0, n);
  double best = 1.0e30;
  for (int r = 0; r < repeats; ++r) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    triad(a.data(), b.data(), c.data(), 3.0 + r, n);
    const double mine = MPI_Wtime() - t0;
    double slowest = 0.0;
    MPI_Allreduce(&mine, &slowest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    best = std::min(best, slowest);
  }
  // Keep the result alive.
  double check = 0.0, sum = 0.0;
  for (long i = 0; i < n; i += 4096) check += a[i];
  MPI_Reduce(&check, &sum, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    const double per = 3.0 * sizeof(double) * static_cast<double>(n) / best / 1.0e9;
    std::printf("triad: %d processes, %.2f GB/s per process, %.2f GB/s total (%.0f MiB arrays, "
                "best of %d; check %.3g)\n",
                nprocs, per, per * nprocs, mib, repeats, sum);
  }
  MPI_Finalize();
  return 0;
}
