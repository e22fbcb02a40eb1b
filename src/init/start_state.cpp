// Completion of the start state: ghost points and halos of every prognostic field, the
// surface w over terrain, pressure and density, 1/density and density at w levels, the
// total air mass, and the copy of the start level into the current-stage level.
#include <mpi.h>

#include <algorithm>

#include "core/extrap.hpp"
#include "core/exact_sum.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "init/init.hpp"
#include "init/pressure_density.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

namespace ko5 {
namespace {

// Runs before exchange_halos in getset. The moisture, tkea and tracer fields are touched only when
// their switches equal 1, the same tests used in exchange_halos and copy_time_levels, so a new
// optional field has to be added in all three places.
void fill_edges(Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  bcu(s.ua);
  bcv(s.va);
  bcw(s.wa, 1);
  bcs(s.ppi);
  bcs(s.tha);
  if (p.imoist == 1)
    for (int n = 1; n <= p.numq; ++n) bcs(s.qa.slab(n));
  if (p.iturb == 1) bcw(s.tkea, 1);
  if (p.iptra == 1)
    for (int n = 1; n <= p.npt; ++n) bcs(s.pta.slab(n));
}

// Every scalar goes through the same s3 buffers and req_s requests, so the end call must finish
// one field before the next one starts.
void exchange_scalar(View<float, 3> f, CommBuffers& c) {
  comm_3s_start(f, c.s3, c.req_s);
  comm_3s_end(f, c.s3, c.req_s);
}

// Each start is completed by its end at once, so no exchange is still pending when the function
// returns.
void exchange_halos(Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  CommBuffers& c = m.comm;
  comm_3u_start(s.ua, c.u3, c.req_u);
  comm_3u_end(s.ua, c.u3, c.req_u);
  comm_3v_start(s.va, c.v3, c.req_v);
  comm_3v_end(s.va, c.v3, c.req_v);
  comm_3w_start(s.wa, c.w3, c.req_w);
  comm_3w_end(s.wa, c.w3, c.req_w);
  exchange_scalar(s.ppi, c);
  exchange_scalar(s.tha, c);
  if (p.imoist == 1)
    for (int n = 1; n <= p.numq; ++n) exchange_scalar(s.qa.slab(n), c);
  if (p.iturb == 1) {
    comm_3t_start(s.tkea, c.t3, c.req_t);
    comm_3t_end(s.tkea, c.t3, c.req_t);
  }
  if (p.iptra == 1)
    for (int n = 1; n <= p.npt; ++n) exchange_scalar(s.pta.slab(n), c);
}

// density_derived reads rho one column beyond the interior on every side, corners such as (0, 0)
// included. This is why the exchange is followed by bcs2 and a separate corner step.
void density_halo(Model& m) {
  Field3& rho = m.state.rho;
  CommBuffers& c = m.comm;
  bcs(rho);
  comm_1s_start(rho, c.s1, c.req_p);
  comm_1s_end(rho, c.s1, c.req_p);
  bcs2(rho);
  getcorner(rho, c.cor1);
}

// Fills rrho on levels 1 to nk and rhof on 1 to nk + 1, from column 0 to ni + 1 and row 0 to nj +
// 1. The lowest and highest rhof have rho on one side only, so they are extrapolated. A zero rho
// would make rrho infinite.
void density_derived(Model& m) {
  const ParamI& p = parami;
  const Extrap3 gs = ground_weights(), gt = top_weights();
  const int nk = p.nk;
  State& s = m.state;
  const Field3 &rho = s.rho, &c1 = m.grid.c1, &c2 = m.grid.c2;
  for (int j = 0; j <= p.nj + 1; ++j)
    for (int i = 0; i <= p.ni + 1; ++i) {
      s.rrho(i, j, 1) = 1.0f / rho(i, j, 1);
      s.rhof(i, j, 1) = ground_value(gs, rho, i, j);
      for (int k = 2; k <= nk; ++k) {
        s.rrho(i, j, k) = 1.0f / rho(i, j, k);
        // With both weights at 0.5, a rho of 1.0 at level k and 1.2 below it gives 1.1.
        s.rhof(i, j, k) = c2(i, j, k) * rho(i, j, k) + c1(i, j, k) * rho(i, j, k - 1);
      }
      s.rhof(i, j, nk + 1) = top_value(gt, rho, i, j, nk);
    }
}

// Must be called by every process, since the sum is reduced over all of them.
double total_mass(const Model& m) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const Field3& rho = m.state.rho;
  if (p.axisymm != 0) {
    // Only the Cartesian mass is defined; every process sees the same setting.
    if (p.myid == 0) {
      say("");
      say("  axisymm = ", p.axisymm);
      say("  The total mass needs axisymm = 0");
      say("   stopping model .... ");
      say("");
    }
    // Stands outside the myid test because every process has to reach the barrier; only the
    // message belongs to process 0.
    stop_after_barrier();
  }
  // Summed exactly, so that the total is the same on every process grid.
  ExactSum sum;
  // Only the interior is summed: halo columns repeat columns owned by a neighbour and would be
  // counted twice.
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) sum.add(rho(i, j, k) * g.ruh(i) * g.rvh(j) * g.rmh(i, j, k));
  ExactSum::allreduce({&sum});
  const float vol = paramr.dx * paramr.dy * paramr.dz;
  return static_cast<double>(vol) * sum.value();
}

