// Positive-definite flux correction under mpirun: the same global field, fluxes and
// tendencies give bit-identical corrected tendencies on every process grid, so borrowing
// across a subdomain boundary reaches both sides consistently. Rank 0 also computes the
// reference holding the whole domain by itself (its own neighbour).
#include <mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "advection/pdef.hpp"
#include "config/steps.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "driver/alloc.hpp"
#include "init/grid.hpp"
#include "parallel/comm.hpp"

using namespace ko5;

namespace {

// 12 divides by 1, 2 and 4, so the integer divisions by nodex and nodey in configure leave no
// points over.
constexpr int NX = 12, NY = 12, NZ = 6;  // 3 columns per process on a 4x1 grid
int rank = 0, nprocs = 1;
bool all_ok = true;
Model model;
Field3 tendx, tendy, tendz, sstart, scur, pdwork;
Requests1 reqx, reqy;

struct Layout {
  int nodex, nodey;
};

// The process count must be 1, 2 or 4, because any other count gets the grids of four processes.
std::vector<Layout> layouts() {
  if (nprocs == 1) return {{1, 1}};
  if (nprocs == 2) return {{2, 1}, {1, 2}};
  return {{2, 2}, {4, 1}, {1, 4}};
}

struct Case {
  const char* name;
  int bc;  // 1 periodic, 2 open, 3 walls
  bool terrain;
};
const Case cases[] = {{"periodic", 1, false}, {"open", 2, false},  {"walls", 3, false},
                      {"periodic terrain", 1, true}, {"open terrain", 2, true}};

// Rebuilds the global parameters, grid and arrays for one layout, starting from default records so
// that no setting of the previous case carries over. With alone, each process takes the whole
// domain as a 1x1 grid. It must run before fill_fields, whose global indices depend on myi and
// myj.
void configure(Layout lay, const Case& c, bool alone) {
  parami = ParamI{};
  paramr = ParamR{};
  paraml = ParamL{};
  ParamI& p = parami;
  p.nx = NX, p.ny = NY, p.nz = NZ;
  p.nodex = lay.nodex, p.nodey = lay.nodey;
  p.numprocs = nprocs;
  // A 1x1 grid has a place for process 0 only, so process_grid gets that id and the real rank is
  // put back afterwards.
  p.myid = alone ? 0 : rank;
  p.ni = NX / p.nodex, p.nj = NY / p.nodey, p.nk = NZ;
  // Three ghost points on each side in x and y, one level below and above: with ni = 3, i runs
  // from -2 to 6.
  p.ib = -2, p.ie = p.ni + 3, p.jb = -2, p.je = p.nj + 3, p.kb = 0, p.ke = p.nk + 1;
  p.wbc = p.ebc = p.sbc = p.nbc = c.bc;
  p.bbc = 1, p.tbc = 1;
  p.numq = 1, p.npt = 1, p.stat_out = 1, p.ppnode = 1;
  paraml.terrain_flag = c.terrain;
  paramr.smeps = 1.0e-30f;
  paramr.dx = 1000.0f, paramr.dy = 750.0f, paramr.dz = 500.0f;
  paramr.rdx = 1.0f / paramr.dx, paramr.rdy = 1.0f / paramr.dy, paramr.rdz = 1.0f / paramr.dz;
  process_grid();
  if (alone) {
    p.myid = rank;
    // With its own rank as every neighbour, the process sends its halo messages to itself, which
    // closes the periodic edges without a second process.
    p.mywest = p.myeast = p.mysouth = p.mynorth = rank;
    p.mysw = p.mynw = p.myne = p.myse = rank;
  }
  // An edge flag is set only where the subdomain touches a non-periodic edge. On a 2x1 grid with
  // open edges, myi = 1 has ibw = 1, ibe = 0 and myi = 2 the reverse.
  p.ibw = (p.myi == 1 && p.wbc != 1) ? 1 : 0;
  p.ibe = (p.myi == p.nodex && p.ebc != 1) ? 1 : 0;
  p.ibs = (p.myj == 1 && p.sbc != 1) ? 1 : 0;
  p.ibn = (p.myj == p.nodey && p.nbc != 1) ? 1 : 0;
  set_corner_flags();
  allocate_grid_and_buffers(model);
  allocate_base_state(model);
  const std::array<Bounds, 3> s{Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}};
  // Fluxes sit on cell faces, so each array is one point longer in its own direction.
  model.state.flxu.allocate({Bounds{p.ib, p.ie + 1}, s[1], s[2]});
  model.state.flxv.allocate({s[0], Bounds{p.jb, p.je + 1}, s[2]});
  model.state.flxw.allocate({s[0], s[1], Bounds{p.kb, p.ke + 1}});
  for (Field3* a : {&tendx, &tendy, &tendz, &sstart, &scur, &pdwork}) a->allocate(s);
  for (Requests1* r : {&reqx, &reqy}) {
    r->allocate({Bounds{1, 4}});
    // A wait on a null request returns at once, so a slot without a message does no harm.
    for (int n = 1; n <= 4; ++n) (*r)(n) = MPI_REQUEST_NULL;
  }
  reset_tag_counters();
}

