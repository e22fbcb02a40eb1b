// The start-up under mpirun, from the namelist to the completed initial state, gathered
// on rank 0: terrain, metrics, theta', pi', density, pressure and the printed total mass
// must not depend on the process layout.
//
//   ko5_init_decomp_test <case> write <dir>     run and store the gathered fields
//   ko5_init_decomp_test <case> compare <dir>   run and compare with the stored ones
//
// Cases: bubble (iinit 1), coldpool (5), noisybubble (8), gravitywave (11), each with
// random noise, and terrain1 .. terrain4 (itern; 4 reads a perts.dat written here).
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "config/namelist_io.hpp"
#include "driver/param.hpp"
#include "core/records.hpp"
#include "driver/alloc.hpp"
#include "driver/driver.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/thermo.hpp"
#include "core/run_state.hpp"
#include "init/init.hpp"
#include "platform/free_format.hpp"
#include "platform/record_file.hpp"

using namespace ko5;

namespace {

int rank = 0, nprocs = 1;

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Swaps in a new value for the first line that sets key, ignoring case, and returns the changed
// text. The pattern needs a newline before the key and a comma after the value. A missing key
// aborts all processes, since the case would otherwise run with the wrong settings.
std::string set_key(std::string text, const std::string& key, const std::string& value) {
  const std::regex pat("(\\n[ \\t]*" + key + "[ \\t]*=[ \\t]*)[^,\\n]*,", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(text, m, pat)) {
    std::fprintf(stderr, "key %s not in the namelist\n", key.c_str());
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  return m.prefix().str() + m[1].str() + value + "," + m.suffix().str();
}

// Namelist changes for a case. An empty map means the name is unknown, which main tests for; a
// known case has at least irandp and iconly set.
std::map<std::string, std::string> case_keys(const std::string& name) {
  std::map<std::string, std::string> k = {{"irandp", "1"}, {"iconly", "1"}};
  if (name == "bubble") k["iinit"] = "1";
  else if (name == "coldpool") k["iinit"] = "5";
  else if (name == "noisybubble") k["iinit"] = "8";
  else if (name == "gravitywave") k["iinit"] = "11";
  else if (name.rfind("terrain", 0) == 0) {
    k["iinit"] = "1";
    k["terrain_flag"] = ".true.";
    // The digits after "terrain" become the value of itern, so terrain4 gives 4.
    k["itern"] = name.substr(7);
  } else {
    return {};
  }
  return k;
}

// Heights of the terrain file: a smooth, asymmetric hill, one record per point.
void write_terrain_file(int nx, int ny) {
  RecordFile f;
  if (!f.open("perts.dat", RecordFile::Mode::write)) MPI_Abort(MPI_COMM_WORLD, 2);
  for (int jg = 1; jg <= ny; ++jg)
    for (int ig = 1; ig <= nx; ++ig) {
      // The peak lies between columns 5 and 6 on row 9, and the widths differ in x and y. Together
      // with the slope along ig below, this makes swapped or mirrored indices show up in the
      // gathered heights.
      const float x = (ig - 5.5f) / 3.0f, y = (jg - 9.0f) / 4.0f;
      const float z = 800.0f * std::exp(-(x * x + y * y)) + 3.0f * ig;
      // Records are numbered from 1 with ig running fastest: for nx = 16, point (3, 2) is record
      // 16 * 1 + 3 = 19.
      f.write(static_cast<std::int64_t>(nx) * (jg - 1) + ig, &z);
    }
}

// Interior (1..ni, 1..nj, klo..khi) of every process, in global order on rank 0.
std::vector<float> gather(const float* data, const std::array<Bounds, 3>& bnd, int klo, int khi) {
  const ParamI& p = parami;
  const View<const float, 3> v(data, bnd);
  // Packed with i fastest, then j, then k, leaving out the halo. The unpacking on rank 0 walks the
  // same order, so the two loop nests have to change together.
  std::vector<float> mine;
  for (int k = klo; k <= khi; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) mine.push_back(v(i, j, k));
  // Every process owns ni x nj columns, so all blocks are equally long and a plain MPI_Gather is
  // enough. The receive buffer counts only on the root and stays empty elsewhere.
  std::vector<float> all(rank == 0 ? mine.size() * nprocs : 0);
  MPI_Gather(mine.data(), static_cast<int>(mine.size()), MPI_FLOAT, all.data(),
             static_cast<int>(mine.size()), MPI_FLOAT, 0, MPI_COMM_WORLD);
  std::vector<float> global;
  if (rank != 0) return global;
  const int nk = khi - klo + 1;
  global.assign(all.size(), 0.0f);
  // Ranks fill the process grid along x first. With nodex = 2 and ni = nj = 8, rank 3 has myi = 1
  // and myj = 1, so its first column goes to zero-based global position (8, 8).
  for (int r = 0; r < nprocs; ++r) {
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
std::vector<float> gather3(const Field3& a, int klo, int khi) {
  return gather(a.data(), a.bounds(), klo, khi);
}
std::vector<float> gather2(const Field2& a) {
  // A single level 1..1 is added as third dimension, so the packing for 3-D fields serves 2-D ones
  // unchanged.
  std::array<Bounds, 3> bnd{a.bounds()[0], a.bounds()[1], Bounds{1, 1}};
  return gather(a.data(), bnd, 1, 1);
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (argc != 4) {
    if (rank == 0) std::fprintf(stderr, "usage: %s case write|compare dir\n", argv[0]);
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  const std::string name = argv[1], mode = argv[2], dir = argv[3];
  const auto keys = case_keys(name);
  if (keys.empty()) {
    if (rank == 0) std::fprintf(stderr, "unknown case %s\n", name.c_str());
    MPI_Abort(MPI_COMM_WORLD, 2);
  }

  // A fresh folder per case and process count, holding the namelist (and terrain file).
  const std::string run = dir + "/" + name + "-np" + std::to_string(nprocs);
  if (rank == 0) {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(run.c_str(), 0755);
    std::string text = read_text(KO5_BASE_NAMELIST);
    for (const auto& [k, v] : keys) text = set_key(text, k, v);
    // The process grid is set after the case keys and is the one namelist difference between runs
    // of a case on different process counts.
    text = set_key(text, "nodex", std::to_string(nprocs >= 2 ? 2 : 1));
    text = set_key(text, "nodey", std::to_string(nprocs / (nprocs >= 2 ? 2 : 1)));
    std::ofstream(run + "/namelist.input") << text;
    std::ofstream(run + "/LANDUSE.TBL") << std::ifstream(KO5_LANDUSE_TBL).rdbuf();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (::chdir(run.c_str()) != 0) MPI_Abort(MPI_COMM_WORLD, 2);
  // Written after the chdir because the file name is relative. The size is given as numbers, as
  // the namelist has not been read at this point.
  if (rank == 0 && name == "terrain4") write_terrain_file(16, 16);
  // Holds the other processes back until the terrain file is complete.
  MPI_Barrier(MPI_COMM_WORLD);

  // The driver's presets and start-up, up to the completed initial state.
  static RunState rs;
  static Model m;
  presets(rs);
  parami.myid = rank;
  parami.numprocs = nprocs;
  read_param0();
  paraml.doprint = rank == 0;
  // Model output goes to a file in the run folder, which leaves standard output to the test's own
  // result lines.
  std::FILE* quiet = std::fopen("print.out", "w");
  set_print_stream(quiet);
  sizes_and_bounds();
  // Allocation and filling alternate from here on: each stage gets its arrays just before the
  // calls that are handed them, so the order of these calls has to stay.
  allocate_grid_and_buffers(m);
  param(rs, m.grid, m.comm);
  allocate_base_state(m);
  base(m);
  copy_base_humidity(m);
  allocate_state_and_physics(rs, m);
  init3d(rs, m);
  getset(rs, m);
  flush_output();
  set_print_stream(nullptr);

  // Gathered fields, in a fixed order.
  const ParamI& p = parami;
  const int nk = p.nk;
  // Each gather is a collective call, so all processes must build this list in the same order,
  // although only rank 0 receives data. The height fields include the levels beyond the model's
  // top and bottom.
  std::vector<std::pair<std::string, std::vector<float>>> fields = {
      {"tha", gather3(m.state.tha, 1, nk)},
      {"ppi", gather3(m.state.ppi, 1, nk)},
      {"rho", gather3(m.state.rho, 1, nk)},
      {"prs", gather3(m.state.prs, 1, nk)},
      {"thcur", gather3(m.state.thcur, 1, nk)},
      {"zh", gather3(m.grid.zh, 0, nk + 1)},
      {"zf", gather3(m.grid.zf, 0, nk + 2)},
      {"mh", gather3(m.grid.mh, 1, nk)},
      {"mf", gather3(m.grid.mf, 1, nk + 1)},
  };
  if (paraml.terrain_flag) {
    const Grid& g = m.grid;
    // Only the first entry names std::pair; the braced ones cannot fix a type by themselves and
    // take it from that entry.
    for (auto [label, a] : {std::pair{"zs", &g.zs}, {"dzsdx", &g.dzsdx}, {"dzsdy", &g.dzsdy},
                            {"zmet", &g.zmet}, {"rzmet", &g.rzmet}, {"zmetu", &g.zmetu},
                            {"rzmetu", &g.rzmetu}, {"zmetv", &g.zmetv}, {"rzmetv", &g.rzmetv}})
      fields.emplace_back(label, gather2(*a));
    for (auto [label, a] : {std::pair{"sigx", &g.sigx}, {"sigxu", &g.sigxu}, {"sigy", &g.sigy},
                            {"sigyv", &g.sigyv}})
      fields.emplace_back(label, gather3(*a, 1, nk + 1));
  }
  // Stored and compared as text, so the masses have to agree in every digit that free_value
  // writes.
  const std::string mass = free_value(rs.mass1);

  int bad = 0;
  if (rank == 0) {
    // The name holds the case but no process count, so one write run serves compare runs on every
    // layout. dir has to be an absolute path, because the process has already moved into the run
    // folder.
    const std::string ref = dir + "/" + name + ".ref";
    if (mode == "write") {
      std::ofstream out(ref, std::ios::binary);
      out << mass << '\n';
      for (const auto& [label, v] : fields) {
        // A text line with label and length precedes the raw 4-byte values. Fields are read back
        // by position, so a new or moved field needs a new reference.
        out << label << ' ' << v.size() << '\n';
        out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
      }
      std::printf("%s: reference written on %d process(es), mass1 =%s\n", name.c_str(), nprocs,
                  mass.c_str());
    } else {
      std::ifstream in(ref, std::ios::binary);
      std::string want_mass;
      std::getline(in, want_mass);
      if (!in) {
        std::printf("FAILED: no reference %s\n", ref.c_str());
        bad = 1;
      } else if (want_mass != mass) {
        std::printf("FAILED: %s mass1 =%s on %d processes, reference%s\n", name.c_str(),
                    mass.c_str(), nprocs, want_mass.c_str());
        bad = 1;
      }
      for (const auto& [label, v] : fields) {
        std::string l;
        std::size_t n = 0;
        in >> l >> n;
        // Takes the newline that ends the header line. Without it the binary read would start one
        // byte early and shift every value.
        in.get();
        std::vector<float> w(n);
        in.read(reinterpret_cast<char*>(w.data()), static_cast<std::streamsize>(n * 4));
        if (!in || l != label || n != v.size()) {
          std::printf("FAILED: %s: reference has no field %s\n", name.c_str(), label.c_str());
          bad = 1;
          break;
        }
        // Compares bit patterns, so even a difference in the last digit or in the sign of a zero
        // counts. The first difference ends the check of this field, and the next field is still
        // read.
        for (std::size_t q = 0; q < n; ++q)
          if (std::memcmp(&v[q], &w[q], 4) != 0) {
            // Turns the flat index back into a position. On a 16 x 16 grid q = 300 gives column
            // 13, row 3, level 1. Levels count from 0 at the lowest one gathered, so for tha this
            // is model level 2.
            const std::size_t ig = q % p.nx + 1, jg = q / p.nx % p.ny + 1, k = q / (p.nx * p.ny);
            std::printf("FAILED: %s: %s differs on %d processes at %zu,%zu,level %zu: %.9g, not %.9g\n",
                        name.c_str(), label.c_str(), nprocs, ig, jg, k, v[q], w[q]);
            bad = 1;
            break;
          }
      }
      if (!bad)
        std::printf("%s: %zu fields and mass1 =%s identical on %d processes\n", name.c_str(),
                    fields.size(), mass.c_str(), nprocs);
    }
  }
  std::fflush(stdout);
  // The result is known on rank 0 alone until this broadcast.
  MPI_Bcast(&bad, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Finalize();
  return bad;
}
