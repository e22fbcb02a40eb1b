// Saturation adjustment: vapour and cloud water brought to saturation over liquid water
// (or the cloud water evaporated) at every interior point, with the latent heat; and the
// pieces every iterative adjustment shares.
//
// At constant density (eqtset 2) each iteration removes the excess dq = (qs - qv) / (1 + b qs
// / (T - 29.65)^2), b = 17.67 * 243.5 * (Lv - Rv T) / cvm, cools by dq (Lv - Rv T) / cvm
// and sets p = (Rd + Rv qv) rho T, until T changes by at most the tolerance. At constant
// pressure (eqtset 1) one step with cp and Lv = lv1 - lv2 T. Rd, Rv: gas constants of air
// and vapour; cvm = cv + cvv qv + cpl ql + cpi qi the moist heat capacity.
#pragma once
#include <cmath>

#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "platform/array.hpp"

namespace ko5 {

// eqtset 2: iterated at constant density (prs, ppcur and thcur follow the temperature);
// eqtset 1: one linearised step at constant pressure (thcur changes, rho is recomputed).
// nrk 4 takes the tight tolerance; the budget cells gain the condensed and evaporated mass
// of each point, exactly, only when nrk >= 3. dt is not used. rr: density of the budget
// sums. Stops the run after the sweep when a point did not converge in 100 iterations.
void satadj(int nrk, float dt, ExactSum8& tcond, ExactSum8& tevac, View<const float, 1> ruh,
            View<const float, 1> rvh, View<const float, 3> rmh, View<const float, 3> pi0,
            View<const float, 3> th0, View<float, 3> rho, View<const float, 3> rr,
            View<float, 3> ppcur, View<float, 3> prs, View<float, 3> thcur, View<float, 4> qcur);

// The end of a saturation adjustment: where a point did not converge, the message naming
// the routine and the stop of every process; the satadj timer.
void satadj_finish(bool stop, const char* routine);

// The iteration of an adjustment at point (i, j, k): step() adjusts the temperature t and
// the pressure pn once; after a change of t larger than tol, refresh() takes the saturation
// of the new state. Progress lines after the 50th iteration (led by label); false when 100
// iterations did not converge.
template <class Step, class Refresh>
bool iterate_adjustment(const char* label, float tol, const float& t, const float& pn, int i, int j,
                        int k, Step step, Refresh refresh) {
  float tref = t;
  for (int n = 1;; ++n) {
    step();
    const bool more = std::fabs(t - tref) > tol;
    if (more) {
      refresh();
      tref = t;
    }
    if (n > 50) say(label, parami.myid, n, t, pn);
    if (!more) return true;
    if (n == 100) {
      say("  infinite loop!");
      say("  i,j,k=", i, j, k);
      return false;
    }
  }
}

// Adds the positive part of a change dq at a point of density rr and weight wgt to a budget
// sum, in kg (vol: the cell volume).
inline void add_positive(ExactSum8& sum, float dq, float rr, float wgt, double vol) {
  sum.add(static_cast<double>(std::fmax(dq, 0.0f) * rr * wgt) * vol);
}

}  // namespace ko5
