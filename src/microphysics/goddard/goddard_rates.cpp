// The 3-ice processes, one point at a time, in CGS units: collection, conversion,
// Bergeron growth, freezing and melting, nucleation, deposition and sublimation, rain
// evaporation. Rain, snow and graupel are exponential, N(D) = n0 exp(-lam D) with
// lam = lam0 / (rho q)^(1/4), and fall at V = vt0 (rho q)^ve (rho_1/rho)^(1/2); two species
// collect each other at (c / rho) |V1 - V2| K(lam1, lam2). Vapour exchange of a species is
// 2 pi n0 (S - 1) f_vent / (rho Ls^2 / (Rv T^2 ka) + 1 / (Dv qsat)), with the viscosity
// mu = visc_c T^1.5 / (120 + T), vapour diffusivity Dv = diff_c T^1.81 / p, conductivity
// ka = cond_c mu. Each process group returns its rates (g/g/s); the limiters keep every
// species non-negative within the step; latent heat changes theta through hfac (and the
// pressure through pfac at constant density).
#include <cassert>
#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "microphysics/goddard/goddard.hpp"

namespace ko5 {

namespace {

// Collection kernel of two exponential distributions with slopes a and b.
inline float kernel(float a, float b) {
  const float a2 = a * a, a4 = a2 * a2;
  const float b2 = b * b;
  return 5.0f / (a4 * a2 * b) + 2.0f / (a4 * a * b2) + 0.5f / (a4 * (b2 * b));
}

// 0 for a negative rate or one that is not a number.
inline float nonneg(float x) { return x >= 0.0f ? x : 0.0f; }
// At most lim; a rate that is not a number becomes the limit.
inline float at_most(float x, float lim) { return x <= lim ? x : lim; }
// 0 unless above the floor (a value that is not a number becomes 0).
inline float floor14(float x) { return x > 1.0e-14f ? x : 0.0f; }

// The records' words the sweep reads, held locally.
struct Consts {
  float lv_cgs, lf_cgs, t_frz, t_hom, lv_cp, ls_cp, c_psaut, qi_psaut, c_psaci, c_psacw, c_praci,
      c_piacr, c_pracs, c_psacr, c_pgacs, c_vent_s, ls2_rv, twopi_lf, c_psfw, c_pgacw, c_pgaci,
      c_pgaci1, c_pgacr, c_pwet, c_vent_g, ci_cgs, cw_cgs, c_pgfr, a_pgfr, c_pgmlt, c_vent_g2,
      c_vent_g3, qc_praut, c_praut, c_pracw, c_vent_r, lv2_rv, c_nuc, c_dep_a, c_dep_b, c_dep_c,
      beta_nuc, xm40, xm_ice, xm50, ex_r1, ex_s1, ex_g1, ex_r2, ex_s2, ex_g2, ex_r3, dt_psdep,
      dt_psmlt, dt_pgmlt, dt_pgsub, dt_prevp;
  float mag_ci, mag_cw, mag_aw, mag_bw, mag_ai, mag_bi, qs_fac, es_frz, visc_c, diff_c, cond_c;
  float lam_r0, lam_g0, lam_s0, vt_r0, vt_g0, vt_s0, ve_g4, ve_s4;
};

Consts read_records() {
  const GoddardRecord<bw::nwords>& b = bsnw;
  Consts c{};
  c.lv_cgs = b(bw::lv_cgs), c.lf_cgs = b(bw::lf_cgs), c.t_frz = b(bw::t_frz);
  c.t_hom = b(bw::t_hom), c.lv_cp = b(bw::lv_cp), c.ls_cp = b(bw::ls_cp);
  c.c_psaut = b(bw::c_psaut), c.qi_psaut = b(bw::qi_psaut), c.c_psaci = b(bw::c_psaci);
  c.c_psacw = b(bw::c_psacw), c.c_praci = b(bw::c_praci), c.c_piacr = b(bw::c_piacr);
  c.c_pracs = b(bw::c_pracs), c.c_psacr = b(bw::c_psacr), c.c_pgacs = b(bw::c_pgacs);
  c.c_vent_s = b(bw::c_vent_s), c.ls2_rv = b(bw::ls2_rv), c.twopi_lf = b(bw::twopi_lf);
  c.c_psfw = b(bw::c_psfw), c.c_pgacw = b(bw::c_pgacw), c.c_pgaci = b(bw::c_pgaci);
  c.c_pgaci1 = b(bw::c_pgaci1), c.c_pgacr = b(bw::c_pgacr), c.c_pwet = b(bw::c_pwet);
  c.c_vent_g = b(bw::c_vent_g), c.ci_cgs = b(bw::ci_cgs), c.cw_cgs = b(bw::cw_cgs);
  c.c_pgfr = b(bw::c_pgfr), c.a_pgfr = b(bw::a_pgfr), c.c_pgmlt = b(bw::c_pgmlt);
  c.c_vent_g2 = b(bw::c_vent_g2), c.c_vent_g3 = b(bw::c_vent_g3);
  c.qc_praut = b(bw::qc_praut), c.c_praut = b(bw::c_praut), c.c_pracw = b(bw::c_pracw);
  c.c_vent_r = b(bw::c_vent_r), c.lv2_rv = b(bw::lv2_rv), c.c_nuc = b(bw::c_nuc);
  c.c_dep_a = b(bw::c_dep_a), c.c_dep_b = b(bw::c_dep_b), c.c_dep_c = b(bw::c_dep_c);
  c.beta_nuc = b(bw::beta_nuc), c.xm40 = b(bw::xm40), c.xm_ice = b(bw::xm_ice);
  c.xm50 = b(bw::xm50), c.ex_r1 = b(bw::ex_r1), c.ex_s1 = b(bw::ex_s1), c.ex_g1 = b(bw::ex_g1);
  c.ex_r2 = b(bw::ex_r2), c.ex_s2 = b(bw::ex_s2), c.ex_g2 = b(bw::ex_g2);
  c.ex_r3 = b(bw::ex_r3), c.dt_psdep = b(bw::dt_psdep), c.dt_psmlt = b(bw::dt_psmlt);
  c.dt_pgmlt = b(bw::dt_pgmlt), c.dt_pgsub = b(bw::dt_pgsub), c.dt_prevp = b(bw::dt_prevp);
  const GoddardRecord<11>& o = cont;
  c.mag_ci = o(cw::mag_ci), c.mag_cw = o(cw::mag_cw), c.mag_aw = o(cw::mag_aw);
  c.mag_bw = o(cw::mag_bw), c.mag_ai = o(cw::mag_ai), c.mag_bi = o(cw::mag_bi);
  c.qs_fac = o(cw::qs_fac), c.es_frz = o(cw::es_frz), c.visc_c = o(cw::visc_c);
  c.diff_c = o(cw::diff_c), c.cond_c = o(cw::cond_c);
  const GoddardRecord<6>& t = bterv;
  c.lam_r0 = t(tw::lam_r0), c.lam_g0 = t(tw::lam_g0), c.lam_s0 = t(tw::lam_s0);
  c.vt_r0 = t(tw::vt_r0), c.vt_g0 = t(tw::vt_g0), c.vt_s0 = t(tw::vt_s0);
  c.ve_g4 = b3cs(vw::ve_g4), c.ve_s4 = b3cs(vw::ve_s4);
  return c;
}

// The state of a point and what every process reads from it.
struct PointIn {
  float rho, rho_1, prs, pi0, ppcur, th0, thcur, qv, qc, qr, qi, qs, qg;
};
struct Point {
  float rho_c, pr_c, pitot, th0p, theta, t, tc;
  float qvp, qcp, qrp, qip, qsp, qgp;
  float fvel, fvel4, rr2, rr4;            // fall-speed density factors
  float hfac, pfac, lv, ls, lf, dl;       // heating factors and latent heats
  float lam_r, lam_s, lam_g, vr, vs, vg;  // slopes and fall speeds (cm/s)
  float mu, dv, ka, vent, ps, pr;         // air properties; slope powers of snow and rain
};

// The point: CGS density and pressure, temperature, floors of the species, the heating
// factors, slopes and fall speeds, the air properties.
Point point_state(const Consts& c, bool hail, bool cv_set, const PointIn& in) {
  Point p{};
  const float rho_c = 0.001f * in.rho;
  const float rho_1 = 0.001f * in.rho_1;
  p.rho_c = rho_c;
  p.pr_c = 10.0f * in.prs;
  const float pitot = in.pi0 + in.ppcur;
  p.pitot = pitot;
  p.th0p = in.th0;
  const float theta = p.th0p + in.thcur;
  p.theta = theta;
  const float t = pitot * theta;
  p.t = t;
  p.tc = t - c.t_frz;
  const float qvp = in.qv >= 1.0e-12f ? in.qv : 1.0e-12f;
  const float qcp = in.qc < 1.0e-14f ? 0.0f : in.qc;
  const float qrp = in.qr < 1.0e-14f ? 0.0f : in.qr;
  const float qip = in.qi < 1.0e-14f ? 0.0f : in.qi;
  const float qsp = in.qs < 1.0e-14f ? 0.0f : in.qs;
  const float qgp = in.qg < 1.0e-14f ? 0.0f : in.qg;
  p.qvp = qvp, p.qcp = qcp, p.qrp = qrp, p.qip = qip, p.qsp = qsp, p.qgp = qgp;
  const float fvel = std::sqrt(rho_1 / rho_c);
  p.fvel = fvel;
  p.fvel4 = std::sqrt(fvel);
  const float rr2 = 1.0f / std::sqrt(rho_c);
  p.rr2 = rr2;
  const float rr4 = std::sqrt(rr2);
  p.rr4 = rr4;

  // heating factors
  if (cv_set) {
    const float qliq = qcp + qrp, qice = qip + qsp + qgp;
    const float cvm = cvd + cvv * qvp + cpl * qliq + cpi * qice;
    const float cpm = cp + cpv * qvp + cpl * qliq + cpi * qice;
    p.hfac = cvd / (cp * cvm * pitot);
    p.pfac = (1.0f - rovcp * cpm / (rd + rv * qvp)) * rv * theta / cvm;
  } else {
    p.hfac = 1.0f / (cp * pitot);
    p.pfac = 0.0f;
  }
  p.lv = lv1 - lv2 * t;
  p.ls = ls1 - ls2 * t;
  p.lf = p.ls - p.lv;
  p.dl = p.ls * p.hfac - p.pfac;

  // slopes and fall speeds
  if (qrp > 1.0e-14f) {
    const float x = rho_c * qrp;
    p.lam_r = c.lam_r0 / std::sqrt(std::sqrt(x));
    p.vr = fvel * c.vt_r0 * x02(bsnw, x);
  } else {
    p.lam_r = 1.0e5f * c.lam_r0 * rr4;
  }
  if (qsp > 1.0e-14f) {
    const float x = rho_c * qsp;
    p.lam_s = c.lam_s0 / std::sqrt(std::sqrt(x));
    p.vs = fvel * c.vt_s0 * std::pow(x, c.ve_s4);
  } else {
    p.lam_s = 1.0e5f * c.lam_s0 * rr4;
  }
  if (qgp > 1.0e-14f) {
    const float x = rho_c * qgp;
    p.lam_g = c.lam_g0 / std::sqrt(std::sqrt(x));
    p.vg = hail ? rr2 * c.vt_g0 * std::pow(x, 0.125f) : fvel * c.vt_g0 * std::pow(x, c.ve_g4);
  } else {
    p.lam_g = 1.0e5f * c.lam_g0 * rr4;
  }

  // air properties
  p.mu = c.visc_c * t * std::sqrt(t) / (120.0f + t);
  p.dv = (1.0f / p.pr_c) * c.diff_c * t * t081(bsnw, t);
  p.ka = c.cond_c * p.mu;
  p.vent = std::exp(0.1666667f * std::log(rho_c / (p.mu * p.dv * p.dv)));
  p.ps = std::pow(p.lam_s, -c.ex_s1);
  p.pr = 0.0f;
  if (qip > 1.0e-14f || qcp > 1.0e-14f) p.pr = std::pow(p.lam_r, -c.ex_r1);
  return p;
}

// Cloud ice and cloud water collected: ice into snow (psaut), ice by rain (praci, piacr)
// and snow (psaci), cloud water by snow (psacw, psacwr above freezing) and rain (pracw),
// autoconversion (praut).
struct CloudRates {
  float psaut = 0, praci = 0, piacr = 0, psaci = 0, psacw = 0, psacwr = 0, pracw = 0, praut = 0;
};
CloudRates cloud_collection(const Consts& c, const Point& pt, bool autoc) {
  const float t = pt.t, tc = pt.tc, t_frz = c.t_frz, qip = pt.qip, qcp = pt.qcp;
  const float fvel = pt.fvel, pr = pt.pr, ps = pt.ps, lam_r = pt.lam_r, rho_c = pt.rho_c;
  CloudRates r;
  auto& [psaut, praci, piacr, psaci, psacw, psacwr, pracw, praut] = r;
  if (qip > 1.0e-14f && t < t_frz) {
    psaut = nonneg(std::exp(0.025f * tc) * c.c_psaut * (qip - c.qi_psaut));
    praci = fvel * c.c_praci * qip * pr;
    piacr = fvel * c.c_piacr * qip * std::pow(lam_r, -c.ex_r3);
    psaci = 0.1f * c.c_psaci * fvel * qip * ps;
    if (qcp > 1.0e-14f) psacw = fvel * c.c_psacw * qcp * ps;
  } else if (qcp > 1.0e-14f) {
    psacw = fvel * c.c_psacw * qcp * ps;
    if (t >= t_frz) {
      psacwr = psacw;
      psacw = 0.0f;
    }
  }
  if (qcp > 1.0e-14f) {
    pracw = fvel * c.c_pracw * qcp * pr;
    const float e = qcp - c.qc_praut;
    if (autoc && e > 1.0e-14f) praut = rho_c * e * e / (1.2e-4f + c.c_praut / e);
  }
  return r;
}

// Growth of cloud ice from cloud water (psfw, Bergeron tables), deposition and sublimation
// of cloud ice (pidep, pisub), and its conversion to snow (psfi).
struct IceGrowthRates {
  float psfw = 0, pidep = 0, pisub = 0, psfi = 0;
};
IceGrowthRates ice_growth(const Consts& c, const Point& pt, float dt, float rdt, float sq50) {
  const float t = pt.t, tc = pt.tc, t_frz = c.t_frz, qip = pt.qip, qcp = pt.qcp, qvp = pt.qvp;
  const float rho_c = pt.rho_c, pr_c = pt.pr_c;
  IceGrowthRates g;
  auto& [psfw, pidep, pisub, psfi] = g;
  if (t < t_frz && qip > 1.0e-14f) {
    const int n = growth_row(tc);
    psfw = nonneg(rho_c * c.c_psfw * qcp * (dt * bsnw(bw::tab_nb + n - 1)) * qip);
    const float a = 1.0f / (t - c.mag_ci);
    const float ex = std::exp(c.mag_ai - c.mag_bi * a);
    const float esi = c.es_frz * ex;
    const float qsi = c.qs_fac / pr_c * ex;
    float nuc = c.c_nuc * std::exp(c.beta_nuc * tc);
    if (!(nuc <= 1.0f)) nuc = 1.0f;
    const float gfac =
        (qvp / qsi - 1.0f) * 206.18f / ((c.c_dep_a / t - c.c_dep_b) / t + c.c_dep_c * t / esi);
    const float g0 = std::sqrt(nuc * qip / rho_c) * gfac;
    if (qvp - qsi > 1.0e-14f) {
      const float dmax = (qvp - qsi) / (1.0f + qsi * c.mag_bi * c.ls_cp * a * a) * rdt;
      float r = 1.0f;
      if (g0 > dmax && g0 > 1.0e-14f) {
        pidep = dmax;
        r = dmax / g0;
      } else {
        pidep = g0;
      }
      psfi = gfac * r * qip * 0.5f / sq50;
    } else if (qvp - qsi < -1.0e-14f) {
      pisub = std::fmin(-std::fmax(g0, -qip * rdt), (qsi - qvp) * rdt);
    }
  }
  return g;
}

// Graupel collecting cloud water (pgacw), snow (pgacs), rain (pgacr), cloud ice (pgaci); the
// cold parts (..c, pgacs1, pgaci1) and the wet-growth limit pwet.
struct GraupelRates {
  float pgacw = 0, pgacs = 0, pgacr = 0, pgacwc = 0, pgacrc = 0, pgacsc = 0, pgacs1 = 0, pgaci = 0,
        pgaci1 = 0, pwet = 0;
};
GraupelRates graupel_collection(const Consts& c, const Point& pt, bool hail) {
  const float t = pt.t, tc = pt.tc, t_frz = c.t_frz, qip = pt.qip, qcp = pt.qcp, qrp = pt.qrp,
              qgp = pt.qgp, qvp = pt.qvp;
  const float rho_c = pt.rho_c, pr_c = pt.pr_c, fvel = pt.fvel, fvel4 = pt.fvel4, rr2 = pt.rr2,
              rr4 = pt.rr4;
  const float lam_r = pt.lam_r, lam_s = pt.lam_s, lam_g = pt.lam_g, vr = pt.vr, vs = pt.vs,
              vg = pt.vg;
  const float dv = pt.dv, ka = pt.ka, vent = pt.vent;
  GraupelRates g;
  auto& [pgacw, pgacs, pgacr, pgacwc, pgacrc, pgacsc, pgacs1, pgaci, pgaci1, pwet] = g;
  if (qgp > 1.0e-14f) {
    pgacw = nonneg(hail ? c.c_pgacw * qcp * std::pow(lam_g, -3.5f) * rr2
                        : c.c_pgacw * qcp * std::pow(lam_g, -c.ex_g1) * fvel);
    float egs = 1.0f;
    if (t < t_frz) {
      egs = std::exp(0.09f * tc);
      if (qcp + qrp < 1.0e-4f) egs = egs * 0.01f;
    }
    const float ksg = kernel(lam_s, lam_g);
    pgacs = egs * (c.c_pgacs / rho_c) * std::fabs(vg - vs) * ksg;
    pgacr = nonneg((c.c_pgacr / rho_c) * std::fabs(vg - vr) * kernel(lam_r, lam_g));
    if (t < t_frz) {
      pgacwc = pgacw, pgacrc = pgacr, pgacsc = pgacs;
      pgacw = pgacr = pgacs = 0.0f;
      pgacs1 = (c.c_pgacs / rho_c) * std::fabs(vg - vs) * ksg;
    }
    if (t_frz - 40.0f < t && t < t_frz) {
      float gi, gv;
      if (hail) {
        gi = qip * std::pow(lam_g, -3.5f) * rr2;
        gv = vent * c.c_vent_g * rr4;
      } else {
        gi = qip * std::pow(lam_g, -c.ex_g1) * fvel;
        gv = vent * c.c_vent_g * fvel4;
      }
      pgaci = c.c_pgaci * gi;
      pgaci1 = c.c_pgaci1 * gi;
      pwet =
          nonneg(((pgacs1 + pgaci1) * (c.ci_cgs * tc + c.lf_cgs) +
                  (c.c_pwet / rho_c) * (rho_c * c.lv_cgs * dv * (c.qs_fac / pr_c - qvp) - ka * tc) *
                      (0.78f / (lam_g * lam_g) + gv * std::pow(lam_g, -c.ex_g2))) /
                 (c.cw_cgs * tc + c.lf_cgs));
    }
  }
  return g;
}

// Rain collected by snow (psacrw above freezing, psacrc below), snow by rain (pracs), and
// the freezing of rain to graupel (pgfr).
struct RainRates {
  float psacrw = 0, psacrc = 0, pracs = 0, pgfr = 0;
};
RainRates rain_collection(const Consts& c, const Point& pt) {
  const float t = pt.t, t_frz = c.t_frz, qrp = pt.qrp, rho_c = pt.rho_c;
  const float lam_r = pt.lam_r, lam_s = pt.lam_s, vr = pt.vr, vs = pt.vs;
  RainRates r;
  auto& [psacrw, psacrc, pracs, pgfr] = r;
  if (qrp > 1.0e-14f) {
    const float dvrs = std::fabs(vr - vs);
    const float psacr = (c.c_psacr / rho_c) * dvrs * kernel(lam_r, lam_s);
    if (t >= t_frz) {
      psacrw = psacr;
    } else {
      psacrc = psacr;
      pracs = (c.c_pracs / rho_c) * dvrs * kernel(lam_s, lam_r);
      const float l2 = lam_r * lam_r, l4 = l2 * l2;
      pgfr =
          nonneg((std::exp(c.a_pgfr * (t_frz - t)) - 1.0f) * c.c_pgfr / rho_c / (l4 * l2 * lam_r));
    }
  }
  return r;
}

// The limiters: no species loses more than it holds within the step. Cloud water first;
// returns the cloud water left.
float limit_cloud_water(CloudRates& cr, IceGrowthRates& ig, GraupelRates& gc, float qcp, float rdt,
                        float dt) {
  float &psacw = cr.psacw, &praut = cr.praut, &pracw = cr.pracw, &psacwr = cr.psacwr;
  float &psfw = ig.psfw, &pgacwc = gc.pgacwc, &pgacw = gc.pgacw;
  {
    const float lim = qcp * rdt;
    psacw = at_most(psacw, lim), praut = at_most(praut, lim), pracw = at_most(pracw, lim);
    psfw = at_most(psfw, lim), pgacwc = at_most(pgacwc, lim);
    psacwr = at_most(psacwr, lim), pgacw = at_most(pgacw, lim);
  }
  const float s = (psacw + praut + pracw + psfw + pgacwc + psacwr + pgacw) * dt;
  float qc1 = qcp - s;
  if (qc1 < 0.0f) {
    const float f = s == 0.0f ? 1.0f : qcp / s;
    psacw *= f, praut *= f, pracw *= f, psfw *= f, pgacwc *= f, psacwr *= f, pgacw *= f;
    qc1 = 0.0f;
  }
  return qc1;
}

// Dry growth of graupel (everything it collects freezes) or wet growth (the collected
// liquid beyond pwet is shed as rain); returns the rain change pwetr of wet growth.
float dry_or_wet_growth(GraupelRates& gc) {
  float pwetr = 0.0f;
  if (gc.pwet >= gc.pgaci + gc.pgacwc + gc.pgacrc + gc.pgacsc) {
    gc.pgaci1 = 0.0f;
    gc.pgacs1 = 0.0f;
  } else {
    pwetr = gc.pwet - gc.pgacwc - gc.pgaci1 - gc.pgacs1;
    gc.pgaci = gc.pgacrc = gc.pgacsc = 0.0f;
  }
  return pwetr;
}

// The cloud-ice limit: the ice left (qi1) and its conversion to snow (psauci).
struct IceLeft {
  float qi1, psauci;
};
IceLeft limit_cloud_ice(CloudRates& cr, IceGrowthRates& ig, GraupelRates& gc, float qip, float rdt,
                        float dt) {
  float &psaut = cr.psaut, &psaci = cr.psaci, &praci = cr.praci;
  float &psfi = ig.psfi, &pisub = ig.pisub, &pgaci = gc.pgaci, &pgaci1 = gc.pgaci1;
  const float pidep = ig.pidep;
  const float lim = qip * rdt;
  psaut = at_most(psaut, lim), psaci = at_most(psaci, lim), praci = at_most(praci, lim);
  psfi = at_most(psfi, lim), pgaci = at_most(pgaci, lim), pgaci1 = at_most(pgaci1, lim);
  float psauci = psaut + psaci;
  const float s = (psaut + psaci + praci + psfi + pgaci + pgaci1 + pisub) * dt;
  float qi1 = qip - s + pidep * dt;
  if (qi1 < 0.0f) {
    const float f = s == 0.0f ? 1.0f : (qip + pidep * dt) / s;
    psauci *= f, praci *= f, psfi *= f, pgaci *= f, pgaci1 *= f, pisub *= f;
    qi1 = 0.0f;
  }
  return {qi1, psauci};
}

// The rain limit, with gr the rain gained; returns the rain left.
float limit_rain(CloudRates& cr, GraupelRates& gc, RainRates& rc, float& pwetr, float qrp,
                 float qgp, float gr, float rdt, float dt) {
  float &piacr = cr.piacr, &pgacrc = gc.pgacrc, &psacrc = rc.psacrc, &pgfr = rc.pgfr;
  const float lim = qrp * rdt;
  piacr = at_most(piacr, lim), pgacrc = at_most(pgacrc, lim);
  pwetr = at_most(pwetr, lim), psacrc = at_most(psacrc, lim), pgfr = at_most(pgfr, lim);
  pwetr = std::fmax(pwetr, -qgp * rdt);
  const float shed = std::fmin(pwetr, 0.0f) * dt;
  const float s = (piacr + pgacrc + std::fmax(pwetr, 0.0f) + psacrc + pgfr) * dt;
  float qr1 = qrp + gr - s - shed;
  if (qr1 < 0.0f) {
    const float f = s == 0.0f ? 1.0f : (qrp + gr - shed) / s;
    piacr *= f, pgacrc *= f, psacrc *= f, pgfr *= f;
    if (pwetr > 0.0f) pwetr *= f;
    qr1 = 0.0f;
  }
  return qr1;
}

// The snow limit, with gs the snow gained and gg1, gg2 the graupel gained: snow and
// graupel left.
struct SnowLeft {
  float qs1, qg1;
};
SnowLeft limit_snow(GraupelRates& gc, RainRates& rc, float qsp, float qgp, float gs, float gg1,
                    float gg2, float d2, float rdt, float dt) {
  float &pgacs = gc.pgacs, &pgacsc = gc.pgacsc, &pgacs1 = gc.pgacs1, &pracs = rc.pracs;
  const float lim = qsp * rdt;
  pgacs = at_most(pgacs, lim), pgacsc = at_most(pgacsc, lim);
  pgacs1 = at_most(pgacs1, lim), pracs = at_most(pracs, lim);
  float s = (pgacs + pgacsc + pgacs1 + d2 * pracs) * dt;
  float qs1 = qsp + gs - s;
  if (qs1 < 0.0f) {
    s = qsp + gs;
    qs1 = 0.0f;
  }
  const float qg1 = qgp + s + gg2 + gg1;
  return {qs1, qg1};
}

// Melting of snow and graupel at t1 above freezing: conduction and the heat of the collected
// liquid, at most what there is (qs1, qg1).
struct MeltRates {
  float psmlt, pgmlt;
};
MeltRates melting(const Consts& c, const Point& pt, const CloudRates& cr, const GraupelRates& gc,
                  const RainRates& rc, bool hail, float t1, float qvp, float qs1, float qg1,
                  float dt) {
  const float rho_c = pt.rho_c, pr_c = pt.pr_c, ka = pt.ka, dv = pt.dv, vent = pt.vent;
  const float lam_s = pt.lam_s, lam_g = pt.lam_g, fvel4 = pt.fvel4;
  const float hg = hail ? pt.rr4 : fvel4;
  const float tm = t1 - c.t_frz;
  const float e = ka * tm - (c.qs_fac / pr_c - qvp) * rho_c * c.lv_cgs * dv;
  float psmlt =
      tm * c.dt_psmlt * (rc.psacrw + cr.psacwr) +
      dt * c.twopi_lf / rho_c * e *
          (0.78f / (lam_s * lam_s) + fvel4 * c.c_vent_s * vent * std::pow(lam_s, -c.ex_s2));
  psmlt = std::fmax(at_most(psmlt, qs1), 0.0f);
  float pgmlt =
      tm * c.dt_pgmlt * (gc.pgacr + gc.pgacw) +
      (1.0f / rho_c) *
          (0.78f / (lam_g * lam_g) + std::pow(lam_g, -c.ex_g2) * vent * c.c_vent_g2 * hg) * e *
          c.c_pgmlt * dt;
  pgmlt = std::fmax(at_most(pgmlt, qg1), 0.0f);
  return {psmlt, pgmlt};
}

// At t2: homogeneous freezing of cloud water (pihom), melting of cloud ice (pimlt), and
// growth of ice from cloud water between the two (pidw), from the floored qc2, qi2.
struct CloudFreezeRates {
  float pihom, pimlt, pidw;
};
CloudFreezeRates cloud_freezing(const Consts& c, const Point& pt, float t2, float qc2, float qi2,
                                float dt) {
  const float t_frz = c.t_frz, t_hom = c.t_hom;
  const float pihom = t2 <= t_hom ? qc2 : 0.0f;
  const float pimlt = t2 >= t_frz ? qi2 : 0.0f;
  float pidw = 0.0f;
  if (t_hom < t2 && t2 < t_frz && qc2 > 1.0e-14f) {
    const int n = growth_row(t2 - t_frz);
    pidw = std::fmin(c.c_nuc * std::exp(c.beta_nuc * (t2 - t_frz)), 1.0f) *
           bsnw(bw::tab_gr0 + n - 1) * dt / pt.rho_c;
    pidw = at_most(pidw, qc2);
  }
  return {pihom, pimlt, pidw};
}

// New cloud ice at t3 below freezing: the nucleus demand, at most the excess over ice
// saturation and its linearised adjustment.
float ice_initiation(const Consts& c, const Point& pt, float t3, float qvp, float qi3) {
  const float t_frz = c.t_frz, rho_c = pt.rho_c, pr_c = pt.pr_c;
  const float a = 1.0f / (t3 - c.mag_ci);
  const float qsi = c.qs_fac / pr_c * std::exp(c.mag_ai - c.mag_bi * a);
  const float en = std::exp(c.beta_nuc * (t3 - t_frz));
  const float m = c.c_nuc * en <= 1.0f ? 1.0e-9f * c.c_nuc * en : 1.0e-9f;
  const float demand = std::fmax(m / rho_c - 1.0e-9f * qi3 / c.xm_ice, 0.0f);
  const float excess = std::fmax(qvp - qsi, 0.0f);
  const float adjl = excess / (1.0f + qsi * c.mag_bi * c.ls_cp * a * a);
  return floor14(std::fmin(std::fmin(demand, excess), adjl));
}

// Vapour exchange of snow and graupel at t4: deposition on snow (psdep, only where there is
// cloud), sublimation of snow and graupel (pssub, pgsub), with the floored qs2, qg2.
struct SnowVapourRates {
  float psdep, pssub, pgsub, qs2, qg2;
};
SnowVapourRates snow_graupel_vapour(const Consts& c, const Point& pt, bool hail, float t4,
                                    float qvp, float qs1, float qg1, float qi3, float qc3) {
  const float rho_c = pt.rho_c, pr_c = pt.pr_c, ka = pt.ka, dv = pt.dv, vent = pt.vent;
  const float lam_s = pt.lam_s, lam_g = pt.lam_g, fvel4 = pt.fvel4;
  const float hg = hail ? pt.rr4 : fvel4;
  const float a = 1.0f / (t4 - c.mag_ci);
  const float qsi = c.qs_fac / pr_c * std::exp(c.mag_ai - c.mag_bi * a);
  const float si = qvp / qsi - 1.0f;
  const float den = rho_c * c.ls2_rv / (t4 * t4 * ka) + 1.0f / (dv * qsi);
  const float s0 =
      si * c.dt_psdep *
      (fvel4 * c.c_vent_s * vent * std::pow(lam_s, -c.ex_s2) + 0.78f / (lam_s * lam_s)) / den;
  const float sdep = std::fmax(s0, 0.0f), ssub = std::fmin(s0, 0.0f);
  const float gs0 =
      si * c.dt_pgsub *
      (0.78f / (lam_g * lam_g) + std::pow(lam_g, -c.ex_g2) * vent * c.c_vent_g3 * hg) / den;
  const float adj = (qvp - qsi) / (1.0f + c.mag_bi * c.ls_cp * qsi * a * a);
  const float adjp = std::fmax(adj, 0.0f), adjn = std::fmin(adj, 0.0f);
  const float qs2 = qs1 < 1.0e-14f ? 0.0f : qs1;
  const float qg2 = qg1 < 1.0e-14f ? 0.0f : qg1;
  float pssub = std::fmax(std::fmax(ssub, -qs2), adjn);
  float pgsub = std::fmin(std::fmin(std::fmax(gs0, 0.0f), qg2), std::fmax(-adjn - qs2, 0.0f));
  float psdep = 0.0f;
  if (qi3 + qc3 >= 1.0e-5f) {
    psdep = std::fmin(adjp, sdep);
    pssub = pgsub = 0.0f;
  }
  return {psdep, pssub, pgsub, qs2, qg2};
}

// Evaporation of rain at t5, at most the rain and the deficit to water saturation.
float rain_evaporation(const Consts& c, const Point& pt, float t5, float qvp, float qr1) {
  const float rho_c = pt.rho_c, pr_c = pt.pr_c, ka = pt.ka, dv = pt.dv, vent = pt.vent;
  const float lam_r = pt.lam_r, fvel4 = pt.fvel4;
  const float b = 1.0f / (t5 - c.mag_cw);
  const float qsw = c.qs_fac / pr_c * std::exp(c.mag_aw - c.mag_bw * b);
  const float adj = std::fmax((qsw - qvp) / (1.0f + c.mag_bw * c.lv_cp * qsw * b * b), 0.0f);
  float prevp = (qvp / qsw - 1.0f) * c.dt_prevp *
                (fvel4 * c.c_vent_r * vent * std::pow(lam_r, -c.ex_r2) + 0.78f / (lam_r * lam_r)) /
                (rho_c * c.lv2_rv / (t5 * t5 * ka) + 1.0f / (qsw * dv));
  prevp = at_most(nonneg(prevp), std::fmin(qr1, adj));
  return prevp;
}

}  // namespace

void goddard(float dt, ExactSum8& tauto, ExactSum8& taccr, ExactSum8& tevar,
             View<const float, 1> ruh, View<const float, 1> rvh, View<const float, 3> rmh,
             View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> rho,
             View<const float, 3> rr, View<float, 3> prs, View<float, 3> ppcur,
             View<float, 3> thcur, View<float, 3> qv, View<float, 3> qc, View<float, 3> qr,
             View<float, 3> vtr, View<float, 3> qi, View<float, 3> vti, View<float, 3> qs,
             View<float, 3> vts, View<float, 3> qg, View<float, 3> vtg) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool hail = p.ihail == 1, autoc = p.iautoc == 1, cv_set = p.eqtset == 2;
  const Consts c = read_records();
  // the time-step coefficients must be those of this dt
  assert(bsnw(bw::dt_psdep) == bsnw(bw::twopi) * dt);
  assert(bsnw(bw::dt_prevp) == -(bsnw(bw::twopi_n0r) * dt));
  const float rdt = 1.0f / dt;
  const float t_frz = c.t_frz;
  const float sq50 = std::sqrt(c.xm50) - std::sqrt(c.xm40);
  const double vol = static_cast<double>(paramr.dx * paramr.dy * paramr.dz);

  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const PointIn in{rho(i, j, k), rho(i, j, 1),   prs(i, j, k), pi0(i, j, k), ppcur(i, j, k),
                         th0(i, j, k), thcur(i, j, k), qv(i, j, k),  qc(i, j, k),  qr(i, j, k),
                         qi(i, j, k),  qs(i, j, k),    qg(i, j, k)};
        const Point pt = point_state(c, hail, cv_set, in);
        const float t = pt.t, pitot = pt.pitot, th0p = pt.th0p, hfac = pt.hfac, lf = pt.lf,
                    dl = pt.dl;
        float theta_p = in.thcur;
        float qvp = pt.qvp;

