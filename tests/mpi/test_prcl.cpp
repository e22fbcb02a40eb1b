// Parcels handed between processes: a uniform wind carries a table of parcels across
// subdomain faces, corners and the periodic edges of a 12 x 12 km domain (1 km cells);
// after every step the positions gathered on rank 0 (as a restart takes them) must be the
// closed-form ones, and the sampled record at the end must hold the wind in every live
// parcel and the missing value throughout for the parcels outside the domain.
//
//   ko5_prcl_test <dir> U V [key=value ...]
//
// Steps of 1 s with U, V in m/s, multiples of 250: every position stays on a quarter of a
// cell, so each interpolation of the uniform wind is exact and a step moves a parcel by
// exactly (U, V). The namelist is tests/cases/base_namelist.input with the grid below and
// the key=value pairs (nodex, nodey, lateral boundaries).
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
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
#include "diagnostics/parcel_driver.hpp"
#include "diagnostics/parcel_kernels.hpp"
#include "diagnostics/stats.hpp"
#include "driver/driver.hpp"

using namespace ko5;

namespace {

int rank = 0, nprocs = 1;
int failures = 0;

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

// Start positions (m): on interior faces and corners of every grid of the tests (faces at
// multiples of 3, 4 and 6 km), on the domain edges and corners, inside, outside, missing.
struct Start {
  float x, y, z;
};
const Start starts[] = {
    {5500.0f, 5500.0f, 1250.0f},   {6000.0f, 6000.0f, 1250.0f},  {3750.0f, 8000.0f, 2000.0f},
    {11500.0f, 11500.0f, 1250.0f}, {12000.0f, 0.0f, 1750.0f},    {0.0f, 12000.0f, 1250.0f},
    {250.0f, 250.0f, 3000.0f},     {4000.0f, 3000.0f, 1250.0f},  {8000.0f, 9000.0f, 2500.0f},
    {11750.0f, 6000.0f, 1500.0f},  {7250.0f, 250.0f, 1250.0f},   {500.0f, 11750.0f, 1000.0f},
    {-3000.0f, 5000.0f, 1250.0f},  {5000.0f, 13000.0f, 1250.0f}, {parcel_missing, parcel_missing, parcel_missing},
};
constexpr int nstart = sizeof(starts) / sizeof(starts[0]);
constexpr float lx = 12000.0f;

bool inside(float x, float y) { return x >= 0.0f && x <= lx && y >= 0.0f && y <= lx; }

// The wrap of the model: after the move, once, whatever the boundaries.
float wrap(float x) {
  if (x < 0.0f) x += lx;
  if (x > lx) x -= lx;
  return x;
}

void check(bool ok, const std::string& what) {
  if (ok) return;
  ++failures;
  if (failures <= 20) std::printf("FAILED: %s\n", what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (argc < 4) {
    if (rank == 0) std::fprintf(stderr, "usage: %s dir U V [key=value ...]\n", argv[0]);
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  const std::string dir = argv[1];
  const float U = std::stof(argv[2]), V = std::stof(argv[3]);
  std::vector<std::pair<std::string, std::string>> keys = {
      {"nx", "12"},       {"ny", "12"},       {"nz", "10"},        {"dx", "1000.0"},
      {"dy", "1000.0"},   {"dz", "500.0"},    {"iorigin", "1"},    {"timestats", "0"},
      {"iprcl", "1"},     {"nparcels", "36000"}, {"imoist", "0"},     {"iturb", "0"},
      {"sfcmodel", "0"},  {"bbc", "1"},       {"iinit", "0"},      {"iwnd", "0"}};
  std::string tag;
  for (int a = 4; a < argc; ++a) {
    const std::string kv = argv[a];
    const auto eq = kv.find('=');
    if (eq == std::string::npos) MPI_Abort(MPI_COMM_WORLD, 2);
    keys.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    tag += "-" + kv.substr(eq + 1);
  }
  const std::string run = dir + "/prcl" + tag + "-" + argv[2] + "-" + argv[3];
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

  // The table in place of the seeding lattice, the rest of the parcels missing.
  Physics& f = m.phys;
  State& s = m.state;
  const int n = parami.nparcels;
  std::vector<float> x(n, parcel_missing), y(n, parcel_missing), z(n, parcel_missing);
  for (int q = 0; q < nstart && q < n; ++q) {
    x[q] = starts[q].x;
    y[q] = starts[q].y;
    z[q] = starts[q].z;
  }
  for (int q = 1; q <= n; ++q) {
    f.pdata(1, q) = x[q - 1];
    f.pdata(2, q) = y[q - 1];
    f.pdata(3, q) = z[q - 1];
  }
  f.pclaimed = false;
  parcel_claim(m);
  s.uprcl.fill(U);
  s.vprcl.fill(V);
  s.wprcl.fill(0.0f);

  const int steps = 30;  // 30 steps of 1 s
  for (int q = 0; q < n; ++q)
    if (!inside(x[q], y[q])) x[q] = y[q] = z[q] = parcel_missing;
  for (int t = 1; t <= steps; ++t) {
    parcel_driver(1.0f, m);
    parcel_positions_to_root(m);
    for (int q = 0; q < n; ++q)
      if (x[q] != parcel_missing) {
        x[q] = wrap(x[q] + U);
        y[q] = wrap(y[q] + V);
      }
    if (rank == 0)
      for (int q = 1; q <= n; ++q)
        check(f.pdata(1, q) == x[q - 1] && f.pdata(2, q) == y[q - 1] &&
                  f.pdata(3, q) == z[q - 1],
              "step " + std::to_string(t) + " parcel " + std::to_string(q) + " at " +
                  std::to_string(f.pdata(1, q)) + " " + std::to_string(f.pdata(2, q)) + " " +
                  std::to_string(f.pdata(3, q)) + ", want " + std::to_string(x[q - 1]) + " " +
                  std::to_string(y[q - 1]) + " " + std::to_string(z[q - 1]));
  }

  // One sampling: the stage winds are those of the parcels.
  s.ucur.fill(U);
  s.vcur.fill(V);
  s.wcur.fill(0.0f);
  parcel_interp(rs, m);
  if (rank == 0) {
    const int pr[3] = {parami.pru, parami.prv, parami.prw};
    const float want[3] = {U, V, 0.0f};
    for (int q = 1; q <= n; ++q) {
      const bool live = x[q - 1] != parcel_missing;
      check(f.pdata(1, q) == x[q - 1] && f.pdata(2, q) == y[q - 1],
            "sampled position of parcel " + std::to_string(q));
      for (int c = 0; c < 3; ++c)
        check(f.pdata(pr[c], q) == (live ? want[c] : parcel_missing),
              "sampled wind " + std::to_string(c) + " of parcel " + std::to_string(q) + " = " +
                  std::to_string(f.pdata(pr[c], q)));
    }
    if (failures == 0)
      std::printf("prcl: every parcel in place after %d steps on %d processes\n", steps,
                  nprocs);
  }
  std::fclose(quiet);
  MPI_Finalize();
  return 0;
}
