// The base state: reference profiles that depend on height only, held as 3-D arrays (each
// column with its own heights), from the sounding, the wind profile, the fills of the halo
// and ghost levels, then the printed tables with the stability check and parcel CAPE.
//   prs0 = p00 pi0^(cp/rd),  rho0 = prs0 / (rd th0 pi0 (1 + reps qv0)),  T0 = th0 pi0,
//   thv0 = th0 (1 + reps qv0) / (1 + qv0 + qc0 + qi0),
//   N^2 = g ln(thv0(k) / thv0(k-1)) / dz for the stability check.
#include <mpi.h>

#include <cmath>
#include <vector>

#include "core/extrap.hpp"
#include "core/constants.hpp"
#include "core/point_loops.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "init/base_state.hpp"
#include "init/init.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

namespace ko5 {

namespace {

// Half of cp lets base() multiply it by the plain sum of two thv values, which equals cp times
// their mean over the layer.
constexpr float cpo2 = 502.85f;  // cp/2

// Whitelist that check_choices consults before the sounding is formed; a new sounding has to be
// entered here too, or the run is refused.
bool known_isnd(int v) {
  switch (v) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 11: case 12: case 13: case 20: case 90: case 91: case 98: case 99:
      return true;
    default:
      return false;
  }
}

// Each value but 0 has a case in wind_profile. A value listed here without a case there would pass
// the check and give calm air.
bool known_iwnd(int v) {
  switch (v) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 10: case 11: case 94:
    case 95: case 96: case 97: case 98: case 99:
      return true;
    default:
      return false;
  }
}

// Refusals that every process makes alike from the configuration.
void check_choices() {
  const ParamI& p = parami;
  const bool rank0 = p.myid == 0;
  // Only rank 0 prints, but every rank goes on to the barrier stop, so the test that leads here
  // must come out the same on all of them.
  auto refuse = [&](const char* key, int value, const char* why) {
    if (rank0) {
      say("");
      say("  ", key, " = ", value);
      say(why);
      say("");
      say("  stopping model ...");
      say("");
    }
    stop_after_barrier();
  };
  if (!known_isnd(p.isnd)) refuse("isnd", p.isnd, "  There is no sounding for this value of isnd");
  const bool tabled_isnd = p.isnd == 90 || p.isnd == 91;
  // With isnd 7 winds() skips wind_profile, so iwnd has no effect and is neither checked nor held
  // to the table size.
  const bool winds_used = p.isnd != 7;
  if (winds_used && !known_iwnd(p.iwnd))
    refuse("iwnd", p.iwnd, "  There is no wind profile for this value of iwnd");
  const bool tabled_iwnd = winds_used && (p.iwnd == 10 || p.iwnd == 11);
  // The wind tables are indexed by level, not by height, and wind_profile fills levels
  // 1..table_levels whatever nk is. A smaller nk would be written past its top level, a larger one
  // would keep zero wind above the table.
  if ((tabled_isnd || tabled_iwnd) && p.nk != table_levels) {
    if (rank0) {
      say("");
      say("  nk   = ", p.nk);
      if (tabled_isnd) say("  isnd = ", p.isnd);
      if (tabled_iwnd) say("  iwnd = ", p.iwnd);
      say("  This table has rows for exactly 77 levels: nz must be 77");
      say("");
      say("  stopping model ...");
      say("");
    }
    stop_after_barrier();
  }
}

// Edge fill, halo exchange with corners, ghost levels: one scalar.
void complete_scalar(Field3& s, CommBuffers& c) {
  // Callers run bcs on the field before this and extrapbcs after it.
  comm_all_s(s, c.s3, c.cor3,
             c.req_s);
}

// Stops when the state holds a non-positive or non-finite temperature, Exner function or
// density anywhere; the lowest rank that finds one names it.
void check_physical(Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  const char* what = nullptr;
  int fi = 0, fj = 0, fk = 0;
  float value = 0;
  // Written as !(v > 0) so that NaN, which fails every comparison, counts as bad along with zero
  // and negative values; isfinite then catches +infinity.
  auto bad = [](float v) { return !(v > 0.0f) || !std::isfinite(v); };
  // The scan takes in halo and ghost points, so it also catches a bad extrapolation above the top
  // level. All three loops end at the first bad point, which keeps its indices and value for the
  // message.
  for (int k = p.kb; k <= p.ke && !what; ++k)
    for (int j = p.jb; j <= p.je && !what; ++j)
      for (int i = p.ib; i <= p.ie && !what; ++i) {
        // Exner function comes first because temperature and density are computed from it: a bad
        // pi0 is named as the cause and not as one of its results.
        if (bad(b.pi0(i, j, k)))
          what = "Exner function", value = b.pi0(i, j, k);
        else if (bad(base_temperature(b)(i, j, k)))
          what = "temperature", value = base_temperature(b)(i, j, k);
        else if (bad(b.rho0(i, j, k)))
          what = "density", value = b.rho0(i, j, k);
        if (what) fi = i, fj = j, fk = k;
      }
  // Every rank has to make this call, including those that found nothing, because the answer
  // decides for all of them together whether to stop.
  const int first = first_failing_rank(what != nullptr);
  if (first < 0) return;
  if (p.myid == first) {
    say("");
    say("  The base state has a non-positive or non-finite ", what);
    say("  i,j,k,z,value = ", fi, fj, fk, m.grid.zh(fi, fj, fk), value);
    say("  (the sounding does not reach the top of the domain with physical values)");
    say("");
    say("  stopping model ...");
    say("");
  }
  stop_after_barrier();
}