// The target is a const reference yet its elements are written, so constness here covers the array
// handle and not its data. std::copy checks no sizes: the target must hold at least as many
// elements as the source.
template <class T>
void copy_all(const T& from, const T& to) {
  std::copy(from.begin(), from.end(), to.begin());
}

// Comes last in getset, so that the copied wa already holds the surface values set over terrain.
void copy_time_levels(Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  copy_all(s.ua, s.ucur);
  copy_all(s.va, s.vcur);
  copy_all(s.wa, s.wcur);
  copy_all(s.ppi, s.ppcur);
  copy_all(s.tha, s.thcur);
  if (p.imoist == 1) copy_all(s.qa, s.qcur);
  if (p.iturb == 1) copy_all(s.tkea, s.tkecur);
  if (p.iptra == 1) copy_all(s.pta, s.ptcur);
}

}  // namespace

// Contains collective calls, so every process must enter it. A restarted run keeps the prs, rho
// and mass1 it came with, but still gets its halos, derived densities and current-stage copies.
void getset(RunState& rs, Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  const BaseState& b = m.base;
  const bool restarted = rs.restarted == 1;
  prt("Inside GETSET");
  prt("");

  fill_edges(m);
  reset_tag_counters();
  exchange_halos(m);
  flush_output();
  MPI_Barrier(MPI_COMM_WORLD);

  // The surface w is built from ua and va, so it waits until their edges and halos are filled;
  // bc2d then treats the edges of the new surface slab.
  if (paraml.terrain_flag) {
    const Grid& g = m.grid;
    bcwsfc(g.zmet, g.dzsdx, g.dzsdy, s.ua, s.va, s.wa);
    bc2d(s.wa.slab(1));
  }

  if (!restarted) {
    if (p.psolver >= 1 && p.psolver <= 3) {
      calcprs(b.pi0, s.prs, s.ppi);
      // Takes the pressure that calcprs has just written, so the two calls cannot be swapped.
      calcrho(b.pi0, b.th0, s.rho, s.prs, s.ppi, s.tha, s.qa);
    } else if (p.psolver >= 4 && p.psolver <= 6) {
      // Solvers 4 to 6 start from the base-state density and pressure. Only interior columns are
      // set; density_halo below supplies the rest of rho.
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) {
            s.rho(i, j, k) = b.rho0(i, j, k);
            s.prs(i, j, k) = b.prs0(i, j, k);
          }
    }
  }

  density_halo(m);
  density_derived(m);

  if (!restarted) {
    rs.mass1 = total_mass(m);
    if (p.myid == 0) say("  mass1 = ", rs.mass1);
  }

  copy_time_levels(m);

  prt("");
  prt("Leaving GETSET");
}

}  // namespace ko5
