// The parts of one pass of the NSSL rate step: the gather of active points, the point
// state, the particle properties, the limiters and totals, and the update and scatter.
// Together they advance q_x^{n+1} = q_x^n + dt sum(rates) on points 1..ngscnt.
#pragma once
#include <cmath>

#include "microphysics/nssl/nssl_rates.hpp"

namespace ko5::module_mp_nssl_2mom {

// Scan position of the gather between passes, 1-based.
struct GatherScan {
  int ixs = 1, kzs = 1;
  bool done = false;
};

// True where the slab point (ix, kz) can change: supersaturated over ice below 273.15 K
// (over water otherwise) or holding any condensate above its threshold.
bool nssl_active(const NsslSlab& s, int ix, int kz);
// Appends up to ngsmax active points from the scan position on; moves the position to the
// next pass's start (or sets done). Returns the count.
int nssl_gather(const NsslSlab& s, GatherScan& sc, int* igs, int* kgs);

// The pass scratch of this process, allocated on first use.
NsslPass& nssl_pass();
// Binds p.g (the fall-speed views) to p's own arrays.
void nssl_bind_points(NsslPass& p);

// Section 1: presets and point state; section 3: thermodynamic coefficients.
void nssl_point_state(NsslPass& p);
void nssl_thermo_coefs(NsslPass& p);
// Section 2: mixing ratios, shapes, numbers with their clean-up, volumes.
void nssl_props_load(NsslPass& p);
// Section 4: densities, vertical velocity and t7 samples, sizes and fall speeds, droplet
// spectrum terms, depletion limits.
void nssl_props_sizes(NsslPass& p);

// Section 18: totals of every quantity and the limiters of the depletion rates.
void nssl_limits(NsslPass& p);
// Section 19: temperature, mass, number and volume update and the phase clean-ups.
void nssl_update(NsslPass& p);
// Section 20 (single-moment form): two-pass saturation adjustment of cloud water and ice.
void nssl_satadj(NsslPass& p);
// Section 21: the point state back into the slab, with offsets and bounds.
void nssl_scatter(NsslPass& p);

// Air of slab point (ix, kz) as point m of a pass: potential temperature and vapour with
// their changes zeroed, pressure, Exner function, density, its inverse and the fall-speed
// density factor sqrt(rho00/rho).
template <class P>
void load_point_air(const NsslSlab& sl, P& s, int m, int ix, int kz) {
  s.theta0g[m] = sl.an(ix, kz, lt);
  s.dthetag[m] = 0.0f;
  s.qvg0[m] = sl.an(ix, kz, lv);
  s.dqvg[m] = 0.0f;
  s.presg[m] = sl.pres(ix, kz);
  s.pkg[m] = sl.p2(ix, kz);
  s.prho[m] = sl.dn(ix, kz);
  s.prhoinv[m] = 1.0f / s.prho[m];
  s.pvtfac[m] = std::sqrt(rho00 / s.prho[m]);
}

// Vapour of point m that must condense so that the supersaturation over water stays at or
// below sslim percent (two linearised passes on copies; net evaporation gives 0).
float qvexcess(int m, const float* dqvg, const float* qvg0, const float* qc, const float* pqsg,
               const float* dthetag, const float* theta0g, const float* pkg,
               const float* qvsslopeg, const float* fccg, float sslim);
// The two-moment nucleation and condensation passes of a slab, and the clean-up of small
// and numberless amounts that ends every form.
void nucond_2mom(NsslSlab& s, float dtp, bool skipnuc);
void nucond_cleanup(NsslSlab& s, bool skipnuc);

}  // namespace ko5::module_mp_nssl_2mom
