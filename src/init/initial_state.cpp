// Initial three-dimensional state: the base state plus the perturbation chosen by iinit,
// tracers, parcels, random noise, the humidity adjustment and the hydrostatic balance of
// the Exner-function perturbation. Every process computes the same values at the same
// global points, so the state does not depend on the decomposition.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/constants.hpp"
#include "core/point_loops.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/thermo.hpp"
#include "core/stop.hpp"
#include "init/init.hpp"
#include "init/base_state.hpp"
#include "init/perturbations.hpp"
#include "config/nssl_2mom_params.hpp"
#include "platform/random.hpp"

namespace ko5 {

// Fills the Model in place, from base-state copies to a perturbed and optionally balanced state.
// init3d runs the steps: winds, moisture, tracers and parcels first, then the random seed, then
// one case of perturbation, whose returned Switches decide which adjustments follow. Noise,
// humidity and hydrostatic balance come in that order because each reads the temperature or vapour
// left by the one before. Processes draw the same global random sequence and keep the values of
// their own points. Some cases use base-state arrays as scratch space, so the base humidity is
// copied before they run.
std::vector<std::int32_t> generator_seed(int n) {
  // A single value would make the divisor n - 1 zero below.
  n = std::max(n, 2);
  std::vector<std::int32_t> s(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    // Spreads the seeds evenly from -2e9 to 2e9, which fits 32 bits even after adding 4. For n = 3
    // they are -1999999996, 4 and 2000000004.
    const float a = 2.0e9f * (2.0f * static_cast<float>(i - 1) / static_cast<float>(n - 1) - 1.0f);
    s[static_cast<std::size_t>(i - 1)] = static_cast<std::int32_t>(std::lround(a)) + 4;
  }
  return s;
}

namespace {

inline float sq(float a) { return a * a; }

// Makes the cosine reach 0 at beta = 1, so a bubble fades out at its edge without a jump.
constexpr float halfpi = 1.5707964f;

// The answer of perturbation to init3d. The defaults suit a case that sets temperature only.
struct Switches {
  bool balance = true;   // hydrostatic balance of ppi afterwards
  bool keep_rh = false;  // restore the base-state relative humidity afterwards
};

// A combination the configuration lets through but this routine cannot honour.
void refuse_dry_moisture_cases() {
  const ParamI& p = parami;
  // Both cases write water vapour into qa, which calls for the moist configuration. The test comes
  // before any field is touched.
  if ((p.iinit == 4 || p.iinit == 12) && p.imoist != 1) {
    if (p.myid == 0) {
      say("");
      say("  iinit  = ", p.iinit);
      say("  imoist = ", p.imoist);
      say("  For this value of iinit, imoist must be 1");
      say("   stopping model .... ");
      say("");
    }
    stop_after_barrier();
  }
}

void rain_and_swaths(Physics& f) {
  const ParamI& p = parami;
  for (int n = 1; n <= p.nrain; ++n)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        f.rain(i, j, n) = 0.0f;
        f.sws(i, j, n) = 0.0f;
        f.srs(i, j, n) = 0.0f;
        f.sgs(i, j, n) = 0.0f;
        f.shs(i, j, n) = 0.0f;
        // The last three do not start from zero: a large value suits a running minimum, a large
        // negative one a running maximum.
        f.sps(i, j, n) = 200000.0f;
        f.svs(i, j, n) = -1000.0f;
        f.sus(i, j, n) = -1000.0f;
      }
}

// Copies whole arrays in storage order, ghost cells included, so each base wind must have the same
// bounds as its target. Both time levels start equal.
void start_winds(Model& m) {
  State& s = m.state;
  const BaseState& b = m.base;
  std::copy(b.u0.begin(), b.u0.end(), s.ua.begin());
  std::copy(b.u0.begin(), b.u0.end(), s.ucur.begin());
  std::copy(b.v0.begin(), b.v0.end(), s.va.begin());
  std::copy(b.v0.begin(), b.v0.end(), s.vcur.begin());
}

// Slot of the condensation nuclei in the moisture layout, 0 if none.
int ccn_slot(const RunState& rs) {
  // Slots count from 1 and labels from 0, so the label at index 4 gives slot 5. The second bound
  // keeps the search inside the label array.
  for (int n = 1; n <= parami.numq && n <= maxq; ++n)
    if (rs.qlabel[static_cast<std::size_t>(n - 1)] == "ccn") return n;
  return 0;
}

void start_ccn(const RunState& rs, State& s) {
  const ParamI& p = parami;
  const int lccn = ccn_slot(rs);
  if (p.ptype < 26 || lccn < 1) return;
  const float c = module_mp_nssl_2mom::ccn / 1.225f;
  for (int k = p.kbm; k <= p.kem; ++k)
    for (int j = p.jbm; j <= p.jem; ++j)
      for (int i = p.ibm; i <= p.iem; ++i) {
        s.qa(i, j, k, lccn) = c;
        s.qcur(i, j, k, lccn) = c;
      }
}

void start_moisture(Model& m) {
  const ParamI& p = parami;
  if (p.imoist != 1) return;
  State& s = m.state;
  const BaseState& b = m.base;
  // Only these soundings pass cloud water on from the base state. Number 11 brings cloud but no
  // ice.
  const bool cloud = p.isnd == 4 || p.isnd == 9 || p.isnd == 10 || p.isnd == 11;
  const bool ice = (p.isnd == 4 || p.isnd == 9 || p.isnd == 10) && p.iice == 1;
  for (int k = p.kbm; k <= p.kem; ++k)
    for (int j = p.jbm; j <= p.jem; ++j)
      for (int i = p.ibm; i <= p.iem; ++i) {
        s.qa(i, j, k, p.nqv) = b.qv0(i, j, k);
        if (cloud) s.qa(i, j, k, p.nqc) = b.qc0(i, j, k);
        if (ice) s.qa(i, j, k, p.nqi) = b.qi0(i, j, k);
      }
}

// Up to three tracers mark layers 3000 m deep: a level at 4500 m gets 0.001 in tracer 2 and 0 in
// the others. The comparisons are strict, so a level exactly at 3000 m belongs to no layer.
void start_tracers(Model& m) {
  const ParamI& p = parami;
  if (p.iptra != 1) return;
  const Field3& zh = m.grid.zh;
  for (int n = 1; n <= std::min(p.npt, 3); ++n)
    for (int k = p.kbp; k <= p.kep; ++k)
      for (int j = p.jbp; j <= p.jep; ++j)
        for (int i = p.ibp; i <= p.iep; ++i) {
          const float z = zh(i, j, k);
          bool in = false;
          if (n == 1) in = z < 3000.0f;
          if (n == 2) in = z > 3000.0f && z < 6000.0f;
          if (n == 3) in = z > 6000.0f && z < 9000.0f;
          m.state.pta(i, j, k, n) = in ? 0.001f : 0.0f;
        }
}

void too_many_parcels_message() {
  prt("");
  prt(" You are trying to define too many parcels");
  prt("");
  prt(" Increase the value of nparcels in namelist.input");
  prt("");
}

void seed_parcels(Model& m) {
  const ParamI& p = parami;
  if (p.iprcl != 1) return;
  prt("");
  prt("  Parcels ! ");
  prt("  npvals,nparcels = ", p.npvals, p.nparcels);
  prt("  Initial parcel locations (x,y,z):");
  // Parcels beyond the lattice would have no place.
  if (p.nparcels > parcel_lattice_size) {
    if (p.myid == 0) {
      say("");
      say("  nparcels = ", p.nparcels);
      say("  The initial parcel lattice holds at most ", parcel_lattice_size, " parcels");
      say(" Decrease the value of nparcels in namelist.input");
      say("");
    }
    stop_after_barrier();
  }
  Field2& pd = m.phys.pdata;
  // The lowest parcel layer sits at the first scalar level of this process's own column (1,1).
  const float z1 = m.grid.zh(1, 1, 1);
  int np = 0;
  for (int k = 1; k <= 10; ++k)
    for (int j = 0; j <= 59; ++j)
      for (int i = 0; i <= 59; ++i) {
        // Numbers run fastest in x, then y, then z: np = 61 is i = 0, j = 1, k = 1. The loops
        // place 60*60*10 = 36000 parcels, and the test below must precede the writes, which would
        // otherwise run past the nparcels columns.
        ++np;
        if (np > p.nparcels) {
          too_many_parcels_message();
          stop_after_barrier();
        }
        pd(1, np) = paramr.minx + 2000.0f * static_cast<float>(i);
        pd(2, np) = paramr.miny + 2000.0f * static_cast<float>(j);
        pd(3, np) = z1 + 1000.0f * static_cast<float>(k - 1);
      }
  prt("");
}

// Has to run before perturbation and random_noise, which draw from this generator. The trial
// number printed here is part of the sequence: without it, later draws would shift by one.
void seed_generator() {
  const int n = std::max(random_seed_size(), 2);
  prt("  seed_size = ", n);
  const std::vector<std::int32_t> s = generator_seed(n);
  random_seed(s);
  const float r = random_number();
  prt("  rand-1 = ", r);
}

void print_between_blanks(const char* msg) {
  prt("");
  prt(msg);
  prt("");
}

// Cosine-squared bubble of the given amplitude, radii and centre; beta is summed as the
// z term plus (the x term plus the y term).
float bubble_beta(float z, float x, float y, float zc, float xc, float yc, float zr, float xr,
                  float yr) {
  return std::sqrt(sq((z - zc) / zr) + (sq((x - xc) / xr) + sq((y - yc) / yr)));
}

// Exactly one case runs; a value of iinit without a case leaves the state alone and returns the
// defaults. rh_base is the saved humidity, needed because the array behind base_rh can be
// overwritten.
Switches perturbation(Model& m, const Field3& rh_base) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  Field3& tha = s.tha;
  Field3& ppi = s.ppi;
  Switches sw;
  switch (p.iinit) {
    case 1:
      print_between_blanks("  Warm bubble");
      interior_points([&](int i, int j, int k) {
        const float beta = bubble_beta(g.zh(i, j, k), g.xh(i), g.yh(j), 1400.0f, 50000.0f,
                                       50000.0f, 1400.0f, 10000.0f, 10000.0f);
        // Halfway to the edge beta is 0.5, the squared cosine 0.5 and the warming 2 K; at the
        // centre it is 4 K.
        tha(i, j, k) = beta < 1.0f ? 4.0f * sq(std::cos(halfpi * beta)) : 0.0f;
      });
      break;
    case 2:
      print_between_blanks("  Cold pool .... periodic in N-S");
      interior_points([&](int i, int j, int k) {
        const float z = g.zh(i, j, k);
        // Cooling falls linearly from 6 K at the ground to nothing at 2500 m: at z = 500 it is
        // 2000 * (-6) / 2500 = -4.8 K.
        tha(i, j, k) = (g.xh(i) <= 200000.0f && z < 2500.0f) ? (2500.0f - z) * (-6.0f) / 2500.0f
                                                            : 0.0f;
      });
      // Cooled air holds less vapour at saturation, so init3d recomputes the vapour later to keep
      // the relative humidity.
      sw.keep_rh = true;
      break;
    case 3: {
      print_between_blanks("  Line of warm bubbles");
      // Needed because each pass below reads tha again to keep the bubbles set earlier.
      tha.fill(0.0f);
      const float ycs[3] = {3000.0f, 33000.0f, 63000.0f};
      for (int n = 1; n <= 3; ++n) {
        const float xc = 30000.0f, yc = ycs[n - 1];
        prt("  ric,rjc=", n, xc, yc);
        every_point([&](int i, int j, int k) {
          const float beta = bubble_beta(g.zh(i, j, k), g.xh(i), g.yh(j), 1400.0f, xc, yc,
                                         1400.0f, 10000.0f, 10000.0f);
          // Inside a bubble the value is replaced, not added. The centres are 30 km apart with
          // radii of 10 km, so the bubbles do not meet.
          tha(i, j, k) = beta < 1.0f ? 2.0f * sq(std::cos(halfpi * beta))
                                     : std::max(tha(i, j, k), 0.0f);
        });
      }
      break;
    }
    case 4: {  // buoyancy bubble iterated to saturation
      // the virtual potential temperature excess of the bubble, and the base-state humidity
      Field3& dthv = m.base.dum1;
      Field3& rh = base_rh(m.base);
      const float qt = paramr.qt;
      every_point([&](int i, int j, int k) {
        const float beta = std::sqrt(sq(g.xh(i) / 2000.0f) + sq((g.zh(i, j, k) - 2000.0f) / 2000.0f));
        dthv(i, j, k) = beta < 1.0f ? 2.0f * sq(std::cos(halfpi * beta)) : 0.0f;
      });
      // The iteration starts from unperturbed temperature. The humidity found here stays fixed
      // while vapour follows the changing temperature.
      every_point([&](int i, int j, int k) {
        tha(i, j, k) = 0.0f;
        ppi(i, j, k) = 0.0f;
        rh(i, j, k) = b.qv0(i, j, k) / rslf(b.prs0(i, j, k), b.th0(i, j, k) * b.pi0(i, j, k));
      });
      auto vapour_and_cloud = [&](int i, int j, int k) {
        float& qv = s.qa(i, j, k, p.nqv);
        // Vapour is taken at the fixed humidity and the current temperature; what remains of the
        // total water qt becomes cloud, never below zero.
        qv = rh(i, j, k) * rslf(b.prs0(i, j, k), (b.th0(i, j, k) + tha(i, j, k)) * b.pi0(i, j, k));
        s.qa(i, j, k, p.nqc) = std::max(qt - qv, 0.0f);
      };
      // Temperature depends on vapour and vapour on temperature, so the two are solved in turn.
      // The number of passes is fixed, with no test for convergence.
      for (int pass = 1; pass <= 30; ++pass)
        every_point([&](int i, int j, int k) {
          vapour_and_cloud(i, j, k);
          const float qv = s.qa(i, j, k, p.nqv);
          float t = b.thv0(i, j, k) * (dthv(i, j, k) / th0r + (1.0f + qt) / (1.0f + qv)) *
                        (1.0f + qv) / (1.0f + 1.60779f * qv) -
                    b.th0(i, j, k);
          // Removes rounding residue, so that air outside the bubble stays exactly at the base
          // state.
          if (std::fabs(t) < 1.0e-4f) t = 0.0f;
          tha(i, j, k) = t;
        });
      // The last pass changed the temperature after computing the moisture, so the moisture is
      // brought into line once more.
      every_point(vapour_and_cloud);
      break;
    }
    case 5: {
      print_between_blanks("  Cold pool (elipse, following Straka)");
      // the temperature deficit of the cold pool (K)
      Field3& dtcold = m.base.dum1;
      every_point([&](int i, int j, int k) {
        const float beta = std::sqrt(sq(g.xh(i) / 4000.0f) + sq((g.zh(i, j, k) - 3000.0f) / 2000.0f));
        dtcold(i, j, k) = beta < 1.0f ? -15.0f * (std::cos(pi * beta) + 1.0f) * 0.5f : 0.0f;
      });
      every_point([&](int i, int j, int k) {
        ppi(i, j, k) = 0.0f;
        float t =
            (b.th0(i, j, k) * b.pi0(i, j, k) + dtcold(i, j, k)) / b.pi0(i, j, k) - b.th0(i, j, k);
        if (std::fabs(t) < 1.0e-4f) t = 0.0f;
        tha(i, j, k) = t;
      });
      break;
    }
    case 7:
      balanced_vortex(m);
      // Stops init3d from clearing ppi and computing it anew after the vortex.
      sw.balance = false;
      break;
    case 8: {
      print_between_blanks("  Warm bubble");
      for (int k = 1; k <= p.nk; ++k)
        for (int jg = 1; jg <= p.ny; ++jg)
          for (int ig = 1; ig <= p.nx; ++ig) {
            // Drawn for every global point, before the test for local ones. Moving it behind the
            // continue would make the values depend on the decomposition.
            const float r = random_number();
            // Global to local index: with ni = 50 and myi = 2, ig = 53 becomes il = 3. Ghost cells
            // pass the test too and get the same value as their owner.
            const int il = ig - (p.myi - 1) * p.ni, jl = jg - (p.myj - 1) * p.nj;
            if (il < p.ib || il > p.ie || jl < p.jb || jl > p.je) continue;
            const float beta =
                std::sqrt(sq((g.zh(il, jl, k) - 1500.0f) / 1500.0f) + sq((g.xh(il) - 150000.0f) / 10000.0f));
            tha(il, jl, k) = beta < 1.0f ? 2.0f * sq(std::cos(halfpi * beta)) + 0.2f * (2.0f * r - 1.0f)
                                         : 0.0f;
          }
      break;
    }
    case 9: {
      // Leaves the state alone and only sets forcing parameters in the global records. conv_on was
      // reset by init3d before this case runs.
      ParamR& r = paramr;
      parami.conv_on = 1;
      r.conv_depth = 2000.0f;
      r.conv_xrad = 10000.0f;
      r.conv_yrad = 10000.0f;
      r.conv_xc = 0.0f;
      r.conv_yc = 0.0f;
      r.conv_time = 900.0f;
      if (p.ny == 1) {
        // In two dimensions the radius along the missing direction is made huge and the amplitude
        // is twice that of the three-dimensional run.
        r.conv_yrad = 1.0e20f;
        r.conv_amp = 50000.004f;
      } else if (p.nx == 1) {
        r.conv_xrad = 1.0e20f;
        r.conv_amp = 50000.004f;
      } else {
        r.conv_amp = 25000.002f;
      }
      break;
    }
    case 10: {
      ParamR& r = paramr;
      r.ufrc_xc = r.minx + 0.5f * (r.maxx - r.minx);
      r.ufrc_xrad = 10000.0f;
      r.ufrc_zrad = 10000.0f;
      r.ufrc_amp = 0.1f;
      r.ufrc_t1 = 3300.0f;
      r.ufrc_t2 = 3600.0f;
      break;
    }
    case 11:
      interior_points([&](int i, int j, int k) {
        // Peaks at 0.01 K at 5000 m height and x = 100000, vanishes at 0 and 10000 m, and halves
        // 5000 m to either side.
        tha(i, j, k) = 0.01f * std::sin(pi * g.zh(i, j, k) / 10000.0f) /
                       (1.0f + sq((g.xh(i) - 100000.0f) / 5000.0f));
      });
      break;
    case 12:
      print_between_blanks("  Warm bubble");
      interior_points([&](int i, int j, int k) {
        const float beta = bubble_beta(g.zh(i, j, k), g.xh(i), g.yh(j), 1400.0f, 50000.0f,
                                       50000.0f, 1400.0f, 10000.0f, 10000.0f);
        if (beta < 1.0f) {
          const float c2 = sq(std::cos(halfpi * beta));
          tha(i, j, k) = 4.0f * c2;
          const float rh0 = rh_base(i, j, k);
          // Moves the humidity towards 0.95 with the strength of the bubble: 0.6 at c2 = 0.5
          // becomes 0.775. The vapour below uses the warmed temperature, so tha must be set first.
          const float rh = rh0 + c2 * (0.95f - rh0);
          s.qa(i, j, k, p.nqv) =
              rh * rslf(b.prs0(i, j, k), (b.th0(i, j, k) + tha(i, j, k)) * b.pi0(i, j, k));
        } else {
          tha(i, j, k) = std::max(tha(i, j, k), 0.0f);
        }
      });
      break;
    default: break;
  }
  return sw;
}

