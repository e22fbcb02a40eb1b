// The Thompson start-up tables under mpirun.
//
//   ko5_thompson_test startup <checksums> <dir>   the configuration step with ptype = 3 and
//        iconly = 1 (tests/cases/base_namelist.input); then every table must be identical
//        on every process, equal its stored checksum, match the plain loops bit for bit on
//        sampled entries (the first and last rain index, the seams of the process split,
//        both rain-snow sets), hold the known values, and stay unchanged by a second call
//   ko5_thompson_test reference <checksums>       every collection entry by the plain loops
//        (split over the processes), compared with the start-up's, and the checksums of the
//        tables written to <checksums>
//   ko5_thompson_test bench                       wall-clock of thompson_init, the largest
//        over the processes, and the table memory per process and per node
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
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
#include "microphysics/thompson/thompson_tables.hpp"

using namespace ko5;
namespace th = ko5::module_mp_thompson;

namespace {

// State shared by the whole program: main sets rank and nprocs right after MPI_Init, before
// anything reads them. failures counts only this process's faults, so a verdict for the run needs
// the MPI_Allreduce sums in main.
int rank = 0, nprocs = 1, failures = 0;

// Records a fault and carries on, so one run can list several. The flush brings the line out even
// if the job is aborted later.
void fail(const std::string& what) {
  ++failures;
  std::printf("FAILED (rank %d): %s\n", rank, what.c_str());
  std::fflush(stdout);
}

// Hashes the raw bytes of n doubles (n counts values, not bytes). Two tables that compare equal
// can still differ here, as with 0.0 and -0.0. Changing either constant makes every stored
// checksum file useless.
std::uint64_t fnv(const double* p, std::int64_t n) {
  std::uint64_t h = 1469598103934665603ull;
  const auto* c = reinterpret_cast<const unsigned char*>(p);
  for (std::int64_t i = 0; i < n * static_cast<std::int64_t>(sizeof(double)); ++i) {
    h ^= c[i];
    h *= 1099511628211ull;
  }
  return h;
}

// A view of one table: data points into the memory of the Thompson module and is not owned here.
// The name is also the key in the checksum file.
struct Table {
  const char* name;
  const double* data;
  std::int64_t size;
};

// The order here is the index n used by checksums, check_identical, check_stored and the reference
// writer, so all of them pair names with hashes correctly only while they share this list. It is
// rebuilt on each call, so the pointers are those of the moment.
std::vector<Table> tables() {
  std::vector<Table> t;
  auto add = [&](const char* n, const auto& a) { t.push_back({n, a.data(), a.size()}); };
  add("tcg_racg", th::tcg_racg);
  add("tmr_racg", th::tmr_racg);
  add("tcr_gacr", th::tcr_gacr);
  add("tnr_racg", th::tnr_racg);
  add("tnr_gacr", th::tnr_gacr);
  add("tcs_racs1", th::tcs_racs1);
  add("tmr_racs1", th::tmr_racs1);
  add("tmr_racs2", th::tmr_racs2);
  add("tcr_sacr1", th::tcr_sacr1);
  add("tms_sacr1", th::tms_sacr1);
  add("tcr_sacr2", th::tcr_sacr2);
  add("tnr_racs1", th::tnr_racs1);
  add("tnr_racs2", th::tnr_racs2);
  add("tnr_sacr1", th::tnr_sacr1);
  add("tnr_sacr2", th::tnr_sacr2);
  add("tpi_qcfz", th::tpi_qcfz);
  add("tni_qcfz", th::tni_qcfz);
  add("tpi_qrfz", th::tpi_qrfz);
  add("tpg_qrfz", th::tpg_qrfz);
  add("tni_qrfz", th::tni_qrfz);
  add("tnr_qrfz", th::tnr_qrfz);
  add("tps_iaus", th::tps_iaus);
  add("tni_iaus", th::tni_iaus);
  add("tpi_ide", th::tpi_ide);
  add("t_efrw", th::t_efrw);
  add("t_efsw", th::t_efsw);
  add("tnr_rev", th::tnr_rev);
  return t;
}

std::vector<std::uint64_t> checksums() {
  std::vector<std::uint64_t> h;
  // A table with no storage gets 0 instead of being read through a null pointer.
  for (const auto& t : tables()) h.push_back(t.data ? fnv(t.data, t.size) : 0);
  return h;
}

// Reads lines of a name and a hexadecimal hash, skipping blank ones and those starting with #. A
// repeated name keeps its last value. A file that cannot be opened gives an empty map, which
// check_stored then reports as incomplete.
std::map<std::string, std::uint64_t> read_checksums(const std::string& path) {
  std::map<std::string, std::uint64_t> m;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string name, hex;
    s >> name >> hex;
    m[name] = std::strtoull(hex.c_str(), nullptr, 16);
  }
  return m;
}