// ---------------------------------------------------------------- winds
constexpr float deg = 0.017453292f;
// Tiny but not zero, so the v it yields in cases 95 and 96 is not exactly zero either: for iwnd 95
// at z = 10000 m, s is 100 and v about 4.4e-6 m/s.
constexpr float c90 = -4.371139e-8f;

// Entry 0 belongs to level 1. The u table covers all levels, while the v table for iwnd 10 stops
// at level 16 and table_v continues it with a constant.
constexpr float u_tab10[table_levels] = {
    -1.3299f,  -1.738f,   -1.8272f,  -1.6597f,  -1.2679f,  -0.6854f,  0.0509f,   0.9007f,
    1.8261f,   2.8038f,   3.7881f,   4.71889f,  5.52692f,  6.12216f,  6.85097f,  6.91191f,
    7.1948f,   7.51576f,  7.86345f,  8.2376f,   8.63788f,  9.0639f,   9.51518f,  9.99118f,
    10.49124f, 11.01461f, 11.56043f, 12.127728f, 12.715412f, 13.322259f, 13.946925f, 14.58793f,
    15.24368f, 15.91245f, 16.59239f, 17.28156f, 17.9779f,  18.67929f, 19.38351f, 20.08833f,
    20.79147f, 21.49063f, 22.18356f, 22.86802f, 23.5418f,  24.203f,   24.8495f,  25.4794f,
    26.0913f,  26.6834f,  27.2546f,  27.8037f,  28.3297f,  28.8319f,  29.3099f,  29.7631f,
    30.1917f,  30.5936f,  30.9661f,  31.3092f,  31.6248f,  31.915f,   32.1814f,  32.4259f,
    32.6501f,  32.8554f,  33.0434f,  33.2155f,  33.3728f,  33.5166f,  33.648f,   33.7681f,
    33.8776f,  33.9776f,  34.0688f,  34.152f,   34.2279f};
constexpr float v_tab10_low[16] = {3.98492f,  6.15906f,  8.06635f,  9.814446f,
                                   11.40345f, 12.82281f, 14.06538f, 15.13198f,
                                   16.03288f, 16.72853f, 17.19624f, 17.43358f,
                                   17.45965f, 17.30799f, 16.08015f, 15.1339f};
constexpr float u_tab11_low[24] = {
    -0.601f,   -0.6642f,  -0.6615f,  -0.6316f,  -0.5824f,  -0.5163f,  -0.4345f,  -0.338f,
    -0.2071f,  -0.0072f,  0.28053f,  0.676f,    1.19559f,  1.85072f,  2.64212f,  3.55907f,
    4.57519f,  5.64881f,  6.72434f,  7.73743f,  8.62281f,  9.32962f,  9.839647f, 10.073964f};
constexpr float v_tab11_low[24] = {
    6.41498f,  7.90379f,  8.734333f, 9.369588f, 9.916878f, 10.41443f, 10.87897f, 11.31873f,
    11.81516f, 12.42838f, 13.13453f, 13.90484f, 14.70501f, 15.49471f, 16.22898f, 16.86106f,
    17.347f,   17.65159f, 17.75227f, 17.65206f, 17.37316f, 16.96696f, 16.47802f, 15.32196f};
// iwnd 11 above level 24, where it differs from iwnd 10 in the last digits
constexpr float u_tab11_high[table_levels - 24] = {
    10.491238f, 11.01461f, 11.56043f, 12.12773f, 12.71541f, 13.32226f, 13.94693f, 14.58793f,
    15.24368f,  15.91245f, 16.59239f, 17.28156f, 17.9779f,  18.67929f, 19.38351f, 20.0883f,
    20.7915f,   21.4906f,  22.1836f,  22.868f,   23.5418f,  24.203f,   24.8495f,  25.4794f,
    26.0913f,   26.6834f,  27.2546f,  27.8037f,  28.3297f,  28.8319f,  29.3099f,  29.7631f,
    30.1917f,   30.5936f,  30.9661f,  31.3092f,  31.6248f,  31.915f,   32.1814f,  32.4259f,
    32.6501f,   32.8554f,  33.0434f,  33.2155f,  33.3728f,  33.5166f,  33.648f,   33.7681f,
    33.8776f,   33.9776f,  34.0688f,  34.152f,   34.2279f};

