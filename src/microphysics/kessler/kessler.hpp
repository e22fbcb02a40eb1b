// Warm-rain bulk scheme (ptype 1): the rain fall speed, and autoconversion, accretion and
// rain evaporation with their latent cooling (the equations open kessler.cpp).
#pragma once
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Rain fall speed (m/s) at every interior point; 0 where qr <= 1e-12.
void k_fallout(View<const float, 3> rho, View<const float, 3> qr, View<float, 3> vt);

// Autoconversion, accretion and rain evaporation over dt at every interior point; t receives
// the temperature at entry. Cooling only for an evaporation above 1e-7: at constant density
// (eqtset 2: thcur, ppcur, prs) or constant pressure (eqtset 1: thcur, rho). The budget
// cells gain the three masses, point by point and exactly (rr: density of the budget).
void kessler(float dt, ExactSum8& tauto, ExactSum8& taccr, ExactSum8& tevar,
             View<const float, 1> ruh, View<const float, 1> rvh, View<const float, 3> rmh,
             View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> t,
             View<float, 3> rho, View<const float, 3> rr, View<float, 3> ppcur,
             View<float, 3> thcur, View<float, 3> prs, View<float, 3> qv, View<float, 3> qc,
             View<float, 3> qr);

}  // namespace ko5
