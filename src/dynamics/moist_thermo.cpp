// Moist heat capacity and the positive-definite fix of the moisture and tracer fields:
//   cvm = cvd + cvv qv + cpl (sum of liquid) + cpi (sum of ice)    (moist equation set)
//   cvm = cvd                                                      (otherwise)
// with cvd, cvv the heat capacities at constant volume of dry air and vapour, cpl, cpi
// those of liquid water and ice. The fix removes values below qmin; with pdscheme 1 each
// column is rescaled to keep its density-weighted sum, q <- q sum(rho q) / sum(rho q, q >= qmin).
#include "dynamics/moist_thermo.hpp"

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"

namespace ko5 {


void getcvm(View<float, 3> cvm, View<const float, 4> q) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj;
  const bool moist = p.eqtset == 2 && p.imoist != 0;
  for (int k = 1; k <= p.nk; ++k) {
    if (moist) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) cvm(i, j, k) = cvv * q(i, j, k, p.nqv) + cvd;
      for (int n = p.nql1; n <= p.nql2; ++n)
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni; ++i) cvm(i, j, k) += cpl * q(i, j, k, n);
      if (p.iice == 1)
        for (int n = p.nqs1; n <= p.nqs2; ++n)
          for (int j = 1; j <= nj; ++j)
            for (int i = 1; i <= ni; ++i) cvm(i, j, k) += cpi * q(i, j, k, n);
    } else {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) cvm(i, j, k) = cvd;
    }
  }
  if (p.timestats >= 1) timestat.misc += mytime();
}

void pdefq(float qmin, ExactSum8& accum, View<const float, 1> ruh, View<const float, 1> rvh,
           View<const float, 3> rmh, View<const float, 3> rho, View<float, 3> field, Work& w) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const double cell = static_cast<double>(paramr.dx * paramr.dy * paramr.dz);
  if (p.pdscheme == 1) {
    // Remove the values below qmin, then rescale the column to its density-weighted sum.
    // The columns of a row go level by level together, each column's sums in its own
    // accumulators (in the order of the levels), so the rows stay contiguous.
    double* KO5_R before = &w.pdcol(1) - 1;
    double* KO5_R after = before + ni;
    double* KO5_R m0 = after + ni;
    double* KO5_R m1 = m0 + ni;
    for (int j = 1; j <= nj; ++j) {
      const float rv = rvh(j);
      for (int i = 1; i <= ni; ++i) before[i] = after[i] = m0[i] = m1[i] = 0.0;
      for (int k = 1; k <= nk; ++k) {
        const float* KO5_R r = &rho(1, j, k) - 1;
        const float* KO5_R mh = &rmh(1, j, k) - 1;
        float* KO5_R q = &field(1, j, k) - 1;
        for (int i = 1; i <= ni; ++i) {
          float a = r[i] * q[i];
          before[i] += a;
          m0[i] += a * ruh(i) * rv * mh[i];
          if (qmin > q[i]) {
            q[i] = 0.0f;
            a = 0.0f;
          }
          after[i] += a;
        }
      }
      for (int i = 1; i <= ni; ++i) {
        double ratio = (before[i] + 1.0e-20) / (after[i] + 1.0e-20);
        if (ratio < 0.0) ratio = 1.0;
        before[i] = ratio;
      }
      for (int k = 1; k <= nk; ++k) {
        const float* KO5_R r = &rho(1, j, k) - 1;
        const float* KO5_R mh = &rmh(1, j, k) - 1;
        float* KO5_R q = &field(1, j, k) - 1;
        for (int i = 1; i <= ni; ++i) {
          q[i] = static_cast<float>(static_cast<double>(q[i]) * before[i]);
          m1[i] += q[i] * r[i] * ruh(i) * rv * mh[i];
        }
      }
      // each column's change, its two sums close together
      for (int i = 1; i <= ni; ++i) accum.add((m1[i] - m0[i]) * cell);
    }
  } else {
    // Removal only: the mass taken away at each point.
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          if (!(qmin > field(i, j, k))) continue;
          const double x =
              static_cast<double>(rho(i, j, k) * field(i, j, k) * ruh(i) * rvh(j) * rmh(i, j, k));
          field(i, j, k) = 0.0f;
          accum.add(-x * cell);
        }
  }
  if (p.timestats >= 1) timestat.misc += mytime();
}

}  // namespace ko5
