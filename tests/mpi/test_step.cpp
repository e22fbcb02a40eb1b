// Whole time steps under mpirun: the real start-up from a namelist, then N calls of solve,
// then the prognostic fields gathered on rank 0.
//
//   ko5_step_test <name> <mode> <dir> [steps=N] [level=K] [key=value ...]
//
// Modes:
//   write    store the gathered ua, va, wa, tha, ppi (and qa when moist), the model time,
//            the step and nsound in <dir>/<name>.ref (run it on one process)
//   compare  the same fields must match the stored ones bit for bit
//   rest     u, v, w and theta' must be 0 everywhere, pi' 0 or uniform: exactly, or within
//            tol=X (absolute) when given
//   thmax    prints "thmax: level K max ... at i j  min ... at i j" of theta' on level K
//   cflnan   a NaN wind on the last process must stop the run at the end of the first
//            step with the Courant-number lines, on every process
//   turbten  after the steps, the subgrid increments of u, v, w computed directly must equal
//            the uturb, vturb, wturb that one more step records (to rounding, or tol=X)
//   swathmove  (imove = 1, a state without helicity) a bump seeded into both copies of the
//            helicity swath map: copy 1 must keep it, copy 2 must move with (-umove, -vmove)
//            relative to the grid; copy 2 of every map must stay at or above its floor
//
// swaths=1 adds the gathered swath maps (every copy) to the fields of write and compare.
// basestate=1 adds th0 and pi0.
// turb=1 adds the eddy viscosities kmh, kmv, khh, khv (and tkea with iturb = 1), nm,
// defh, defv and dissten.
//
// The namelist is tests/cases/base_namelist.input with nx = ny = 12, nz = 10,
// timestats = 0, nodex x nodey from the process count (2 x np/2 from 2 processes on), then
// the key=value pairs of the command line (namelist keys of the base file). steps defaults
// to 3, level to 1, tol to 0.
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "config/namelist_io.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/driver.hpp"
#include "dynamics/solve.hpp"
#include "turbulence/turb_tend.hpp"
#include "platform/free_format.hpp"

using namespace ko5;

