// Warm saturation adjustment: vapour and cloud water brought to saturation over liquid water
// (or the cloud water evaporated) at every interior point, with the latent heat.
#pragma once
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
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

}  // namespace ko5