// Local to global index, valid for ghost points too: with ni = 3 and myi = 2, i = 1 gives 4 and
// the ghost i = 0 gives 3, the western neighbour's last column.
int gi(int i) { return i + (parami.myi - 1) * parami.ni; }
int gj(int j) { return j + (parami.myj - 1) * parami.nj; }
// a face index of the whole domain; periodic faces nx+1, ny+1 are faces 1
int face(int g, int n) { return parami.wbc == 1 ? (g - 1 + n) % n + 1 : g; }

// A reproducible value in [0, 1) of a global point.
float noise(int a, int b, int c, int salt) {
  std::uint32_t h = 2166136261u;
  for (int v : {a, b, c, salt}) h = (h ^ std::uint32_t(v + 1000)) * 16777619u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The low 24 bits fit a float exactly, so the division does not round and the largest result,
  // 16777215 / 16777216, stays below 1.
  return float(h & 0xffffff) / 16777216.0f;
}

// Fields by global index: small positive values, tendencies of both signs large enough to
// leave a third of the provisional values negative in each direction.
void fill_fields() {
  const ParamI& p = parami;
  Grid& g = model.grid;
  const bool terrain = paraml.terrain_flag;
  // Ghost points are computed from their global index and need no exchange. The index is not
  // wrapped at periodic edges, but an edge process gets the same numbers there as the reference.
  for (int i = p.ib; i <= p.ie; ++i) g.uh(i) = 1.0f + 0.1f * std::sin(0.5f * gi(i));
  for (int j = p.jb; j <= p.je; ++j) g.vh(j) = 1.0f - 0.1f * std::cos(0.4f * gj(j));
  for (int k = p.kb; k <= p.ke + 1; ++k) g.rdsigs(k) = (1.0f - 0.03f * k) / 500.0f;
  for (int k = p.kb; k <= p.ke; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        g.mh(i, j, k) = 1.0f + 0.05f * k;
        model.base.rho0(i, j, k) =
            1.1f * std::exp(-0.1f * k) +
            (terrain ? 0.02f * std::sin(0.7f * gi(i) + 0.3f * gj(j) + 0.2f * k) : 0.0f);
      }
  if (terrain)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        g.zmet(i, j) = 1.0f + 0.2f * std::sin(0.3f * gi(i) + 0.5f * gj(j));
        g.rzmet(i, j) = 1.0f / g.zmet(i, j);
      }
  State& s = model.state;
  for (int k = 1; k <= p.nk; ++k) {
    // The loop includes face ni + 1, which the eastern neighbour holds as its face 1; both compute
    // the same value. At the periodic edge face 13 becomes (13 - 1 + 12) % 12 + 1 = 1.
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni + 1; ++i)
        s.flxu(i, j, k) = 4.0f * (noise(face(gi(i), NX), gj(j), k, 1) - 0.5f);
    for (int j = 1; j <= p.nj + 1; ++j)
      for (int i = 1; i <= p.ni; ++i)
        s.flxv(i, j, k) = 4.0f * (noise(gi(i), face(gj(j), NY), k, 2) - 0.5f);
  }
  for (int k = 2; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) s.flxw(i, j, k) = 2.0f * (noise(gi(i), gj(j), k, 3) - 0.5f);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        // The last argument of noise differs for each field, so fields do not repeat each other's
        // pattern at the same point.
        const int a = gi(i), b = gj(j);
        sstart(i, j, k) = 0.01f * noise(a, b, k, 4);
        scur(i, j, k) = 0.01f * noise(a, b, k, 5);
        // The range is -0.0012 to 0.0008; over the 20 s used in result this is a change of -0.024
        // to 0.016, against start values below 0.01.
        tendx(i, j, k) = 0.002f * (noise(a, b, k, 6) - 0.6f);
        tendy(i, j, k) = 0.002f * (noise(a, b, k, 7) - 0.6f);
        tendz(i, j, k) = 0.002f * (noise(a, b, k, 8) - 0.6f);
      }
}

// The whole-domain array on rank 0: every point is owned by exactly one process.
std::vector<float> gather(const std::vector<float>& local) {
  // Points of other processes are zero in local, and adding zero does not round, so the sum
  // returns the owner's value. Ranks other than 0 get back zeros.
  std::vector<float> all(local.size(), 0.0f);
  MPI_Reduce(local.data(), all.data(), int(local.size()), MPI_FLOAT, MPI_SUM, 0, MPI_COMM_WORLD);
  return all;
}