// Levels that get noise: the lowest 1000 m, decided alike on every process (with terrain
// by the coordinate height, which all columns share).
bool noisy_level(const Grid& g, int k) {
  const float z = paraml.terrain_flag ? g.sigma(k) : g.zh(1, 1, k);
  return z <= 1000.0f;
}

void random_noise(Model& m) {
  const ParamI& p = parami;
  Field3& tha = m.state.tha;
  for (int k = 1; k <= p.nk; ++k) {
    // A skipped level draws no numbers, so a process that decided otherwise would fall out of step
    // with the shared sequence.
    if (!noisy_level(m.grid, k)) continue;
    // The range includes one ring of points around the domain, so ghost cells there receive noise
    // as well.
    for (int jg = 0; jg <= p.ny + 1; ++jg)
      for (int ig = 0; ig <= p.nx + 1; ++ig) {
        const float r = random_number();
        const int il = ig - (p.myi - 1) * p.ni, jl = jg - (p.myj - 1) * p.nj;
        if (il < p.ib || il > p.ie || jl < p.jb || jl > p.je) continue;
        // Adds to the perturbation already present, by up to 0.25 K either way: r = 0.8 gives
        // +0.15 K.
        tha(il, jl, k) = tha(il, jl, k) + 0.25f * (2.0f * r - 1.0f);
      }
  }
}

