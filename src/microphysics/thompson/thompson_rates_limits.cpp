// Conservation limits (no source gives more than it holds within the step: the sinks of a
// species scaled by m / s, m what it holds, s the sum of its sinks over dt) and the
// tendencies of every species and of temperature: the latent heats of freezing (lsub - lv),
// deposition (lsub) and melting (lfus) over cp, or, at constant density, over cvm with
// (lsub - Rv T) for the vapour terms; with the ice and rain number bounds.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "microphysics/thompson/thompson_rates.hpp"
#include "microphysics/thompson/thompson_tables.hpp"

namespace ko5::module_mp_thompson {

namespace {

// Scales the rates of one budget when their sum s (rounded to 4 bytes) passes the bound m.
inline void scale(float ratio, std::initializer_list<double*> rates) {
  for (double* p : rates) *p = *p * ratio;
}

// Equal and opposite transfer after scaling: the smaller magnitude on both sides.
inline void match(double& gain_side, double& other) {
  const float m = static_cast<float>(std::min(std::fabs(gain_side), std::fabs(other)));
  gain_side = std::copysign(static_cast<double>(m), gain_side);
  other = -gain_side;
}

}  // namespace

void limit_rates(ThompsonColumn& c, int k) {
  ThompsonRates& r = c.rate;
  const float rdt = c.rdt, rho = c.rho[k];

  // Vapour: deposition at most 99.9 % of the excess over ice saturation.
  {
    const float s =
        static_cast<float>(r.nuc_qi[k] + r.dep_qi[k] + r.dep_qs_i[k] + r.dep_qs[k] + r.dep_qg[k]);
    const float m = (c.qv[k] - c.qsat_ice[k]) * rho * rdt * 0.999f;
    if ((s > 1.0e-15f && s > m) || (s < -1.0e-15f && s < m)) {
      scale(m / s,
            {&r.nuc_qi[k], &r.dep_qi[k], &r.dep_ni[k], &r.dep_qs_i[k], &r.dep_qs[k], &r.dep_qg[k]});
    }
  }
  if (c.has_c[k]) {
    const float s = static_cast<float>(-r.auto_qr[k] - r.cfrz_qi[k] - r.accr_qr[k] - r.rime_qs[k] -
                                       r.conv_qg[k] - r.rime_qg[k]);
    const float m = -(c.rc[k] * rdt);
    if (s < m) {
      scale(m / s, {&r.auto_qr[k], &r.cfrz_qi[k], &r.accr_qr[k], &r.rime_qs[k], &r.conv_qg[k],
                    &r.rime_qg[k]});
    }
  }
  if (c.has_i[k]) {
    const float s = static_cast<float>(r.dep_qi[k] - r.ias_qs[k] - r.sci_qs[k] - r.rci_qi[k]);
    const float m = -(c.ri[k] * rdt);
    if (s < m) scale(m / s, {&r.dep_qi[k], &r.ias_qs[k], &r.sci_qs[k], &r.rci_qi[k]});
  }
  if (c.has_r[k]) {
    const float s =
        static_cast<float>(-r.frz_qg[k] - r.frz_qi[k] - r.rci_qr[k] + r.rsc_qr[k] + r.rgc_qr[k]);
    const float m = -(c.rr[k] * rdt);
    if (s < m) {
      scale(m / s, {&r.frz_qg[k], &r.frz_qi[k], &r.rci_qr[k], &r.rsc_qr[k], &r.rgc_qr[k]});
    }
  }
  if (c.has_s[k]) {
    const float s = static_cast<float>(r.dep_qs[k] - r.hm_qs[k] - r.melt_qs[k] + r.rsc_qs[k]);
    const float m = -(c.rs[k] * rdt);
    if (s < m) scale(m / s, {&r.dep_qs[k], &r.hm_qs[k], &r.melt_qs[k], &r.rsc_qs[k]});
  }
  if (c.has_g[k]) {
    const float s = static_cast<float>(r.dep_qg[k] - r.hm_qg[k] - r.melt_qg[k] + r.rgc_qg[k]);
    const float m = -(c.rg[k] * rdt);
    if (s < m) scale(m / s, {&r.dep_qg[k], &r.hm_qg[k], &r.melt_qg[k], &r.rgc_qg[k]});
  }

  match_transfers(c, k);
}

void match_transfers(ThompsonColumn& c, int k) {
  ThompsonRates& r = c.rate;
  r.hm_qi[k] = r.hm_qg[k] + r.hm_qs[k];
  match(r.rgc_qr[k], r.rgc_qg[k]);
  if (c.temp[k] > T_0) match(r.rsc_qr[k], r.rsc_qs[k]);
  // Graupel from rain-ice and rain-snow collisions is what the scaled sources give up.
  r.rci_qg[k] = r.rci_qr[k] + r.rci_qi[k];
  if (c.temp[k] < T_0) {
    const double given = -(r.rsc_qr[k] + r.rsc_qs[k]);
    if (r.rsc_qg[k] > given) {
      if (given < 0.0) {  // snow would gain more than rain gives
        r.rsc_qs[k] = -r.rsc_qr[k];
        r.rsc_qg[k] = 0.0;
      } else {
        r.rsc_qg[k] = given;
      }
    }
  }
}

namespace {

// The rates a level's tendencies read; at rest every rate is +0 but the receiving sides of
// the matched transfers, -0: rgc_qg, and rsc_qs above freezing.
template <bool Rest>
struct LevelRates {
  const ThompsonRates& r;
  int k;
  bool warm;
  double operator()(const std::vector<double>& v) const {
    if constexpr (Rest) {
      if (&v == &r.rgc_qg || (warm && &v == &r.rsc_qs)) return -0.0;
      return 0.0;
    } else {
      return v[k];
    }
  }
};

template <bool Rest>
void tendencies(ThompsonColumn& c, int k) {
  const ThompsonRates& rates = c.rate;
  const LevelRates<Rest> q{rates, k, c.temp[k] > T_0};
  const float dt = c.dt, rdt = c.rdt, rho = c.rho[k], T = c.temp[k];
  const double orho = 1.0 / static_cast<double>(rho);
  const float orho4 = 1.0f / rho;

  c.dqv[k] += static_cast<float>(
      (-q(rates.nuc_qi) - q(rates.dep_qi) - q(rates.dep_qs_i) - q(rates.dep_qs) - q(rates.dep_qg)) *
      orho);
  c.dqc[k] += static_cast<float>((-q(rates.auto_qr) - q(rates.cfrz_qi) - q(rates.accr_qr) -
                                  q(rates.rime_qs) - q(rates.conv_qg) - q(rates.rime_qg)) *
                                 orho);
  c.dqi[k] +=
      static_cast<float>((q(rates.hm_qi) + q(rates.nuc_qi) + q(rates.cfrz_qi) + q(rates.frz_qi) +
                          q(rates.dep_qi) - q(rates.ias_qs) - q(rates.sci_qs) - q(rates.rci_qi)) *
                         orho);
  c.dni[k] +=
      static_cast<float>((q(rates.nuc_ni) + q(rates.hm_ni) + q(rates.cfrz_ni) + q(rates.frz_ni) +
                          q(rates.dep_ni) - q(rates.ias_ni) - q(rates.sci_ni) - q(rates.rci_ni)) *
                         orho);

  // Ice number: mean size 4/lambda within 20 and 300 um, at most 2.5e5 m-3.
  const float col_ni = c.col_ni[k];
  const float mi = (c.col_qi[k] + dt * c.dqi[k]) * rho;
  if (mi > R1) {
    const float nin = std::max(R2, (col_ni + dt * c.dni[k]) * rho);
    const float lami = std::pow(am_i * cig(2) * oig1 * nin / mi, obmi);
    const double d = 4.0 * (1.0 / static_cast<double>(lami));
    const float base = cig(1) * oig2 * mi / am_i;
    if (d < static_cast<double>(2.0e-5f)) {
      const double x = static_cast<double>(cie(2) / 2.0e-5f);
      const float nstar = static_cast<float>(std::min(2.5e5, base * (x * x * x)));
      c.dni[k] = (nstar - col_ni * rho) * rdt * orho4;
    } else if (d > static_cast<double>(3.0e-4f)) {
      const double x = static_cast<double>(cie(2) / 3.0e-4f);
      const float nstar = static_cast<float>(base * (x * x * x));
      c.dni[k] = (nstar - col_ni * rho) * rdt * orho4;
    }
  } else {
    c.dni[k] = -col_ni * rdt;
  }
  if ((col_ni + dt * c.dni[k]) * rho > 2.5e5f) c.dni[k] = (2.5e5f - col_ni * rho) * rdt * orho4;

  c.dqr[k] += static_cast<float>((q(rates.auto_qr) + q(rates.accr_qr) + q(rates.melt_qs) +
                                  q(rates.melt_qg) + q(rates.rsc_qr) + q(rates.rgc_qr) -
                                  q(rates.frz_qg) - q(rates.frz_qi) - q(rates.rci_qr)) *
                                 orho);
  c.dnr[k] += static_cast<float>((q(rates.auto_nr) + q(rates.melt_nr_s) + q(rates.melt_nr_g) -
                                  (q(rates.frz_nr) + q(rates.selfc_nr) + q(rates.rgc_nr) +
                                   q(rates.rsc_nr) + q(rates.rci_nr))) *
                                 orho);

  // Rain number: median-volume diameter within 37.5 um and 2.5 mm.
  const float col_nr = c.col_nr[k];
  const float mr = (c.col_qr[k] + dt * c.dqr[k]) * rho;
  if (mr > R1) {
    const float nrn = std::max(R2, (col_nr + dt * c.dnr[k]) * rho);
    const float lamr = std::pow(am_r * crg(3) * org2 * nrn / mr, obmr);
    const float dmv = static_cast<float>(static_cast<double>(3.672f) / static_cast<double>(lamr));
    const double m3 = static_cast<double>(crg(2) * org3 * mr);
    if (dmv > 2.5e-3f) {
      const float nstar = static_cast<float>(m3 * 3168750424.6935105 / static_cast<double>(am_r));
      c.dnr[k] = (nstar - col_nr * rho) * rdt * orho4;
    } else if (dmv < 3.75e-5f) {
      const float nstar = static_cast<float>(m3 * 9.38888921088e14 / static_cast<double>(am_r));
      c.dnr[k] = (nstar - col_nr * rho) * rdt * orho4;
    }
  } else {
    c.dqr[k] = -c.col_qr[k] * rdt;
    c.dnr[k] = -col_nr * rdt;
  }

  c.dqs[k] +=
      static_cast<float>((q(rates.ias_qs) + q(rates.dep_qs) + q(rates.sci_qs) + q(rates.rime_qs) +
                          q(rates.rsc_qs) + q(rates.dep_qs_i) - q(rates.hm_qs) - q(rates.melt_qs)) *
                         orho);
  c.dqg[k] += static_cast<float>((q(rates.conv_qg) + q(rates.frz_qg) + q(rates.dep_qg) +
                                  q(rates.rgc_qg) + q(rates.rime_qg) + q(rates.rci_qg) +
                                  q(rates.rsc_qg) - q(rates.hm_qg) - q(rates.melt_qg)) *
                                 orho);

  // Heating: freezing and deposition below T0, melting and sublimation at or above it.
  const float lv = c.lv[k], rcpm = c.rcpm[k];
  double heat;
  if (T < T_0) {
    const double frz = q(rates.cfrz_qi) + q(rates.frz_qi) + q(rates.frz_qg) + q(rates.rime_qs) +
                       q(rates.conv_qg) + q(rates.rime_qg) + q(rates.rsc_qg) + q(rates.rsc_qs) +
                       q(rates.rci_qr) + q(rates.rgc_qg);
    const double dep =
        q(rates.nuc_qi) + q(rates.dep_qi) + q(rates.dep_qs_i) + q(rates.dep_qs) + q(rates.dep_qg);
    if (c.eqtset == 1) {
      heat = (lsub - lv) * rcpm * frz + lsub * rcpm * dep;
    } else {
      const float cvm = c.cvm[k];
      heat = (lsub - lv) / cvm * frz + (lsub - RV * T) / cvm * dep;
    }
  } else {
    const double subl = q(rates.dep_qg) + q(rates.dep_qs);
    const double melt = -q(rates.melt_qs) - q(rates.melt_qg) - q(rates.rgc_qr) - q(rates.rsc_qr);
    if (c.eqtset == 1) {
      heat = lsub * rcpm * subl + lfus * rcpm * melt;
    } else {
      const float cvm = c.cvm[k];
      heat = (lsub - RV * T) / cvm * subl + lfus / cvm * melt;
    }
  }
  c.dtemp[k] += static_cast<float>(orho * heat);
}

}  // namespace

void level_tendencies(ThompsonColumn& c, int k) { tendencies<false>(c, k); }
void rest_tendencies(ThompsonColumn& c, int k) { tendencies<true>(c, k); }

}  // namespace ko5::module_mp_thompson
