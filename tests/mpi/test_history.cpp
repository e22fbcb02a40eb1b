// History output against its descriptors: the real start-up from a namelist and N steps,
// with every variable writeout hands to writeo traced; rank 0 then checks, per data file,
// that the traced names and level counts repeat the VARS section of the descriptor once per
// output time, and that the data file holds exactly that many records.
//
//   ko5_history_test <name> <dir> [steps=N] [key=value ...]
//
// The namelist is tests/cases/base_namelist.input with nx = ny = 12, nz = 10, timestats = 0,
// then the key=value pairs (namelist keys of the base file).
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/namelist_io.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/driver.hpp"
#include "dynamics/solve.hpp"
#include "io/history_records.hpp"

using namespace ko5;

namespace {

int rank = 0, nprocs = 1;

// One variable handed to writeo: its output unit and its level range k1..k2, both ends included.
// The name is stored as a copy because record receives only a view, whose text need not outlive
// the call.
struct Call {
  int unit, k1, k2;
  std::string name;
};
// Filled by record in call order on every process, though main checks only rank 0's list. The
// order matters, because entries are matched to descriptor lines by position.
std::vector<Call> calls;

void record(std::string_view name, int unit, int k1, int k2) {
  calls.push_back({unit, k1, k2, std::string(name)});
}

std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the value of the first entry for key and keeps the text around it. With key nx and
// value 12, a line " nx = 40," becomes " nx = 12,". A key that is not found stops the whole run,
// so a misspelt key cannot leave a test running with the base value.
std::string set_key(std::string text, const std::string& key, const std::string& value) {
  // The leading newline and the equals sign pin the whole key, so nx does not match inside a
  // longer name. An entry is found only if a line comes before it and a comma ends its value on
  // the same line.
  const std::regex pat("(\\n[ \\t]*" + key + "[ \\t]*=[ \\t]*)[^,\\n]*,", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(text, m, pat)) {
    std::fprintf(stderr, "key %s not in the namelist\n", key.c_str());
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  return m.prefix().str() + m[1].str() + value + "," + m.suffix().str();
}

// One line of the VARS section, with the name stripped of its padding and the level count kept as
// written, including 0.
struct CtlVar {
  std::string name;
  int levels;
};

// VARS section of a descriptor; false when the file is absent.
bool read_vars(const std::string& path, std::vector<CtlVar>& vars) {
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  // Stays at -1 until the "vars" line is met, which both skips the header lines before it and
  // makes a descriptor without that line fail the count comparison below.
  int n = -1;
  while (std::getline(f, line)) {
    if (line.rfind("vars ", 0) == 0) {
      n = std::stoi(line.substr(5));
      continue;
    }
    if (n < 0) continue;
    if (line == "endvars") break;
    // Fixed columns: eight characters of name, then eight for the level count. Trailing blanks are
    // cut so the name can be compared with the traced one.
    std::string name = line.substr(0, 8);
    name.erase(name.find_last_not_of(' ') + 1);
    vars.push_back({name, std::stoi(line.substr(8, 8))});
  }
  // A list that disagrees with its own header is emptied, so main's comparison with a nonzero
  // variable count fails as well and the error reaches the exit status.
  if (n != static_cast<int>(vars.size())) {
    std::printf("FAILED: %s: vars %d but %zu variable lines\n", path.c_str(), n, vars.size());
    vars.clear();
  }
  return true;
}

// Returns -1 for a file that cannot be examined, which no expected size can equal, so a missing
// data file is reported like one of the wrong length.
long long file_bytes(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  if (argc < 3) {
    if (rank == 0) std::fprintf(stderr, "usage: %s name dir [steps=N] [key=value ...]\n", argv[0]);
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  const std::string name = argv[1], dir = argv[2];
  int steps = 0;
  // Applied in order by set_key, so a pair from the command line replaces the default given here.
  // Four processes make a 2 x 2 grid, two make 2 x 1.
  std::vector<std::pair<std::string, std::string>> keys = {
      {"nx", "12"}, {"ny", "12"}, {"nz", "10"}, {"timestats", "0"},
      {"nodex", std::to_string(nprocs >= 2 ? 2 : 1)},
      {"nodey", std::to_string(nprocs / (nprocs >= 2 ? 2 : 1))}};
  for (int a = 3; a < argc; ++a) {
    const std::string kv = argv[a];
    const auto eq = kv.find('=');
    const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
    if (k == "steps") steps = std::stoi(v);
    else keys.emplace_back(k, v);
  }
  const std::string run = dir + "/" + name + "-np" + std::to_string(nprocs);
  if (rank == 0) {
    // a fresh folder: nothing an earlier run left passes for this run's files
    std::filesystem::remove_all(run);
    std::filesystem::create_directories(run);
    std::string text = read_text(KO5_BASE_NAMELIST);
    for (const auto& [k, v] : keys) text = set_key(text, k, v);
    std::ofstream(run + "/namelist.input") << text;
    std::ofstream(run + "/LANDUSE.TBL") << std::ifstream(KO5_LANDUSE_TBL).rdbuf();
  }
  // The other processes must not enter the folder before rank 0 has created and filled it.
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
  // Set before startup so that history written during the start-up is traced along with that of
  // the steps.
  set_writeo_trace(record);
  startup(rs, m);
  for (int n = 0; n < steps; ++n) {
    rs.nstep += 1;
    solve(rs, m);
  }
  set_writeo_trace(nullptr);
  flush_output();
  set_print_stream(nullptr);

  int bad = 0;
  if (rank == 0) {
    const ParamI& p = parami;
    const int times = rs.nwrite;
    const std::string base = trimmed(paramc.output_basename);
    struct FileKind {
      int unit;
      const char* letter;
      int count;
    };
    // The interpolated file is expected only with terrain and output_interp 1. Otherwise its count
    // is 0, and a missing descriptor is then accepted as long as nothing was written to unit 71.
    const bool interp = paraml.terrain_flag && p.output_interp == 1;
    const FileKind kinds[5] = {{51, "s", p.s_out}, {71, "i", interp ? p.s_out : 0},
                               {52, "u", p.u_out}, {53, "v", p.v_out}, {54, "w", p.w_out}};
    std::printf("history: %d output times, s_out %d u_out %d v_out %d w_out %d\n", times,
                p.s_out, p.u_out, p.v_out, p.w_out);
    // With one set of files per process rank 0's own descriptors stand for the list; no
    // whole-domain descriptor is written.
    const bool own = p.output_filetype == 3;
    for (const FileKind& fk : kinds) {
      std::vector<CtlVar> vars;
      const std::string whole = base + "_" + fk.letter + ".ctl";
      const std::string ctl = own ? base + "_000000_" + fk.letter + ".ctl" : whole;
      if (own && file_bytes(whole) >= 0) {
        std::printf("FAILED: %s written with output_filetype 3\n", whole.c_str());
        ++bad;
      }
      const bool have = read_vars(ctl, vars);
      std::vector<Call> got;
      for (const Call& c : calls)
        if (c.unit == fk.unit) got.push_back(c);
      if (!have) {
        if (fk.count > 0 || !got.empty()) {
          std::printf("FAILED: %s missing, %zu variables written to unit %d\n", ctl.c_str(),
                      got.size(), fk.unit);
          ++bad;
        }
        continue;
      }
      if (vars.size() != static_cast<std::size_t>(fk.count)) {
        std::printf("FAILED: %s lists %zu variables, the count is %d\n", ctl.c_str(),
                    vars.size(), fk.count);
        ++bad;
      }
      // This must hold before the loop below: it makes the entries whole repetitions of the list,
      // and with an empty list it leaves no entries, so the modulo never divides by zero.
      if (got.size() != vars.size() * static_cast<std::size_t>(times)) {
        std::printf("FAILED: unit %d: %zu variables written in %d output times, %s lists %zu\n",
                    fk.unit, got.size(), times, ctl.c_str(), vars.size());
        ++bad;
        continue;
      }
      long long records = 0;
      for (std::size_t n = 0; n < got.size(); ++n) {
        // With 5 variables, entry 7 has index 2: the third variable of the second output time.
        const CtlVar& v = vars[n % vars.size()];
        const int levels = got[n].k2 - got[n].k1 + 1;
        // A descriptor gives 0 levels for a variable without a vertical dimension, which still
        // takes one record in the data file.
        const int want = v.levels == 0 ? 1 : v.levels;
        if (got[n].name != v.name || got[n].k1 != 1 || levels != want) {
          std::printf("FAILED: unit %d, entry %zu: wrote %s (%d levels), %s lists %s (%d)\n",
                      fk.unit, n % vars.size() + 1, got[n].name.c_str(), levels, ctl.c_str(),
                      v.name.c_str(), v.levels);
          ++bad;
          break;
        }
        records += want;
      }
      if (p.output_filetype == 1) {
        // Bytes in one horizontal record of 4-byte values. Unit 52 has one more column and unit 53
        // one more row: on the 12 x 12 grid that is 576 bytes for unit 51 and 624 for unit 52.
        const long long len = 4LL * (fk.unit == 52 ? p.nx + 1 : p.nx) *
                              (fk.unit == 53 ? p.ny + 1 : p.ny);
        const std::string dat = base + "_" + fk.letter + ".dat";
        if (file_bytes(dat) != records * len) {
          std::printf("FAILED: %s holds %lld bytes, %lld records of %lld expected\n",
                      dat.c_str(), file_bytes(dat), records, len);
          ++bad;
        }
      } else if (own) {
        // rank 0's file of each output time holds that time's records of its own columns
        const long long len = 4LL * (fk.unit == 52 ? p.ni + 1 : p.ni) *
                              (fk.unit == 53 ? p.nj + 1 : p.nj);
        for (int t = 1; t <= times; ++t) {
          char tail[32];
          std::snprintf(tail, sizeof tail, "_000000_%06d_%s.dat", t, fk.letter);
          const std::string dat = base + tail;
          // Every output time repeats the same list, so dividing by times gives the records of one
          // file: 84 records over 2 times are 42 in each.
          if (file_bytes(dat) != records / times * len) {
            std::printf("FAILED: %s holds %lld bytes, %lld records of %lld expected\n",
                        dat.c_str(), file_bytes(dat), records / times, len);
            ++bad;
          }
        }
      }
      std::printf("history: %s: %zu variables x %d times as listed\n", ctl.c_str(), vars.size(),
                  times);
    }
    if (bad == 0) std::printf("history: every record as the descriptors list\n");
  }
  std::fflush(stdout);
  // Only rank 0 did the checks; the broadcast gives all processes the same exit status.
  MPI_Bcast(&bad, 1, MPI_INT, 0, MPI_COMM_WORLD);
  MPI_Finalize();
  return bad == 0 ? 0 : 1;
}
