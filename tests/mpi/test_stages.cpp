// The Runge-Kutta stages of one step under mpirun on a nodex x nodey process grid, from
// the start-up of a moist, turbulent run with tracers and open edges: the domain sums of
// the total-mass adjustment and the fields at the end of the stages must not depend on
// the process grid.
//
//   ko5_stages_test <case> <nodex> <nodey> write|compare <dir>
//
// Cases: flat, terrain (itern 1).
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/namelist_io.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "driver/driver.hpp"
#include "driver/param.hpp"
#include "dynamics/rk_stages.hpp"
#include "dynamics/stage_scalars.hpp"
#include "init/init.hpp"
#include "parallel/comm.hpp"

using namespace ko5;

namespace {

int rank = 0, nprocs = 1;

// A file that cannot be opened gives an empty string; set_key then aborts at the first key it
// looks for.
std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the value of the first match and keeps the rest: "nodex = 1," with value 2 becomes
// "nodex = 2,". The key must start a line other than the first, and its value must end in a comma.
// A missing key aborts the run, so a setting cannot be dropped silently.
std::string set_key(std::string text, const std::string& key, const std::string& value) {
  const std::regex pat("(\\n[ \\t]*" + key + "[ \\t]*=[ \\t]*)[^,\\n]*,", std::regex::icase);
  // The match holds iterators into text, so text must stay unchanged until the result is put
  // together.
  std::smatch m;
  if (!std::regex_search(text, m, pat)) {
    std::fprintf(stderr, "key %s not in the namelist\n", key.c_str());
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  return m.prefix().str() + m[1].str() + value + "," + m.suffix().str();
}

// Interior (1..ni, 1..nj, klo..khi) of every process, in global order on rank 0.
std::vector<float> gather(View<const float, 3> v, int klo, int khi) {
  const ParamI& p = parami;
  std::vector<float> mine;
  for (int k = klo; k <= khi; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) mine.push_back(v(i, j, k));
  // MPI_Gather takes blocks of equal size, so every process must have the same ni and nj. Only the
  // root needs room to receive.
  std::vector<float> all(rank == 0 ? mine.size() * nprocs : 0);
  MPI_Gather(mine.data(), static_cast<int>(mine.size()), MPI_FLOAT, all.data(),
             static_cast<int>(mine.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
  std::vector<float> global;
  if (rank != 0) return global;
  const int nk = khi - klo + 1;
  global.assign(all.size(), 0.0f);
  for (int r = 0; r < nprocs; ++r) {
    // Ranks run along x first: with nodex = 2, rank 3 has myi = 1, myj = 1, and its block starts
    // at column ni and row nj, counted from 0.
    const int myi = r % p.nodex, myj = r / p.nodex;
    std::size_t n = static_cast<std::size_t>(r) * mine.size();
    for (int k = 0; k < nk; ++k)
      for (int j = 0; j < p.nj; ++j)
        for (int i = 0; i < p.ni; ++i) {
          const std::size_t ig = static_cast<std::size_t>(myi * p.ni + i),
                            jg = static_cast<std::size_t>(myj * p.nj + j);
          global[(static_cast<std::size_t>(k) * p.ny + jg) * p.nx + ig] = all[n++];
        }
  }
  return global;
}

// Splits the 8 bytes of a double over two floats, so that a mass passes through the same file
// format and bitwise comparison as the fields. The floats have no meaning as numbers.
std::vector<float> as_floats(double d) {
  std::vector<float> v(2);
  std::memcpy(v.data(), &d, 8);
  return v;
}

// Finishes the exchanges the stages leave in flight.
void finish_exchanges(Model& m) {
  // Every request must be completed before MPI_Finalize. The turbulence and tracer exchanges are
  // finished only when their options are on, and each tracer has its own buffers and requests.
  const ParamI& p = parami;
  State& s = m.state;
  CommBuffers& c = m.comm;
  comm_3u_end(s.ucur, c.u3, c.req_u);
  comm_3v_end(s.vcur, c.v3, c.req_v);
  comm_3w_end(s.wcur, c.w3, c.req_w);
  comm_1s_end(s.rho, c.s1, c.req_s);
  if (p.iturb == 1) comm_3t_end(s.tkecur, c.t3, c.req_t);
  if (p.iptra == 1)
    for (int n = 1; n <= p.npt; ++n) {
      auto b = slab(c.pt3, n);
      comm_3s_end(s.ptcur.slab(n), b, c.req_pt.slab(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (argc != 6) {
    if (rank == 0)
      std::fprintf(stderr, "usage: %s case nodex nodey write|compare dir\n", argv[0]);
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  const std::string name = argv[1], nodex = argv[2], nodey = argv[3], mode = argv[4],
                    dir = argv[5];
  if (name != "flat" && name != "terrain") MPI_Abort(MPI_COMM_WORLD, 2);

  // Each case and grid runs in its own directory, while the reference file lies in dir, where all
  // grids find it. That file is opened after the chdir, so dir should be an absolute path.
  const std::string run = dir + "/" + name + "-" + nodex + "x" + nodey;
  if (rank == 0) {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(run.c_str(), 0755);
    std::string text = read_text(KO5_BASE_NAMELIST);
    text = set_key(text, "nodex", nodex);
    text = set_key(text, "nodey", nodey);
    // Two tracers are needed because the second one is among the compared fields.
    text = set_key(text, "iptra", "1");
    text = set_key(text, "npt", "2");
    text = set_key(text, "icor", "1");
    text = set_key(text, "irandp", "1");
    if (name == "terrain") {
      text = set_key(text, "terrain_flag", ".true.");
      text = set_key(text, "itern", "1");
    }
    // The temporary stream closes at the end of the statement, so the file is complete before rank
    // 0 reaches the barrier.
    std::ofstream(run + "/namelist.input") << text;
    std::ofstream(run + "/LANDUSE.TBL") << std::ifstream(KO5_LANDUSE_TBL).rdbuf();
  }
  // The other processes must not enter the directory or read the namelist before rank 0 has
  // written them.
  MPI_Barrier(MPI_COMM_WORLD);
  if (::chdir(run.c_str()) != 0) MPI_Abort(MPI_COMM_WORLD, 2);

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
  // Allocation and initialisation alternate, and the order matters: param works on the grid
  // allocated here, and base on the base state allocated just before it.
  allocate_grid_and_buffers(m);
  param(rs, m.grid, m.comm);
  allocate_base_state(m);
  base(m);
  copy_base_humidity(m);
  allocate_state_and_physics(rs, m);
  init3d(rs, m);
  allocate_diagnostics(rs, m);
  allocate_work(rs, m.work);
  getset(rs, m);

  const ParamI& p = parami;
  // Both time levels, pta and ptcur, get the same values, ghost points in x and y included. Tracer
  // 2 at level 5 is 0.002 * tha + 0.5.
  State& s = m.state;
  // Tracers with structure, so that the stages have something to carry.
  for (int n = 1; n <= p.npt; ++n)
    for (int k = 1; k <= p.nk; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i)
          s.pta(i, j, k, n) = s.ptcur(i, j, k, n) = 1.0e-3f * n * s.tha(i, j, k) + 0.1f * k;

  // The mass adjustment on the start state: massnow, and no change when mass1 = massnow.
  int bad = 0;
  diagnose_prs_rho(m);  // the stages' own form of the density
  std::vector<float> pp0(s.ppcur.begin(), s.ppcur.end());
  // This target only serves to make the first call measure massnow; what it does to ppcur is
  // undone from pp0 below, and the density is diagnosed again to match.
  rs.mass1 = 1.0e13;
  mass_adjustment(rs, m);
  const double massnow = rs.massnow;
  std::copy(pp0.begin(), pp0.end(), s.ppcur.begin());
  diagnose_prs_rho(m);
  // With the target equal to the measured mass the correction must vanish exactly, so the pressure
  // field, ghost points included, and the mass are compared without tolerance.
  rs.mass1 = massnow;
  mass_adjustment(rs, m);
  if (std::memcmp(pp0.data(), s.ppcur.data(), pp0.size() * 4) != 0 || rs.massnow != massnow) {
    std::printf("FAILED: %s: rank %d: mass1 = massnow still changes pi'\n", name.c_str(), rank);
    bad = 1;
  }

  // One step's stages with a slight mass deficit to correct.
  rs.mass1 = massnow * (1.0 + 1.0e-6);
  reset_tag_counters();
  float tnext = 0.0f;
  rk_stages(rs, m, tnext);
  finish_exchanges(m);
  flush_output();
  set_print_stream(nullptr);

  const int nk = p.nk;
  // Each gather is collective, so every process builds the whole list; a braced list is evaluated
  // from left to right, which keeps the calls in the same order everywhere. wcur starts at level 2
  // and tke runs to nk + 1.
  std::vector<std::pair<std::string, std::vector<float>>> fields = {
      {"massnow-start", as_floats(massnow)},
      {"massnow", as_floats(rs.massnow)},
      {"ucur", gather(s.ucur, 1, nk)},
      {"vcur", gather(s.vcur, 1, nk)},
      {"wcur", gather(s.wcur, 2, nk)},
      {"thcur", gather(s.thcur, 1, nk)},
      {"ppcur", gather(s.ppcur, 1, nk)},
      {"rho", gather(s.rho, 1, nk)},
      {"prs", gather(s.prs, 1, nk)},
      {"divm", gather(s.divm, 1, nk)},
      {"qv", gather(s.qcur.slab(p.nqv), 1, nk)},
      {"tke", gather(s.tkecur, 1, nk + 1)},
      {"pt2", gather(s.ptcur.slab(2), 1, nk)},
  };

  if (rank == 0) {
    const std::string ref = dir + "/" + name + ".ref";
    if (mode == "write") {
      std::ofstream out(ref, std::ios::binary);
      for (const auto& [label, v] : fields) {
        // Each field is a text line with label and count, then the raw floats: "massnow 2" is
        // followed by 8 bytes.
        out << label << ' ' << v.size() << '\n';
        out.write(reinterpret_cast<const char*>(v.data()),
                  static_cast<std::streamsize>(v.size() * 4));
      }
      std::printf("%s: reference written on %sx%s, massnow = %.17g\n", name.c_str(),
                  nodex.c_str(), nodey.c_str(), rs.massnow);
    } else {
      std::ifstream in(ref, std::ios::binary);
      for (const auto& [label, v] : fields) {
        std::string l;
        std::size_t n = 0;
        in >> l >> n;
        // Skips the newline after the count; otherwise the binary data would be read one byte off.
        in.get();
        std::vector<float> w(n);
        in.read(reinterpret_cast<char*>(w.data()), static_cast<std::streamsize>(n * 4));
        // Also catches a missing or short file, where n stays 0 or the read fails. The loop then
        // stops, because the position of the next field is no longer known.
        if (!in || l != label || n != v.size()) {
          std::printf("FAILED: %s: reference has no field %s\n", name.c_str(), label.c_str());
          bad = 1;
          break;
        }
        for (std::size_t q = 0; q < n; ++q)
          if (std::memcmp(&v[q], &w[q], 4) != 0) {
            // Column and row count from 1, the level from 0 at the first gathered level, so level
            // 0 of wcur is k = 2. For the two masses q only tells which half of the double
            // differs.
            const std::size_t ig = q % p.nx + 1, jg = q / p.nx % p.ny + 1, k = q / (p.nx * p.ny);
            std::printf("FAILED: %s: %s differs on %sx%s at %zu,%zu,level %zu: %.9g, not %.9g\n",
                        name.c_str(), label.c_str(), nodex.c_str(), nodey.c_str(), ig, jg, k,
                        v[q], w[q]);
            bad = 1;
            break;
          }
      }
      if (!bad)
        std::printf("%s: %zu fields identical on %sx%s, massnow = %.17g\n", name.c_str(),
                    fields.size(), nodex.c_str(), nodey.c_str(), rs.massnow);
    }
  }
  std::fflush(stdout);
  // The mass check can fail on any rank and the comparison only on rank 0; the maximum gives all
  // processes the same exit status.
  MPI_Allreduce(MPI_IN_PLACE, &bad, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return bad;
}
