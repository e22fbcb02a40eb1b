// Courant number of the step, acoustic sub-step count and the adaptive time step:
//   C = dt sqrt((u/dx)^2 + (v/dy)^2 + (w/dz)^2) at scalar points (winds averaged to them),
//   the run stops at C >= 1.5; the next step dt' = dt min(0.95 / C, 1.1) (0.95 dt / C
//   above C = 0.95), capped at 2 dtl and shortened to land on the output times; the
//   acoustic sub-steps nsound = dt / (the sound-wave limit of the grid), at most 48.
#include "dynamics/adapt_dt.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "dynamics/solve.hpp"
#include "microphysics/startup.hpp"

namespace ko5 {

// Turns the winds into one global Courant number and that number into the length of the next step.
// calccflquick leaves its result in cflmax, so it has to run before adapt_time_step reads it.
// There rank 0 proposes a length, shortens it toward the output times and broadcasts it; each rank
// then derives nsound from the same value.
float cflmax = 0.0f;

void calccflquick(float dt, const Grid& g, View<const float, 3> u, View<const float, 3> v,
                  View<const float, 3> w) {
  const ParamI& p = parami;
  const float c = 0.5f * dt;
  const float ax = paramr.rdx * c, ay = paramr.rdy * c, az = paramr.rdz * c;
  const bool threed = p.nx > 1;
  float local = -1.0e8f;
  for (int k = 1; k <= p.nk; ++k) {
    float lmax = 0.0f;
    for (int j = 1; j <= p.nj; ++j) {
      const float cyj = ay * g.vh(j);
      for (int i = 1; i <= p.ni; ++i) {
        const float cx = (u(i, j, k) + u(i + 1, j, k)) * ax * g.uh(i);
        const float cy = (v(i, j, k) + v(i, j + 1, k)) * cyj;
        const float cz = (w(i, j, k) + w(i, j, k + 1)) * az * g.mh(i, j, k);
        float cfl = threed ? std::sqrt((cx * cx + cy * cy) + cz * cz)
                           : std::sqrt(cy * cy + cz * cz);
        if (std::isnan(cfl)) {
          // A blown-up point must stop the run like any other excessive Courant number.
          say("  cfl,myid,i,j,k = ", cfl, p.myid, i, j, k);
          // A NaN fails every comparison, so the maximum below would silently skip it; infinity
          // survives both that test and the MPI_MAX reduction.
          cfl = std::numeric_limits<float>::infinity();
        } else if (cfl >= 1.3f) {
          say("  cfl,myid,i,j,k = ", cfl, p.myid, i, j, k);
        }
        if (cfl > lmax) lmax = cfl;
      }
    }
    local = std::max(local, lmax);
  }
  float global = local;
  MPI_Allreduce(&local, &global, 1, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
  cflmax = global;
  if (cflmax >= 1.5f) paraml.cflstop = true;
  if (p.timestats >= 1) timestat.cflq += mytime();
}

// Solver 3 leaves min_dz out because its vertical terms are implicit, and a single column in x (nx
// = 1) leaves min_dx out. The 0 for other solvers must not reach substeps_for, which divides by
// it; dtsmall returns first.
float acoustic_limit() {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const bool threed = p.nx > 1;
  switch (p.psolver) {
    case 2:
      return threed ? 0.5f * std::min(std::min(r.min_dx, r.min_dy), r.min_dz) / 360.0f
                    : 0.6f * std::min(r.min_dy, r.min_dz) / 360.0f;
    case 3:
      return threed ? 0.6f * std::min(r.min_dx, r.min_dy) / 360.0f : 0.6f * r.min_dy / 360.0f;
    case 6:
      return threed ? 0.5f * std::min(std::min(r.min_dx, r.min_dy), r.min_dz) / r.csound
                    : 0.6f * std::min(r.min_dy, r.min_dz) / r.csound;
    default:
      return 0.0f;
  }
}

// The count is kept even because stage 2 runs nsound/2 sub-steps. Rounding to nearest can leave
// sub-steps too long: dt/a = 4.4 gives n = 4, 4.4/4 exceeds 1, so ns becomes 6. At 48.3 the count
// reaches 50, falls back to 48 and dt drops to 48a.
int substeps_for(float& dt, float a) {
  const long n = std::lround(dt / a);
  int ns = 4;
  if (n > 3) {
    ns = static_cast<int>(n);
    if (ns % 2 != 0) ns += 1;
    if (dt / static_cast<float>(ns) > a) ns += 2;
  }
  if (ns > 48) {
    ns = 48;
    dt = 48.0f * a;
  }
  return ns;
}

void dtsmall(RunState& rs, float& dt) {
  const int ps = parami.psolver;
  if (ps != 2 && ps != 3 && ps != 6) return;
  const float before = dt;
  parami.nsound = substeps_for(dt, acoustic_limit());
  // The model time advances by dt8: it must follow a step lowered for the sub-step limit.
  if (dt != before) rs.dt8 = static_cast<double>(dt);
}

bool due_at(double mtime, double t, float dt) {
  return mtime >= t - static_cast<double>(0.1f * dt);
}

double propose_dt8(float dt, float& cfl, float dtl) {
  double dt8;
  if (cfl < 1.0e-10f || std::isnan(cfl)) {
    cfl = 1.0e-10f;
    dt8 = static_cast<double>(1.1f * dt);
  } else if (cfl > 0.95f) {
    dt8 = static_cast<double>(0.95f * dt / cfl);
  } else {
    dt8 = static_cast<double>(dt * std::min(0.95f / cfl, 1.1f));
  }
  const double cap = static_cast<double>(2.0f * dtl);
  if (std::isnan(dt8) || dt8 > cap) dt8 = cap;
  return dt8;
}

namespace {

// Splits the remaining time x into equal steps once it is within three of them, which avoids a
// sliver at the end: with dt8 = 10, x = 25 gives 8.33, x = 12 gives 6 and x = 35 leaves 10.
double land(double dt8, double x) {
  if (2.0 * dt8 < x && x <= 3.0 * dt8) return x / 3.0;
  if (dt8 < x && x <= 2.0 * dt8) return x / 2.0;
  if (x <= dt8) return x;
  return dt8;
}

}  // namespace

double land_on_outputs(double dt8, const RunState& rs, bool dowrite, bool dorestart,
                       bool dostat) {
  const ParamR& r = paramr;
  struct Kind {
    double t;
    float frq;
    bool now;
  };
  const Kind kinds[3] = {{rs.taptim, r.tapfrq, dowrite},
                         {rs.rsttim, r.rstfrq, dorestart},
                         {rs.stattim, r.statfrq, dostat}};
  for (const Kind& k : kinds) {
    if (!(k.t > 0.0)) continue;
    double x = k.t - rs.mtime;
    // An output written in this step still has its old time in k.t, so the target is one interval
    // later.
    if (k.now) x += static_cast<double>(k.frq);
    // Each landing can only shorten dt8, so the cap from propose_dt8 still holds after all three.
    dt8 = land(dt8, x);
  }
  return dt8;
}

void adapt_time_step(RunState& rs, bool dowrite, bool dorestart, bool dostat) {
  const ParamI& p = parami;
  rs.dtprev = rs.dt;
  if (p.myid == 0) {
    rs.dt8 = propose_dt8(rs.dt, cflmax, paramr.dtl);
    rs.dt8 = land_on_outputs(rs.dt8, rs, dowrite, dorestart, dostat);
  }
  MPI_Bcast(&rs.dt8, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  rs.dt = static_cast<float>(rs.dt8);
  // Has to follow the broadcast and precede the sums and the change test, since it may lower rs.dt
  // again.
  dtsmall(rs, rs.dt);
  rs.ndtsum += 1;
  rs.dtsum += static_cast<double>(rs.dt);
  rs.cflsum += static_cast<double>(cflmax);
  if (p.timestats >= 1) timestat.misc += mytime();

  const bool changed = rs.dt != rs.dtprev || std::isnan(rs.dt) || std::isnan(rs.dtprev);
  // The microphysics set-up takes dt as input, so it is redone only when the step changed.
  if (changed && p.imoist == 1) {
    if (p.ptype == 2) {
      consat2(rs.dt);
      if (p.timestats >= 1) timestat.microphy += mytime();
    } else if (p.ptype == 4) {
      lfoice_init(rs.dt);
      if (p.timestats >= 1) timestat.microphy += mytime();
    }
  }
}

}  // namespace ko5