// The same checksums on every process.
void check_identical(const std::vector<std::uint64_t>& h) {
  // One block of hashes per process: table n of rank p sits at p * h.size() + n, so with 27 tables
  // the first hash of rank 2 is at 54.
  std::vector<std::uint64_t> all(h.size() * nprocs);
  // A collective call, so every process must get here. Each one receives all the hashes and makes
  // the same comparison against rank 0, hence a difference is counted on every process.
  MPI_Allgather(h.data(), static_cast<int>(h.size()), MPI_UINT64_T, all.data(),
                static_cast<int>(h.size()), MPI_UINT64_T, MPI_COMM_WORLD);
  const auto t = tables();
  for (int p = 0; p < nprocs; ++p)
    for (std::size_t n = 0; n < h.size(); ++n)
      if (all[p * h.size() + n] != all[n])
        fail(std::string(t[n].name) + " differs between rank 0 and rank " + std::to_string(p));
}

void check_stored(const std::vector<std::uint64_t>& h,
                  const std::map<std::string, std::uint64_t>& stored) {
  const auto t = tables();
  // The size test also catches names in the file that are no longer in the list, which the loop
  // below would not notice.
  if (stored.size() != t.size()) fail("checksum file incomplete");
  for (std::size_t n = 0; n < t.size(); ++n) {
    const auto it = stored.find(t[n].name);
    if (it == stored.end() || it->second != h[n]) {
      char buf[200];
      // A table absent from the file is printed with a stored value of 0.
      std::snprintf(buf, sizeof buf, "%s checksum %016" PRIx64 ", stored %016" PRIx64,
                    t[n].name, h[n], it == stored.end() ? 0 : it->second);
      fail(buf);
    }
  }
}