std::vector<float> gather_tendencies(bool skip) {
  const ParamI& p = parami;
  const int n3 = NX * NY * NZ;
  // Direction, level, row and column, the last fastest: tendy (d = 1) at global (4, 1, 2) goes to
  // 864 + 144 + 3 = 1011. check_reference uses the same order.
  std::vector<float> loc(3 * n3, 0.0f);
  if (!skip) {
    const Field3* t[3] = {&tendx, &tendy, &tendz};
    for (int d = 0; d < 3; ++d)
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i)
            loc[d * n3 + ((k - 1) * NY + gj(j) - 1) * NX + gi(i) - 1] = (*t[d])(i, j, k);
  }
  return gather(loc);
}

// The corrected tendencies (and, with before, the uncorrected ones) of one layout.
std::vector<float> result(Layout lay, const Case& c, bool alone, std::vector<float>* before) {
  configure(lay, c, alone);
  const bool skip = alone && rank != 0;
  if (!skip) fill_fields();
  // Taken before the correction, which changes the tendencies in place. Processes that skip the
  // work must still call this, since the reduction inside is collective.
  if (before) *before = gather_tendencies(skip);
  if (!skip) {
    BaseState& b = model.base;
    SideBuffers<Field3>& s3 = model.comm.s3;
    const float dtrk = 20.0f;
    // the calling order of the scalar advection: both exchanges open across step z
    pdefx1(model, tendx, b.dum5, b.dum7, sstart, scur, dtrk, pdwork, s3, reqx);
    pdefy1(model, tendy, b.dum6, b.dum7, sstart, scur, dtrk, pdwork, s3, reqy);
    pdefz(model, tendz, b.dum4, b.dum7, sstart, scur, dtrk, pdwork);
    pdefx2(model, tendx, b.dum5, b.dum7, sstart, scur, dtrk, pdwork, s3, reqx);
    pdefy2(model, tendy, b.dum6, b.dum7, sstart, scur, dtrk, pdwork, s3, reqy);
    // The count must be 4 whatever the layout and boundaries, also on a process with no neighbour
    // at an open edge, or the tags of later messages would differ between processes.
    if (parami.ntags != 4) {
      std::printf("  rank %d: %d message tags taken, expected 4\n", rank, parami.ntags);
      all_ok = false;
    }
  }
  return gather_tendencies(skip);
}

void report(const std::string& name, const std::vector<float>& got,
            const std::vector<float>& ref) {
  if (rank != 0) return;
  int bad = 0;
  // Compares bits, not values: 0.0 and -0.0 count as different, and identical NaNs as equal.
  for (size_t n = 0; n < got.size(); ++n)
    if (std::memcmp(&got[n], &ref[n], sizeof(float)) != 0) {
      if (bad < 5)
        std::printf("  %s: element %zu = %.9g, reference %.9g\n", name.c_str(), n, got[n], ref[n]);
      ++bad;
    }
  std::printf("%-56s %s\n", name.c_str(), bad == 0 ? "ok" : "FAILED");
  std::fflush(stdout);
  if (bad) all_ok = false;
}

// The reference must correct points next to every process seam of the grids tested, in x
// and in y.
void check_reference(const std::string& name, const std::vector<float>& ref,
                     const std::vector<float>& before) {
  // Guards against an empty test: if the reference corrected nothing at the seams, matching it
  // would say nothing about borrowing between processes.
  if (rank != 0) return;
  const int n3 = NX * NY * NZ;
  int changed = 0, seam_x = 0, seam_y = 0;
  for (int d = 0; d < 3; ++d)
    for (int k = 1; k <= NZ; ++k)
      for (int j = 1; j <= NY; ++j)
        for (int i = 1; i <= NX; ++i) {
          const int n = d * n3 + ((k - 1) * NY + j - 1) * NX + i - 1;
          if (ref[n] == before[n]) continue;
          ++changed;
          // seams of the 4x1 / 1x4 grids (3 points per process) and the periodic edge
          if (d == 0 && (i % 3 == 0 || i % 3 == 1)) ++seam_x;
          if (d == 1 && (j % 3 == 0 || j % 3 == 1)) ++seam_y;
        }
  // 8 of the 12 columns or rows lie at a seam, 576 of the 864 points of a direction, so 20 is a
  // low bar.
  const bool ok = changed > 0 && seam_x > 20 && seam_y > 20;
  std::printf("%-56s %s (%d corrected, %d and %d at seams)\n", (name + ": reference corrects").c_str(),
              ok ? "ok" : "FAILED", changed, seam_x, seam_y);
  if (!ok) all_ok = false;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  for (const Case& c : cases) {
    std::vector<float> before;
    // The reference is a copy, since the runs below overwrite the global model. All processes go
    // through cases and layouts in the same order to keep the collective calls matched.
    const std::vector<float> ref = result({1, 1}, c, true, &before);
    check_reference(c.name, ref, before);
    for (Layout lay : layouts()) {
      const std::string tag = std::to_string(lay.nodex) + "x" + std::to_string(lay.nodey);
      report(std::string("pdef ") + c.name + " " + tag, result(lay, c, false, nullptr), ref);
    }
  }
  MPI_Finalize();
  return all_ok ? 0 : 1;
}
