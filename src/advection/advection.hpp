// Flux-form advection of scalars and of the three wind components. Each call adds the
// advective tendency of one field to its tendency array.
//
// Arrays come from the model groups: the grid metrics and base state (m.grid, m.base), the
// mass fluxes flxu, flxv, flxw and their divergence divm, rho and rrho (m.state); the work
// arrays dum1..dum4 (tendx, tendy, tendz, fwork), and for scalars t33, dum5, dum6 (pdmass,
// pdx, pdy), pdwork and the three-point scalar buffers (positive-definite correction).
//
// That tendency is the horizontal flux divergence, level by level, plus the vertical one,
// column by column, plus the field times the mass divergence, per unit base-state density,
// and with dodiff6 (scalars) or idiff with difforder 6 (winds) sixth-order horizontal
// diffusion. The faces next to the lower and upper boundaries lower the order; the inflow
// points of open lateral edges take nothing from outside. Only advs with the positive-
// definite correction exchanges halos (the provisional x and y values, with the message
// tags of pdef.hpp); advu, advv and advw take no message tag.
#pragma once
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Per-field choices of a scalar's advection, each 1 for on.
struct AdvsOptions {
  int allow_weno = 0;  // WENO permitted for this field (advwenos says when)
  int budflag = 0;     // add the lateral-edge budget to bud_sum (each edge face's flux exactly)
  int pdflag = 0;      // keep the field non-negative (positive-definite correction)
  int dodiff6 = 0;     // add sixth-order horizontal diffusion
};

// Scalar scur at scalar points into stend. sstart: the step-start value (positive-definite
// correction); weps: the field's small number.
void advs(int rkstage, const AdvsOptions& opt, ExactSum8& bud_sum, Model& m,
          View<const float, 3> sstart, View<const float, 3> scur, View<float, 3> stend,
          float dtrk, double weps);

// u, v and w (or another w-level field, the subgrid TKE) into their tendencies.
void advu(int rkstage, Model& m, View<const float, 3> ucur, View<float, 3> uten, float dtrk);
void advv(int rkstage, Model& m, View<const float, 3> vcur, View<float, 3> vten, float dtrk);
void advw(int rkstage, Model& m, View<const float, 3> wcur, View<float, 3> wten, float dtrk);

}  // namespace ko5
