// Freezing of rain and cloud droplets, and cloud-ice growth into snow: the tables of frozen
// mass and number per temperature index, and the snow-sized share of the ice population.
//   freezing probability of a drop of mass m, f whole degrees below 0 C:
//   P = 1 - exp(-tau B (m / rho_w) (exp(f) - 1)),  B = 5.2e-4, tau = 120 s, rho_w = 1000
#include <cmath>

#include "microphysics/thompson/thompson_gamma.hpp"
#include "microphysics/thompson/thompson_tables.hpp"

namespace ko5::module_mp_thompson {
namespace {

inline double w(float x) { return static_cast<double>(x); }

// Probability that a drop of mass m freezes, at f whole degrees below freezing.
double freeze_probability(double m, double expf1) {
  return 1.0 - std::exp(-120.0 * (w(1.0e-3f) * m) * 5.2e-4 * expf1);
}

}  // namespace

void freezeh2o() {
  double mr[nbr], mc[nbc];
  for (int n = 1; n <= nbr; ++n) mr[n - 1] = w(523.5988f) * (dr(n) * dr(n) * dr(n));
  for (int n = 1; n <= nbc; ++n) mc[n - 1] = w(523.5988f) * (dc(n) * dc(n) * dc(n));
  const float cc = 1.30899706e11f * ccg(2) * ocg1;
  const double fc = w(ocg1) * 2.5e-10;
  double nr_bins[nbr];

  for (int f = 1; f <= ntb_ic; ++f) {
    const double expf1 = std::exp(static_cast<double>(f)) - 1.0;
    // rain, from the largest drops down until the frozen mass reaches the content
    for (int j = 1; j <= ntb_r1; ++j) {
      for (int i = 1; i <= ntb_r; ++i) {
        const double r = w(r_r(i));
        double lamr = 0.0;
        rain_distribution(i, j, lamr, nr_bins);
        double sum_ice_m = 0.0, sum_ice_n = 0.0, sum_g_m = 0.0, sum_g_n = 0.0;
        for (int n = nbr; n >= 1; --n) {
          const double N = nr_bins[n - 1];
          const double q = freeze_probability(mr[n - 1], expf1) * N;
          if (mr[n - 1] < w(xm0g)) {
            sum_ice_n += q;
            sum_ice_m += q * mr[n - 1];
          } else {
            sum_g_n += q;
            sum_g_m += q * mr[n - 1];
          }
          if (sum_ice_m + sum_g_m >= r) break;
        }
        tpi_qrfz(i, j, f) = sum_ice_m;
        tni_qrfz(i, j, f) = sum_ice_n;
        tpg_qrfz(i, j, f) = sum_g_m;
        tnr_qrfz(i, j, f) = sum_g_n;
      }
    }
    // cloud water, the same way
    for (int i = 1; i <= ntb_c; ++i) {
      const float rc = r_c(i);
      const double lamc = w(std::pow(cc / rc, obmr) * 1.0e-6f);
      const double n0c = std::pow(lamc, w(cce(1))) * fc;
      double sum_m = 0.0, sum_n = 0.0;
      for (int n = nbc; n >= 1; --n) {
        const double D = 1.0e6 * dc(n);
        const double N = n0c * std::pow(D, w(mu_c)) * std::exp(-lamc * D) * dtc(n) * 1.0e24;
        const double q = freeze_probability(mc[n - 1], expf1) * N;
        sum_n += q;
        sum_m += q * mc[n - 1];
        if (sum_m >= w(rc)) break;
      }
      tpi_qcfz(i, f) = sum_m;
      tni_qcfz(i, f) = sum_n;
    }
  }
}

void qi_aut_qs() {
  for (int n = 1; n <= ntb_i1; ++n) {
    const float N = nt_i(n);
    for (int m = 1; m <= ntb_i; ++m) {
      const float q = r_i(m);
      const float lam = std::pow(466.00293f * cig(2) * oig1 * N / q, obmi);
      const double c = std::pow(w(lam), w(cie(1)));
      const float dm = static_cast<float>(4.0 / w(lam));
      if (dm > 1.0e-3f) {
        tpi_ide(m, n) = 0.0;
        tps_iaus(m, n) = q;
        tni_iaus(m, n) = N;
      } else if (dm < d0i) {
        tpi_ide(m, n) = 1.0;
        tps_iaus(m, n) = 0.0;
        tni_iaus(m, n) = 0.0;
      } else {
        tpi_ide(m, n) = gammp(2.0f, 2.0e-4f * lam);
        const double on = w(oig1 * N);
        double sum_n = 0.0, sum_m = 0.0;
        for (int k = 1; k <= nbi; ++k) {
          if (di(k) < w(2.0e-4f)) continue;
          const double nk = on * c * std::exp(-w(lam) * di(k)) * dti(k);
          sum_n += nk;
          sum_m += w(466.00293f) * (di(k) * di(k) * di(k)) * nk;
        }
        tni_iaus(m, n) = sum_n;
        tps_iaus(m, n) = sum_m;
      }
    }
  }
}

}  // namespace ko5::module_mp_thompson