// Stricter than ==: 0.0 and -0.0 count as different, while two NaNs with the same bits count as
// equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The collection entries of one km against the plain loops: every graupel entry and every
// snow entry when all is set, else a spread of them.
void check_km(int km, bool all) {
  // Room for the larger of the two sets: five graupel values are compared, then ten snow values.
  double ref[10];
  // km counts the rain pairs from 0 with in running fastest, while the tables count from 1. With
  // ntb_r1 = 37, km = 684 gives ir = 684 / 37 + 1 = 19 and in = 18 + 1 = 19.
  const int ir = km / th::ntb_r1 + 1, in = km % th::ntb_r1 + 1;
  for (int jg = 1; jg <= th::ntb_g; ++jg)
    for (int ig = 1; ig <= th::ntb_g1; ++ig) {
      // Keeps about one entry in nine, shifted from one jg to the next: for jg = 1 these are ig =
      // 2, 11, 20 and so on. The first and last corners are always kept.
      if (!all && (jg * 7 + ig) % 9 != 0 && !(jg == th::ntb_g && ig == th::ntb_g1) &&
          !(jg == 1 && ig == 1))
        continue;
      th::qr_acr_qg_entry(km, jg, ig, ref);
      // The order must be that in which qr_acr_qg_entry fills ref, since values are paired by
      // position; the table number in the message is this position, from 0.
      const double got[5] = {th::tcg_racg(ig, jg, in, ir), th::tmr_racg(ig, jg, in, ir),
                             th::tcr_gacr(ig, jg, in, ir), th::tnr_racg(ig, jg, in, ir),
                             th::tnr_gacr(ig, jg, in, ir)};
      for (int t = 0; t < 5; ++t)
        if (!same_bits(got[t], ref[t])) {
          char buf[160];
          std::snprintf(buf, sizeof buf, "rain-graupel table %d at (%d,%d,%d,%d): %.17g, plain %.17g",
                        t, ig, jg, in, ir, got[t], ref[t]);
          fail(buf);
        }
    }
  for (int it = 1; it <= th::ntb_t; ++it)
    for (int js = 1; js <= th::ntb_s; ++js) {
      // Keeps every fourth js, shifted with it, and both ends of the snow index at every it.
      if (!all && (js + it) % 4 != 0 && js != 1 && js != th::ntb_s) continue;
      th::qr_acr_qs_entry(km, it, js, ref);
      // Paired with ref by position as for graupel, so table 3 in a message means tcr_sacr1.
      const double got[10] = {
          th::tcs_racs1(js, it, in, ir), th::tmr_racs1(js, it, in, ir),
          th::tmr_racs2(js, it, in, ir), th::tcr_sacr1(js, it, in, ir),
          th::tms_sacr1(js, it, in, ir), th::tcr_sacr2(js, it, in, ir),
          th::tnr_racs1(js, it, in, ir), th::tnr_racs2(js, it, in, ir),
          th::tnr_sacr1(js, it, in, ir), th::tnr_sacr2(js, it, in, ir)};
      for (int t = 0; t < 10; ++t)
        if (!same_bits(got[t], ref[t])) {
          char buf[160];
          std::snprintf(buf, sizeof buf, "rain-snow table %d at (%d,%d,%d,%d): %.17g, plain %.17g",
                        t, js, it, in, ir, got[t], ref[t]);
          fail(buf);
        }
    }
}

void near(const char* what, double got, double want, double rel) {
  // Written as a negated <= so that a NaN fails too. The tolerance is relative to want, so an
  // expected 0 would have to be met exactly.
  if (!(std::fabs(got - want) <= rel * std::fabs(want))) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s = %.9g, expected %.9g", what, got, want);
    fail(buf);
  }
}