namespace {

int rank = 0, nprocs = 1;

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string set_key(std::string text, const std::string& key, const std::string& value) {
  const std::regex pat("(\\n[ \\t]*" + key + "[ \\t]*=[ \\t]*)[^,\\n]*,", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(text, m, pat)) {
    std::fprintf(stderr, "key %s not in the namelist\n", key.c_str());
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  return m.prefix().str() + m[1].str() + value + "," + m.suffix().str();
}

// A gathered field: the whole domain, i fastest, then j, then k.
struct Global {
  int nx = 0, ny = 0, nk = 0;
  std::vector<float> v;
  float operator()(int i, int j, int k) const {  // from 1
    return v[(static_cast<std::size_t>(k - 1) * ny + (j - 1)) * nx + (i - 1)];
  }
};

// Interior i = 1..ni+ei, j = 1..nj+ej, levels klo..khi of every process on rank 0. Faces
// shared by two processes come from the one further east (north).
Global gather(View<const float, 3> a, int ei, int ej, int klo, int khi) {
  const ParamI& p = parami;
  const int li = p.ni + ei, lj = p.nj + ej, nk = khi - klo + 1;
  std::vector<float> mine;
  mine.reserve(static_cast<std::size_t>(li) * lj * nk);
  for (int k = klo; k <= khi; ++k)
    for (int j = 1; j <= lj; ++j)
      for (int i = 1; i <= li; ++i) mine.push_back(a(i, j, k));
  int place[2] = {p.myi, p.myj};
  std::vector<int> places(rank == 0 ? 2 * nprocs : 0);
  MPI_Gather(place, 2, MPI_INT, places.data(), 2, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<float> all(rank == 0 ? mine.size() * nprocs : 0);
  MPI_Gather(mine.data(), static_cast<int>(mine.size()), MPI_FLOAT, all.data(),
             static_cast<int>(mine.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
  Global g;
  if (rank != 0) return g;
  g.nx = p.nx + ei;
  g.ny = p.ny + ej;
  g.nk = nk;
  g.v.assign(static_cast<std::size_t>(g.nx) * g.ny * nk, 0.0f);
  for (int r = 0; r < nprocs; ++r) {
    const int i0 = (places[2 * r] - 1) * p.ni, j0 = (places[2 * r + 1] - 1) * p.nj;
    std::size_t n = static_cast<std::size_t>(r) * mine.size();
    for (int k = 0; k < nk; ++k)
      for (int j = 0; j < lj; ++j)
        for (int i = 0; i < li; ++i)
          g.v[(static_cast<std::size_t>(k) * g.ny + (j0 + j)) * g.nx + (i0 + i)] = all[n++];
  }
  return g;
}

std::vector<std::pair<std::string, Global>> gather_state(const Model& m) {
  const ParamI& p = parami;
  const State& s = m.state;
  std::vector<std::pair<std::string, Global>> f;
  f.emplace_back("ua", gather(s.ua, 1, 0, 1, p.nk));
  f.emplace_back("va", gather(s.va, 0, 1, 1, p.nk));
  f.emplace_back("wa", gather(s.wa, 0, 0, 1, p.nk + 1));
  f.emplace_back("tha", gather(s.tha, 0, 0, 1, p.nk));
  f.emplace_back("ppi", gather(s.ppi, 0, 0, 1, p.nk));
  if (p.imoist == 1)
    for (int n = 1; n <= p.numq; ++n)
      f.emplace_back("qa" + std::to_string(n), gather(s.qa.slab(n), 0, 0, 1, p.nk));
  return f;
}

// The turbulence fields at w levels.
std::vector<std::pair<std::string, Global>> gather_turb(const Model& m) {
  const ParamI& p = parami;
  std::vector<std::pair<std::string, Global>> f;
  f.emplace_back("kmh", gather(m.phys.kmh, 0, 0, 1, p.nk + 1));
  f.emplace_back("kmv", gather(m.phys.kmv, 0, 0, 1, p.nk + 1));
  f.emplace_back("khh", gather(m.phys.khh, 0, 0, 1, p.nk + 1));
  f.emplace_back("khv", gather(m.phys.khv, 0, 0, 1, p.nk + 1));
  if (p.iturb == 1) f.emplace_back("tkea", gather(m.state.tkea, 0, 0, 1, p.nk + 1));
  if (p.iturb == 1) f.emplace_back("tketens", gather(m.state.tketens, 0, 0, 2, p.nk));
  f.emplace_back("nm", gather(m.phys.nm, 0, 0, 1, p.nk + 1));
  f.emplace_back("defh", gather(m.phys.defh, 0, 0, 1, p.nk + 1));
  f.emplace_back("defv", gather(m.phys.defv, 0, 0, 1, p.nk + 1));
  f.emplace_back("dissten", gather(m.phys.dissten, 0, 0, 1, p.nk + 1));
  return f;
}

// The swath maps, every copy, as gathered fields ("sws1", "sws2", ...).
std::vector<std::pair<std::string, Global>> gather_swaths(const Model& m) {
  const Physics& f = m.phys;
  const std::pair<const char*, const Field3*> maps[] = {
      {"rain", &f.rain}, {"sws", &f.sws}, {"svs", &f.svs}, {"sps", &f.sps},
      {"srs", &f.srs},   {"sgs", &f.sgs}, {"sus", &f.sus}, {"shs", &f.shs}};
  std::vector<std::pair<std::string, Global>> g;
  for (const auto& [label, a] : maps)
    for (int n = 1; n <= parami.nrain; ++n)
      g.emplace_back(label + std::to_string(n), gather(*a, label[1] == 'v' ? 1 : 0,
                                                       label[1] == 'v' ? 1 : 0, n, n));
  return g;
}

// swathmove: the bump seeded into the helicity map at column (ci, cj).
float seed_bump(int ig, int jg, double ci, double cj) {
  const double r2 = (ig - ci) * (ig - ci) + (jg - cj) * (jg - cj);
  return static_cast<float>(std::exp(-r2 / 4.0));
}

// Copy 1 keeps the bump, copy 2 has its centroid moved by (dx_cells, dy_cells) and every
// copy 2 stays at or above its map's floor.
int check_swathmove(const std::vector<std::pair<std::string, Global>>& maps, double ci,
                    double cj, double dxc, double dyc, double tol) {
  int bad = 0;
  const std::pair<const char*, float> floors[] = {{"rain2", 0.0f}, {"sws2", 0.0f},
                                                  {"svs2", -1000.0f}, {"sps2", -200000.0f},
                                                  {"srs2", 0.0f}, {"sgs2", 0.0f},
                                                  {"sus2", -1000.0f}, {"shs2", 0.0f}};
  for (const auto& [label, g] : maps) {
    for (const auto& [fl, floor] : floors)
      if (label == fl)
        for (float v : g.v)
          if (!(v >= floor)) {
            std::printf("FAILED: %s went below its floor %g: %.9g\n", fl, floor, v);
            bad = 1;
            break;
          }
    if (label == "shs1") {
      for (int j = 1; j <= g.ny; ++j)
        for (int i = 1; i <= g.nx; ++i)
          if (g(i, j, 1) != seed_bump(i, j, ci, cj)) {
            std::printf("FAILED: shs1 changed at %d %d: %.9g\n", i, j, g(i, j, 1));
            return 1;
          }
    }
    if (label == "shs2") {
      // centroid offsets from the expected place, taken periodically
      auto wrap = [](double d, int n) { return d - n * std::floor(d / n + 0.5); };
      double s = 0.0, si = 0.0, sj = 0.0, peak = 0.0;
      for (int j = 1; j <= g.ny; ++j)
        for (int i = 1; i <= g.nx; ++i) {
          s += g(i, j, 1);
          si += wrap(i - (ci + dxc), g.nx) * double(g(i, j, 1));
          sj += wrap(j - (cj + dyc), g.ny) * double(g(i, j, 1));
          peak = std::max(peak, double(g(i, j, 1)));
        }
      const double mi = si / s + dxc, mj = sj / s + dyc;
      std::printf("swathmove: copy 2 moved by %.4f %.4f columns (expected %.4f %.4f), peak %.4f\n",
                  mi, mj, dxc, dyc, peak);
      if (!(std::fabs(mi - dxc) <= tol && std::fabs(mj - dyc) <= tol)) {
        std::printf("FAILED: copy 2 did not move with the ground\n");
        bad = 1;
      }
    }
  }
  return bad;
}

// The winds keep their start values (a uniform or sheared base-state wind without
// perturbation), w and theta' stay 0 and pi' uniform.
int check_rest(const std::vector<std::pair<std::string, Global>>& fields,
               const std::vector<std::pair<std::string, Global>>& start, int steps,
               double tol) {
  int bad = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    const auto& [label, g] = fields[f];
    if (label[0] == 'q') continue;
    const bool pressure = label == "ppi";
    const bool wind = label == "ua" || label == "va";
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t q = 0; q < g.v.size(); ++q) {
      // pi' stays exactly 0 without the mass adjustment, uniform with it
      const float want = pressure ? (parami.apmasscon == 1 ? g.v.front() : 0.0f)
                         : wind   ? start[f].second.v[q]
                                  : 0.0f;
      const double d = std::fabs(static_cast<double>(g.v[q]) - want);
      if (!(d <= worst)) {  // NaN counts as worst
        worst = d;
        at = q;
        if (std::isnan(d)) break;
      }
    }
    if (!(worst <= tol)) {
      std::printf("FAILED: %s not at rest after %d steps: largest %s %.9g at %zu,%zu,level %zu\n",
                  label.c_str(), steps, pressure ? "departure from uniform" : "value", worst,
                  at % g.nx + 1, at / g.nx % g.ny + 1, at / (g.nx * g.ny) + 1);
      bad = 1;
    }
  }
  if (!bad) std::printf("rest: state stayed at rest for %d steps (pi' = %.9g)\n", steps,
                        fields[4].second.v.front());
  return bad;
}

// A rising bubble centred on the faces (cx, cx+1) and (cy, cy+1): the largest w grows over
// the run (to more than twice its first-step value; with peak_last, the last step's is the
// largest of all), the theta' maximum ends above level `above`, theta' and w are
// mirror-symmetric in x and in y to tol times their range.
int check_bubble(const std::vector<std::pair<std::string, Global>>& fields,
                 const std::vector<double>& wmax, int cx, int cy, int above, bool peak_last,
                 double tol, const std::string& head) {
  int bad = 0;
  const std::size_t n = wmax.size();
  const bool peak = n > 0 && *std::max_element(wmax.begin(), wmax.end()) == wmax[n - 1];
  if (n < 2 || !(wmax[n - 1] > 2.0 * wmax[0]) || (peak_last && !peak)) {
    std::printf("FAILED: max w did not grow: %.9g after the first step, %.9g at the end\n",
                n ? wmax[0] : 0.0, n ? wmax[n - 1] : 0.0);
    bad = 1;
  }
  const Global& w = fields[2].second;
  const Global& th = fields[3].second;
  int ti = 1, tj = 1, tk = 1;
  for (int k = 1; k <= th.nk; ++k)
    for (int j = 1; j <= th.ny; ++j)
      for (int i = 1; i <= th.nx; ++i)
        if (th(i, j, k) > th(ti, tj, tk)) ti = i, tj = j, tk = k;
  std::printf("bubble: max w %.9g  theta' max %.9g at %d %d level %d,%s\n", wmax.back(),
              th(ti, tj, tk), ti, tj, tk, head.c_str());
  if (!(tk > above)) {
    std::printf("FAILED: the theta' maximum stayed at or below level %d\n", above);
    bad = 1;
  }
  for (const Global* g : {&th, &w}) {
    const bool is_w = g == &w;
    double lo = 1.0e30, hi = -1.0e30, asym = 0.0;
    for (float v : g->v) lo = std::min(lo, double(v)), hi = std::max(hi, double(v));
    for (int k = 1; k <= g->nk; ++k)
      for (int j = 1; j <= g->ny; ++j)
        for (int i = 1; i <= g->nx; ++i) {
          const int mi = cx > 0 ? 2 * cx + 1 - i : i, mj = cy > 0 ? 2 * cy + 1 - j : j;
          if (mi < 1 || mi > g->nx || mj < 1 || mj > g->ny) continue;
          asym = std::max(asym, std::fabs(double((*g)(i, j, k)) - double((*g)(mi, mj, k))));
        }
    std::printf("bubble: %s range %.6g, largest mirror asymmetry %.3g\n", is_w ? "w" : "theta'",
                hi - lo, asym);
    if (!(asym <= tol * (hi - lo))) {
      std::printf("FAILED: %s not mirror-symmetric\n", is_w ? "w" : "theta'");
      bad = 1;
    }
  }
  return bad;
}

int write_or_compare(const std::string& mode, const std::string& ref, const std::string& name,
                     const std::string& head,
                     const std::vector<std::pair<std::string, Global>>& fields) {
  if (mode == "write") {
    std::ofstream out(ref, std::ios::binary);
    out << head << '\n';
    for (const auto& [label, g] : fields) {
      out << label << ' ' << g.v.size() << '\n';
      out.write(reinterpret_cast<const char*>(g.v.data()),
                static_cast<std::streamsize>(g.v.size() * 4));
    }
    std::printf("%s: reference written on %d process(es):%s\n", name.c_str(), nprocs,
                head.c_str());
    return 0;
  }
  std::ifstream in(ref, std::ios::binary);
  std::string want;
  std::getline(in, want);
  if (!in) {
    std::printf("FAILED: no reference %s\n", ref.c_str());
    return 1;
  }
  int bad = 0;
  if (want != head) {
    std::printf("FAILED: %s on %d processes:%s, reference:%s\n", name.c_str(), nprocs,
                head.c_str(), want.c_str());
    bad = 1;
  }
  for (const auto& [label, g] : fields) {
    std::string l;
    std::size_t n = 0;
    in >> l >> n;
    in.get();
    std::vector<float> w(n);
    in.read(reinterpret_cast<char*>(w.data()), static_cast<std::streamsize>(n * 4));
    if (!in || l != label || n != g.v.size()) {
      std::printf("FAILED: %s: reference has no field %s\n", name.c_str(), label.c_str());
      return 1;
    }
    for (std::size_t q = 0; q < n; ++q)
      if (std::memcmp(&g.v[q], &w[q], 4) != 0) {
        std::printf("FAILED: %s: %s differs on %d processes at %zu,%zu,level %zu: %.9g, not %.9g\n",
                    name.c_str(), label.c_str(), nprocs, q % g.nx + 1, q / g.nx % g.ny + 1,
                    q / (g.nx * g.ny) + 1, g.v[q], w[q]);
        bad = 1;
        break;
      }
  }
  if (!bad)
    std::printf("%s: %zu fields identical on %d processes:%s\n", name.c_str(), fields.size(),
                nprocs, head.c_str());
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (argc < 4) {
    if (rank == 0)
      std::fprintf(stderr, "usage: %s name write|compare|rest|thmax|cflnan dir [key=value ...]\n",
                   argv[0]);
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  const std::string name = argv[1], mode = argv[2], dir = argv[3];
  if (mode != "write" && mode != "compare" && mode != "rest" && mode != "thmax" &&
      mode != "bubble" && mode != "swathmove" &&
      mode != "cflnan" && mode != "turbten") {
    if (rank == 0) std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  int steps = 3, level = 1, center = 0, span = 0, centery = 0;
  bool peak_last = false, swaths = false, turb = false;
  double tol = 0.0;
  bool basestate = false;  // th0 and pi0 with the fields
  std::vector<std::pair<std::string, std::string>> keys = {
      {"nx", "12"}, {"ny", "12"}, {"nz", "10"}, {"timestats", "0"},
      {"nodex", std::to_string(nprocs >= 2 ? 2 : 1)},
      {"nodey", std::to_string(nprocs / (nprocs >= 2 ? 2 : 1))}};
  for (int a = 4; a < argc; ++a) {
    const std::string kv = argv[a];
    const auto eq = kv.find('=');
    if (eq == std::string::npos) {
      if (rank == 0) std::fprintf(stderr, "not key=value: %s\n", kv.c_str());
      MPI_Abort(MPI_COMM_WORLD, 2);
    }
    const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
    if (k == "steps") steps = std::stoi(v);
    else if (k == "level") level = std::stoi(v);
    else if (k == "tol") tol = std::stod(v);
    else if (k == "center") center = std::stoi(v);
    else if (k == "span") span = std::stoi(v);
    else if (k == "centery") centery = std::stoi(v);
    else if (k == "peak_last") peak_last = v == "1";
    else if (k == "swaths") swaths = v == "1";
    else if (k == "basestate") basestate = v == "1";
    else if (k == "turb") turb = v == "1";
    else keys.emplace_back(k, v);
  }

  // One folder per case, mode and process grid (the last nodex, nodey given count).
  std::string nodex, nodey;
  for (const auto& [k, v] : keys) {
    if (k == "nodex") nodex = v;
    if (k == "nodey") nodey = v;
  }
  const std::string run = dir + "/" + name + "-" + mode + "-" + nodex + "x" + nodey;
  if (rank == 0) {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(run.c_str(), 0755);
    std::string text = read_text(KO5_BASE_NAMELIST);
    for (const auto& [k, v] : keys) text = set_key(text, k, v);
    std::ofstream(run + "/namelist.input") << text;
    std::ofstream(run + "/LANDUSE.TBL") << std::ifstream(KO5_LANDUSE_TBL).rdbuf();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (::chdir(run.c_str()) != 0) MPI_Abort(MPI_COMM_WORLD, 2);

  // The driver's presets and start-up, then the steps as the time loop makes them.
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

  if (mode == "cflnan") {
    if (rank == nprocs - 1) m.state.ua(1, 1, 1) = std::numeric_limits<float>::quiet_NaN();
    calccflquick(rs.dt, m.grid, m.state.ua, m.state.va, m.state.wa);
  }
  std::vector<std::pair<std::string, Global>> start;
  if (mode == "rest") start = gather_state(m);
  // swathmove: the bump centred at 2/3 of the domain in x and the middle in y
  const double bump_i = 2.0 * parami.nx / 3.0, bump_j = 0.5 * parami.ny;
  if (mode == "swathmove")
    for (int n = 1; n <= parami.nrain; ++n)
      for (int j = 1; j <= parami.nj; ++j)
        for (int i = 1; i <= parami.ni; ++i)
          m.phys.shs(i, j, n) = seed_bump((parami.myi - 1) * parami.ni + i,
                                          (parami.myj - 1) * parami.nj + j, bump_i, bump_j);
  // bubble: the largest w after every step, for the check that it grows
  std::vector<double> wmax_history;
  for (int n = 0; n < steps; ++n) {
    rs.nstep += 1;
    solve(rs, m);
    if (mode == "bubble") {
      float w = -1.0e30f;
      for (int k = 1; k <= parami.nk + 1; ++k)
        for (int j = 1; j <= parami.nj; ++j)
          for (int i = 1; i <= parami.ni; ++i) w = std::max(w, m.state.wa(i, j, k));
      float all = 0.0f;
      MPI_Allreduce(&w, &all, 1, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
      wmax_history.push_back(all);
    }
  }
  if (mode == "turbten") {
    // the increments of the next step's slow tendencies, in the stage tendency arrays
    State& s = m.state;
    for (Field3* a : {&s.uten, &s.vten, &s.wten}) a->fill(0.0f);
    turbu(rs.dt, s.ua, s.uten, m);
    turbv(rs.dt, s.va, s.vten, m);
    turbw(rs.dt, s.wa, s.wten, m);
    // copies: the step overwrites the stage tendencies
    Field3 u(s.uten.bounds()), v(s.vten.bounds()), w(s.wten.bounds());
    std::copy(s.uten.begin(), s.uten.end(), u.begin());
    std::copy(s.vten.begin(), s.vten.end(), v.begin());
    std::copy(s.wten.begin(), s.wten.end(), w.begin());
    // a step that writes the history: the turbulence parts are formed for it alone
    rs.taptim = rs.mtime + static_cast<double>(rs.dt);
    rs.nstep += 1;
    solve(rs, m);
    flush_output();
    set_print_stream(nullptr);
    const ParamI& p = parami;
    double worst[3] = {0, 0, 0}, big[3] = {0, 0, 0};
    auto cmp = [&](int c, const Field3& want, const Field3& got, int ei, int ej, int k0, int k1) {
      for (int k = k0; k <= k1; ++k)
        for (int j = 1; j <= p.nj + ej; ++j)
          for (int i = 1; i <= p.ni + ei; ++i) {
            big[c] = std::max(big[c], std::fabs(double(want(i, j, k))));
            worst[c] = std::max(worst[c], std::fabs(double(got(i, j, k)) - want(i, j, k)));
          }
    };
    cmp(0, u, s.uturb, 1, 0, 1, p.nk);
    cmp(1, v, s.vturb, 0, 1, 1, p.nk);
    cmp(2, w, s.wturb, 0, 0, 2, p.nk);
    double gw[3], gb[3];
    MPI_Allreduce(worst, gw, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    MPI_Allreduce(big, gb, 3, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    int bad = 0;
    if (rank == 0) {
      const char* names[3] = {"uturb", "vturb", "wturb"};
      for (int c = 0; c < 3; ++c) {
        std::printf("turbten: %s largest increment %.6g, largest difference %.3g\n", names[c],
                    gb[c], gw[c]);
        if (!(gb[c] > 0.0) || !(gw[c] <= std::max(tol, 1e-5) * gb[c])) {
          std::printf("FAILED: %s is not the increment of the turbulence routines\n", names[c]);
          bad = 1;
        }
      }
    }
    MPI_Bcast(&bad, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Finalize();
    return bad;
  }
  flush_output();
  set_print_stream(nullptr);
  if (mode == "cflnan") {
    std::printf("FAILED: the run went on after a NaN wind (cflmax = %g)\n", cflmax);
    std::fflush(stdout);
    MPI_Finalize();
    return 1;
  }

  auto fields = gather_state(m);
  if (swaths || mode == "swathmove")
    for (auto& f : gather_swaths(m)) fields.push_back(std::move(f));
  if (basestate) {
    fields.emplace_back("th0", gather(m.base.th0, 0, 0, 1, parami.nk));
    fields.emplace_back("pi0", gather(m.base.pi0, 0, 0, 1, parami.nk));
  }
  if (turb)
    for (auto& f : gather_turb(m)) fields.push_back(std::move(f));
  const std::string head = " mtime =" + free_value(rs.mtime) + " dt =" + free_value(rs.dt) +
                           " nsound =" + free_value(parami.nsound) +
                           " nstep =" + free_value(rs.nstep);
  int bad = 0;
  if (rank == 0) {
    if (mode == "rest") {
      bad = check_rest(fields, start, steps, tol);
      std::printf("rest: final dt = %.9g\n", static_cast<double>(rs.dt));
    } else if (mode == "swathmove") {
      const double t = rs.mtime;
      bad = check_swathmove(fields, bump_i, bump_j, -paramr.umove * t / paramr.dx,
                            -paramr.vmove * t / paramr.dy, tol > 0.0 ? tol : 0.05);
    } else if (mode == "bubble") {
      bad = check_bubble(fields, wmax_history, center, centery, level, peak_last, tol, head);
    } else if (mode == "thmax") {
      const Global& th = fields[3].second;
      if (level < 1 || level > th.nk) {
        std::printf("FAILED: level %d outside 1..%d\n", level, th.nk);
        bad = 1;
      } else {
        int imax = 1, jmax = 1, imin = 1, jmin = 1;
        for (int j = 1; j <= th.ny; ++j)
          for (int i = 1; i <= th.nx; ++i) {
            if (th(i, j, level) > th(imax, jmax, level)) imax = i, jmax = j;
            if (th(i, j, level) < th(imin, jmin, level)) imin = i, jmin = j;
          }
        std::printf("thmax: level %d max %.9g at %d %d  min %.9g at %d %d  after %d steps,%s\n",
                    level, th(imax, jmax, level), imax, jmax, th(imin, jmin, level), imin, jmin,
                    steps, head.c_str());
        // center=I: theta' mirror-symmetric in x about the face between columns I and I+1,
        // on every level and within span columns of it, to tol times the largest |theta'|.
        if (center > 0) {
          double big = 0.0, asym = 0.0;
          for (int k = 1; k <= th.nk; ++k)
            for (int j = 1; j <= th.ny; ++j)
              for (int i = 1; i <= th.nx; ++i) big = std::max(big, std::fabs(double(th(i, j, k))));
          for (int k = 1; k <= th.nk; ++k)
            for (int j = 1; j <= th.ny; ++j)
              for (int d = 1; d <= (span > 0 ? span : th.nx / 2); ++d) {
                const int a = (center - d + 1 + th.nx - 1) % th.nx + 1;
                const int b = (center + d - 1) % th.nx + 1;
                asym = std::max(asym, std::fabs(double(th(a, j, k)) - double(th(b, j, k))));
              }
          std::printf("mirror: largest asymmetry %.3g of largest |theta'| %.6g\n", asym, big);
          if (std::getenv("KO5_DUMP_ROW"))
            for (int i = 1; i <= th.nx; ++i) std::printf("row %d %.9g\n", i, th(i, 1, level));
          if (!(asym <= tol * big)) {
            std::printf("FAILED: theta' not mirror-symmetric about face %d\n", center);
            bad = 1;
          }
        }
      }
    } else {
      bad = write_or_compare(mode, dir + "/" + name + ".ref", name, head, fields);
    }
  }
  std::fflush(stdout);
  MPI_Bcast(&bad, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Finalize();
  return bad;
}