// Takes the base-state humidity and applies it at the perturbed temperature and base pressure. If
// saturation falls from 0.016 to 0.012 at 70 percent, vapour drops from 0.0112 to 0.0084.
void constant_humidity(Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  prt("");
  prt("  Constant rh across domain:");
  prt("");
  Field3& rh = base_rh(m.base);
  every_point([&](int i, int j, int k) {
    rh(i, j, k) = b.qv0(i, j, k) / rslf(b.prs0(i, j, k), b.th0(i, j, k) * b.pi0(i, j, k));
    m.state.qa(i, j, k, p.nqv) =
        rh(i, j, k) *
        rslf(b.prs0(i, j, k), (b.th0(i, j, k) + m.state.tha(i, j, k)) * b.pi0(i, j, k));
  });
}

// ppi in hydrostatic balance with the perturbed density potential temperature, column by
// column, downwards from ppi = 0 at the top level.
void hydrostatic_balance(Model& m) {
  const ParamI& p = parami;
  const int nk = p.nk;
  const BaseState& b = m.base;
  State& s = m.state;
  const Field3& zh = m.grid.zh;
  std::vector<float> thr(static_cast<std::size_t>(nk + 1)), pi(static_cast<std::size_t>(nk + 1));
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      for (int k = 1; k <= nk; ++k) {
        const float th = b.th0(i, j, k) + s.tha(i, j, k);
        // Dry runs skip the moisture slots altogether.
        if (p.imoist != 1) {
          thr[k] = th;
        } else {
          const float qv = s.qa(i, j, k, p.nqv);
          float qw = 0.0f;
          for (int n = p.nql1; n <= p.nql2; ++n) qw += s.qa(i, j, k, n);
          if (p.iice == 1)
            for (int n = p.nqs1; n <= p.nqs2; ++n) qw += s.qa(i, j, k, n);
          // Condensate appears only in the divisor, as pure weight. With th = 300, qv = 0.014 and
          // qw = 0.001 the result is 302.2.
          thr[k] = th * (1.0f + 1.60779f * qv) / (1.0f + qv + qw);
        }
      }
      pi[nk] = b.pi0(i, j, nk);
      // Adding two thr values and using 502.85 equals their mean times 1005.7. With g = 9.81, a
      // 500 m step and thr = 300 at both levels, pi grows by about 0.0163 downwards.
      for (int k = nk - 1; k >= 1; --k)
        pi[k] = pi[k + 1] + g * (zh(i, j, k + 1) - zh(i, j, k)) / (502.85f * (thr[k + 1] + thr[k]));
      for (int k = 1; k <= nk; ++k) {
        float d = pi[k] - b.pi0(i, j, k);
        // Differences this small are rounding noise and would otherwise act as a false pressure
        // signal.
        if (std::fabs(d) < 1.0e-6f) d = 0.0f;
        s.ppi(i, j, k) = d;
      }
    }
}

