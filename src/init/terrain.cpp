// Terrain height and the terrain-following coordinate: every column maps the flat-grid
// levels sigma, sigmaf onto the heights between its ground zs and the flat top zmtop.
#include "init/terrain.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "init/init.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "platform/record_file.hpp"

namespace ko5 {

// Covers ghost columns as well as the interior. xh and yh must be set beforehand for cases 1 and
// 3.
void analytic_terrain(int itern, Grid& g) {
  const ParamI& p = parami;
  const float dx = paramr.dx;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      switch (itern) {
        // a is a distance in units of 1000, so the ridge is 400 high at a = 0, 200 at a = 1 and 80
        // at a = 2.
        case 1: {  // ridge uniform in y
          const float a = (g.xh(i) - 0.5f * dx) / 1000.0f;
          g.zs(i, j) = 400.0f / (a * a + 1.0f);
          break;
        }
        // Uses the index in the whole domain, so the waves run on unbroken across process borders.
        // The height is 250 at x = 0, 0 at x = 2000 and about 132 at x = 4000.
        case 2: {  // wave train under a Gaussian envelope
          const int ig = i + (p.myi - 1) * p.ni;
          const float x = static_cast<float>(ig - p.nx / 2) * dx;
          const float c = std::cos(pi * x / 4000.0f);
          const float e = x / 5000.0f;
          g.zs(i, j) = c * c * (250.0f * std::exp(-(e * e)));
          break;
        }
        // The hill is centred on (129000, 129000). At a distance of 20000, r is 1 and the height
        // is 500 / 2^1.5, about 177.
        case 3: {  // round hill
          const float ax = g.xh(i) - 129000.0f;
          const float ay = g.yh(j) - 129000.0f;
          const float r = std::sqrt(ax * ax + ay * ay) / 20000.0f;
          g.zs(i, j) = 500.0f * std::pow(r * r + 1.0f, -1.5f);
          break;
        }
        // Leaves the whole function at the first column, so zs keeps whatever it held before.
        default: return;
      }
    }
}

// Returns an empty string on success and the message to print otherwise. bad_record may be null;
// it becomes nonzero only for a non-finite height and stays 0 for the other failures. Only
// interior columns are read, and a failure part way leaves zs partly filled.
std::string read_terrain_file(const std::string& path, Grid& g, std::int64_t* bad_record) {
  const ParamI& p = parami;
  if (bad_record) *bad_record = 0;
  RecordFile f;
  if (!f.open(path, RecordFile::Mode::read, 1)) return "  Cannot open the terrain file " + path;
  // One 4-byte height per column of the whole domain, nothing before or after them.
  const std::int64_t need = static_cast<std::int64_t>(p.nx) * p.ny;
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return "  Cannot tell the size of the terrain file " + path + ": " + ec.message();
  // A file that is too long is refused as well, since it would belong to another domain size. For
  // nx = 4 and ny = 3 the only accepted size is 48 bytes.
  if (bytes != static_cast<std::uintmax_t>(4 * need))
    return "  The terrain file " + path + " holds " + std::to_string(bytes) + " bytes; nx*ny = " +
           std::to_string(need) + " heights of 4 bytes need exactly " +
           std::to_string(4 * need) + " bytes";
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      // Records count from 1 with x running fastest. With nx = 4 and ni = nj = 2, the first column
      // of process (myi, myj) = (2, 2) is record 4 * 2 + 2 + 1 = 11. The casts keep the products
      // in 64 bits.
      const std::int64_t rec = static_cast<std::int64_t>(p.nx) *
                                   ((p.myj - 1) * static_cast<std::int64_t>(p.nj) + j - 1) +
                               (p.myi - 1) * static_cast<std::int64_t>(p.ni) + i;
      float v = 0.0f;
      if (!f.read(rec, &v)) return "  Cannot read record " + std::to_string(rec) + " of " + path;
      if (!std::isfinite(v)) {
        if (bad_record) *bad_record = rec;
        return "  The terrain file " + path + " holds a non-finite height, " + free_value(v) +
               ", in record " + std::to_string(rec) + " (ig = " +
               std::to_string(i + (p.myi - 1) * p.ni) + ", jg = " +
               std::to_string(j + (p.myj - 1) * p.nj) + ")";
      }
      g.zs(i, j) = v;
    }
  return "";
}

// Linear in sigma: sigma = 0 lands on the ground and sigma = zt on the flat top. With zs = 1000
// and zt = 20000, sigma = 10000 maps to 1000 + 19000 * 0.5 = 10500. Levels 0 and nk + 2 of zf are
// replaced later by terrain_ghost_levels.
void terrain_heights(Grid& g) {
  const ParamI& p = parami;
  const float zt = paramr.zmtop;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i)
        g.zh(i, j, k) = g.zs(i, j) + (zt - g.zs(i, j)) * g.sigma(k) / zt;
  for (int k = 0; k <= p.nk + 2; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i)
        g.zf(i, j, k) = g.zs(i, j) + (zt - g.zs(i, j)) * g.sigmaf(k) / zt;
}

