// Outflow restriction and the translation of ground-fixed fields under mpirun: the same
// global fields give bit-identical results on every process grid. Rank 0 also computes the
// reference holding the whole domain by itself (its own neighbour); in the reference
// restriction the other ranks own no edge and contribute zeros to the reductions.
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/steps.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "driver/alloc.hpp"
#include "init/grid.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "parallel/openbc.hpp"

using namespace ko5;

namespace {

// The sizes divide evenly by 1, 2 and 4. Four processes in a row leave 3 columns each, just enough
// to fill the three halo columns of a neighbour.
constexpr int NX = 12, NY = 12, NZ = 6;  // at least 3 columns per process
int rank = 0, nprocs = 1;
// Cleared on rank 0 only, as the other processes compare nothing; a failure therefore shows in
// rank 0's exit status.
bool all_ok = true;
// Set up again by each configure call, so results are copied into plain vectors before the next
// layout is configured.
Model model;
Field3 u, v;

struct Layout {
  int nodex, nodey;
};

// Each layout must use all processes. Above two processes the list is written for exactly four.
std::vector<Layout> layouts() {
  if (nprocs == 1) return {{1, 1}};
  if (nprocs == 2) return {{2, 1}, {1, 2}};
  return {{2, 2}, {4, 1}, {1, 4}};
}

// Sets up parameters, process grid and arrays from scratch for one layout. With alone, each
// process takes the place of the single process of a 1 x 1 grid and becomes its own neighbour on
// all sides. The arrays come last because their bounds follow from the layout.
void configure(Layout lay, int bc, bool alone) {
  parami = ParamI{};
  paramr = ParamR{};
  paraml = ParamL{};
  ParamI& p = parami;
  p.nx = NX, p.ny = NY, p.nz = NZ;
  p.nodex = lay.nodex, p.nodey = lay.nodey;
  p.numprocs = nprocs;
  // A lone process poses as number 0 so that process_grid finds it a place in the 1 x 1 grid; its
  // real rank is put back afterwards, since messages to itself need it.
  p.myid = alone ? 0 : rank;
  p.ni = NX / p.nodex, p.nj = NY / p.nodey, p.nk = NZ;
  p.ib = -2, p.ie = p.ni + 3, p.jb = -2, p.je = p.nj + 3, p.kb = 0, p.ke = p.nk + 1;
  p.wbc = p.ebc = p.sbc = p.nbc = bc;
  p.bbc = 1, p.tbc = 1;
  p.numq = 1, p.npt = 1, p.stat_out = 1, p.ppnode = 1;
  paramr.dx = 1000.0f, paramr.dy = 750.0f;
  paramr.rdx = 1.0f / paramr.dx, paramr.rdy = 1.0f / paramr.dy;
  process_grid();
  if (alone) {
    p.myid = rank;
    p.mywest = p.myeast = p.mysouth = p.mynorth = rank;
    p.mysw = p.mynw = p.myne = p.myse = rank;
  }
  // An edge flag is set only where the process touches that side of the domain and the side is not
  // periodic. In a 2 x 1 open layout, rank 0 has west, south and north set but not east.
  p.ibw = (p.myi == 1 && p.wbc != 1) ? 1 : 0;
  p.ibe = (p.myi == p.nodex && p.ebc != 1) ? 1 : 0;
  p.ibs = (p.myj == 1 && p.sbc != 1) ? 1 : 0;
  p.ibn = (p.myj == p.nodey && p.nbc != 1) ? 1 : 0;
  set_corner_flags();
  allocate_grid_and_buffers(model);
  allocate_base_state(model);
  model.work.inflow.allocate({Bounds{1, p.nk}});
  model.work.outflow.allocate({Bounds{1, p.nk}});
  u.allocate({Bounds{p.ib, p.ie + 1}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}});
  v.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je + 1}, Bounds{p.kb, p.ke}});
  reset_tag_counters();
}

// Local to global index: with ni = 6, i = 1 in the second process column is global 7. Halo points
// of the outer processes map outside 1..NX.
int gi(int i) { return i + (parami.myi - 1) * parami.ni; }
int gj(int j) { return j + (parami.myj - 1) * parami.nj; }

