// History output time on its own: the real start-up from namelist.input in the working
// directory, then `times` further output times through writeout (unit 51), each between
// two barriers. Prints seconds per output time (slowest process), the bytes rank 0 wrote
// per output time and its rate.
//
//   mpirun -np 4 ko5_history_bench [times]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "config/namelist_io.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/driver.hpp"
#include "io/output.hpp"
#include "io/history_records.hpp"

using namespace ko5;

// Runs the real start-up once, sums the four output file sizes, times the loop, then sums the
// sizes again, so start-up and the closing flush fall outside the timing. The timing totals are
// meaningful on rank 0 alone, which does the printing.
int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nprocs = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  const int times = argc > 1 ? std::atoi(argv[1]) : 5;

  // Static storage keeps both objects out of main's stack frame; they are destroyed after main
  // returns, hence after MPI_Finalize.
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

  const ParamI& p = parami;
  // A file that cannot be found counts as zero bytes, so a kind of output that is switched off or
  // not yet created adds nothing to the sum.
  auto size = [](const std::string& f) {
    struct stat st;
    return ::stat(f.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
  };
  const std::string base = trimmed(paramc.output_basename);
  const char* kinds[4] = {"_s.dat", "_u.dat", "_v.dat", "_w.dat"};
  double before = 0.0;
  // Whatever start-up or an earlier run left in the files is measured here and subtracted later,
  // leaving the growth during the loop.
  for (const char* k : kinds) before += size(base + k);
  double slowest = 0.0, total = 0.0;
  const double written0 = writeo_write_seconds();
  for (int n = 0; n < times; ++n) {
    // The output counter moves on before each call, so successive calls do not share one output
    // number.
    rs.nwrite += 1;
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    writeout(rs, m, 51);
    // Taken before the second barrier, so waiting for slower processes is not counted as this
    // process's own time; the reduction then picks the largest.
    const double mine = MPI_Wtime() - t0;
    MPI_Barrier(MPI_COMM_WORLD);
    double worst = 0.0;
    MPI_Reduce(&mine, &worst, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    total += worst;
    slowest = std::max(slowest, worst);
  }
  flush_output();
  set_print_stream(nullptr);
  if (rank == 0) {
    double after = 0.0;
    for (const char* k : kinds) after += size(base + k);
    // Growth is averaged over the calls: 500 MB over 5 output times gives 100 MB each.
    const double bytes = (after - before) / times;
    const double per = total / times;
    std::printf("history_bench: %d x %d x %d points, %d processes, ppnode %d, layout %d\n",
                p.nx, p.ny, p.nz, nprocs, p.ppnode, p.output_filetype);
    std::printf("history_bench: s_out %d (3-D %d) u_out %d v_out %d w_out %d\n", p.s_out,
                p.sout3d, p.u_out, p.v_out, p.w_out);
    // The counter is cumulative, so its value from before the loop is subtracted.
    const double in_writes = (writeo_write_seconds() - written0) / times;
    std::printf("history_bench: %.4f s per output time (slowest %.4f s), %.1f MB per output "
                "time: %.1f MB/s overall\n",
                per, slowest, bytes / 1.0e6, bytes / per / 1.0e6);
    std::printf("history_bench: rank 0 in record writes %.4f s per output time: %.1f MB/s\n",
                in_writes, bytes / in_writes / 1.0e6);
    std::printf("history_bench_bytes %.0f\n", bytes);
  }
  MPI_Finalize();
  return 0;
}
