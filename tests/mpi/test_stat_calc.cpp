// The statistics calculators under mpirun on a nodex x nodey process grid: extremes with
// ties placed across process boundaries, Courant and diffusion numbers, the radius of
// maximum wind, cloud, vorticity and the domain integrals. Values, global locations, the
// record and the printed lines must be the same on every process grid.
//
//   ko5_stat_calc_test <nodex> <nodey> write|compare <dir>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "diagnostics/stat_calc.hpp"
#include "driver/reset.hpp"

using namespace ko5;

namespace {

// Global grid size. Each process gets nx / nodex by ny / nodey columns by integer division, so
// nodex must divide 8 and nodey must divide 4; with nodex = 3, ni would be 2 and only 6 of the 8
// columns would be covered.
constexpr int nx = 8, ny = 4, nz = 4;
int rank = 0, nprocs = 1, failures = 0;

// Counts a failure on the calling process; main sums the counts over the processes at the end.
// While rank 0's stdout is redirected, its message lands in the captured lines, so it also becomes
// part of the compared text.
void check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  std::printf("FAILED: %s\n", what.c_str());
}

// A reproducible value in [0, 1) for global point (i, j, k) and a salt.
float hash01(int i, int j, int k, int salt) {
  // The offsets keep halo indices such as -2 non-negative before the cast, and unsigned products
  // wrap in a defined way. Only global indices enter, so a point gets the same value whichever
  // process holds it.
  std::uint32_t h = static_cast<std::uint32_t>(i + 64) * 73856093u ^
                    static_cast<std::uint32_t>(j + 64) * 19349663u ^
                    static_cast<std::uint32_t>(k + 8) * 83492791u ^
                    static_cast<std::uint32_t>(salt) * 2654435761u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // Dropping 8 bits leaves a 24-bit integer, which a float holds exactly. The largest result is
  // 16777215 / 16777216, so rounding can't produce 1.
  return static_cast<float>(h >> 8) / 16777216.0f;
}

// Local to global column, both counted from 1. With nodex = 2 and ni = 4, local 3 on myi = 2 is
// global 7, and its halo column 0 is global 4, the neighbour's last column.
int gi(int i) { return i + (parami.myi - 1) * parami.ni; }
int gj(int j) { return j + (parami.myj - 1) * parami.nj; }

// Fills every local point, halos included, from a function of the global indices.
template <class F>
void fill(Field3& a, F f) {
  // The limits come from the array itself, so staggered arrays get their extra face too. Halos are
  // computed, not exchanged, and the indices passed to f run past the domain there without
  // periodic wrapping.
  for (std::int64_t k = a.lbound(3); k <= a.ubound(3); ++k)
    for (std::int64_t j = a.lbound(2); j <= a.ubound(2); ++j)
      for (std::int64_t i = a.lbound(1); i <= a.ubound(1); ++i)
        a(i, j, k) = f(gi(static_cast<int>(i)), gj(static_cast<int>(j)), static_cast<int>(k));
}

// The bit pattern in hexadecimal makes the text comparison exact: values that differ in the last
// bit, or 0 and -0, give different text.
std::string hex(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, 4);
  char s[16];
  std::snprintf(s, sizeof s, "%08x", b);
  return s;
}
std::string hex(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  char s[24];
  std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(b));
  return s;
}
std::string loc(const StatPoint& p) {
  return hex(p.value) + " " + std::to_string(p.i) + " " + std::to_string(p.j) + " " +
         std::to_string(p.k);
}
bool at(const StatPoint& p, int i, int j, int k) { return p.i == i && p.j == j && p.k == k; }

}  // namespace