// Global fields by global index. Face velocities keep |u| in [0.5, 1.5] (both signs).
void fill_restriction_fields() {
  const ParamI& p = parami;
  Grid& g = model.grid;
  // Halo points are computed directly, without an exchange. As the formulas use global indices
  // alone, a halo value has the same bits as the neighbour's own point.
  for (int i = p.ib; i <= p.ie; ++i) g.ruh(i) = 1.0f + 0.03f * std::sin(0.4f * gi(i));
  for (int j = p.jb; j <= p.je; ++j) g.rvh(j) = 1.0f - 0.04f * std::cos(0.7f * gj(j));
  for (int k = p.kb; k <= p.ke; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        model.base.rho0(i, j, k) = 1.1f * std::exp(-0.08f * k) + 0.01f * std::sin(0.3f * gi(i) + 0.2f * gj(j));
        g.rmh(i, j, k) = 1.0f + 0.02f * k + 0.001f * gi(i);
      }
  auto sgn = [](float x) { return x >= 0.0f ? 1.0f : -1.0f; };
  for (int k = p.kb; k <= p.ke; ++k) {
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie + 1; ++i) {
        const float a = std::sin(0.9f * gi(i) + 1.3f * gj(j) + 0.7f * k);
        u(i, j, k) = sgn(a) * (1.0f + 0.5f * std::cos(0.5f * gj(j) + k));
      }
    for (int j = p.jb; j <= p.je + 1; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        const float a = std::cos(1.1f * gi(i) - 0.6f * gj(j) + 0.4f * k);
        v(i, j, k) = sgn(a) * (1.0f + 0.5f * std::sin(0.3f * gi(i) - k));
      }
  }
}

// The whole-domain array on rank 0: every point is owned by exactly one process.
std::vector<float> gather(const std::vector<float>& local) {
  // Points a process does not own stay zero, and adding zeros leaves the owner's nonzero value
  // exact, so the reduction does not disturb the bitwise comparison.
  std::vector<float> all(local.size(), 0.0f);
  MPI_Reduce(local.data(), all.data(), int(local.size()), MPI_FLOAT, MPI_SUM, 0, MPI_COMM_WORLD);
  return all;
}

// u on faces 1..NX+1 and v on faces 1..NY+1, levels 1..nk, as global arrays.
std::vector<float> gather_uv() {
  const ParamI& p = parami;
  // Number of u values, 13 * 12 * 6 = 936, which is also where v starts in the combined array.
  const int nu = (NX + 1) * NY * NZ;
  std::vector<float> loc(nu + NX * (NY + 1) * NZ, 0.0f);
  const bool alone_rank = p.ni == NX && p.nj == NY;
  // When each process holds the whole domain, only rank 0 may contribute, or every value would be
  // summed nprocs times. The others still join the collective call with zeros.
  if (alone_rank && rank != 0) return gather(loc);
  // Face ni + 1 is also face 1 of the next process, so only the last process in x adds it; a
  // shared face would otherwise count twice.
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni + (p.myi == p.nodex ? 1 : 0); ++i)
        loc[((k - 1) * NY + gj(j) - 1) * (NX + 1) + gi(i) - 1] = u(i, j, k);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj + (p.myj == p.nodey ? 1 : 0); ++j)
      for (int i = 1; i <= p.ni; ++i)
        loc[nu + ((k - 1) * (NY + 1) + gj(j) - 1) * NX + gi(i) - 1] = v(i, j, k);
  return gather(loc);
}

std::vector<float> restriction_result(Layout lay, bool alone) {
  configure(lay, 2, alone);
  // Each process set its edge flags as owner of the whole domain. Left on, every rank would add
  // the same edges to the reductions and the reference would be wrong.
  if (alone && rank != 0) parami.ibw = parami.ibe = parami.ibs = parami.ibn = 0;
  fill_restriction_fields();
  restrict_openbc_we(model.grid, model.base.rho0, u, model.work);
  restrict_openbc_sn(model.grid, model.base.rho0, v, model.work);
  return gather_uv();
}