// k is the 1-based level, up to table_levels. For iwnd 11 the column is split in two arrays: k =
// 24 reads the last entry of the low one, k = 25 entry 0 of the high one. Any iwnd other than 10
// is taken as 11.
float table_u(int iwnd, int k) {
  if (iwnd == 10) return u_tab10[k - 1];
  return k <= 24 ? u_tab11_low[k - 1] : u_tab11_high[k - 25];
}
// v is a constant 15 m/s above level 16 for iwnd 10 and above level 24 for iwnd 11.
float table_v(int iwnd, int k) {
  if (iwnd == 10) return k <= 16 ? v_tab10_low[k - 1] : 15.0f;
  return k <= 24 ? v_tab11_low[k - 1] : 15.0f;
}

// Heights in metres of the nodes between which iwnd 94 interpolates u94 and v94. They must
// increase, and the three arrays must stay equally long.
constexpr float z94[11] = {0, 100, 560, 1600, 2700, 4000, 5400, 7100, 9100, 11800, 20000};
constexpr float u94[11] = {7, 7, 7, 9, 11, 12, 15, 23, 30, 40, 40};
constexpr float v94[11] = {14, 14, 13, 10, 13, 15, 17, 21, 26, 20, 20};

// Angle of the wind in the turning layer of iwnd 5: pi/2 at 4000 m, pi/4 at 5000 m and 0 at 6000
// m. With u = 15 sin and v = 15 cos the wind turns from pure u to pure v at a steady 15 m/s, about
// 10.6 m/s in each component halfway, and joins the constant layers on both sides.
float iwnd5_b(float z) {
  return 0.7853982f * (1.0f + std::cos(pi * (z - 4000.0f) / 2000.0f));
}

// The v profile of iwnd 98 and 99: zero at the ground, a single peak of 8 m/s at z = 750 m
// (0.028995 * 750 / e), then decay towards zero.
float f99(float z) { return 0.028995005f * z * std::exp(-8.0f * z / 6000.0f); }