void check_known_values() {
  near("dc(100)", th::dc(100), 1.0e-4, 1e-9);
  near("di(1)", th::di(1), 1.3182e-5, 1e-4);
  near("di(100)", th::di(100), 9.7848e-4, 1e-4);
  near("dr(1)", th::dr(1), 5.1165e-5, 1e-4);
  near("dr(100)", th::dr(100), 4.8862e-3, 1e-4);
  near("ds(1)", th::ds(1), 2.0466e-4, 1e-4);
  near("ds(100)", th::ds(100), 1.9545e-2, 1e-4);
  near("dg(1)", th::dg(1), 2.5671e-4, 1e-4);
  near("dg(100)", th::dg(100), 4.8693e-2, 1e-4);
  near("ccg(1)", th::ccg(1), 720.0, 1e-6);
  near("ccg(2)", th::ccg(2), 3.6288e5, 1e-6);
  near("ccg(3)", th::ccg(3), 4.790016e8, 1e-6);
  // One counter serves several checks below and is not reset between them, so after a failure the
  // first message names the group to look at.
  int bad = 0;
  for (int j = 1; j <= 100; ++j)
    for (int i = 1; i <= 3; ++i) bad += th::t_efrw(j, i) != 0.0;
  for (int j = 1; j <= 100; ++j)
    for (int i = 1; i <= 6; ++i) bad += th::t_efsw(j, i) != 0.0;
  if (bad) fail("collision efficiencies of the smallest droplets not 0");
  for (int ir = 1; ir <= 37; ++ir)
    for (int in = 1; in <= 37; ++in) {
      // The rain content of this ir is the upper limit for the rain mass collected, with no
      // tolerance. The negated comparison also counts NaN.
      const double r = th::r_r(ir);
      for (int a = 1; a <= 28; ++a)
        for (int c = 1; c <= 28; ++c) bad += !(th::tmr_racg(c, a, in, ir) <= r);
      for (int a = 1; a <= 9; ++a)
        for (int c = 1; c <= 28; ++c) bad += !(th::tmr_racs1(c, a, in, ir) <= r);
    }
  if (bad) fail("rain mass collected above the rain content");
  // entries in the middle of each table, within rounding of the C library's exp, log, pow
  const std::pair<const char*, std::pair<double, double>> spots[] = {
      {"tcg_racg", {th::tcg_racg(14, 14, 19, 19), 3.4721775838012676e-07}},
      {"tmr_racg", {th::tmr_racg(14, 14, 19, 19), 7.1752813765784082e-08}},
      {"tcr_gacr", {th::tcr_gacr(14, 14, 19, 19), 3.0247600297216045e-08}},
      {"tnr_racg", {th::tnr_racg(14, 14, 19, 19), 0.50957955702425095}},
      {"tnr_gacr", {th::tnr_gacr(14, 14, 19, 19), 6.4863027476184154}},
      {"tcs_racs1", {th::tcs_racs1(14, 5, 19, 19), 3.1369201353634163e-07}},
      {"tmr_racs1", {th::tmr_racs1(14, 5, 19, 19), 2.7239012163213915e-06}},
      {"tmr_racs2", {th::tmr_racs2(14, 5, 19, 19), 2.5037553191860208e-07}},
      {"tcr_sacr2", {th::tcr_sacr2(14, 5, 19, 19), 3.3536088627825537e-08}},
      {"tnr_racs1", {th::tnr_racs1(14, 5, 19, 19), 15.186601025146837}},
      {"tnr_racs2", {th::tnr_racs2(14, 5, 19, 19), 5.9737290932206371}},
      {"tnr_sacr2", {th::tnr_sacr2(14, 5, 19, 19), 27.389036731176688}},
      {"tpi_qrfz", {th::tpi_qrfz(19, 19, 20), 4.032009763891402e-10}},
      {"tpg_qrfz", {th::tpg_qrfz(19, 19, 20), 4.4869746128596948e-07}},
      {"tni_qrfz", {th::tni_qrfz(19, 19, 20), 0.19308862748112496}},
      {"tnr_qrfz", {th::tnr_qrfz(19, 19, 20), 2.8259534012072698}},
      {"tpi_qcfz", {th::tpi_qcfz(19, 20), 3.1715866577697506e-12}},
      {"tni_qcfz", {th::tni_qcfz(19, 20), 3.0274272015512933}},
      {"tps_iaus", {th::tps_iaus(32, 28), 2.6308702053319639e-07}},
      {"tni_iaus", {th::tni_iaus(32, 28), 28.739152231659173}},
      {"tpi_ide", {th::tpi_ide(32, 28), 0.86929595470428467}},
      {"t_efrw", {th::t_efrw(50, 50), 0.94999998807907104}},
      {"t_efsw", {th::t_efsw(50, 50), 0.92368030548095703}}};
  // v.first is the table's entry and v.second the expected number.
  for (const auto& [name, v] : spots) near(name, v.first, v.second, 1e-9);
  // snow never falls faster than a drop of more than 1.5 times its mass
  for (const auto* t : {&th::tcr_sacr1, &th::tms_sacr1, &th::tnr_sacr1})
    for (double v : *t) bad += v != 0.0;
  if (bad) fail("set-1 collections with snow falling faster");
  for (double v : std::vector<double>(th::tnr_rev.begin(), th::tnr_rev.end()))
    if (v != 0.0) {
      fail("tnr_rev not zero");
      break;
    }
}

