// Subgrid stresses from the density-weighted strain rates, in place:
//   tau_ij = 2 rho K S_ij,  K = kmh for the horizontal components, kmv for the vertical ones
// with the lateral (wall, open edge), bottom (bbc) and top (tbc) values.
#include <algorithm>

#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "turbulence/turb_kernels.hpp"

namespace ko5 {

// Must run once per set of strain rates, after the closure has filled kmh and kmv, because it
// multiplies the arrays in place. Interior stresses come first, then the lateral edges, then the
// bottom and top rows, which partly copy finished stresses.
void gettau(Model& m) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  Physics& f = m.phys;
  const Field3& rhof = m.state.rhof;
  const Field3 &t11 = f.t11, &t12 = f.t12, &t13 = f.t13, &t22 = f.t22, &t23 = f.t23,
               &t33 = f.t33, &kmh = f.kmh, &kmv = f.kmv;
  const bool ww = p.ibw == 1, we = p.ibe == 1, ws = p.ibs == 1, wn = p.ibn == 1;

  for (int k = 1; k <= nk; ++k) {
    for (int j = 0; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 0; i <= ni + 1; ++i) {
        // kmh lies on w levels, so the sum of the two levels around the cell is twice the mean: 10
        // and 30 give 40 = 2 * 20.
        const float c = kmh(i, j, k) + kmh(i, j, k + 1);
        t11(i, j, k) = t11(i, j, k) * c;
        t22(i, j, k) = t22(i, j, k) * c;
        t33(i, j, k) = t33(i, j, k) * c;
      }
    }
    // Eight values surround a corner point; a quarter of their sum is again twice the mean.
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i)
        t12(i, j, k) = t12(i, j, k) * 0.25f *
                       (kmh(i - 1, j - 1, k) + kmh(i, j - 1, k) + kmh(i - 1, j, k) +
                        kmh(i, j, k) + kmh(i - 1, j - 1, k + 1) + kmh(i, j - 1, k + 1) +
                        kmh(i - 1, j, k + 1) + kmh(i, j, k + 1));
    }
    // The copy is repeated after the multiplication because the viscosity differs between the two
    // rows, so equal strains no longer mean equal stresses.
    if (ww && p.wbc == 3)
      for (int j = 1; j <= nj + 1; ++j) t12(1, j, k) = t12(2, j, k);
    if (we && p.ebc == 3)
      for (int j = 1; j <= nj + 1; ++j) t12(ni + 1, j, k) = t12(ni, j, k);
    if (ws && p.sbc == 3)
      for (int i = 1; i <= ni + 1; ++i) t12(i, 1, k) = t12(i, 2, k);
    if (wn && p.nbc == 3)
      for (int i = 1; i <= ni + 1; ++i) t12(i, nj + 1, k) = t12(i, nj, k);

    // The vertical components share the w levels of kmv, so two neighbouring columns suffice.
    // Level 1 is handled below.
    if (k >= 2) {
      for (int j = 1; j <= nj + 1; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i) {
          t13(i, j, k) = t13(i, j, k) * (kmv(i - 1, j, k) + kmv(i, j, k));
          t23(i, j, k) = t23(i, j, k) * (kmv(i, j - 1, k) + kmv(i, j, k));
        }
      }
      if (ww && p.wbc == 3)
        for (int j = 1; j <= nj; ++j) t13(1, j, k) = t13(2, j, k);
      if (we && p.ebc == 3)
        for (int j = 1; j <= nj; ++j) t13(ni + 1, j, k) = t13(ni, j, k);
      if (ws && p.sbc == 3)
        for (int i = 1; i <= ni; ++i) t23(i, 1, k) = t23(i, 2, k);
      if (wn && p.nbc == 3)
        for (int i = 1; i <= ni; ++i) t23(i, nj + 1, k) = t23(i, nj, k);
    }
  }

  // Restores the zero gradient at open edges for the stresses, for the same reason as at the
  // walls.
  strain_open_edges(f);

  // bottom
  if (p.bbc == 1) {
    // Copies level 2, which must already be a stress.
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        t13(i, j, 1) = t13(i, j, 2);
        t23(i, j, 1) = t23(i, j, 2);
      }
  } else if (p.bbc == 2) {
    // The row from strain_noslip_rows holds the full shear, so the mean viscosity is used, taken
    // from level 2, the nearest interior level.
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        t13(i, j, 1) = 0.5f * (kmv(i - 1, j, 2) + kmv(i, j, 2)) * t13(i, j, 1);
        t23(i, j, 1) = 0.5f * (kmv(i, j - 1, 2) + kmv(i, j, 2)) * t23(i, j, 1);
      }
  } else if (p.bbc == 3) {
    // The surface stress ust^2 is split along the wind by u1/s1 and v1/s1: ust = 0.3, u1 = 3 and
    // s1 = 5 give 0.09 * 0.6 = 0.054 times density. The halo of these fields must be filled, as
    // columns 0 and ni + 1 are read.
    const Field2 &ust = f.ust, &u1 = f.u1, &v1 = f.v1, &s1 = f.s1;
    // wind speed floored at 0.01 m/s, non-numbers included
    auto sp = [&](int i, int j) {
      const float s = s1(i, j);
      return s >= 0.01f ? s : 0.01f;
    };
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        t13(i, j, 1) = 0.25f * (rhof(i - 1, j, 1) + rhof(i, j, 1)) *
                       (ust(i - 1, j) * ust(i - 1, j) * u1(i - 1, j) / sp(i - 1, j) +
                        ust(i, j) * ust(i, j) * u1(i, j) / sp(i, j));
        t23(i, j, 1) = 0.25f * (rhof(i, j - 1, 1) + rhof(i, j, 1)) *
                       (ust(i, j - 1) * ust(i, j - 1) * v1(i, j - 1) / sp(i, j - 1) +
                        ust(i, j) * ust(i, j) * v1(i, j) / sp(i, j));
      }
  }

  // top
  if (p.tbc == 1) {
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        t13(i, j, nk + 1) = t13(i, j, nk);
        t23(i, j, nk + 1) = t23(i, j, nk);
      }
  } else if (p.tbc == 2) {
    // Mirrors the bottom with kmv from level nk; the sign is already in the row.
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        t13(i, j, nk + 1) = 0.5f * (kmv(i - 1, j, nk) + kmv(i, j, nk)) * t13(i, j, nk + 1);
        t23(i, j, nk + 1) = 0.5f * (kmv(i, j - 1, nk) + kmv(i, j, nk)) * t23(i, j, nk + 1);
      }
  }
  charge(&TimeStat::turb);
}

}  // namespace ko5
