// Restart-set write and read time on their own: the real start-up from namelist.input in
// the working directory, then write_restart of set 7 and read_restart of it, each between
// two barriers. Prints seconds (slowest process), the set's bytes and the rates.
//
//   mpirun -np 4 ko5_restart_bench
#include <mpi.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "config/namelist_io.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/driver.hpp"
#include "io/output.hpp"
#include "io/restart_io.hpp"

using namespace ko5;

namespace {
double timed(void (*f)(RunState&, Model&), RunState& rs, Model& m) {
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  f(rs, m);
  const double mine = MPI_Wtime() - t0;
  MPI_Barrier(MPI_COMM_WORLD);
  double worst = 0.0;
  MPI_Reduce(&mine, &worst, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  return worst;
}
}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nprocs = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);

  static RunState rs;
  static Model m;
  presets(rs);
  parami.myid = rank;
  parami.numprocs = nprocs;
  read_param0();
  paraml.doprint = rank == 0;
  std::FILE* quiet = std::fopen("print.out", "w");
  set_print_stream(quiet);
  sizes_and_bounds();
  startup(rs, m);

  rs.nrst = 7;
  const double tw = timed(write_restart, rs, m);
  parami.rstnum = 7;
  const double tr = timed(read_restart, rs, m);
  flush_output();
  set_print_stream(nullptr);
  if (rank == 0) {
    const ParamI& p = parami;
    double bytes = 0.0;
    auto add = [&](const std::string& f) {
      struct stat st;
      if (::stat(f.c_str(), &st) == 0) bytes += static_cast<double>(st.st_size);
    };
    if (p.restart_filetype == 2)
      for (char k : {'x', 's', 'u', 'v', 'w'}) add(restart_file_name(k, 7, 0));
    else
      for (int n = 0; n < p.nodes; ++n) add(restart_file_name('n', 7, n));
    std::printf("restart_bench: %d x %d x %d points, %d processes, ppnode %d, layout %d, "
                "%.1f MB\n", p.nx, p.ny, p.nz, nprocs, p.ppnode, p.restart_filetype,
                bytes / 1.0e6);
    std::printf("restart_bench: write %.3f s (%.1f MB/s), read %.3f s (%.1f MB/s)\n", tw,
                bytes / tw / 1.0e6, tr, bytes / tr / 1.0e6);
  }
  MPI_Finalize();
  return 0;
}