// A file that cannot be read gives an empty string; set_key then stops for want of its key, and
// the log search in configure fails.
std::string read_text(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string set_key(std::string text, const std::string& key, const std::string& value) {
  // The key must come first on its line, so nx is not found inside another name, and the value
  // must end with a comma. In a line " nx = 60," group 1 holds the line break and " nx = ", and
  // only the 60 is replaced.
  const std::regex pat("(\\n[ \\t]*" + key + "[ \\t]*=[ \\t]*)[^,\\n]*,", std::regex::icase);
  std::smatch m;
  if (!std::regex_search(text, m, pat)) {
    std::fprintf(stderr, "key %s not in the namelist\n", key.c_str());
    // Only rank 0 edits the namelist while the others wait at the barrier in configure, so a plain
    // exit from here could leave them hanging.
    MPI_Abort(MPI_COMM_WORLD, 2);
  }
  return m.prefix().str() + m[1].str() + value + "," + m.suffix().str();
}

// The configuration step of a run with the Thompson scheme, up to its tables.
void configure(const std::string& dir) {
  // A folder for each process count keeps runs of different sizes from overwriting each other's
  // files.
  const std::string run = dir + "/np" + std::to_string(nprocs);
  if (rank == 0) {
    ::mkdir(dir.c_str(), 0755);
    ::mkdir(run.c_str(), 0755);
    std::string text = read_text(KO5_BASE_NAMELIST);
    // nodex times nodey must equal the number of processes: 4 gives 2 x 2, 6 gives 2 x 3, and an
    // odd count such as 3 gives 1 x 3.
    const std::pair<const char*, std::string> keys[] = {
        {"nx", "12"}, {"ny", "12"}, {"nz", "10"}, {"timestats", "0"}, {"imoist", "1"},
        {"ptype", "3"}, {"iconly", "1"},
        {"nodex", std::to_string(nprocs % 2 == 0 ? 2 : 1)},
        {"nodey", std::to_string(nprocs / (nprocs % 2 == 0 ? 2 : 1))}};
    for (const auto& [k, v] : keys) text = set_key(text, k, v);
    std::ofstream(run + "/namelist.input") << text;
    std::ofstream(run + "/LANDUSE.TBL") << std::ifstream(KO5_LANDUSE_TBL).rdbuf();
  }
  // No process may enter the folder before rank 0 has made it and written its input files.
  MPI_Barrier(MPI_COMM_WORLD);
  if (::chdir(run.c_str()) != 0) MPI_Abort(MPI_COMM_WORLD, 2);
  static RunState rs;
  static Model m;
  presets(rs);
  parami.myid = rank;
  parami.numprocs = nprocs;
  read_param0();
  paraml.doprint = rank == 0;
  std::FILE* log = std::fopen("print.out", "w");
  set_print_stream(log);
  sizes_and_bounds();
  allocate_grid_and_buffers(m);
  param(rs, m.grid, m.comm);
  // The log stays open, so without the flush rank 0 could read back a file that still lacks the
  // last lines.
  std::fflush(log);
  set_print_stream(nullptr);
  if (rank == 0) {
    // The literals below join into a single string, so the start-up lines must appear in the log
    // exactly in this order with nothing between them.
    const std::string text = read_text("print.out");
    for (const char* line :
         {"\nCalling thompson_init\n(this can take several minutes ... please be patient)\n"
          "Done with thompson_init\n\n\n  ... using Thompson microphysics scheme ... \n"})
      if (text.find(line) == std::string::npos) fail("start-up lines of the Thompson scheme");
  }
}

}  // namespace