void refuse_ibalance_2() {
  prt("");
  prt("  ibalance = 2");
  prt("");
  if (parami.stretch_x > 0 || parami.stretch_y > 0) {
    say("  this option not supported with horizontal grid stretching");
    say("  (yet)");
  } else {
    say("  This option is not (yet) supported in MPI mode");
    say("  (sorry)");
    say("");
  }
  stop_after_barrier();
}

}  // namespace

void init3d(RunState& rs, Model& m) {
  const ParamI& p = parami;
  refuse_dry_moisture_cases();

  Field3 rh_base(base_rh(m.base).bounds());
  prt("Inside INIT3D");
  prt("");
  // Cleared before perturbation, which may switch it on again.
  parami.conv_on = 0;
  std::copy(base_rh(m.base).begin(), base_rh(m.base).end(), rh_base.begin());

  rain_and_swaths(m.phys);
  start_winds(m);
  start_ccn(rs, m.state);
  start_moisture(m);
  start_tracers(m);
  seed_parcels(m);
  seed_generator();

  const Switches sw = perturbation(m, rh_base);

  // After the perturbation, since most of its cases assign tha and would wipe out the noise.
  if (p.irandp == 1) random_noise(m);
  if (p.ibalance == 2) prt("  dpi = ", 3.141592653589793);
  if (p.imoist == 1 && sw.keep_rh) constant_humidity(m);
  if (sw.balance) {
    // Runs even when ibalance asks for no balance, so a ppi set by a case survives only if that
    // case turned the switch off.
    m.state.ppi.fill(0.0f);
    if (p.ibalance == 1) hydrostatic_balance(m);
    if (p.ibalance == 2) refuse_ibalance_2();
  }

  prt("");
  prt("Leaving INIT3D");
}

}  // namespace ko5
