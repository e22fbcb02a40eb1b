// Diagnosis of full pressure and density at the interior points:
//   prs = p00*(pi0 + ppi)^(cp/rd)
//   rho = prs/(((th0 + tha)*rd)*(pi0 + ppi)*(1 + (rv/rd)*qv))   (qv > 0, moist runs only)
#include "init/pressure_density.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"

namespace ko5 {

// Turns the Exner function into full pressure, then pressure and temperature into density, point
// by point over 1..ni, 1..nj, 1..nk. calcrho takes prs as it is given, so after a change of ppi
// calcprs has to run first, or density mixes an old pressure with a new temperature.
void calcprs(View<const float, 3> pi0, View<float, 3> prs, View<const float, 3> ppi) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        prs(i, j, k) = p00 * std::pow(pi0(i, j, k) + ppi(i, j, k), cpdrd);
  if (p.timestats > 0) timestat.prsrho += mytime();
}

void calcrho(View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> rho,
             View<const float, 3> prs, View<const float, 3> ppi, View<const float, 3> tha,
             View<const float, 4> qa) {
  const ParamI& p = parami;
  const bool moist = p.imoist == 1;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        float t = ((th0(i, j, k) + tha(i, j, k)) * rd) * (pi0(i, j, k) + ppi(i, j, k));
        // The vapour array is read in moist runs alone; zero or negative vapour leaves t at its
        // dry value, so the factor cannot drop below 1.
        if (moist) {
          const float qv = qa(i, j, k, p.nqv);
          if (qv > 0.0f) t = t * (1.0f + reps * qv);
        }
        rho(i, j, k) = prs(i, j, k) / t;
      }
  if (p.timestats > 0) timestat.prsrho += mytime();
}

}  // namespace ko5