// Each mode finalizes MPI and returns by itself. An unknown mode, or one with too few arguments,
// falls through to the usage message and exit code 2; failed checks give 1.
int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  const std::string mode = argc > 1 ? argv[1] : "";

  if (mode == "bench") {
    const std::int64_t before = detail::bytes_in_use();
    // Lines the processes up so that the slowest time measures the start-up and not a late
    // arrival.
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    th::thompson_init();
    double t = MPI_Wtime() - t0, tmax = 0.0;
    MPI_Reduce(&t, &tmax, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    const long long bytes = detail::bytes_in_use() - before;
    MPI_Comm node;
    // Groups the processes that can share memory, that is those of one node, so the sum below is
    // per node; rank 0 prints that of its own.
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    long long node_bytes = 0;
    MPI_Allreduce(&bytes, &node_bytes, 1, MPI_LONG_LONG, MPI_SUM, node);
    if (rank == 0)
      std::printf("thompson_init on %d processes: %.3f s (slowest process); tables %lld bytes "
                  "per process, %lld bytes on the node of rank 0\n",
                  nprocs, tmax, bytes, node_bytes);
    MPI_Finalize();
    return 0;
  }

  if (mode == "reference" && argc > 2) {
    // Works on the tables alone, without the namelist and grid set-up that the startup mode goes
    // through.
    th::thompson_init();
    // every km by the plain loops, km split round-robin over the processes
    for (int km = rank; km < th::nkm; km += nprocs) check_km(km, true);
    int total = 0;
    MPI_Allreduce(&failures, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    const auto h = checksums();
    check_identical(h);
    // failures is tested beside total because check_identical ran after the sum. Its comparison is
    // the same on every process, so rank 0 knows of any difference and writes no reference from
    // it.
    if (rank == 0 && total == 0 && failures == 0) {
      std::FILE* f = std::fopen(argv[2], "w");
      std::fprintf(f, "# table checksums (FNV-1a of the 8-byte values) from the plain loops\n");
      const auto t = tables();
      for (std::size_t n = 0; n < t.size(); ++n)
        std::fprintf(f, "%s %016" PRIx64 "\n", t[n].name, h[n]);
      std::fclose(f);
      std::printf("reference: every entry equals the plain loops; checksums written\n");
    }
    MPI_Finalize();
    return total ? 1 : 0;
  }

  if (mode == "startup" && argc > 3) {
    const auto stored = read_checksums(argv[2]);  // before the run folder is entered
    configure(argv[3]);
    const auto h = checksums();
    check_identical(h);
    if (rank == 0) check_stored(h, stored);
    // both ends, the seams of every split of 1 to 4 processes, the middle
    std::vector<int> kms = {0, 1, 36, 37, 684, 1367, 1368};
    for (int p = 2; p <= 4; ++p)
      for (int q = 1; q < p; ++q) {
        // First km of part q when nkm is cut into p parts. With nkm = 1369, p = 3 and q = 1 it is
        // 456, so 455 and 456 are checked, one on each side of the seam. The product is formed in
        // 64 bits before the division.
        const int first = static_cast<int>(static_cast<long long>(th::nkm) * q / p);
        kms.push_back(first - 1);
        kms.push_back(first);
      }
    // n is a place in the list, not a km: its first two entries, km 0 and 1, are checked in full
    // and the rest by samples. A km listed twice, such as 684, is just checked again.
    for (std::size_t n = rank; n < kms.size(); n += nprocs) check_km(kms[n], n < 2);
    // One process is enough, since check_identical has already compared the tables of all of them.
    if (rank == 0) check_known_values();
    th::thompson_init();
    // h still holds the hashes from the first call, while checksums() reads the tables afresh.
    if (checksums() != h) fail("a second thompson_init changed the tables");
    int total = 0;
    // Gives every process the same total, so all of them leave with the same exit code.
    MPI_Allreduce(&failures, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    if (rank == 0 && total == 0)
      std::printf("thompson: %zu tables identical on %d processes and equal to the stored "
                  "checksums\n",
                  h.size(), nprocs);
    MPI_Finalize();
    return total ? 1 : 0;
  }

  if (rank == 0) std::fprintf(stderr, "usage: %s startup|reference|bench ...\n", argv[0]);
  MPI_Finalize();
  return 2;
}