        // collection, growth of cloud ice, graupel
        CloudRates cr = cloud_collection(c, pt, autoc);
        IceGrowthRates ig = ice_growth(c, pt, dt, rdt, sq50);
        GraupelRates gc = graupel_collection(c, pt, hail);

        // the cloud-water limit and the budgets of autoconversion and accretion
        const float qc1 = limit_cloud_water(cr, ig, gc, pt.qcp, rdt, dt);
        const float wgt = ruh(i) * rvh(j) * rmh(i, j, k);
        const float rw = rr(i, j, k);
        tauto.add(static_cast<double>(rw * cr.praut * wgt) * vol);
        taccr.add(static_cast<double>(rw * cr.pracw * wgt) * vol);

        float pwetr = dry_or_wet_growth(gc);
        const IceLeft il = limit_cloud_ice(cr, ig, gc, pt.qip, rdt, dt);
        const float qi1 = il.qi1;

        // destinations: graupel (1) or snow (0)
        float d1 = 1.0f, d2 = 1.0f;
        if (t < t_frz) {
          d1 = pt.qrp >= 1.0e-4f ? 1.0f : 0.0f;
          d2 = pt.qsp >= 1.0e-4f ? 1.0f : d1;
        }
        const float gr = (cr.praut + cr.psacwr + cr.pracw + gc.pgacw) * dt;
        float gs = (il.psauci + cr.psacw + ig.psfw + ig.psfi + (1.0f - d1) * cr.praci) * dt;
        const float gg1 = (gc.pgaci1 + gc.pgaci + d1 * cr.praci + gc.pgacwc) * dt;

