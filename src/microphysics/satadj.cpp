/*
 * Moves water between vapour and cloud until a point is saturated or its cloud water is used up,
 * and turns the latent heat into a change of potential temperature. The value of eqtset picks one
 * of two sweeps: repeated steps at fixed density, whose lambdas share t, pn, qvn and qcc as
 * working values, or a single step at fixed pressure. Both update the fields in place and end in
 * satadj_finish, which acts on a failure only once the whole sweep is done.
 */
#include "microphysics/satadj.hpp"

#include <cmath>
#include <string>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/thermo.hpp"
#include "core/timers.hpp"

namespace ko5 {

void satadj_finish(bool stop, const char* routine) {
  if (stop) {
    const std::string r = routine;
    say("");
    say(" Convergence cannot be reached in " + r + " subroutine.");
    say("");
    say(" This may be a problem with the algorithm in " + r + ".");
    say(" However, the model may have became unstable somewhere");
    say(" else and the symptoms first appeared here.");
    say("");
    say(" Try decreasing the timestep (dtl and/or nsound).");
    say("");
    say("  ... stopping ko5 ... ");
    say("");
    stopko5();
  }
  if (parami.timestats >= 1) timestat.satadj += mytime();
}

void satadj(int nrk, float, ExactSum8& tcond, ExactSum8& tevac, View<const float, 1> ruh,
            View<const float, 1> rvh, View<const float, 3> rmh, View<const float, 3> pi0,
            View<const float, 3> th0, View<float, 3> rho, View<const float, 3> rr,
            View<float, 3> ppcur, View<float, 3> prs, View<float, 3> thcur, View<float, 4> qcur) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool keep = nrk >= 3;  // the budgets of the last stage only
  const double vol = static_cast<double>(paramr.dx * paramr.dy * paramr.dz);
  View<float, 3> qv = qcur.slab(p.nqv);
  View<float, 3> qc = qcur.slab(p.nqc);
  bool stop = false;

  if (p.eqtset == 2) {
    const float tol = nrk == 4 ? 2.0f * paramr.tsmall : 20.0f * paramr.tsmall;
    for (int k = 1; k <= nk; ++k) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float pi = pi0(i, j, k) + ppcur(i, j, k);
          float t = (th0(i, j, k) + thcur(i, j, k)) * pi;
          const float qv0 = qv(i, j, k), qc0 = qc(i, j, k);
          float qs = rslf(prs(i, j, k), t);
          // Skips points with neither cloud to evaporate nor excess vapour; written as a negation,
          // it also skips a point where both comparisons fail on NaN.
          if (!(qc0 > 1.0e-12f || qv0 > qs)) continue;

          float ql = 0.0f;
          for (int n = p.nql1; n <= p.nql2; ++n) ql += qcur(i, j, k, n);
          float qi = 0.0f;
          if (p.iice == 1)
            for (int n = p.nqs1; n <= p.nqs2; ++n) qi += qcur(i, j, k, n);
          const float cvm = cvd + cvv * qv0 + cpl * std::fmax(ql, 0.0f) + cpi * std::fmax(qi, 0.0f);
          // Warming per unit of condensate at constant volume. Both a and b keep the starting
          // temperature and water contents throughout the iteration.
          const float a = (lv1 - lv2 * t - rv * t) / cvm;
          const float b = 17.67f * 243.5f * a;

          float qvc = qv0, qcc = qc0, qvn = qv0, pn = prs(i, j, k);
          const float rhop = rho(i, j, k);
          const auto step = [&] {
            const float tm = t - 29.65f;
            // Positive dq evaporates, negative dq condenses.
            float dq = (qs - qvc) / (1.0f + b * qs / (tm * tm));
            // Evaporation is limited to the cloud present: dq 0.002 with qcc 0.0005 becomes 0.0005
            // and leaves qcc 0. A negative qcc instead forces condensation that fills it from the
            // vapour.
            if (dq > qcc) dq = qcc;
            qvn = qvc + dq;
            // At the vapour floor dq is derived again, so that t and qcc below see the same
            // transfer as qvn.
            if (qvn < 1.0e-20f) {
              dq = 1.0e-20f - qvc;
              qvn = qvc + dq;
            }
            t = t - dq * a;
            pn = (rd + rv * qvn) * rhop * t;
            qcc = qcc - dq;
          };
          // qvc must advance here, or the next step would measure its excess from vapour that has
          // already been exchanged.
          const auto refresh = [&] {
            qs = rslf(pn, t);
            qvc = qvn;
          };
          if (!iterate_adjustment("  satadj:", tol, t, pn, i, j, k, step, refresh)) stop = true;

          if (keep) {
            const float wgt = ruh(i) * rvh(j) * rmh(i, j, k);
            // Net changes over the whole iteration, so an overshoot between steps is not counted.
            add_positive(tcond, qcc - qc0, rr(i, j, k), wgt, vol);
            add_positive(tevac, qvn - qv0, rr(i, j, k), wgt, vol);
          }
          prs(i, j, k) = pn;
          // ppcur comes first because thcur is derived from the new pi0 + ppcur.
          ppcur(i, j, k) = std::pow(pn / 100000.0f, rovcp) - pi0(i, j, k);
          thcur(i, j, k) = t / (pi0(i, j, k) + ppcur(i, j, k)) - th0(i, j, k);
          qc(i, j, k) = qcc;
          qv(i, j, k) = qvn;
        }
    }
  } else {
    for (int k = 1; k <= nk; ++k) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          // No point is skipped here: subsaturated air without cloud gets dq 0 from the cloud
          // limit, yet its rho is recomputed.
          const float pi = pi0(i, j, k) + ppcur(i, j, k);
          const float t = (th0(i, j, k) + thcur(i, j, k)) * pi;
          const float qs = rslf(prs(i, j, k), t);
          const float lv = lv1 - lv2 * t;
          const float qv0 = qv(i, j, k), qc0 = qc(i, j, k);
          const float tm = t - 29.65f;
          float dq = (qs - qv0) / (1.0f + qs * lv * 17.67f * 243.5f / (tm * tm * cp));
          if (qv0 + dq < 1.0e-20f) dq = 1.0e-20f - qv0;
          // Applied after the vapour floor, so the cloud limit has the last word.
          dq = std::fmin(dq, std::fmax(qc0, 0.0f));
          const float qcn = qc0 - dq, qvn = qv0 + dq;
          qc(i, j, k) = qcn;
          qv(i, j, k) = qvn;
          thcur(i, j, k) = thcur(i, j, k) - dq * lv / (cp * pi);
          // Needs the updated thcur and qvn; prs and pi stay as they were.
          rho(i, j, k) = prs(i, j, k) / ((th0(i, j, k) + thcur(i, j, k)) * pi * rd *
                                         (1.0f + reps * qvn));
          if (keep) {
            const float wgt = ruh(i) * rvh(j) * rmh(i, j, k);
            add_positive(tcond, qcn - qc0, rr(i, j, k), wgt, vol);
            add_positive(tevac, qvn - qv0, rr(i, j, k), wgt, vol);
          }
        }
    }
  }

  satadj_finish(stop, "satadj");
}

}  // namespace ko5
