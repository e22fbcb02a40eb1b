// Start-up entry points of the microphysics schemes: constants, lookup tables and the
// scheme's own settings, built once by the configuration step (and, for the constants that
// depend on the time step, again whenever the step changes).
#pragma once

namespace ko5 {

// The start-up of the scheme ptype chooses, with its banner (the moisture layout is known).
void scheme_startup();

// The 3-ice scheme of ptype 2: the five constant records (microphysics/goddard/goddard.hpp)
// and their tables, graupel or hail by ihail; consat must run before consat2.
void consat();
// Size-distribution constants of the ptype 2 3-ice scheme, filled by consat: intercepts
// (1e8 m^-4) and particle densities (g cm^-3); the third species is hail with ihail = 1.
// The seven words in their order; word(n) reads word n (1..7).
struct GSize {
  float n0rain = 0, n0snow = 0, n0grau = 0, rhorain = 0, rhosnow = 0, gsize_spare = 0,
        rhograu = 0;
  float word(int n) const;
};
extern GSize gsize;
void consat2(float dt);  // words 68-72 of bsnw, the products of the time step
// The 3-ice scheme of ptype 4: constants, saturation tables and the constants banner.
void lfoice_init(float dt);

namespace module_mp_graupel {
// The two-moment scheme of ptype 5: ihail 0 graupel, 1 hail; ndcnst the constant droplet number (per
// cm^3). Returns inum = 1 (constant droplet concentration).
void graupel_init(const int& ihail, int& inum, const float& ndcnst);
}  // namespace module_mp_graupel

namespace module_mp_thompson {
// Builds the lookup tables on the first call; later calls find them built.
void thompson_init();
}  // namespace module_mp_thompson

namespace module_mp_nssl_2mom {
// ipctmp 0 single-moment, 5 two-moment; hail -1 no hail category, 1 hail with its number
// and particle volume. Fills the module storage of microphysics/nssl/nssl.hpp. Any other ipctmp,
// and settings the scheme has no rule for, end the process with a message on standard
// error, the same on every process.
void nssl_2mom_init(const int& ipctmp, const int& unused, const int& hail,
                    const float* settings = nullptr, const int* eqtset = nullptr);
}  // namespace module_mp_nssl_2mom

}  // namespace ko5
