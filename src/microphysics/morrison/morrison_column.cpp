// Two-moment ice scheme: the column loop, gather and scatter, the per-level preparation and
// the budgets. A level carries Lv = lv1 - lv2 T, Ls = ls1 - ls2 T and their heating per unit
// mass, L / cp_moist (cp_moist = cp (1 + 0.887 qv)) or (L - Rv T) / cvm at constant density;
// viscosity mu = 1.496e-6 T^1.5 / (T + 120), conductivity 1414 mu, vapour diffusivity
// Dv = 8.794e-5 T^1.81 / p, Schmidt number mu / (rho Dv), and the psychrometric corrections
// 1 + L^2 qsat / (Rv T^2 cp_moist).
#include "microphysics/morrison/morrison_column.hpp"

#include <cmath>

#include "core/records.hpp"
#include "microphysics/morrison/morrison.hpp"
#include "microphysics/morrison/morrison_column_level.hpp"

namespace ko5::module_mp_graupel {

// The pointers are raw views into store, so they stay valid only while it lives, and a[k] relies
// on the first index being contiguous. MgColumn gives its pointers no default, so a new array must
// also join this list or it stays uninitialised. The list takes 76 of the mg_ncols = 80 columns.
MgColumn bind_column(const Field2& store) {
  MgColumn c;
  c.nk = static_cast<int>(store.ubound(1));
  int n = 0;
  auto next = [&]() { return &store(0, ++n); };
  for (float** a : {&c.t, &c.qv, &c.qc, &c.qr, &c.qi, &c.qs, &c.qg, &c.nc, &c.ni, &c.ns,
                    &c.nr, &c.ng, &c.p, &c.rho, &c.dz, &c.ten_t, &c.ten_qv, &c.ten_qc,
                    &c.ten_qr, &c.ten_qi, &c.ten_qs, &c.ten_qg, &c.ten_nc, &c.ten_ni,
                    &c.ten_ns, &c.ten_nr, &c.ten_ng, &c.sed_qc, &c.sed_qr, &c.sed_qi,
                    &c.sed_qs, &c.sed_qg, &c.cond_rate, &c.m_revp, &c.m_sevm, &c.m_gevm,
                    &c.vt_qc, &c.vt_qr, &c.vt_qi, &c.vt_qs, &c.vt_qg, &c.vt_nc, &c.vt_nr,
                    &c.vt_ni, &c.vt_ns, &c.vt_ng, &c.re_c, &c.re_i, &c.re_s, &c.re_r,
                    &c.re_g, &c.re_is, &c.heat_liq, &c.heat_ice, &c.heat_fus, &c.lam_i,
                    &c.rhofac_p, &c.rhofac_i, &c.vc_coef, &c.vi_coef, &c.vr_coef, &c.vs_coef,
                    &c.vg_coef, &c.sq_c, &c.sq_r, &c.sq_i, &c.sq_s, &c.sq_g, &c.sn_c, &c.sn_r,
                    &c.sn_i, &c.sn_s, &c.sn_g, &c.flx_q, &c.flx_n, &c.dbz})
    *a = next();
  return c;
}

// The storage is reused for each column, so anything added up or written only on some levels must
// be reset here. nc is included because the gather does not fill it. The sed_ arrays are reset in
// prepare_level instead.
void clear_column(MgColumn& c) {
  const int nk = c.nk;
  for (float* a : {c.ten_t, c.ten_qv, c.ten_qc, c.ten_qr, c.ten_qi, c.ten_qs, c.ten_qg,
                   c.ten_nc, c.ten_ni, c.ten_ns, c.ten_nr, c.ten_ng, c.cond_rate, c.m_revp,
                   c.m_sevm, c.m_gevm, c.vt_qc, c.vt_qr, c.vt_qi, c.vt_qs, c.vt_qg, c.vt_nc,
                   c.vt_nr, c.vt_ni, c.vt_ns, c.vt_ng, c.nc})
    for (int k = 1; k <= nk; ++k) a[k] = 0.0f;
  if (parami.radopt > 0)
    for (float* a : {c.re_c, c.re_i, c.re_s, c.re_r, c.re_g, c.re_is})
      for (int k = 1; k <= nk; ++k) a[k] = 25.0f;
  c.sfc_precip = 0.0f;
}

namespace {

// Level preparation; returns whether the level is active.
bool prepare_level(MgColumn& c, int k, MgLevel& l) {
  float& t = c.t[k];
  float& qv = c.qv[k];
  const float p = c.p[k], rho = c.rho[k];
  // The latent heats, cp_moist and heating factors use the temperature and vapour on entry. t and
  // qv are references, so the viscosity and later lines see whatever dry_out leaves in them.
  l.lv_t = mgc.lv1 - mgc.lv2 * t;
  l.ls_t = mgc.ls1 - mgc.ls2 * t;
  l.cp_moist = mgc.cp * (1.0f + 0.887f * qv);
  if (parami.eqtset == 2) {
    const float cvm = mgc.cv + mgc.cvv * qv + mgc.cpl * (c.qc[k] + c.qr[k]) +
                      mgc.cpi * (c.qi[k] + c.qs[k] + c.qg[k]);
    // At fixed density the heating follows internal energy, hence L - Rv T over cvm. The Rv T
    // terms cancel in the fusion factor, so in both branches heat_ice = heat_liq + heat_fus, and
    // vapour frozen by way of liquid warms the air as much as direct deposition.
    l.heat_liq = (l.lv_t - mgc.rv * t) / cvm;
    l.heat_ice = (l.ls_t - mgc.rv * t) / cvm;
    l.heat_fus = (l.ls_t - l.lv_t) / cvm;
  } else {
    l.heat_liq = l.lv_t / l.cp_moist;
    l.heat_ice = l.ls_t / l.cp_moist;
    l.heat_fus = (l.ls_t - l.lv_t) / l.cp_moist;
  }
  l.lf_t = l.ls_t - l.lv_t;
  c.heat_liq[k] = l.heat_liq;
  c.heat_ice[k] = l.heat_ice;
  c.heat_fus[k] = l.heat_fus;
  saturation(l, t, p, qv);

  dry_out(l, l.heat_liq, l.heat_ice, qv, t, c.qc[k], c.nc[k], c.qr[k], c.nr[k], c.qi[k], c.ni[k],
          c.qs[k], c.ns[k], c.qg[k], c.ng[k]);

  // Reset before the early return below, so that inactive levels do not keep the previous column's
  // sedimentation tendencies.
  c.sed_qc[k] = 0.0f;
  c.sed_qr[k] = 0.0f;
  c.sed_qi[k] = 0.0f;
  c.sed_qs[k] = 0.0f;
  c.sed_qg[k] = 0.0f;
  l.visc = 1.496e-6f * std::pow(t, 1.5f) / (t + 120.0f);
  // Particles fall faster in thin air: at half the reference density the factor is 2^0.54 = 1.45
  // for rain, snow and graupel, but 2^0.35 = 1.27 for cloud ice.
  l.rhofac_p = std::pow(mgc.rhosu / rho, 0.54f);
  l.rhofac_i = std::pow(mgc.rhosu / rho, 0.35f);
  l.vi_coef = mgc.ai * l.rhofac_i;
  l.vr_coef = mgc.ar * l.rhofac_p;
  l.vs_coef = mgc.as * l.rhofac_p;
  l.vg_coef = mgc.ag * l.rhofac_p;
  // Stokes fall speed of small droplets, to be multiplied by the diameter squared.
  l.vc_coef = mgc.rhow * mgc.g / (18.0f * l.visc);
  // MgLevel is overwritten by the next level, so what the later column passes need is copied into
  // the column, on inactive levels too.
  c.rhofac_p[k] = l.rhofac_p;
  c.rhofac_i[k] = l.rhofac_i;
  c.vi_coef[k] = l.vi_coef;
  c.vr_coef[k] = l.vr_coef;
  c.vs_coef[k] = l.vs_coef;
  c.vg_coef[k] = l.vg_coef;
  c.vc_coef[k] = l.vc_coef;
  // Stays zero unless an ice size distribution is computed for the level.
  c.lam_i[k] = 0.0f;

  // A level is skipped only if all five condensates are negligible and the air is subsaturated,
  // over ice below the melting point and over liquid from it upwards. A clear but saturated level
  // stays active, since condensate may form there.
  if (c.qc[k] < mgc.qsmall && c.qi[k] < mgc.qsmall && c.qs[k] < mgc.qsmall &&
      c.qr[k] < mgc.qsmall && c.qg[k] < mgc.qsmall &&
      ((t < mgc.tmelt && l.sat_ice < 0.999f) || (t >= mgc.tmelt && l.sat_liq < 0.999f)))
    return false;

  l.kair = 1414.0f * l.visc;
  l.dvap = 8.794e-5f * std::pow(t, 1.81f) / p;
  l.schmidt = l.visc / (rho * l.dvap);
  // These divide the vapour exchange rates: the latent heat released shifts saturation and slows
  // the exchange, so a correction of 2 halves the rate.
  l.psy_liq = 1.0f + l.lv_t * l.lv_t * l.qsat_liq / (mgc.rv * t * t * l.cp_moist);
  l.psy_ice = 1.0f + l.ls_t * l.ls_t * l.qsat_ice / (mgc.rv * t * t * l.cp_moist);
  return true;
}

}  // namespace

bool graupel_column(MgColumn& c, float dt) {
  bool active = false;
  MgLevel l;
  for (int k = 1; k <= c.nk; ++k) {
    if (!prepare_level(c, k, l)) continue;
    active = true;
    // Taken once after the preparation, so the processes and the adjustment follow the same
    // branch. A level exactly at tmelt counts as warm.
    const bool warm = c.t[k] >= mgc.tmelt;
    if (warm)
      warm_processes(c, k, l, dt);
    else
      cold_processes(c, k, l, dt);
    level_adjustment(c, k, dt, warm);
  }
  c.sfc_precip = 0.0f;
  // Fall speeds and radii then keep their values from clear_column.
  if (!active) return false;
  sedimentation(c, dt);
  final_update(c, dt);
  return true;
}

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
                View<float, 3> vts, View<float, 3> vtg, bool dofallvel, Work& work) {
  const ParamI& pi = parami;
  const int ni_ = pi.ni, nj = pi.nj, nk = pi.nk;
  const float dx = paramr.dx, dy = paramr.dy, dzc = paramr.dz;
  const bool radii = pi.radopt > 0;
  // One column buffer serves the whole loop, so columns are handled strictly one after another.
  MgColumn c = bind_column(work.mgcol);

  for (int j = 1; j <= nj; ++j) {
    for (int i = 1; i <= ni_; ++i) {
      clear_column(c);
      for (int k = 1; k <= nk; ++k) {
        c.t[k] = t(i, j, k);
        c.qv[k] = qv(i, j, k);
        c.qc[k] = qc(i, j, k);
        c.qr[k] = qr(i, j, k);
        c.qi[k] = qi(i, j, k);
        c.qs[k] = qs(i, j, k);
        c.qg[k] = qg(i, j, k);
        c.ni[k] = ni(i, j, k);
        c.ns[k] = ns(i, j, k);
        c.nr[k] = nr(i, j, k);
        c.ng[k] = ng(i, j, k);
        c.p[k] = prs(i, j, k);
        c.rho[k] = rho(i, j, k);
        c.dz[k] = dz(i, j, k);
      }
      // The result is not needed: inactive columns are scattered as well, which carries back any
      // change made by the level preparation.
      graupel_column(c, dt);

      for (int k = 1; k <= nk; ++k) {
        t(i, j, k) = c.t[k];
        qv(i, j, k) = c.qv[k];
        qc(i, j, k) = c.qc[k];
        qr(i, j, k) = c.qr[k];
        qi(i, j, k) = c.qi[k];
        qs(i, j, k) = c.qs[k];
        qg(i, j, k) = c.qg[k];
        ni(i, j, k) = c.ni[k];
        ns(i, j, k) = c.ns[k];
        nr(i, j, k) = c.nr[k];
        ng(i, j, k) = c.ng[k];
      }
      if (radii)
        for (int k = 1; k <= nk; ++k) {
          effc(i, j, k) = c.re_c[k];
          effr(i, j, k) = c.re_r[k];
          effg(i, j, k) = c.re_g[k];
          // Only the ice and snow radii are capped, so 650 micrometres is written as 400.
          effi(i, j, k) = fmn(c.re_i[k], 400.0f);
          effs(i, j, k) = fmn(c.re_s[k], 400.0f);
          effis(i, j, k) = fmn(c.re_is[k], 400.0f);
        }
      if (dofallvel)
        for (int k = 1; k <= nk; ++k) {
          vtc(i, j, k) = c.vt_qc[k];
          vtr(i, j, k) = c.vt_qr[k];
          vti(i, j, k) = c.vt_qi[k];
          vts(i, j, k) = c.vt_qs[k];
          vtg(i, j, k) = c.vt_qg[k];
        }
      // 1 kg/m^2 of water is 1 mm deep, and 0.1 turns it into cm: 5 kg/m^2 adds 0.5. Every one of
      // the nrain accumulators gets the same amount.
      for (int l = 1; l <= pi.nrain; ++l) rain(i, j, l) = rain(i, j, l) + 0.1f * c.sfc_precip;
      train.add(static_cast<double>(c.sfc_precip * ruh(i) * rvh(j) * dx * dy));
      for (int k = 1; k <= nk; ++k) {
        // Turns a rate in kg/kg/s into kg over the step and cell. With rb = 1, unit stretching
        // factors, dt = 10 s and a cell of 5e8 m^3, a rate of 1e-6 gives 5000 kg.
        const float wgt = rb(i, j, k) * dt * ruh(i) * rvh(j) * rmh(i, j, k) * (dx * dy * dzc);
        // Evaporation rates are negative, so the sign change makes the budget grow. Cold levels
        // set only m_revp; the other two remain zero from clear_column.
        tevar.add(-static_cast<double>((c.m_revp[k] + c.m_sevm[k] + c.m_gevm[k]) * wgt));
        // The sign of cond_rate selects the budget: -2e-6 adds nothing to tcond and 2e-6 times the
        // weight to tevac.
        tcond.add(static_cast<double>(fmx(c.cond_rate[k], 0.0f) * wgt));
        tevac.add(-static_cast<double>(fmn(c.cond_rate[k], 0.0f) * wgt));
      }
      if (dodbz) {
        // Runs after graupel_column, so the reflectivity belongs to the updated state. The
        // pointers start at element 1 because the routine expects its arrays to begin at level
        // kbot, here 1.
        calc_refl10cm(&c.qv[1], &c.qr[1], &c.qs[1], &c.qg[1], &c.t[1], &c.p[1], &c.dbz[1], 1,
                      nk, i, j, &c.nr[1], &c.ns[1], &c.ng[1], &c.rho[1]);
        for (int k = 1; k <= nk; ++k) dbz(i, j, k) = c.dbz[k];
      }
    }
  }
  (void)nstep;
  (void)nc;
  (void)w;
}

}  // namespace ko5::module_mp_graupel