// Sets u0 and v0 before the domain's motion is taken off. Apart from whole-array fills only the
// interior of levels 1..nk is written; winds() makes the halo and ghost levels afterwards.
void wind_profile(Model& m) {
  const ParamI& p = parami;
  Field3& u0 = m.base.u0;
  Field3& v0 = m.base.v0;
  const Field3& zh = m.grid.zh;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // u points lie between two scalar columns and v points likewise in j, so their height is the
  // mean of the two. At i = 1 this reads zh(0, j, k), so the halo of zh must be filled already.
  auto zu = [&](int i, int j, int k) { return 0.5f * (zh(i - 1, j, k) + zh(i, j, k)); };
  auto zv = [&](int i, int j, int k) { return 0.5f * (zh(i, j - 1, k) + zh(i, j, k)); };
  // every interior u point and every interior v point of levels 1..nk
  auto each_u = [&](auto f) {
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni + 1; ++i) f(i, j, k);
  };
  auto each_v = [&](auto f) {
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni; ++i) f(i, j, k);
  };
  // Zeroing both components first lets a case set only the one it needs (1 and 4 give no v) and
  // makes the default case calm.
  each_u([&](int i, int j, int k) { u0(i, j, k) = 0.0f; });
  each_v([&](int i, int j, int k) { v0(i, j, k) = 0.0f; });

  switch (p.iwnd) {
    case 1:
      each_u([&](int i, int j, int k) {
        const float z = zu(i, j, k);
        if (z < 0.0f)
          u0(i, j, k) = 0.0f;
        else if (z > 0.0f && z < 2500.0f)
          u0(i, j, k) = 10.0f * z / 2500.0f;
        else
          u0(i, j, k) = 10.0f;
      });
      break;
    case 2:
      each_u([&](int i, int j, int k) {
        // Below 2000 m the hodograph is a quarter circle of radius 7 m/s: at 1000 m the angle is
        // 45 degrees, giving u = 2.05 and v = 4.95. At 2000 m both reach 7, and u then grows
        // linearly to 31 at 6000 m, so the pieces join without a jump.
        const float z = zu(i, j, k);
        if (z <= 2000.0f)
          u0(i, j, k) = 7.0f - 7.0f * std::cos((z / 2000.0f) * 90.0f * deg);
        else if (z <= 6000.0f)
          u0(i, j, k) = (z - 2000.0f) * 24.0f / 4000.0f + 7.0f;
        else
          u0(i, j, k) = 31.0f;
      });
      each_v([&](int i, int j, int k) {
        const float z = zv(i, j, k);
        v0(i, j, k) = z <= 2000.0f ? 7.0f * std::sin((z / 2000.0f) * 90.0f * deg) : 7.0f;
      });
      break;
    case 3:
      each_u([&](int i, int j, int k) {
        const float z = zu(i, j, k);
        // Linear from -12.73 m/s at the ground to 65.46 - 12.73 = 52.73 m/s at 7500 m, where the
        // constant part takes over.
        u0(i, j, k) = z <= 7500.0f ? z * 65.46479f / 7500.0f - 12.732395f : 52.732395f;
      });
      each_v([&](int i, int j, int k) { v0(i, j, k) = 12.732395f; });
      break;
    case 4:
      each_u([&](int i, int j, int k) { u0(i, j, k) = 35.0f * std::tanh(zu(i, j, k) / 3000.0f); });
      break;
    case 5:
      each_u([&](int i, int j, int k) {
        const float z = zu(i, j, k);
        if (z < 4000.0f)
          u0(i, j, k) = 15.0f;
        else if (z < 6000.0f)
          u0(i, j, k) = 15.0f * std::sin(iwnd5_b(z));
        else
          u0(i, j, k) = 0.0f;
      });
      each_v([&](int i, int j, int k) {
        const float z = zv(i, j, k);
        if (z < 4000.0f)
          v0(i, j, k) = 0.0f;
        else if (z < 6000.0f)
          v0(i, j, k) = 15.0f * std::cos(iwnd5_b(z));
        else
          v0(i, j, k) = 15.0f;
      });
      break;
    case 6:
      u0.fill(10.0f);
      v0.fill(0.0f);
      break;
    case 10:
    case 11:
      // The bound is the table's length; check_choices has already made sure that it equals nk.
      for (int k = 1; k <= table_levels; ++k) {
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni + 1; ++i) u0(i, j, k) = table_u(p.iwnd, k);
        for (int j = 1; j <= nj + 1; ++j)
          for (int i = 1; i <= ni; ++i) v0(i, j, k) = table_v(p.iwnd, k);
      }
      break;
    case 94:
      for (int k = 1; k <= nk; ++k) {
        // One column's height serves the whole level, so u and v are uniform along each level of
        // this process.
        const float z = zh(1, 1, k);
        int n = 0;  // interval n..n+1, 0-based
        // Ends as the last node strictly below z, at most 9, so n + 1 stays inside the tables.
        // Above 20000 m the top interval is extended, and as both its ends are equal the wind
        // stays at 40 and 20 m/s.
        for (int l = 0; l < 10; ++l)
          if (z94[l] < z) n = l;
        // For z = 2000 m, n is 3 and w = 400 / 1100 = 0.364, which gives u = 9.73 and v = 11.09
        // m/s.
        const float w = (z - z94[n]) / (z94[n + 1] - z94[n]);
        const float uu = u94[n] + (u94[n + 1] - u94[n]) * w;
        const float vv = v94[n] + (v94[n + 1] - v94[n]) * w;
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni + 1; ++i) u0(i, j, k) = uu;
        for (int j = 1; j <= nj + 1; ++j)
          for (int i = 1; i <= ni; ++i) v0(i, j, k) = vv;
      }
      break;
    case 95:
    case 96:
    case 97:
      for (int k = 1; k <= nk; ++k) {
        float uu, vv;
        if (p.iwnd == 95) {
          const float s = 0.01f * zh(1, 1, k);
          uu = s;
          vv = -s * c90;
        } else if (p.iwnd == 96) {
          // Midway between this scalar level and the one below; at k = 1 this reads level 0 of zh,
          // which must therefore be set.
          const float z = 0.5f * (zh(1, 1, k - 1) + zh(1, 1, k));
          const float s = 30.0f * std::tanh(z / 8000.0f);
          uu = s + 5.0f;
          vv = (0.0f - s * c90) + 20.0f;
        } else {
          const float z = zh(1, 1, k);
          if (z < 2500.0f) {
            // The angle runs from -135 degrees at the ground (u = v = -7.07) through 0 at 1500 m
            // (u = 0, v = 10) to 90 degrees at 2500 m, where it meets the constant u = 10, v = 0
            // above.
            const float c = 3.926991f * (z - 1500.0f) / 2500.0f;
            uu = 10.0f * std::sin(c);
            vv = 10.0f * std::cos(c);
          } else {
            uu = 10.0f;
            vv = 0.0f;
          }
        }
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni + 1; ++i) u0(i, j, k) = uu;
        for (int j = 1; j <= nj + 1; ++j)
          for (int i = 1; i <= ni; ++i) v0(i, j, k) = vv;
      }
      break;
    case 98:
    case 99: {
      // height of the maximum of the v profile, in whole metres
      float zmax = 1.0f, flast = 0.0f;
      // flast follows every value, not the largest so far, so zmax is the last metre at which the
      // profile still rose. That is its maximum only because f99 has a single peak.
      for (int n = 1; n <= 10000; ++n) {
        const float f = f99(static_cast<float>(n));
        if (f > flast) zmax = static_cast<float>(n);
        flast = f;
      }
      for (int k = 1; k <= nk; ++k) {
        const float z = zh(1, 1, k);
        // u and v lie on a circle of radius 8 m/s, and the square root below gives only the size
        // of u. The sign makes u run from -8 at the ground through 0 at zmax towards +8 aloft: at
        // 1500 m v is 5.89 and u is 5.42.
        const float sg = z < zmax ? -1.0f : (z == zmax ? 0.0f : 1.0f);
        // One loop over the union of the u and v points; the tests on j and i keep each component
        // within its own range.
        for (int j = 1; j <= nj + 1; ++j)
          for (int i = 1; i <= ni + 1; ++i) {
            const float vv = f99(zh(i, j, k));
            // rounding can push vv a unit past 8 m/s near the maximum
            if (j <= nj) u0(i, j, k) = sg * std::sqrt(std::fmax(64.0f - vv * vv, 0.0f));
            if (i <= ni) v0(i, j, k) = vv;
          }
      }
      if (p.iwnd == 98) {
        // Moves the centre of the circle to (7, 4.68). Halo values are shifted too, which does no
        // harm since winds() refills them.
        for (float& x : u0) x += 7.0f;
        for (float& x : v0) x += 4.68f;
      }
      break;
    }
    default:  // 0: calm
      break;
  }
}