// Sixth-order centred differences that reach three columns to each side, so the halos of zs must
// be complete first. For ground rising by 1 per cell the bracket is 90 - 36 + 6 = 60, which the
// divisor turns into 1 / dx. Only the interior is set; the caller fills the rest.
void terrain_slopes(Grid& g) {
  const ParamI& p = parami;
  const Field2& z = g.zs;
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      g.dzsdx(i, j) = (45.0f * (z(i + 1, j) - z(i - 1, j)) - 9.0f * (z(i + 2, j) - z(i - 2, j)) +
                       (z(i + 3, j) - z(i - 3, j))) *
                      g.uh(i) / (60.0f * paramr.dx);
      g.dzsdy(i, j) = (45.0f * (z(i, j + 1) - z(i, j - 1)) - 9.0f * (z(i, j + 2) - z(i, j - 2)) +
                       (z(i, j + 3) - z(i, j - 3))) *
                      g.vh(j) / (60.0f * paramr.dy);
    }
}

// Needs zs below zt, which init_terrain checks first; equality would divide by zero. With zs =
// 1000 and zt = 20000, rzmet is 0.95 and zmet about 1.053.
void terrain_metric(Grid& g) {
  const ParamI& p = parami;
  const float zt = paramr.zmtop;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      g.zmet(i, j) = zt / (zt - g.zs(i, j));
      g.rzmet(i, j) = (zt - g.zs(i, j)) / zt;
    }
}

// The ground height is averaged to the staggered point first and the factors are formed from that
// mean, which differs from averaging zmet itself. The loops start at ib + 1 and jb + 1 because
// they read the neighbour at i - 1 or j - 1.
void terrain_staggered_metrics(Grid& g) {
  const ParamI& p = parami;
  const float zt = paramr.zmtop;
  for (int j = p.jb + 1; j <= p.je; ++j)
    for (int i = p.ib + 1; i <= p.ie; ++i) {
      const float zsu = 0.5f * (g.zs(i - 1, j) + g.zs(i, j));
      g.zmetu(i, j) = zt / (zt - zsu);
      g.rzmetu(i, j) = (zt - zsu) / zt;
      const float zsv = 0.5f * (g.zs(i, j) + g.zs(i, j - 1));
      g.zmetv(i, j) = zt / (zt - zsv);
      g.rzmetv(i, j) = (zt - zsv) / zt;
    }
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  for (int k = 1; k <= p.nk + 1; ++k) {
    // Distance below the top, so the slope terms weaken with height and vanish where sigmaf equals
    // zt.
    const float s = zt - g.sigmaf(k);
    // Stops one short of ie and je because rzmetu is read at i + 1 and rzmetv at j + 1.
    for (int j = p.jb + 1; j <= p.je - 1; ++j)
      for (int i = p.ib + 1; i <= p.ie - 1; ++i) {
        // rzmet falls as the ground rises, so these terms are negative on an upward slope: a rise
        // of 100 with zt = 20000 makes the difference -0.005. Terms at the centres difference the
        // staggered factors, and terms at the staggered points difference the centred ones.
        g.sigx(i, j, k) = (g.rzmetu(i + 1, j) - g.rzmetu(i, j)) * g.zmet(i, j) * s * rdx * g.uh(i);
        g.sigxu(i, j, k) = (g.rzmet(i, j) - g.rzmet(i - 1, j)) * g.zmetu(i, j) * s * rdx * g.uf(i);
        g.sigy(i, j, k) = (g.rzmetv(i, j + 1) - g.rzmetv(i, j)) * g.zmet(i, j) * s * rdy * g.vh(j);
        g.sigyv(i, j, k) = (g.rzmet(i, j) - g.rzmet(i, j - 1)) * g.zmetv(i, j) * s * rdy * g.vf(j);
      }
  }
}

// Mirrors the thickness of the outermost layers: zf of 100 and 300 at levels 1 and 2 gives -100 at
// level 0 and a zh of 0 there. The zf ghosts must come before the zh ghosts, which are their
// midpoints.
void terrain_ghost_levels(Grid& g) {
  const ParamI& p = parami;
  const int nk = p.nk;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      g.zf(i, j, 0) = g.zf(i, j, 1) - (g.zf(i, j, 2) - g.zf(i, j, 1));
      g.zf(i, j, nk + 2) = g.zf(i, j, nk + 1) + (g.zf(i, j, nk + 1) - g.zf(i, j, nk));
      g.zh(i, j, 0) = 0.5f * (g.zf(i, j, 0) + g.zf(i, j, 1));
      g.zh(i, j, nk + 1) = 0.5f * (g.zf(i, j, nk + 2) + g.zf(i, j, nk + 1));
    }
  // Starts at 2 because it needs a sigma level on both sides. Two equal neighbouring levels would
  // give an infinite result here or in the next loop.
  for (int k = 2; k <= nk; ++k) g.rdsigw(k) = 1.0f / (g.sigma(k) - g.sigma(k - 1));
  for (int k = 1; k <= nk; ++k) g.rdsigs(k) = 1.0f / (g.sigmaf(k + 1) - g.sigmaf(k));
}