// A bump plus small waves, translated nstep steps; bc 1 periodic, 2 open.
std::vector<float> movesfc_result(Layout lay, bool alone, int bc, float um, float vm) {
  configure(lay, bc, alone);
  const ParamI& p = parami;
  std::vector<float> loc(NX * NY, 0.0f);
  // Ranks other than 0 skip the reference computation and only join the gather. This works as long
  // as movesfc talks to neighbours alone; a collective call inside it would hang here.
  if (alone && rank != 0) return gather(loc);
  // Has to follow configure, which resets paramr to its defaults.
  paramr.umove = um, paramr.vmove = vm;
  Grid& g = model.grid;
  for (int i = p.ib; i <= p.ie; ++i) g.uh(i) = 1.0f + 0.1f * std::sin(0.5f * gi(i));
  for (int j = p.jb; j <= p.je; ++j) g.vh(j) = 1.0f + 0.1f * std::cos(0.5f * gj(j));
  Field3& rain = model.base.dum2;  // a 2-D field as one level of a scratch array
  // The 2-D view starts at the first halo corner of level 1 and has the array's own i and j
  // bounds, so it covers exactly that level.
  View<float, 2> s(&rain(p.ib, p.jb, 1), {Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}});
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      const float x = gi(i) - 4.5f, y = gj(j) - 3.5f;
      s(i, j) = 5.0f * std::exp(-0.2f * (x * x + y * y)) + 0.3f * std::sin(1.7f * gi(i) * gj(j));
    }
  Field3& d = model.base.dum1;
  // Levels 1 to 3 of a different scratch array serve as work planes, so they cannot overlap the
  // field being moved.
  auto plane = [&](int k) {
    return View<float, 2>(&d(p.ib, p.jb, k), {Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}});
  };
  for (int n = 0; n < 6; ++n) {
    reset_tag_counters();
    movesfc(0.0f, 40.0f, 1.0e-17, g.uh, g.vh, s, plane(1), plane(2), plane(3),
            model.comm.req_s, model.comm.s3);
  }
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) loc[(gj(j) - 1) * NX + gi(i) - 1] = s(i, j);
  return gather(loc);
}

// Compares bit by bit on rank 0, the only process whose gathered arrays hold the full field. At
// most five differences are printed, but all are counted.
void report(const std::string& name, const std::vector<float>& got,
            const std::vector<float>& ref) {
  if (rank != 0) return;
  int bad = 0;
  for (size_t n = 0; n < got.size(); ++n)
    if (std::memcmp(&got[n], &ref[n], sizeof(float)) != 0) {
      if (bad < 5) std::printf("  %s: element %zu = %.9g, reference %.9g\n", name.c_str(), n, got[n], ref[n]);
      ++bad;
    }
  std::printf("%-56s %s\n", name.c_str(), bad == 0 ? "ok" : "FAILED");
  std::fflush(stdout);
  if (bad) all_ok = false;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);

  const std::vector<float> rref = restriction_result({1, 1}, true);
  struct Move {
    const char* name;
    int bc;
    float um, vm;
  };
  const Move moves[] = {{"periodic", 1, 9.0f, -6.0f}, {"open", 2, -11.0f, 7.0f},
                        {"periodic, x only", 1, -12.0f, 0.0f}};
  std::vector<std::vector<float>> mref;
  for (const Move& m : moves) mref.push_back(movesfc_result({1, 1}, true, m.bc, m.um, m.vm));

  // the reference itself must show the restriction at work: some outflow faces scaled
  configure({1, 1}, 2, true);
  // The same setup and fields as in the reference, without the restriction, so a difference can
  // come only from the restriction. If none appeared, the comparisons below would pass even for a
  // routine that does nothing.
  fill_restriction_fields();
  const std::vector<float> unrestricted = gather_uv();
  if (rank == 0) {
    int changed = 0;
    for (size_t n = 0; n < rref.size(); ++n) changed += rref[n] != unrestricted[n];
    std::printf("%-56s %s\n", "restriction scales outflow faces", changed > 0 ? "ok" : "FAILED");
    if (changed == 0) all_ok = false;
  }

  for (Layout lay : layouts()) {
    const std::string tag = std::to_string(lay.nodex) + "x" + std::to_string(lay.nodey);
    report("restrict_openbc " + tag, restriction_result(lay, false), rref);
    // The results are computed as arguments, so all processes take part in the collective work
    // before report returns early on the ranks other than 0.
    for (size_t n = 0; n < std::size(moves); ++n)
      report(std::string("movesfc ") + moves[n].name + " " + tag,
             movesfc_result(lay, false, moves[n].bc, moves[n].um, moves[n].vm), mref[n]);
  }
  MPI_Finalize();
  return all_ok ? 0 : 1;
}