void winds(Model& m) {
  const ParamI& p = parami;
  Field3& u0 = m.base.u0;
  Field3& v0 = m.base.v0;
  CommBuffers& c = m.comm;
  // For isnd 7 u0 and v0 keep what they hold on entry; wind_profile would start by zeroing them.
  if (p.isnd != 7) wind_profile(m);
  if (p.imove == 1) {
    // From here on the base wind is relative to the moving domain. The subtraction has to come
    // before the boundary fills and the exchange below, as it touches interior points only and the
    // halo is then made from them.
    for (int k = 1; k <= p.nk; ++k) {
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni + 1; ++i) u0(i, j, k) -= paramr.umove;
      for (int j = 1; j <= p.nj + 1; ++j)
        for (int i = 1; i <= p.ni; ++i) v0(i, j, k) -= paramr.vmove;
    }
  } else {
    // Code that adds umove and vmove back to get ground-relative wind, as update_swaths does, then
    // adds nothing on a fixed domain.
    paramr.umove = 0.0f;
    paramr.vmove = 0.0f;
  }
  const Extrap3 gs = ground_weights(), gt = top_weights();
  // Level 0 gets the value extrapolated to the ground and level nk + 1 the one extrapolated to the
  // top. The loops span the halo columns as well, so the exchange must be complete first. The
  // caller passes an upper bound one larger in the staggered direction.
  auto ghost_levels = [&](Field3& f, int ie, int je) {
    for (int j = p.jb; j <= je; ++j)
      for (int i = p.ib; i <= ie; ++i) {
        f(i, j, 0) = ground_value(gs, f, i, j);
        f(i, j, p.nk + 1) = top_value(gt, f, i, j, p.nk);
      }
  };
  // Each component goes through its edge fill, exchange, corners, second edge fill and ghost
  // levels in that order, because each later step reads points that the earlier ones set.
  bcu(u0);
  bcv(v0);
  comm_3u_start(u0, c.u3, c.req_u);
  comm_3u_end(u0, c.u3, c.req_u);
  getcorneru3(u0, c.cor3);
  bcu2(u0);
  ghost_levels(u0, p.ie + 1, p.je);
  comm_3v_start(v0, c.v3, c.req_v);
  comm_3v_end(v0, c.v3, c.req_v);
  getcornerv3(v0, c.cor3);
  bcv2(v0);
  ghost_levels(v0, p.ie, p.je + 1);
}

// ---------------------------------------------------------------- printout
constexpr const char* rule =
    "(4x,'---------------------------------------------------------------------')";

