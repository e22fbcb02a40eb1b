// Bulk surface layer (sfcmodel = 1): a neutral logarithmic wind profile between the ground
// and the lowest model level, bulk fluxes of heat and moisture, surface diagnostics, and the
// boundary-layer depth without a boundary-layer scheme. Interior columns, level 1 of the
// 3-D fields (gethpbl: the whole column); za is level 1 of state.pptens, qv1 level 1 of
// state.divm (the driver's copies).
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// hpbl: height (above sea level) where the virtual potential temperature first exceeds its
// lowest-level value by 0.5 K, interpolated between levels; 0 without a crossing below nk.
void gethpbl(Model& m);

// Drag coefficient cd, roughness znt (solved over water), 10-m wind u10, v10, s10, friction
// velocity ust, and with isfcflx = 1 the exchange coefficients ch, cq.
void getcecd(Model& m);

// Kinematic fluxes thflux and (moist runs) qvflux with qsfc; the surface moisture of the
// step (kg) added to bud(8).
void sfcflux(float dt, Model& m);

// qsfc, hfx, qfx, cda, gz1oz0, br (with the gust terms), neutral psim, psih, zol, mol, fm,
// fh, and the 2-m th2, t2, q2.
void sfcdiags(Model& m);

}  // namespace ko5