        RainRates rc = rain_collection(c, pt);
        float qr1 = limit_rain(cr, gc, rc, pwetr, pt.qrp, pt.qgp, gr, rdt, dt);
        const float gg2 = (d1 * cr.piacr + gc.pgacrc + pwetr + d2 * rc.psacrc + rc.pgfr) * dt;
        gs = gs + ((1.0f - d1) * cr.piacr + (1.0f - d2) * rc.psacrc) * dt;
        SnowLeft sl = limit_snow(gc, rc, pt.qsp, pt.qgp, gs, gg1, gg2, d2, rdt, dt);
        float &qs1 = sl.qs1, &qg1 = sl.qg1;

        // heating by freezing
        theta_p = theta_p + (rc.pgfr + gc.pgacwc + cr.psacw + ig.psfw + cr.piacr + gc.pgacrc +
                             pwetr + rc.psacrc) *
                                dt * lf * hfac;
        const float t1 = (th0p + theta_p) * pitot;

        // melting of snow and graupel
        if (t1 >= t_frz && qs1 + qg1 > 1.0e-14f) {
          const MeltRates m = melting(c, pt, cr, gc, rc, hail, t1, qvp, qs1, qg1, dt);
          theta_p = theta_p - (m.psmlt + m.pgmlt) * lf * hfac;
          qs1 = qs1 - m.psmlt;
          qg1 = qg1 - m.pgmlt;
          qr1 = qr1 + m.psmlt + m.pgmlt;
        }
        const float t2 = (th0p + theta_p) * pitot;