// Prints column (1,1) of the finished state, but also holds the stability check that can end the
// run, so every rank has to call it and not just the one that prints.
void printout(Model& m, const BaseScalars& s) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  const Grid& gr = m.grid;
  const float rdz = paramr.rdz;
  const int nk = p.nk;
  const Field3& t0 = base_temperature(b);

  prt("");
  prtf("(7x,'k    prs0 (Pa)        pi0        rho0 (kg/m^3)')");
  prtf(rule);
  for (int k = 1; k <= nk; ++k)
    prtf("(4x,i4,4x,f9.2,4x,f10.7,4x,f10.7)", k, b.prs0(1, 1, k), b.pi0(1, 1, k),
         b.rho0(1, 1, k));

  prt("");
  prt("");
  prtf("(7x,'k    th0 (K)     thv0 (K)     t0 (K)     l.r. (K/km)     N^2')");
  prtf(rule);
  // N^2 is printed in units of 1e-4 per second squared: a value of 1.0e-4 appears as 1.0000.
  const float g4 = g * 1.0e4f;
  for (int k = 1; k <= nk; ++k) {
    // Positive where temperature falls with height. At k = 1 this reads level 0, so the ghost
    // levels of t0 and thv0 must be filled.
    const float lapse = -(t0(1, 1, k) - t0(1, 1, k - 1)) * 1000.0f * rdz * gr.mh(1, 1, k);
    const float n2 = g4 * std::log(b.thv0(1, 1, k) / b.thv0(1, 1, k - 1)) * rdz * gr.mh(1, 1, k);
    prtf("(4x,i4,4x,f8.4,4x,f8.4,4x,f8.4,4x,f9.4,4x,f8.4)", k, b.th0(1, 1, k), b.thv0(1, 1, k),
         t0(1, 1, k), lapse, n2);
  }

  prt("");
  prt("");
  prt("  Richardson number:  NOTE!!!  Ri should be > 0.25 for most applications!");
  prt("");
  bool unstable = false;
  for (int k = 2; k <= nk; ++k) {
    const float mf = gr.mf(1, 1, k);
    const float n2 = g * std::log(b.thv0(1, 1, k) / b.thv0(1, 1, k - 1)) * rdz * mf;
    const float z = 0.5f * (gr.zh(1, 1, k - 1) + gr.zh(1, 1, k));
    // The small negative margin lets a neutral layer pass whose N^2 is slightly below zero from
    // rounding alone.
    if (n2 < -1.0e-12f) {
      prt("");
      prt("  k,z,N^2:", k, z, n2);
      prt("");
      prt(" Warning.  N^2 (Brunt-Vaisala frequency squared) is less than zero!");
      prt(" This is really, really not recommended for the base state.");
      prt(" Stopping model ....");
      prt("");
      unstable = true;
      // Only the lowest unstable level is reported; the stop waits until after the loop, where all
      // ranks take part.
      break;
    }
    const float du = (b.u0(1, 1, k) - b.u0(1, 1, k - 1)) * rdz * mf;
    const float dv = (b.v0(1, 1, k) - b.v0(1, 1, k - 1)) * rdz * mf;
    // The added 1e-12 avoids a division by zero without shear: N^2 = 1e-4 then gives Ri = 1e8.
    // With a shear of 0.01 per second the same N^2 gives Ri = 1.
    const float ri = n2 / (du * du + dv * dv + 1.0e-12f);
    if (ri > 0.25f)
      prt("  k,z,Ri:", k, z, ri);
    else
      prt("  k,z,Ri:", k, z, ri, "<---- NOTE!  Ri < 0.25");
  }
  // One unstable column on any rank stops all of them, so this call must be reached with or
  // without a local finding.
  if (first_failing_rank(unstable) >= 0) stop_after_barrier();

  prt("");
  prt("");
  prtf("(7x,'k  theta-e (K)       rh0          qv0          qc0          qi0')");
  prtf(rule);
  for (int k = 1; k <= nk; ++k) {
    const float rh = base_rh(b)(1, 1, k), qv = b.qv0(1, 1, k), tk = t0(1, 1, k);
    float tl;
    // Near saturation the air's own temperature serves as the condensation temperature. The dry
    // cases go the same way because the formula below takes the logarithm of vapour pressure,
    // which is not finite for qv = 0.
    if (rh > 0.999f || rh < 1.0e-4f || p.imoist == 0) {
      tl = tk;
    } else {
      // Vapour pressure in hPa, as the next formula expects. For 100000 Pa, qv = 0.01 and 300 K, e
      // is 15.8 hPa and tl about 284 K.
      const float e = 0.01f * b.prs0(1, 1, k) * qv / (0.622f + qv);
      tl = 55.0f + 2840.0f / (3.5f * std::log(tk) - std::log(e) - 4.805f);
    }
    const float the = b.th0(1, 1, k) * std::exp((3376.0f / tl - 2.54f) * qv * (1.0f + 0.81f * qv));
    prtf("(4x,i4,4x,f8.4,4x,f9.6,4x,f9.6,4x,f9.6,4x,f9.6)", k, the, rh, qv, b.qc0(1, 1, k),
         b.qi0(1, 1, k));
  }
  prt("");

  if (p.imoist == 1) {
    // Entry 0 is the surface and entry k is model level k, hence nk + 1 values. Pressure is passed
    // in hPa and temperature in degrees Celsius, and the vapour floor of 1e-20 keeps qsnd
    // positive.
    std::vector<float> psnd(nk + 1), tsnd(nk + 1), qsnd(nk + 1);
    psnd[0] = 0.01f * s.psurf;
    tsnd[0] = s.tsurf - to;
    qsnd[0] = std::fmax(s.qsurf, 1.0e-20f);
    for (int k = 1; k <= nk; ++k) {
      psnd[k] = 0.01f * b.prs0(1, 1, k);
      tsnd[k] = t0(1, 1, k) - to;
      qsnd[k] = std::fmax(b.qv0(1, 1, k), 1.0e-20f);
    }
    prt("");
    prt("  Thermodynamic properties of base-state sounding:");
    if (paraml.terrain_flag) prt("    (for lower-left corner of domain:  i=1,j=1)  ");
    prt("");
    const char* labels[3] = {"    for surface parcel:", "    for most-unstable parcel:",
                             "    for mixed-layer parcel:"};
    // The number selects the parcel getcape lifts and must stay in step with the order of the
    // labels.
    for (int source = 1; source <= 3; ++source) {
      float cape, cin, zlcl, zlfc, zel, ps, ts, qs;
      getcape(source, nk + 1, psnd.data(), tsnd.data(), qsnd.data(), cape, cin, zlcl, zlfc,
              zel, ps, ts, qs);
      prt(labels[source - 1]);
      prtf("('        source p(mb),T(K),qv(g/kg) = ',3(4x,f6.1))", 0.01f * ps, ts, 1000.0f * qs);
      prtf("('        LCL,LFC,EL (m AGL)         = ',3(3x,f7.1))", zlcl, zlfc, zel);
      prtf("('        CAPE,CIN (J/kg)            = ',2(4x,f6.1))", cape, cin);
      prt("");
    }
    prt("");
  }

  prt("");
  prtf("(7x,'k     u0 (m/s)     v0 (m/s)')");
  prtf(rule);
  for (int k = 1; k <= nk; ++k) prtf("(4x,i4,4x,f9.4,4x,f9.4)", k, b.u0(1, 1, k), b.v0(1, 1, k));
  prt("");
}

}  // namespace