namespace {

// Edge fill and complete exchange of a 2-D field through the w buffers and req_p.
void complete_2d(Field2& s, CommBuffers& c) {
  // One start is matched by two ends, east-west and then north-south, with the corners last. The w
  // buffers are borrowed, so no w exchange may be pending.
  comm_2d_start(s, c.w3, c.req_p);
  comm_2dew_end(s, c.w3, c.req_p);
  comm_2dns_end(s, c.w3, c.req_p);
  bcs2_2d(s);
  bc2d(s);
  getcorner3_2d(s);
}

// Every process learns whether any process failed; the failure of lowest order (ties to the
// lowest rank) is printed by its process, then all stop together.
void stop_if_any(const std::string& why, std::int64_t order = 0) {
  // A process without a failure offers the largest value, so it never wins the minimum. Bad
  // records 11 and 7 on two processes give 7, while a failure of order 0, such as a file that
  // cannot be opened, comes before both.
  long long mine = why.empty() ? LLONG_MAX : static_cast<long long>(order), low = 0;
  MPI_Allreduce(&mine, &low, 1, MPI_LONG_LONG, MPI_MIN, MPI_COMM_WORLD);
  if (low == LLONG_MAX) return;
  // Processes that do not hold the lowest failure offer a number above every rank, so exactly one
  // process prints.
  int first = (!why.empty() && mine == low) ? parami.myid : parami.numprocs + 1, lowest = 0;
  MPI_Allreduce(&first, &lowest, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (parami.myid == lowest) {
    say("");
    say(why);
    say("   stopping model .... ");
    say("");
  }
  stop_after_barrier();
}

}  // namespace

// The steps depend on each other: complete zs, then the model top, the check against it, and only
// then the heights, slopes and metrics that divide by zt or zt - zs.
void init_terrain(Grid& g, CommBuffers& c) {
  const ParamI& p = parami;
  if (p.itern == 4) {
    std::int64_t bad_record = 0;  // the lowest bad record is told on any process grid
    const std::string why = read_terrain_file("perts.dat", g, &bad_record);
    // Called on success too, because the reductions inside need every process.
    stop_if_any(why, bad_record);
  } else
    analytic_terrain(p.itern, g);

  bc2d(g.zs);
  reset_tag_counters();
  // The file branch sets interior columns only, and terrain_slopes reads three columns past them.
  complete_2d(g.zs, c);

  paramr.zmtop = paramr.maxz;
  paramr.rzmtop = 1.0f / paramr.maxz;

  // The coordinate needs ground below the top everywhere.
  {
    float top = -1.0e30f;
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) top = std::max(top, g.zs(i, j));
    float gtop = top;
    // All processes compare the same maximum, so they all stop or all go on, and none is left
    // waiting in a barrier.
    MPI_Allreduce(&top, &gtop, 1, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
    if (!(gtop < paramr.zmtop)) {  // also NaN
      if (p.myid == 0) {
        say("");
        say("  Terrain reaches the model top:  max zs, model top = ", gtop, paramr.zmtop);
        say("  (lower the terrain or raise the model top)");
        say("   stopping model .... ");
        say("");
      }
      stop_after_barrier();
    }
  }

  prt("");
  for (int k = 1; k <= p.nk + 1; ++k) prt("  sigmaf:", k, g.sigmaf(k));
  prt("");

  terrain_heights(g);

  terrain_slopes(g);
  bc2d(g.dzsdx);
  bc2d(g.dzsdy);
  complete_2d(g.dzsdx, c);
  complete_2d(g.dzsdy, c);

  terrain_metric(g);
  bc2d(g.rzmet);
  // terrain_staggered_metrics differences rzmet between neighbouring columns, ghost columns
  // included, so this has to come first.
  complete_2d(g.rzmet, c);

  terrain_staggered_metrics(g);
  terrain_ghost_levels(g);

  prt("");
  // ni / 2 and nj / 2 are local indices, so these sections cut through the middle of a process's
  // own tile.
  for (int i = p.ib; i <= p.ie; ++i) prt("  zs at nj/2:", i, g.zs(i, p.nj / 2));
  prt("");
  prt("");
  for (int j = p.jb; j <= p.je; ++j) prt("  zs at ni/2:", j, g.zs(p.ni / 2, j));
  prt("");
}

}  // namespace ko5
