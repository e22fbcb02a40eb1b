// Stability corrections of the two surface-layer schemes, for the schemes and their tests.
#pragma once

namespace ko5 {

namespace module_sf_sfclay {
// Unstable corrections for momentum and heat, entry n at z/L = -0.01 n (n = 0..1000).
float psimtb(int n);
float psihtb(int n);
// Linear interpolation in a table at z/L in [-9.9999, 0].
float psim_lookup(float zeta);
float psih_lookup(float zeta);
}  // namespace module_sf_sfclay

namespace module_sf_sfclayrev {
float psim_stable_full(float zeta);    // z/L >= 0
float psih_stable_full(float zeta);    // z/L >= 0
float psim_unstable_full(float zeta);  // z/L <= 0
float psih_unstable_full(float zeta);  // z/L <= 0
// Table look-ups, falling back on the closed forms from |z/L| = 10.
float psim_stable(float zeta);
float psih_stable(float zeta);
float psim_unstable(float zeta);
float psih_unstable(float zeta);
// Entry n (0..1000) of the tables psim_stab, psih_stab, psim_unstab, psih_unstab.
float table_entry(int table, int n);
// Residual Ri(z/L) - ri of the bulk Richardson number at z/L = zeta; an estimate of the
// wrong sign is reset to 0 in the caller's variable.
float zolri2(float& zeta, float ri, float z1, float z0);
// z/L whose bulk Richardson number between z0 and z1 + z0 is ri (secant iteration).
float zolri(float ri, float z1, float z0);
}  // namespace module_sf_sfclayrev

}  // namespace ko5
