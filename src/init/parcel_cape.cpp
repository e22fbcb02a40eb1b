// Parcel CAPE and CIN: a pseudo-adiabatic ascent with liquid water only, condensate leaving
// the parcel as soon as it forms.
//   B = g (thv_parcel - thv_env) / thv_env, trapezoids of B dz split where B changes sign,
//   CAPE = the sum of the positive areas, CIN = the negative areas below a positive one,
//   dz = -cp/(2g) (thv(k) + thv(k-1)) (pi(k) - pi(k-1)).
// The gas constants, cp, p00 and g are the model's; the heat capacities of vapour and ice and
// the latent-heat fits lhv, lhs are the ascent's own.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "init/base_state.hpp"

namespace ko5 {

namespace {
// Lifts one parcel through a sounding and adds up its buoyancy. getcape converts the profile,
// derives potential temperatures and heights, chooses the starting parcel by source, then climbs
// level by level in small pressure steps, each solved by iteration. The parcel state, its
// remaining water qt, the last buoyancy b1 and the pending negative area narea carry over from
// level to level, so the levels must run upwards with falling pressure.
constexpr float cpv_lift = 1875.0f;  // heat capacity of vapour in the ascent, J kg-1 K-1
constexpr float cpi_lift = 2118.636f;  // ... of ice
constexpr float cpdg = 51.258919f;  // cp/(2g)
constexpr float pinc = 100.0f;      // pressure sub-step limit, Pa
// The iteration ends when two estimates of potential temperature agree this closely; relax is the
// share of each correction that is applied.
constexpr float converge = 2.0e-4f;
constexpr float relax = 0.3f;
constexpr float ml_depth = 500.0f;
// Shares of liquid and ice in the condensate. With ice at 0, the ice terms in the ascent vanish.
constexpr float fliq = 1.0f;
constexpr float fice = 0.0f;

// Linear fit in temperature: at 273.15 K it gives 2501000 J/kg.
inline float lhv(float t) { return 3133342.25f - 2315.0f * t; }
inline float lhs(float t) { return 2902566.25f - 243.636f * t; }
}  // namespace

// Recovers the vapour pressure in hPa from q, then inverts the saturation formula. q must be
// positive; zero leads to NaN. The temperature argument is not used.
float gettd(float p, float /*t*/, float q) {
  const float a = q / eps;
  const float el = std::log(p * a / 100.0f / (a + 1.0f));
  return (243.5f * el - 440.8f) / (19.48f - el) + 273.15f;
}

float getthx(float p, float t, float td, float q) {
  float tlcl;
  // Air within 0.1 K of saturation condenses at its own temperature. Otherwise t = 300 and td =
  // 290 give about 287.7.
  if (td - t >= -0.1f) {
    tlcl = t;
  } else {
    tlcl = 56.0f + 1.0f / (1.0f / (td - 56.0f) + 0.00125f * std::log(t / td));
  }
  return t * std::pow(100000.0f / p, 0.2854f * (1.0f - 0.28f * q)) *
         std::exp((3376.0f / tlcl - 2.54f) * q * (1.0f + 0.81f * q));
}

// The pressure p must exceed es, or the divisor is no longer positive.
float getqvl(float p, float t) {
  const float es = 611.2f * std::exp(17.67f * (t - 273.15f) / (t - 29.65f));
  return eps * es / (p - es);
}

float getqvi(float p, float t) {
  const float es = 611.2f * std::exp(21.874557f * (t - 273.15f) / (t - 7.66f));
  return eps * es / (p - es);
}

// Inputs count from 0, lowest level first, in hPa, degrees Celsius and kg/kg. Heights are relative
// to the first level, and a returned height of -1 means that the level was not found.
void getcape(int source, int nlev, const float* p_in, const float* t_in, const float* q_in,
             float& cape, float& cin, float& zlcl, float& zlfc, float& zel, float& psource,
             float& tsource, float& qvsource) {
  // profiles, 1-based
  std::vector<float> p(nlev + 1), t(nlev + 1), q(nlev + 1), td(nlev + 1), pi(nlev + 1),
      th(nlev + 1), thv(nlev + 1), z(nlev + 1);
  for (int k = 1; k <= nlev; ++k) {
    p[k] = 100.0f * p_in[k - 1];
    t[k] = 273.15f + t_in[k - 1];
    q[k] = q_in[k - 1];
  }
  for (int k = 1; k <= nlev; ++k) {
    td[k] = gettd(p[k], t[k], q[k]);
    pi[k] = std::pow(p[k] * rp00, rovcp);
    th[k] = t[k] / pi[k];
    thv[k] = th[k] * (1.0f + reps * q[k]) / (1.0f + q[k]);
  }
  z[1] = 0.0f;
  // pi falls upwards, so the minus sign makes the thickness positive: thv = 300 at both levels and
  // pi from 1 to 0.98 give about 615 m.
  for (int k = 2; k <= nlev; ++k)
    z[k] = z[k - 1] - cpdg * (thv[k] + thv[k - 1]) * (pi[k] - pi[k - 1]);

  int kmax = 1;
  float th2 = 0, t2 = 0, qv2 = 0, p2 = 0, b1 = 0;
  switch (source) {
    case 1:
    case 2: {
      // Source 2 picks the level of highest getthx at 500 hPa or more; on a tie the lower level
      // stays. Source 1 keeps level 1.
      if (source == 2 && p[1] >= 50000.0f) {
        float maxthe = 0.0f;
        for (int k = 1; k <= nlev; ++k) {
          if (p[k] >= 50000.0f) {
            const float the = getthx(p[k], t[k], td[k], q[k]);
            if (the > maxthe) {
              maxthe = the;
              kmax = k;
            }
          }
        }
      }
      th2 = th[kmax];
      t2 = t[kmax];
      qv2 = q[kmax];
      p2 = p[kmax];
      // The parcel is the surrounding air itself, so it starts without buoyancy.
      b1 = 0.0f;
      break;
    }
    case 3: {
      if (nlev >= 2 && z[2] - z[1] > ml_depth) {
        th2 = th[1];
        qv2 = q[1];
        kmax = 1;
      } else if (z[nlev] < ml_depth) {
        th2 = th[nlev];
        qv2 = q[nlev];
        kmax = nlev;
      } else {
        double sumth = 0.0, sumqv = 0.0;
        int k = 1;
        while (k < nlev && z[k + 1] <= ml_depth) {
          sumth += static_cast<double>(0.5f * (z[k + 1] - z[k]) * (th[k] + th[k + 1]));
          sumqv += static_cast<double>(0.5f * (z[k + 1] - z[k]) * (q[k] + q[k + 1]));
          ++k;
        }
        if (k < nlev && z[k] <= ml_depth && z[k + 1] > ml_depth) {
          // The last layer is cut at 500 m by interpolation: levels at 400 and 600 m give w = 0.5.
          // Without this part the sums would cover less than the depth they are divided by.
          const float w = (ml_depth - z[k]) / (z[k + 1] - z[k]);
          const float th500 = th[k] + (th[k + 1] - th[k]) * w;
          const float qv500 = q[k] + (q[k + 1] - q[k]) * w;
          sumth += static_cast<double>(0.5f * (ml_depth - z[k]) * (th[k] + th500));
          sumqv += static_cast<double>(0.5f * (ml_depth - z[k]) * (q[k] + qv500));
        }
        th2 = static_cast<float>(sumth / static_cast<double>(ml_depth));
        qv2 = static_cast<float>(sumqv / static_cast<double>(ml_depth));
        kmax = 1;
      }
      p2 = p[kmax];
      t2 = pi[kmax] * th2;
      const float thv2 = th2 * (1.0f + reps * qv2) / (1.0f + qv2);
      // A mixed parcel differs from the air at its level, so its first buoyancy need not be zero.
      b1 = g * (thv2 - thv[kmax]) / thv[kmax];
      break;
    }
    default:
      say("");
      say("  Unknown value for source");
      say("");
      say("  source = ", source);
      say("");
      stopko5();
  }

  psource = p2;
  tsource = t2;
  qvsource = qv2;
  cape = 0.0f;
  cin = 0.0f;
  zlcl = -1.0f;
  zlfc = -1.0f;
  zel = -1.0f;
  bool cloud = false;
  float narea = 0.0f;
  // Water still in the parcel. It is reset to the vapour after each step, so ql2 holds only what
  // has newly condensed.
  float qt = qv2;

  for (int k = kmax + 1; k <= nlev; ++k) {
    const float dpk = p[k - 1] - p[k];
    int n;
    float dp;
    if (dpk < pinc) {
      n = 1;
      dp = dpk;
    } else {
      // Keeps each step within pinc: 250 Pa is split into 3 steps of 83.3 Pa.
      n = 1 + static_cast<int>(dpk / pinc);
      dp = dpk / static_cast<float>(n);
    }
    for (int i = 1; i <= n; ++i) {
      const float p1 = p2, t1 = t2, th1 = th2, qv1 = qv2;
      p2 = p2 - dp;
      const float pi2 = std::pow(p2 * rp00, rovcp);
      float thlast = th1;
      float ql2 = 0, qi2 = 0;
      for (int ii = 1;; ++ii) {
        t2 = thlast * pi2;
        const float qs = fliq * getqvl(p2, t2) + fice * getqvi(p2, t2);
        qv2 = std::min(qt, qs);
        qi2 = std::max(fice * (qt - qv2), 0.0f);
        ql2 = std::max(qt - qv2 - qi2, 0.0f);
        const float tbar = 0.5f * (t1 + t2);
        const float qvbar = 0.5f * (qv1 + qv2);
        const float qlbar = 0.5f * ql2;
        const float qibar = 0.5f * qi2;
        const float rm = rd + rv * qvbar;
        const float cpm = cp + cpv_lift * qvbar + cpl * qlbar + cpi_lift * qibar;
        // The first term corrects the dry adiabat for the moist gas constant and heat capacity;
        // the others add latent heat. Means over the step are used, hence the iteration.
        th2 = th1 * std::exp(std::log(p2 / p1) * (rm / cpm - rovcp) +
                             lhv(tbar) * ql2 / (cpm * tbar) + lhs(tbar) * qi2 / (cpm * tbar));
        if (ii > 90) say(ii, th2, thlast, th2 - thlast);
        if (std::fabs(th2 - thlast) <= converge) break;
        if (ii >= 101) {
          say("");
          say("  Error:  lack of convergence");
          say("");
          say("  ... stopping iteration ");
          say("");
          stopko5();
        }
        // Moves only 30 percent of the way: from 300 towards 301 the next guess is 300.3. This
        // damps swings between guesses.
        thlast = thlast + relax * (th2 - thlast);
      }
      if (ql2 >= 1.0e-10f) cloud = true;
      // Set once, at the first step with cloud, as a fraction of the layer: step 2 of 4 gives its
      // middle.
      if (cloud && zlcl < 0.0f)
        zlcl = z[k - 1] + (z[k] - z[k - 1]) * static_cast<float>(i) / static_cast<float>(n);
      qt = qv2;  // the condensate falls out
    }

    const float thv2 = th2 * (1.0f + reps * qv2) / (1.0f + qv2);
    const float b2 = g * (thv2 - thv[k]) / thv[k];
    const float dz = -cpdg * (thv[k] + thv[k - 1]) * (pi[k] - pi[k - 1]);

    // Once there is cloud, a parcel already buoyant below gets the condensation level itself.
    // Otherwise the zero crossing is interpolated: b1 = -0.02 and b2 = 0.06 place it a quarter of
    // the way up.
    if (zlcl > 0.0f && zlfc < 0.0f && b2 > 0.0f) {
      if (b1 > 0.0f)
        zlfc = zlcl;
      else
        zlfc = z[k - 1] + (z[k] - z[k - 1]) * (0.0f - b1) / (b2 - b1);
    }
    if (zlfc > 0.0f && zel < 0.0f && b2 < 0.0f)
      zel = z[k - 1] + (z[k] - z[k - 1]) * (0.0f - b1) / (b2 - b1);

    float parea;
    // With b1 = -0.02, b2 = 0.06 and dz = 400, frac is 0.75, the positive area 9 and the negative
    // one 1. Only here does the pending narea enter cin.
    if (b1 < 0.0f && b2 >= 0.0f) {
      const float frac = b2 / (b2 - b1);
      parea = 0.5f * b2 * dz * frac;
      cin = cin + narea - 0.5f * b1 * dz * (1.0f - frac);
      narea = 0.0f;
    } else if (b1 > 0.0f && b2 < 0.0f) {
      const float frac = b1 / (b1 - b2);
      parea = 0.5f * b1 * dz * frac;
      // Opens a new pending area, which counts only if the parcel becomes buoyant again higher up.
      narea = -0.5f * b2 * dz * (1.0f - frac);
    } else if (b1 <= 0.0f && b2 < 0.0f) {
      parea = 0.0f;
      narea = narea - 0.5f * dz * (b1 + b2);
    } else {
      parea = 0.5f * dz * (b1 + b2);
      narea = 0.0f;
    }
    cape = cape + std::max(0.0f, parea);

    // Above 100 hPa a sinking parcel ends the ascent; lower down it goes on, as a further positive
    // area may follow.
    if (p[k] <= 10000.0f && b2 < 0.0f) break;
    b1 = b2;
  }
}

}  // namespace ko5