// Runs on all ranks together. The order matters: the sounding's fields, their halos, the derived
// profiles, the physical check, then whatever divides by density, the surface arrays, the winds
// and last the tables, which read all of these.
void base(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Extrap3 gs = ground_weights(), gt = top_weights();
  BaseState& b = m.base;
  CommBuffers& c = m.comm;
  const Grid& gr = m.grid;

  prt("Inside BASE");
  check_choices();
  BaseScalars s;
  sounding_step(m, s);

  // fills of the sounding's fields
  Field3& rh0 = base_rh(b);
  Field3& t0 = base_temperature(b);
  // rho0, t0 and thv0 are absent because they are derived from these fields further down, once the
  // halos are filled.
  Field3* fields[] = {&b.pi0, &b.prs0, &b.th0, &b.qv0, &b.qc0, &b.qi0, &rh0};
  for (Field3* f : fields) bcs(*f);
  reset_tag_counters();
  for (Field3* f : fields) complete_scalar(*f, c);
  for (Field3* f : fields) extrapbcs(*f);

  // derived profiles
  const bool moist = p.imoist == 1;
  every_point([&](int i, int j, int k) {
    // Dry runs clear vapour and humidity before the density is formed, so moisture left by the
    // sounding cannot enter it.
    if (!moist) {
      b.qv0(i, j, k) = 0.0f;
      rh0(i, j, k) = 0.0f;
    }
    // Pressure is recomputed from pi0 and replaces the sounding's value, so the two agree at every
    // point, extrapolated ghost levels included.
    b.prs0(i, j, k) = p00 * std::pow(b.pi0(i, j, k), cpdrd);
    b.rho0(i, j, k) =
        b.prs0(i, j, k) / (rd * b.th0(i, j, k) * b.pi0(i, j, k) * (1.0f + reps * b.qv0(i, j, k)));
    t0(i, j, k) = b.th0(i, j, k) * b.pi0(i, j, k);
    if (moist) {
      // Negative vapour or condensate, which extrapolation can produce, counts as zero in thv0;
      // the density above uses qv0 as it stands.
      const float qv = std::fmax(b.qv0(i, j, k), 0.0f);
      const float ql = std::fmax(b.qc0(i, j, k) + b.qi0(i, j, k), 0.0f);
      b.thv0(i, j, k) = b.th0(i, j, k) * (1.0f + reps * qv) / (1.0f + qv + ql);
    } else {
      b.thv0(i, j, k) = b.th0(i, j, k);
    }
  });
  // Density gets the same fills as the sounding's fields, so its halo and ghost levels follow from
  // its own interior values.
  bcs(b.rho0);
  complete_scalar(b.rho0, c);
  extrapbcs(b.rho0);
  // Has to come before the reciprocals below and the logarithms in printout, which need positive
  // finite values.
  check_physical(m);

  // These two solvers work with a density of one. The replacement follows the check, which still
  // sees the real density, and precedes rrho0 and rhof0, which therefore become one as well or
  // nearly so. Pressure and thv0 are not recomputed.
  if (p.psolver == 5 || p.psolver == 6) b.rho0.fill(1.0f);
  every_point([&](int i, int j, int k) { b.rrho0(i, j, k) = 1.0f / b.rho0(i, j, k); });

  const int nk = p.nk;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      // Density at w levels: c1 weights the scalar level below and c2 the one above. Levels 1 and
      // nk + 1 have a neighbour on one side only and are extrapolated instead.
      for (int k = 2; k <= nk; ++k)
        b.rhof0(i, j, k) = gr.c1(i, j, k) * b.rho0(i, j, k - 1) + gr.c2(i, j, k) * b.rho0(i, j, k);
      b.rhof0(i, j, 1) = ground_value(gs, b.rho0, i, j);
      // Level 0 copies the ground value so that the reciprocal taken over all points below stays
      // finite there.
      b.rhof0(i, j, 0) = b.rhof0(i, j, 1);
      b.rho0sfc(i, j) = b.rhof0(i, j, 1);
      b.rhof0(i, j, nk + 1) = top_value(gt, b.rho0, i, j, nk);
    }
  every_point([&](int i, int j, int k) { b.rrhof0(i, j, k) = 1.0f / b.rhof0(i, j, k); });

  // surface arrays
  const bool terrain = paraml.terrain_flag;
  // A surface value under tsmall means that the sounding gave none. Then, and with terrain, where
  // one surface pressure cannot fit all columns, each column derives its own.
  if (s.psurf < r.tsmall || s.tsurf < r.tsmall || terrain) {
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        const float th_s = ground_value(gs, b.th0, i, j);
        const float qv_s = ground_value(gs, b.qv0, i, j);
        const float thv_s = th_s * (1.0f + reps * qv_s) / (1.0f + qv_s);
        // with terrain, down to the ground of the column
        const float dz1 = terrain ? gr.zh(i, j, 1) - gr.zs(i, j) : gr.zh(i, j, 1);
        // Hydrostatic step from level 1 down to the ground: with dz1 = 50 m and thv = 300 K at
        // both ends, pi rises by 9.81 * 50 / (502.85 * 600) = 0.0016.
        b.pi0sfc(i, j) = b.pi0(i, j, 1) + g * dz1 / (cpo2 * (thv_s + b.thv0(i, j, 1)));
        b.prs0sfc(i, j) = p00 * std::pow(b.pi0sfc(i, j), cpdrd);
        b.rth0sfc(i, j) = 1.0f / th_s;
      }
  } else {
    // Rank 0's values go to all, so the surface arrays are identical everywhere. The broadcasts
    // are collective: all ranks must take this branch together.
    MPI_Bcast(&s.psurf, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
    MPI_Bcast(&s.tsurf, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
    MPI_Bcast(&s.qsurf, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
    const float pis = std::pow(s.psurf * rp00, rovcp);
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        b.prs0sfc(i, j) = s.psurf;
        b.pi0sfc(i, j) = pis;
        // Dividing the temperature by the surface Exner function gives potential temperature, of
        // which the reciprocal is stored.
        b.rth0sfc(i, j) = 1.0f / (s.tsurf / pis);
      }
  }
  // The gaps are filled only now because the choice of branch above relies on the small values
  // that mark them. Pressure and temperature must both be set before thsurf is formed.
  if (s.psurf < r.tsmall) s.psurf = b.prs0sfc(1, 1);
  if (s.tsurf <= r.tsmall)
    s.tsurf = ground_value(gs, t0, 1, 1);
  if (s.qsurf <= r.tsmall)
    s.qsurf = ground_value(gs, b.qv0, 1, 1);
  s.thsurf = s.tsurf / std::pow(s.psurf * rp00, rovcp);

  // Precedes printout, whose Richardson numbers and wind table need the final u0 and v0, relative
  // to the domain if it moves.
  winds(m);
  printout(m, s);
  // th0 cannot be zero here: check_physical has found both pi0 and its product with th0 positive.
  every_point([&](int i, int j, int k) { b.rth0(i, j, k) = 1.0f / b.th0(i, j, k); });

  prt("");
  prt("  psurf,tsurf  = ", s.psurf, s.tsurf);
  prt("  qsurf,thsurf = ", s.qsurf, s.thsurf);
  prt("");
  prt("Leaving BASE");
}

}  // namespace ko5
