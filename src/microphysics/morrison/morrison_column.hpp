// Column scheme of the two-moment ice microphysics (ptype 5): gather, process rates,
// saturation adjustment, sedimentation, the column update and scatter. Per level it steps
// dq/dt = (process rates) + (1/rho) d(rho V q)/dz for every mass q and number n.
#pragma once
#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5::module_mp_graupel {

// Number of column arrays a column needs (Work::mgcol holds them, levels 0..nk).
constexpr int mg_ncols = 80;

// One vertical column: arrays indexed by level k = 1..nk (element 0 unused).
struct MgColumn {
  int nk = 0;
  // state
  float *t, *qv, *qc, *qr, *qi, *qs, *qg, *nc, *ni, *ns, *nr, *ng, *p, *rho, *dz;
  // process tendencies (per second)
  float *ten_t, *ten_qv, *ten_qc, *ten_qr, *ten_qi, *ten_qs, *ten_qg, *ten_nc, *ten_ni,
      *ten_ns, *ten_nr, *ten_ng;
  // sedimentation tendencies of the masses
  float *sed_qc, *sed_qr, *sed_qi, *sed_qs, *sed_qg;
  // rates kept for the budgets
  float *cond_rate, *m_revp, *m_sevm, *m_gevm;
  // mass- and number-weighted fall speeds
  float *vt_qc, *vt_qr, *vt_qi, *vt_qs, *vt_qg, *vt_nc, *vt_nr, *vt_ni, *vt_ns, *vt_ng;
  // effective radii (micrometres)
  float *re_c, *re_i, *re_s, *re_r, *re_g, *re_is;
  // per-level values of the preparation used again later in the column
  float *heat_liq, *heat_ice, *heat_fus, *lam_i, *rhofac_p, *rhofac_i, *vc_coef, *vi_coef,
      *vr_coef, *vs_coef, *vg_coef;
  // sedimentation work: density-weighted masses and numbers, fluxes
  float *sq_c, *sq_r, *sq_i, *sq_s, *sq_g, *sn_c, *sn_r, *sn_i, *sn_s, *sn_g, *flx_q, *flx_n;
  float* dbz;  // reflectivity column
  float sfc_precip = 0.0f;  // surface precipitation over the step, kg/m^2
};

// Points the column arrays at the columns of store (0:nk, 1:mg_ncols).
MgColumn bind_column(const Field2& store);

// Zeroes tendencies, rates and fall speeds of levels 1..nk (radii 25 when radopt > 0),
// as on gathering a column.
void clear_column(MgColumn& c);

// Everything between gather and scatter for one gathered column: per-level preparation,
// processes and saturation adjustment, then (if any level was active) sedimentation and
// the final update. Returns whether a level was active; sfc_precip is 0 otherwise.
bool graupel_column(MgColumn& c, float dt);

// Saturation adjustment of one point (eqtset 2: iterated at fixed density, pressure
// rewritten; otherwise one step at fixed pressure). Stops the run when eqtset 2 does not
// converge within 100 passes.
void satadj2(float& t, float& p, float& qv, float& qc, const float& qr, const float& qi,
             const float& qs, const float& qg, const float& rho, const int& eqtset,
             const float& tsmall);

// The scheme over the interior columns (41 arguments, then the column storage); the budget
// cells take the terms of each column and level exactly.
void mp_graupel(int nstep, View<float, 3> t, View<float, 3> qv, View<float, 3> qc,
                View<float, 3> qr, View<float, 3> qi, View<float, 3> qs, View<float, 3> qg,
                View<float, 3> ni, View<float, 3> ns, View<float, 3> nr, View<float, 3> ng,
                View<const float, 3> nc, View<const float, 3> prs, View<const float, 3> rho,
                float dt, View<const float, 3> dz, View<const float, 3> w,
                View<float, 3> rain, View<float, 3> effc, View<float, 3> effi,
                View<float, 3> effs, View<float, 3> effr, View<float, 3> effg,
                View<float, 3> effis, ExactSum8& tcond, ExactSum8& tevac, ExactSum8& tevar,
                ExactSum8& train, View<const float, 1> ruh, View<const float, 1> rvh,
                View<const float, 3> rmh, View<const float, 3> rb, View<float, 3> dbz,
                bool dodbz, View<float, 3> vtc, View<float, 3> vtr, View<float, 3> vti,
                View<float, 3> vts, View<float, 3> vtg, bool dofallvel, Work& work);

}  // namespace ko5::module_mp_graupel
