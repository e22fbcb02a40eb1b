// Two-moment ice scheme: saturation adjustment of a level (dq = (qs - qv) / (1 + h 17.67
// 243.5 qs / (T - 29.65)^2), h the heating per unit mass, iterated at constant density),
// sedimentation of the five species (upstream fluxes rho V q in sub-steps short enough for
// the fastest fall speed) and the final update of the column.
#include <cmath>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/thermo.hpp"
#include "microphysics/morrison/morrison_column_level.hpp"

namespace ko5::module_mp_graupel {

namespace {

// Reached from satadj2 only after one hundred passes without convergence. Because it never
// returns, the loop there needs no further exit.
[[noreturn]] void satadj2_stop() {
  say("  infinite loop!");
  say("");
  say(" Convergence cannot be reached in satadj2 subroutine.");
  say("");
  say(" This may be a problem with the algorithm in satadj2.");
  say(" However, the model may have became unstable somewhere");
  say(" else and the symptoms first appeared here.");
  say("");
  say(" Try decreasing the timestep (dtl and/or nsound).");
  say("");
  say("  ... stopping ko5 ... ");
  say("");
  stopko5();
}

}  // namespace

// Moves x between cloud and vapour, positive x evaporating and negative x condensing, and changes
// t, p, qv and qc in place. With eqtset 2 it iterates at fixed rho and recomputes p; otherwise it
// takes a single linearised step and leaves p alone.
void satadj2(float& t, float& p, float& qv, float& qc, const float& qr, const float& qi,
             const float& qs, const float& qg, const float& rho, const int& eqtset,
             const float& tsmall) {
  float qvs = rslf(p, t);
  if (eqtset != 2) {
    const float lhv = mgc.lv1 - mgc.lv2 * t;
    float x = (qvs - qv) /
              (1.0f + qvs * lhv * 17.67f * 243.5f / (mgc.cp * ((t - 29.65f) * (t - 29.65f))));
    // The vapour floor comes first and the cloud limit second, so evaporation cannot exceed the
    // cloud present. A negative qc counts as zero and permits no evaporation.
    if (qv + x < 1.0e-20f) x = 1.0e-20f - qv;
    x = fmn(x, fmx(qc, 0.0f));
    qv = qv + x;
    qc = qc - x;
    // Uses qv as already updated, so the moist heat capacity belongs to the state after the
    // exchange.
    t = t - lhv * x / (mgc.cp * (1.0f + 0.887f * qv));
    return;
  }
  // Nothing to do without cloud to evaporate or excess vapour to condense; all arguments, p
  // included, stay as they came.
  if (qc <= mgc.qsmall && qv <= qvs) return;
  // Heat capacity at constant volume of air, vapour, liquid and ice. It is computed once from the
  // incoming state, so h stays fixed through the iteration.
  const float cvm =
      mgc.cv + mgc.cvv * qv + mgc.cpl * fmx(qc + qr, 0.0f) + mgc.cpi * fmx(qi + qs + qg, 0.0f);
  // The rv t term is subtracted because at constant volume vapour formation does no work on its
  // surroundings, so the internal energy of vaporisation counts and not the enthalpy.
  const float h = (mgc.lv1 - mgc.lv2 * t - mgc.rv * t) / cvm;
  float tref = t;
  const float tol = 2.0f * tsmall;
  for (int n = 1;; ++n) {
    float x = (qvs - qv) / (1.0f + h * 17.67f * 243.5f * qvs / ((t - 29.65f) * (t - 29.65f)));
    x = fmn(x, qc);
    if (qv + x < 1.0e-20f) x = 1.0e-20f - qv;
    qv = qv + x;
    qc = qc - x;
    t = t - x * h;
    // Pressure follows the new t and qv at constant density; the next qvs depends on both, so this
    // must precede the rslf call below.
    p = rho * t * (mgc.r + mgc.rv * qv);
    if (n > 50) say("  satadj2:", n, t, p);
    // Compares with the temperature of the previous pass, not with the starting one. The negated
    // test also leaves the loop when t is not a number.
    if (!(std::fabs(t - tref) > tol)) return;
    // a pass that converged ends the iteration, also the hundredth
    if (n >= 100) satadj2_stop();
    qvs = rslf(p, t);
    tref = t;
  }
}

// Works on the provisional state, start value plus dt times tendency, so it must run after the
// level's other processes have filled their tendencies. The stored t, qv and qc are untouched;
// only p, cond_rate and the tendencies change.
void level_adjustment(MgColumn& c, int k, float dt, bool warm) {
  float tt = c.t[k] + dt * c.ten_t[k];
  float qvt = c.qv[k] + dt * c.ten_qv[k];
  float qct = c.qc[k] + dt * c.ten_qc[k];
  const float qrt = c.qr[k] + dt * c.ten_qr[k];
  const float qst = c.qs[k] + dt * c.ten_qs[k];
  const float qgt = c.qg[k] + dt * c.ten_qg[k];
  const float qit = warm ? 0.0f : c.qi[k] + dt * c.ten_qi[k];
  const int eqtset = parami.eqtset;
  // satadj2 holds rho fixed, so p must first match the provisional temperature and vapour.
  if (eqtset == 2) c.p[k] = c.rho[k] * tt * (mgc.r + mgc.rv * qvt);
  const float t0 = tt, qc0 = qct;
  satadj2(tt, c.p[k], qvt, qct, qrt, qit, qst, qgt, c.rho[k], eqtset, paramr.tsmall);
  const float dtemp = tt - t0;
  // Changes below 1e-4 K are dropped for vapour and cloud as well as temperature, which keeps
  // water and heat consistent. A positive cond_rate means condensation: qc rising by 2e-5 in 10 s
  // gives 2e-6 per second.
  if (std::fabs(dtemp) >= 1.0e-4f) {
    c.cond_rate[k] = (qct - qc0) / dt;
    c.ten_qv[k] -= c.cond_rate[k];
    c.ten_qc[k] += c.cond_rate[k];
    c.ten_t[k] += dtemp / dt;
  }
}

namespace {

// One species down the column: n sub-steps with fixed speeds; returns the surface fall.
float sediment(MgColumn& c, int n, const float* vq, const float* vn, float* q, float* nn,
               float* sed, float* ten_n, float dt) {
  // q and nn hold amounts per volume, while sed and ten_n receive rates per unit mass. flx_q and
  // flx_n are scratch space shared by the species, so calls must not overlap.
  const int nk = c.nk;
  const float rn = static_cast<float>(n);
  float* f = c.flx_q;
  float* gn = c.flx_n;
  float surface = 0.0f;
  for (int s = 1; s <= n; ++s) {
    // All fluxes are taken before any level changes, so what leaves one level is exactly what
    // enters the level below.
    for (int k = 1; k <= nk; ++k) {
      f[k] = vq[k] * q[k];
      gn[k] = vn[k] * nn[k];
    }
    for (int k = nk; k >= 1; --k) {
      float dq, dn;
      if (k == nk) {
        // The top level has no inflow from above, only loss.
        dq = -f[nk] / c.dz[nk];
        dn = -gn[nk] / c.dz[nk];
      } else {
        dq = (f[k + 1] - f[k]) / c.dz[k];
        dn = (gn[k + 1] - gn[k]) / c.dz[k];
      }
      // Dividing by rn makes the sum over the sub-steps a mean rate for the whole step. Mass goes
      // to sed for final_update to add, number straight into the tendency.
      sed[k] += dq / (c.rho[k] * rn);
      ten_n[k] += dn / (c.rho[k] * rn);
      q[k] += dq * dt / rn;
      nn[k] += dn * dt / rn;
    }
    surface += f[1] * dt / rn;
  }
  return surface;
}

}  // namespace

// Runs from the top down because a level without its own fall speed borrows the one above. Speeds
// and sub-step counts must be complete for the whole column before the first call of sediment.
void sedimentation(MgColumn& c, float dt) {
  const int nk = c.nk;
  int nsub_c = 1, nsub_r = 1, nsub_i = 1, nsub_s = 1, nsub_g = 1;
  for (int k = nk; k >= 1; --k) {
    const float rho = c.rho[k];
    const float qcp = c.qc[k] + dt * c.ten_qc[k], qrp = c.qr[k] + dt * c.ten_qr[k],
                qip = c.qi[k] + dt * c.ten_qi[k], qsp = c.qs[k] + dt * c.ten_qs[k],
                qgp = c.qg[k] + dt * c.ten_qg[k];
    const float nip = fmx(c.ni[k] + dt * c.ten_ni[k], 0.0f);
    const float nsp = fmx(c.ns[k] + dt * c.ten_ns[k], 0.0f);
    const float nrp = fmx(c.nr[k] + dt * c.ten_nr[k], 0.0f);
    const float ngp = fmx(c.ng[k] + dt * c.ten_ng[k], 0.0f);
    // Unlike the other numbers, the droplet number is taken without its tendency.
    const float ncp = fmx(c.nc[k], 0.0f);

    FallPair vi{0, 0}, vr{0, 0}, vs{0, 0}, vg{0, 0}, vc{0, 0};
    if (qip >= mgc.qsmall) {
      // A zero number gives lam = 0, which the clip raises to the lower limit, the largest mean
      // size. The clip serves the fall speed only; unlike clipped_dist it leaves the number alone.
      float lam = std::pow(mgc.cons12 * nip / qip, 1.0f / mgc.di);
      lam = fmn(fmx(lam, mgc.lammini), mgc.lammaxi);
      vi = fall_i(lam, c.vi_coef[k], c.rhofac_i[k]);
    }
    if (qrp >= mgc.qsmall) {
      float lam = std::pow(mg_pi * mgc.rhow * nrp / qrp, 1.0f / 3.0f);
      lam = fmn(fmx(lam, mgc.lamminr), mgc.lammaxr);
      vr = fall_r(lam, c.vr_coef[k], c.rhofac_p[k]);
    }
    if (qsp >= mgc.qsmall) {
      float lam = std::pow(mgc.cons1 * nsp / qsp, 1.0f / mgc.ds);
      lam = fmn(fmx(lam, mgc.lammins), mgc.lammaxs);
      vs = fall_s(lam, c.vs_coef[k], c.rhofac_p[k]);
    }
    if (qgp >= mgc.qsmall) {
      float lam = std::pow(mgc.cons2 * ngp / qgp, 1.0f / mgc.dg);
      lam = fmn(fmx(lam, mgc.lamming), mgc.lammaxg);
      vg = fall_g(lam, c.vg_coef[k], c.rhofac_p[k]);
    }
    if (qcp >= mgc.qsmall) {
      const float mu = cloud_shape(c.nc[k], rho);
      float lam =
          std::pow(mgc.cons26 * ncp * gamma(mu + 4.0f) / (qcp * gamma(mu + 1.0f)), 1.0f / 3.0f);
      lam = fmn(fmx(lam, (mu + 1.0f) / 60.0e-6f), (mu + 1.0f) / 1.0e-6f);
      vc = fall_c(lam, mu, c.vc_coef[k]);
    }
    c.vt_qc[k] = vc.um;
    c.vt_nc[k] = vc.un;
    c.vt_qi[k] = vi.um;
    c.vt_ni[k] = vi.un;
    c.vt_qr[k] = vr.um;
    c.vt_nr[k] = vr.un;
    c.vt_qs[k] = vs.um;
    c.vt_ns[k] = vs.un;
    c.vt_qg[k] = vg.um;
    c.vt_ng[k] = vg.un;
    // Speeds stay fixed during the sub-steps, so an empty level with speed zero would hold
    // everything falling into it. The borrowed speed passes down through any run of empty levels.
    if (k < nk)
      for (float* v : {c.vt_qc, c.vt_qi, c.vt_qr, c.vt_qs, c.vt_qg, c.vt_nc, c.vt_ni, c.vt_nr,
                       c.vt_ns, c.vt_ng})
        if (v[k] < 1.0e-10f) v[k] = v[k + 1];

    const float dz = c.dz[k];
    // The count keeps the fall per sub-step under one layer: 9 m/s over 20 s in a 100 m layer
    // gives int(1.8 + 1) = 2, hence 0.9 layers each.
    nsub_r = sedimentation_substeps(nsub_r, c.vt_nr[k], c.vt_qr[k], dt, dz);
    nsub_i = sedimentation_substeps(nsub_i, c.vt_ni[k], c.vt_qi[k], dt, dz);
    nsub_s = sedimentation_substeps(nsub_s, c.vt_ns[k], c.vt_qs[k], dt, dz);
    nsub_c = sedimentation_substeps(nsub_c, c.vt_nc[k], c.vt_qc[k], dt, dz);
    nsub_g = sedimentation_substeps(nsub_g, c.vt_ng[k], c.vt_qg[k], dt, dz);

    c.sq_c[k] = qcp * rho;
    c.sq_r[k] = qrp * rho;
    c.sq_i[k] = qip * rho;
    c.sq_s[k] = qsp * rho;
    c.sq_g[k] = qgp * rho;
    c.sn_c[k] = ncp * rho;
    c.sn_r[k] = nrp * rho;
    c.sn_i[k] = nip * rho;
    c.sn_s[k] = nsp * rho;
    c.sn_g[k] = ngp * rho;
  }
  float precip = 0.0f;
  precip += sediment(c, nsub_r, c.vt_qr, c.vt_nr, c.sq_r, c.sn_r, c.sed_qr, c.ten_nr, dt);
  precip += sediment(c, nsub_i, c.vt_qi, c.vt_ni, c.sq_i, c.sn_i, c.sed_qi, c.ten_ni, dt);
  precip += sediment(c, nsub_c, c.vt_qc, c.vt_nc, c.sq_c, c.sn_c, c.sed_qc, c.ten_nc, dt);
  precip += sediment(c, nsub_s, c.vt_qs, c.vt_ns, c.sq_s, c.sn_s, c.sed_qs, c.ten_ns, dt);
  precip += sediment(c, nsub_g, c.vt_qg, c.vt_ng, c.sq_g, c.sn_g, c.sed_qg, c.ten_ng, dt);
  c.sfc_precip = precip;
}

// Must follow sedimentation, whose mass rates it adds here; the number tendencies already contain
// theirs.
void final_update(MgColumn& c, float dt) {
  const bool radii = parami.radopt > 0;
  const int eqtset = parami.eqtset;
  for (int k = 1; k <= c.nk; ++k) {
    c.ten_qr[k] += c.sed_qr[k];
    c.ten_qi[k] += c.sed_qi[k];
    c.ten_qc[k] += c.sed_qc[k];
    c.ten_qg[k] += c.sed_qg[k];
    c.ten_qs[k] += c.sed_qs[k];

    float &t = c.t[k], &qv = c.qv[k], &qc = c.qc[k], &qi = c.qi[k], &qs = c.qs[k],
          &qr = c.qr[k], &qg = c.qg[k];
    float &nc = c.nc[k], &ni = c.ni[k], &ns = c.ns[k], &nr = c.nr[k], &ng = c.ng[k];
    const float rho = c.rho[k];

    // large ice becomes snow
    if (qi >= mgc.qsmall && t < mgc.tmelt && c.lam_i[k] >= 1.0e-10f &&
        1.0f / c.lam_i[k] >= 2.0f * mgc.dcs) {
      // Snow receives the ice expected at the end of the step, and the ice tendency is set to
      // bring qi to zero. With qi = 4e-5, tendency 1e-6 and dt = 20, snow gains 3e-6 per second,
      // or 6e-5 in all.
      c.ten_qs[k] += qi / dt + c.ten_qi[k];
      c.ten_ns[k] += ni / dt + c.ten_ni[k];
      c.ten_qi[k] = -qi / dt;
      c.ten_ni[k] = -ni / dt;
    }

    qc = qc + dt * c.ten_qc[k];
    qi = qi + dt * c.ten_qi[k];
    qs = qs + dt * c.ten_qs[k];
    qr = qr + dt * c.ten_qr[k];
    qg = qg + dt * c.ten_qg[k];
    nc = nc + dt * c.ten_nc[k];
    ni = ni + dt * c.ten_ni[k];
    ns = ns + dt * c.ten_ns[k];
    nr = nr + dt * c.ten_nr[k];
    ng = ng + dt * c.ten_ng[k];
    t = t + dt * c.ten_t[k];
    qv = qv + dt * c.ten_qv[k];
    if (eqtset == 2) c.p[k] = rho * t * (mgc.rv * qv + mgc.r);

    MgLevel l;
    saturation(l, t, c.p[k], qv);
    dry_out(l, c.heat_liq[k], c.heat_ice[k], qv, t, qc, nc, qr, nr, qi, ni, qs, ns, qg, ng);

    float lami = 0, lamr = 0, lamc = 0, lams = 0, lamg = 0, mu = 0, n0 = 0;
    if (!(qc < mgc.qsmall && qi < mgc.qsmall && qs < mgc.qsmall && qr < mgc.qsmall &&
          qg < mgc.qsmall)) {
      const float hf = c.heat_fus[k];
      if (qi >= mgc.qsmall && t >= mgc.tmelt) {
        qr = qr + qi;
        nr = nr + ni;
        t = t - qi * hf;
        qi = 0.0f;
        ni = 0.0f;
      }
      if (t <= 233.15f && qc >= mgc.qsmall) {
        qi = qi + qc;
        ni = ni + nc;
        t = t + qc * hf;
        qc = 0.0f;
        nc = 0.0f;
      }
      // Tests t after cloud freezing has warmed it: with hf = 330 and qc = 5e-4, 233.10 K becomes
      // 233.265 K and the rain stays liquid in this step.
      if (t <= 233.15f && qr >= mgc.qsmall) {
        qg = qg + qr;
        ng = ng + nr;
        t = t + qr * hf;
        qr = 0.0f;
        nr = 0.0f;
      }
      // A negative number would make the fractional powers below not a number. Zero is acceptable:
      // the slope is clipped and the number rebuilt from the mass.
      ni = fmx(ni, 0.0f);
      nc = fmx(nc, 0.0f);
      ns = fmx(ns, 0.0f);
      nr = fmx(nr, 0.0f);
      ng = fmx(ng, 0.0f);
      if (qi >= mgc.qsmall) ice_dist(qi, ni, lami, n0);
      if (qr >= mgc.qsmall) rain_dist(qr, nr, lamr, n0);
      if (qc >= mgc.qsmall) cloud_dist(qc, nc, rho, mu, lamc);
      if (qs >= mgc.qsmall) snow_dist(qs, ns, lams, n0);
      if (qg >= mgc.qsmall) graupel_dist(qg, ng, lamg, n0);
    }

    if (radii) {
      const bool hi = qi >= mgc.qsmall, hs = qs >= mgc.qsmall;
      // Half of 3 / lam, in micrometres: lam = 1e4 per metre gives 150. Absent species get 25.
      c.re_i[k] = hi ? 1.5e6f / lami : 25.0f;
      c.re_s[k] = hs ? 1.5e6f / lams : 25.0f;
      c.re_r[k] = qr >= mgc.qsmall ? 1.5e6f / lamr : 25.0f;
      c.re_g[k] = qg >= mgc.qsmall ? 1.5e6f / lamg : 25.0f;
      c.re_c[k] = qc >= mgc.qsmall ? gamma(mu + 4.0f) / gamma(mu + 3.0f) / lamc * 0.5e6f : 25.0f;
      // Weighting by lam^-3 favours the larger particles; equal slopes give the same radius as
      // either species alone.
      if (hi && hs)
        c.re_is[k] = 1.5e6f * (1.0f / std::pow(lams, 4.0f) + 1.0f / std::pow(lami, 4.0f)) /
                     (1.0f / cube(lams) + 1.0f / cube(lami));
      else if (hi)
        c.re_is[k] = c.re_i[k];
      else if (hs)
        c.re_is[k] = c.re_s[k];
      else
        c.re_is[k] = 25.0f;
    }

    // Applied after the radii, which therefore use the uncapped ice number and the predicted
    // droplet number. The latter is then replaced by the constant ndcnst, converted from per cm^3
    // to per kg.
    ni = fmn(ni, 300000.0f / rho);
    nc = mgc.ndcnst * 1.0e6f / rho;
  }
}

}  // namespace ko5::module_mp_graupel