        // freezing of cloud water, melting of cloud ice, growth of ice from cloud water
        const float qc2 = floor14(qc1);
        const float qi2 = floor14(qi1);
        const CloudFreezeRates f = cloud_freezing(c, pt, t2, qc2, qi2, dt);
        const float lfr = f.pidw + f.pihom - f.pimlt;
        theta_p = theta_p + lf * hfac * lfr + dl * (ig.pidep - ig.pisub) * dt;
        float qc3 = qc2 - lfr;
        qvp = qvp - (ig.pidep - ig.pisub) * dt;
        float qi3 = floor14(qi2 + lfr);
        const float t3 = (th0p + theta_p) * pitot;

        // initiation of cloud ice
        if (t3 < t_frz) {
          const float pint = ice_initiation(c, pt, t3, qvp, qi3);
          theta_p = theta_p + dl * pint;
          qvp = qvp - pint;
          qi3 = qi3 + pint;
        }
        const float t4 = (th0p + theta_p) * pitot;

        // vapour exchange of snow and graupel
        float qsn = qs1, qgn = qg1;
        if (qs1 + qg1 > 1.0e-14f) {
          const SnowVapourRates v = snow_graupel_vapour(c, pt, hail, t4, qvp, qs1, qg1, qi3, qc3);
          qvp = qvp + v.pgsub - v.pssub - v.psdep;
          qsn = v.qs2 + v.psdep + v.pssub;
          qgn = v.qg2 - v.pgsub;
          theta_p = theta_p + (v.psdep + v.pssub - v.pgsub) * dl;
        }