// Builds the process grid by hand, runs each calculator on fields with known answers, then puts
// results, record and printed lines into one text that rank 0 stores or compares. The order of the
// calculator calls fixes the order of the record, so moving one changes the reference.
int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (argc != 5) {
    std::fprintf(stderr, "usage: ko5_stat_calc_test nodex nodey write|compare dir\n");
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  const int nodex = std::atoi(argv[1]), nodey = std::atoi(argv[2]);
  const std::string mode = argv[3], path = std::string(argv[4]) + "/stat_calc.txt";
  if (nodex * nodey != nprocs) MPI_Abort(MPI_COMM_WORLD, 2);

  // The parameter records must be complete before the first fill, because gi and gj read myi, myj,
  // ni and nj from them.
  reset_run_globals();
  parami = ParamI{};
  paramr = ParamR{};
  paraml = ParamL{};
  ParamI& p = parami;
  p.nx = nx, p.ny = ny, p.nz = nz, p.nk = nz, p.nodex = nodex, p.nodey = nodey;
  p.myid = rank, p.numprocs = nprocs;
  // Ranks run along x first: on a 2 x 2 grid rank 1 is at (2,1) and rank 2 at (1,2).
  p.myi = rank % nodex + 1, p.myj = rank / nodex + 1;
  p.ni = nx / nodex, p.nj = ny / nodey;
  // Three halo columns on each side and one halo level below and above, matching nhalo and nhaloz
  // and the array bounds further down.
  p.ib = -2, p.ie = p.ni + 3, p.jb = -2, p.je = p.nj + 3, p.kb = 0, p.ke = nz + 1;
  p.nhalo = 3, p.nhaloz = 1;
  ParamR& r = paramr;
  r.dx = 250.0f, r.dy = 300.0f, r.dz = 40.0f, r.rdx = 1 / r.dx, r.rdy = 1 / r.dy, r.rdz = 1 / r.dz;
  r.maxz = nz * r.dz;
  const int ni = p.ni, nj = p.nj;

  const Bounds bi{-2, ni + 3}, bj{-2, nj + 3}, bk{0, nz + 1};
  // Staggered bounds: one more face in x for u, in y for v and in z for w than the scalar bounds.
  const Bounds bu{-2, ni + 4}, bv{-2, nj + 4}, bw{0, nz + 2};
  Field3 s(bi, bj, bk), u(bu, bj, bk), v(bi, bv, bk), w(bi, bj, bw), kh(bi, bj, bw),
      kv(bi, bj, bw), zh(bi, bj, bk), mh(bi, bj, bk), rmh(bi, bj, bk), mf(bi, bj, bw),
      rho(bi, bj, bk), q1(bi, bj, bk), q2(bi, bj, bk), q3(bi, bj, bk), vt(bi, bj, bk),
      pi0(bi, bj, bk), th0(bi, bj, bk), ppi(bi, bj, bk), tha(bi, bj, bk), uw(bi, bj, bw),
      vw(bi, bj, bw);
  Field1 xh(bi), uh(bu), ruh(bu), uf(bu), vh(bv), rvh(bv), vf(bv), rstat(Bounds{1, 60});
  Field1 sig(bk), sigf(bw), rdsig(bk);
  Field2 zs(bi, bj), rzu(bi, bj), rzv(bi, bj);
  // Runs to the last face, ni + 4 in x; xh sits at cell centres and ends at ni + 3, hence the
  // guard on its assignment.
  for (int i = -2; i <= ni + 4; ++i) {
    const int g = gi(i);
    uh(i) = 0.8f + 0.4f * hash01(g, 0, 0, 1), ruh(i) = 1.0f / uh(i), uf(i) = uh(i);
    if (i <= ni + 3) xh(i) = (static_cast<float>(g) - 0.5f) * r.dx;
  }
  for (int j = -2; j <= nj + 4; ++j) {
    const int g = gj(j);
    vh(j) = 0.8f + 0.4f * hash01(0, g, 0, 2), rvh(j) = 1.0f / vh(j), vf(j) = vh(j);
  }
  fill(zh, [&](int, int, int k) { return (static_cast<float>(k) - 0.5f) * r.dz; });
  fill(mh, [](int, int, int) { return 1.0f; });
  fill(rmh, [](int, int, int) { return 1.0f; });
  fill(mf, [](int, int, int) { return 1.0f; });

  // scalar: maxima 9 at (7,2,2), (2,3,2), (6,1,3): first in k, j, i is (7,2,2);
  // minima -3 at (5,2,1) and (4,1,3): first is (5,2,1)
  fill(s, [](int i, int j, int k) {
    if ((i == 7 && j == 2 && k == 2) || (i == 2 && j == 3 && k == 2) || (i == 6 && j == 1 && k == 3))
      return 9.0f;
    if ((i == 5 && j == 2 && k == 1) || (i == 4 && j == 1 && k == 3)) return -3.0f;
    // These lie on level 1, below the 9s, so maxmin2d should see only them. Row 1 comes before row
    // 2, which makes (6,1,1) the expected winner although its i is larger.
    if (k == 1 && ((i == 3 && j == 2) || (i == 6 && j == 1))) return 8.0f;  // 2-D tie
    return hash01(i, j, k, 3);
  });
  // u: the largest value on the eastern domain face
  fill(u, [](int i, int j, int k) { return (i == nx + 1 && j == 2 && k == 3) ? 4.0f : 0.0f; });
  // Courant ties: columns (7,1) and (2,4), w peaks at level 2
  fill(w, [](int i, int j, int k) {
    return ((i == 7 && j == 1) || (i == 2 && j == 4)) && (k == 2 || k == 3) ? 5.0f : 0.0f;
  });
  fill(kh, [](int i, int j, int k) {
    return ((i == 8 && j == 1 && k == 3) || (i == 1 && j == 3 && k == 2) || (i == 5 && j == 3 && k == 2))
               ? 50.0f : 0.0f;
  });
  fill(kv, [](int i, int j, int k) {
    return ((i == 3 && j == 4 && k == 2) || (i == 6 && j == 2 && k == 2)) ? 7.0f : 0.0f;
  });
  // first-row speeds: 6 at (2,1,3), (6,1,3), (7,1,1): highest level, then highest i: (6,1,3)
  fill(v, [](int i, int j, int k) {
    if (j == 1 && ((i == 2 && k == 3) || (i == 6 && k == 3) || (i == 7 && k == 1))) return 6.0f;
    // Faster than the 6 m/s ties, so getrmw would return it if it looked beyond j = 1.
    if (j == 3 && i == 4) return 20.0f;  // off the first row
    return 0.0f;
  });

  std::ostringstream out;
  int nstat = 0;

  // rank 0's printed lines go to a file while the calculators run
  char tmpl[] = "/tmp/ko5_stat_calc_XXXXXX";
  int saved = -1, fd = -1;
  if (rank == 0) {
    // Text already buffered must leave before descriptor 1 is switched, or it would end up in the
    // capture file. Switching the descriptor catches what the calculators print without their
    // knowing about it.
    std::fflush(stdout);
    fd = mkstemp(tmpl);
    saved = dup(1);
    dup2(fd, 1);
  }

  const StatMaxMin a = maxmin(ni, nj, nz, s, nstat, rstat, "THPMAX", "THPMIN");
  check(a.max.value == 9.0f && at(a.max, 7, 2, 2), "maxmin maximum at (7,2,2): " + loc(a.max));
  check(a.min.value == -3.0f && at(a.min, 5, 2, 1), "maxmin minimum at (5,2,1): " + loc(a.min));
  const StatMaxMin b = maxmin2d(ni, nj, s, nstat, rstat, "STHPMX", "STHPMN");
  check(b.max.value == 8.0f && at(b.max, 6, 1, 1), "maxmin2d maximum at (6,1,1): " + loc(b.max));
  check(b.min.value == -3.0f && at(b.min, 5, 2, 1), "maxmin2d minimum at (5,2,1): " + loc(b.min));
  // ni + 1 takes in the extra face. Inner faces are held by two processes: with nodex = 2, face 5
  // is local 5 on the western one and local 1 on the eastern one, and both must map to the same
  // global location.
  const StatMaxMin c = maxmin(ni + 1, nj, nz, u, nstat, rstat, "UMAX  ", "UMIN  ");
  check(c.max.value == 4.0f && at(c.max, nx + 1, 2, 3), "u maximum at (9,2,3): " + loc(c.max));
  check(c.min.value == 0.0f && at(c.min, 1, 1, 1), "u minimum at (1,1,1): " + loc(c.min));
  // With a 4 s step, w gives 5 * 4 / 40 = 0.5, while the 20 in v gives about 20 * 4 / 300 = 0.27
  // before stretching, so the w columns decide. Of the tied points, (7,1,2) is first in k, j, i.
  const StatPoint cfl =
      calccfl(nstat, rstat, 4.0f, 0.0, uh, vh, mh, u, v, w, 1);
  check(at(cfl, 7, 1, 2), "calccfl at (7,1,2): " + loc(cfl));
  // The two kv ties share level 2, so the lower row wins: (6,2,2). ks[0] has no check of its own
  // here and is covered by the text comparison.
  const auto ks = calcksmax(nstat, rstat, 2.0f, uh, vh, mf, kh, kh, kh, kv);
  check(at(ks[1], 6, 2, 2), "KSVMAX at (6,2,2): " + loc(ks[1]));
  const StatRmw rmw = getrmw(nstat, rstat, xh, zh, u, v);
  check(rmw.i == 6 && rmw.k == 3 && rmw.speed == 6.0f, "getrmw at (6,1,3): " +
        std::to_string(rmw.i) + " " + std::to_string(rmw.k));
  // Checked on every process, including those that don't hold column 6: 5.5 * 250 = 1375.
  check(rmw.rmw == 5.5f * r.dx, "rmw is the global xh(6)");

  // cloud and vorticity
  fill(q1, [](int i, int j, int k) { return (i == 3 && j == 4 && k <= 3) ? 1e-3f : 0.0f; });
  const StatCloud cl = cloud(nstat, rstat, zh, q1);
  // Cloud fills levels 1 to 3 of one column, so the centres give a base of 0.5 * 40 = 20 and a top
  // of 2.5 * 40 = 100. Only rank 0's result is tested.
  check(rank != 0 || (cl.top == 2.5f * r.dz && cl.base == 0.5f * r.dz), "cloud top and base");
  // The tie patterns in u and v are overwritten from here on, so the extremes, Courant and
  // wind-radius calls have to come earlier.
  fill(u, [](int i, int j, int k) { return hash01(i, j, k, 5) - 0.5f; });
  fill(v, [](int i, int j, int k) { return hash01(i, j, k, 6) - 0.5f; });
  const auto vort = vertvort(nstat, rstat, xh, xh, uf, vf, zh, zs, rzu, rzv, rdsig, sig, rdsig,
                             sigf, uw, vw, u, v);

  // integrals: uniform density first, then fields with no exact 8-byte order
  fill(rho, [](int, int, int) { return 1.0f; });
  const Field1 one_u(bu), one_v(bv);
  one_u.view().fill(1.0f), one_v.view().fill(1.0f);
  const double tm1 = calcmass(nstat, rstat, one_u, one_v, rmh, rho);
  // 128 cells of 250 * 300 * 40 give 384000000, a whole number that a double holds exactly, so
  // equality is a fair test.
  check(tm1 == static_cast<double>(nx * ny * nz) * r.dx * r.dy * r.dz, "TMASS of rho = 1");
  fill(rho, [](int i, int j, int k) { return 0.9f + 0.3f * hash01(i, j, k, 7); });
  fill(q1, [](int i, int j, int k) { return 0.02f * hash01(i, j, k, 8); });
  fill(q2, [](int i, int j, int k) { return 0.003f * hash01(i, j, k, 9); });
  fill(q3, [](int i, int j, int k) { return 0.001f * hash01(i, j, k, 10); });
  fill(vt, [](int i, int j, int k) { return 6.0f * hash01(i, j, k, 11); });
  fill(pi0, [](int, int, int k) { return 1.0f - 0.01f * static_cast<float>(k); });
  fill(th0, [](int, int, int k) { return 300.0f + static_cast<float>(k); });
  fill(ppi, [](int i, int j, int k) { return 1e-4f * (hash01(i, j, k, 12) - 0.5f); });
  fill(tha, [](int i, int j, int k) { return hash01(i, j, k, 13) - 0.5f; });
  // magnitudes over 15 decades, as near a fluid at rest: 8-byte sums would round by order
  fill(w, [](int i, int j, int k) {
    return 2.0f * (hash01(i, j, k, 14) - 0.5f) * std::pow(10.0f, -15.0f * hash01(i, j, k, 15));
  });
  fill(q2, [](int i, int j, int k) {
    return 0.003f * hash01(i, j, k, 9) * std::pow(10.0f, -15.0f * hash01(i, j, k, 16));
  });
  const double tm = calcmass(nstat, rstat, ruh, rvh, rmh, rho);
  const double tw = totmois(nstat, rstat, 0.0, ruh, rvh, rmh, q1, q2, q3, rho);
  const double tq = totq(nstat, rstat, ruh, rvh, rmh, q2, rho, "qcMAS ");
  const StatEnergy e = calcener(nstat, rstat, ruh, rvh, zh, rmh, pi0, th0, rho, u, v, w, ppi, tha,
                                q1, q2, q3, vt);
  // Exact equality also fixes the order of addition, since floating-point sums depend on it.
  check(e.et == e.ek + e.ei + e.ep + e.le, "TENERG is the sum of its parts");
  const StatMomentum mo = calcmoe(nstat, rstat, ruh, rvh, rmh, rho, u, v, w, q1, q2, q3, vt);
  const StatMassFlux mf2 = tmf(nstat, rstat, ruh, rvh, rho, w);
  check(mf2.up > 0 && mf2.down < 0, "TMFU > 0 > TMFD");

  std::string lines;
  if (rank == 0) {
    // Lines still in the stdio buffer must reach the capture file before descriptor 1 is restored;
    // otherwise they would go to the real stdout and be absent from the compared text.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::ifstream f(tmpl);
    std::stringstream ss;
    ss << f.rdbuf();
    lines = ss.str();
    close(fd);
    std::remove(tmpl);
  }

  out << "extremes " << loc(a.max) << " " << loc(a.min) << " " << loc(b.max) << " "
      << loc(b.min) << " " << loc(c.max) << " " << loc(c.min) << "\n";
  out << "cfl " << loc(cfl) << " ks " << loc(ks[0]) << " " << loc(ks[1]) << "\n";
  out << "rmw " << hex(rmw.rmw) << " " << hex(rmw.zmw) << " " << rmw.i << " " << rmw.k << "\n";
  out << "cloud " << hex(cl.top) << " " << hex(cl.base) << "\n";
  out << "vort";
  for (float x : vort) out << " " << hex(x);
  out << "\nsums " << hex(tm1) << " " << hex(tm) << " " << hex(tw) << " " << hex(tq) << "\n";
  out << "energy " << hex(e.ek) << " " << hex(e.ei) << " " << hex(e.ep) << " " << hex(e.le) << " "
      << hex(e.et) << "\n";
  out << "momentum " << hex(mo.tmu) << " " << hex(mo.tmv) << " " << hex(mo.tmw) << " "
      << hex(mf2.up) << " " << hex(mf2.down) << "\n";
  // The record length, each entry's bits and the captured lines close the text, so a change in any
  // of them shows up in the comparison.
  out << "record " << nstat;
  for (int n = 1; n <= nstat; ++n) out << " " << hex(rstat(n));
  out << "\n" << lines;

  if (rank == 0) {
    check(nstat == 33, "record length " + std::to_string(nstat));
    if (mode == "write") {
      std::ofstream(path) << out.str();
    } else {
      std::ifstream f(path);
      std::stringstream ss;
      ss << f.rdbuf();
      const std::string want = ss.str();
      // A reference that can't be opened reads as an empty string, and this reports it separately
      // from a difference in results.
      check(!want.empty(), "reference " + path);
      if (want != out.str()) {
        check(false, "results differ from the one-process run");
        std::printf("---- one process:\n%s---- %dx%d:\n%s", want.c_str(), nodex, nodey,
                    out.str().c_str());
      }
    }
    std::printf("%s", lines.c_str());
    std::printf(failures == 0 ? "stat calculators: all checks passed\n" : "");
  }
  int all = 0;
  // Summing the counts gives every process the same exit status, so a failure seen on one rank
  // alone still fails the run.
  MPI_Allreduce(&failures, &all, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  MPI_Finalize();
  return all == 0 ? 0 : 1;
}
