// Halo-exchange benchmark: times the side exchanges of one Runge-Kutta stage (u, v, w
// three points, theta and pressure together, every moisture species, density one point)
// on a doubly periodic grid, all started, then all ended, as the time step does.
//
//   mpirun -np 4 build/tests/mpi/ko5_comm_bench [nx ny nz numq repeats]
//
// Reports microseconds per stage set and per exchange (slowest process).
#include <mpi.h>

#include <cstdio>
#include <cstdlib>

#include "core/records.hpp"
#include "config/steps.hpp"
#include "driver/alloc.hpp"
#include "core/fields.hpp"
#include "parallel/comm.hpp"

using namespace ko5;

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0, nprocs = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  const int nx = argc > 1 ? std::atoi(argv[1]) : 128;
  const int ny = argc > 2 ? std::atoi(argv[2]) : 128;
  const int nz = argc > 3 ? std::atoi(argv[3]) : 40;
  const int numq = argc > 4 ? std::atoi(argv[4]) : 6;
  const int repeats = argc > 5 ? std::atoi(argv[5]) : 200;

  ParamI& p = parami;
  p.nodex = nprocs >= 4 ? 2 : nprocs;
  p.nodey = nprocs >= 4 ? nprocs / 2 : 1;
  p.nx = nx, p.ny = ny, p.nz = nz;
  p.myid = rank, p.numprocs = nprocs, p.ppnode = 1;
  p.ni = nx / p.nodex, p.nj = ny / p.nodey, p.nk = nz;
  p.ib = -2, p.ie = p.ni + 3, p.jb = -2, p.je = p.nj + 3, p.kb = 0, p.ke = p.nk + 1;
  p.wbc = p.ebc = p.sbc = p.nbc = 1;
  p.numq = numq, p.npt = 1, p.stat_out = 1;
  paraml.doprint = false;
  process_grid();
  p.ibw = p.ibe = p.ibs = p.ibn = 0;

  Model m;
  allocate_grid_and_buffers(m);
  allocate_base_state(m);
  CommBuffers& c = m.comm;
  const Bounds bi{p.ib, p.ie}, bj{p.jb, p.je}, bk{p.kb, p.ke};
  Field3 u(Bounds{p.ib, p.ie + 1}, bj, bk), v(bi, Bounds{p.jb, p.je + 1}, bk);
  Field3 w(bi, bj, Bounds{p.kb, p.ke + 1}), th(bi, bj, bk), pp(bi, bj, bk), rho(bi, bj, bk);
  Field4 q(bi, bj, bk, Bounds{1, numq});
  Requests1 req_rho(Bounds{1, 8});
  req_rho.fill(MPI_REQUEST_NULL);

  auto stage = [&] {
    reset_tag_counters();
    comm_3u_start(u, c.u3, c.req_u);
    comm_3v_start(v, c.v3, c.req_v);
    comm_3w_start(w, c.w3, c.req_w);
    comm_1s_start(rho, c.s1, req_rho);
    comm_3r_start(th, pp, c.r3, c.req_p);
    comm_3q_start(q, c.q3, c.req_q.slab(1));
    comm_3u_end(u, c.u3, c.req_u);
    comm_3v_end(v, c.v3, c.req_v);
    comm_3w_end(w, c.w3, c.req_w);
    comm_1s_end(rho, c.s1, req_rho);
    comm_3r_end(th, pp, c.r3, c.req_p);
    comm_3q_end(q, c.q3, c.req_q.slab(1));
  };
  constexpr int per_stage = 6;

  for (int n = 0; n < 10; ++n) stage();  // warm-up
  MPI_Barrier(MPI_COMM_WORLD);
  const double t0 = MPI_Wtime();
  for (int n = 0; n < repeats; ++n) stage();
  double t = MPI_Wtime() - t0, tmax = 0.0;
  MPI_Reduce(&t, &tmax, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  if (rank == 0) {
    const double us_set = 1.0e6 * tmax / repeats;
    std::printf("grid %d x %d x %d on %d x %d processes, numq = %d, %d stage sets\n", nx, ny,
                nz, p.nodex, p.nodey, numq, repeats);
    std::printf("  %.1f microseconds per stage set, %.1f microseconds per exchange\n", us_set,
                us_set / per_stage);
  }
  MPI_Finalize();
  return 0;
}