        // evaporation of rain
        if (qr1 > 1.0e-14f) {
          const float t5 = (th0p + theta_p) * pitot;
          const float prevp = rain_evaporation(c, pt, t5, qvp, qr1);
          qvp = qvp + prevp;
          qr1 = qr1 - prevp;
          theta_p = theta_p - (hfac * pt.lv - pt.pfac) * prevp;
          tevar.add(static_cast<double>(prevp * rw * wgt) * vol);
        }

        // floors
        qc3 = floor14(qc3), qr1 = floor14(qr1), qi3 = floor14(qi3);
        qsn = floor14(qsn), qgn = floor14(qgn);

        // pressure and pi' (constant density) or density (constant pressure)
        if (cv_set) {
          const float change = std::fabs(qc3 - in.qc) + std::fabs(qvp - in.qv) +
                               std::fabs(qr1 - in.qr) + std::fabs(qi3 - in.qi) +
                               std::fabs(qsn - in.qs) + std::fabs(qgn - in.qg);
          if (change > 1.0e-7f) {
            const float pinew =
                std::pow((rd + rv * qvp) * rho(i, j, k) * (th0p + theta_p) * 1.0e-5f, rddcv);
            ppcur(i, j, k) = pinew - pi0(i, j, k);
            prs(i, j, k) = p00 * std::pow(ppcur(i, j, k) + pi0(i, j, k), cpdrd);
          }
        } else {
          rho(i, j, k) = prs(i, j, k) / ((th0p + theta_p) * rd * pitot * (reps * qvp + 1.0f));
        }

        // store
        qv(i, j, k) = qvp;
        thcur(i, j, k) = theta_p;
        qc(i, j, k) = qc3;
        qr(i, j, k) = qr1;
        qi(i, j, k) = qi3;
        qs(i, j, k) = qsn;
        qg(i, j, k) = qgn;
        vtr(i, j, k) = 0.01f * pt.vr;
        vts(i, j, k) = 0.01f * pt.vs;
        vtg(i, j, k) = 0.01f * pt.vg;
        vti(i, j, k) = 0.2f;
      }
  }
  if (p.timestats >= 1) timestat.microphy += mytime();
}

}  // namespace ko5
