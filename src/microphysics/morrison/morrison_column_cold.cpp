// Morrison scheme: processes of a level below the melting point (freezing, riming,
// collection, rime splintering, ice into snow, nucleation, deposition and sublimation).
#include <cmath>

#include "microphysics/morrison/morrison_column_level.hpp"

namespace ko5::module_mp_graupel {

namespace {

inline float loss(float m, float dt, float q) { return fmx(-1.0f, m * dt / q); }

// Rime-splinter factor, 1 at 268.16 K.
inline float splinter_factor(float t) {
  return t > 268.16f ? (270.16f - t) / 2.0f : (t - 265.16f) / 3.0f;
}

}  // namespace

void cold_processes(MgColumn& c, int k, const MgLevel& l, float dt) {
  const float t = c.t[k];
  const float qv = c.qv[k], qc = c.qc[k], qr = c.qr[k], qi = c.qi[k], qs = c.qs[k],
              qg = c.qg[k];
  float &nc = c.nc[k], &ni = c.ni[k], &ns = c.ns[k], &nr = c.nr[k], &ng = c.ng[k];
  const float rho = c.rho[k], p = c.p[k];

  nc = mgc.ndcnst * 1.0e6f / rho;
  ni = fmx(ni, 0.0f);
  ns = fmx(ns, 0.0f);
  nr = fmx(nr, 0.0f);
  ng = fmx(ng, 0.0f);

  float lami = 0.0f, n0i = 0.0f, lamr = 0.0f, n0r = 0.0f, lamc = 0.0f, mu = 0.0f,
        cdist = 0.0f, lams = 0.0f, n0s = 0.0f, lamg = 0.0f, n0g = 0.0f;
  if (qi >= mgc.qsmall) {
    ice_dist(qi, ni, lami, n0i);
    c.lam_i[k] = lami;
  }
  if (qr >= mgc.qsmall) rain_dist(qr, nr, lamr, n0r);
  if (qc >= mgc.qsmall) {
    cloud_dist(qc, nc, rho, mu, lamc);
    cdist = nc / gamma(mu + 1.0f);
  }
  if (qs >= mgc.qsmall) snow_dist(qs, ns, lams, n0s);
  if (qg >= mgc.qsmall) graupel_dist(qg, ng, lamg, n0g);

  float m_auto = 0, n_auto_c = 0, n_auto_r = 0, m_accr = 0, n_accr = 0, n_rself = 0,
        m_revp = 0, n_revp = 0, m_rcs = 0, m_rcg = 0, n_rcg = 0, eps_r = 0;
  float m_cfrz = 0, n_cfrz = 0, n_sagg = 0, m_cws = 0, n_cws = 0, m_cwg = 0, n_cwg = 0,
        m_cwi = 0, n_cwi = 0, n_rcs = 0, m_srg = 0, m_rsg = 0, n_rsg = 0, m_spl_cs = 0,
        n_spl_cs = 0, m_spl_rs = 0, n_spl_rs = 0, m_spl_cg = 0, n_spl_cg = 0, m_spl_rg = 0,
        n_spl_rg = 0, m_csg = 0, n_csg = 0, m_rfrz = 0, n_rfrz = 0, m_iauto = 0,
        n_iauto = 0, m_ics = 0, n_ics = 0, m_rfi_g = 0, m_icr_g = 0, n_icr_g = 0,
        m_rfi_s = 0, m_icr_s = 0, n_icr_s = 0, m_inuc = 0, n_inuc = 0, m_idep = 0,
        m_sdep = 0, m_gdep = 0, m_isub = 0, m_ssub = 0, m_gsub = 0, n_isub = 0, n_ssub = 0,
        n_gsub = 0, eps_i = 0, eps_s = 0, eps_g = 0;

  const float efrz = std::exp(mgc.aimm * (273.15f - t)) - 1.0f;

  // freezing of droplets: contact and immersion
  if (qc >= mgc.qsmall && t < 269.15f) {
    const float nacnt = 1000.0f * std::exp(0.262f * (mgc.tmelt - t) - 2.8f);
    const float mfp = 7.37f * t / (2880.0f * p) / 100.0f;
    const float dap = mgc.cons37 * t * (1.0f + mfp / mgc.rin) / l.visc;
    const float lc = std::log(cdist), ll = std::log(lamc);
    m_cfrz = mgc.cons38 * dap * nacnt * std::exp(lc + std::log(gamma(mu + 5.0f)) - 4.0f * ll) +
             mgc.cons39 * std::exp(lc + std::log(gamma(mu + 7.0f)) - 6.0f * ll) * efrz;
    n_cfrz = fmn(2.0f * mg_pi * dap * nacnt * cdist * gamma(mu + 2.0f) / lamc +
                     mgc.cons40 * std::exp(lc + std::log(gamma(mu + 4.0f)) - 3.0f * ll) * efrz,
                 nc / dt);
  }

  // autoconversion
  if (qc >= 1.0e-6f) {
    m_auto = 1350.0f * std::pow(qc, 2.47f) * std::pow(nc / 1.0e6f * rho, -1.79f);
    n_auto_c = fmn(m_auto / (qc / nc), nc / dt);
    n_auto_r = fmn(m_auto / mgc.cons29, n_auto_c);
  }

  // snow: aggregation and riming
  if (qs >= 1.0e-8f) {
    const float e = (2.0f + mgc.bs) / 3.0f;
    n_sagg = mgc.cons15 * l.vs_coef * std::pow(rho, e) * std::pow(qs, e) *
             std::pow(rho * ns, (4.0f - mgc.bs) / 3.0f) / rho;
    if (qc >= mgc.qsmall) {
      const float x = std::pow(lams, mgc.bs + 3.0f);
      m_cws = mgc.cons13 * l.vs_coef * qc * rho * n0s / x;
      n_cws = mgc.cons13 * l.vs_coef * nc * rho * n0s / x;
    }
  }
  // graupel riming
  if (qg >= 1.0e-8f && qc >= mgc.qsmall) {
    const float x = std::pow(lamg, mgc.bg + 3.0f);
    m_cwg = mgc.cons14 * l.vg_coef * qc * rho * n0g / x;
    n_cwg = mgc.cons14 * l.vg_coef * nc * rho * n0g / x;
  }
  // ice riming, mean diameter at least 100 micrometres
  if (qi >= 1.0e-8f && qc >= mgc.qsmall && 1.0f / lami >= 1.0e-4f) {
    const float x = std::pow(lami, mgc.bi + 3.0f);
    m_cwi = mgc.cons16 * l.vi_coef * qc * rho * n0i / x;
    n_cwi = mgc.cons16 * l.vi_coef * nc * rho * n0i / x;
  }

  const FallPair vr = qr >= mgc.qsmall ? fall_r(lamr, l.vr_coef, l.rhofac_p) : FallPair{0, 0};
  const FallPair vs = qs >= mgc.qsmall ? fall_s(lams, l.vs_coef, l.rhofac_p) : FallPair{0, 0};
  const FallPair vg = qg >= mgc.qsmall ? fall_g(lamg, l.vg_coef, l.rhofac_p) : FallPair{0, 0};

  // rain collected by snow
  if (qr >= 1.0e-8f && qs >= 1.0e-8f) {
    m_rcs =
        mgc.cons41 * std::sqrt(sq(1.2f * vr.um - 0.95f * vs.um) + 0.08f * vs.um * vr.um) * rho *
        n0r * n0s / cube(lamr) *
        (2.0f / (sq(lamr) * sq(lams)) + 5.0f / (lams * cube(lamr)) + 0.5f / (cube(lams) * lamr));
    n_rcs =
        mgc.cons32 * rho * std::sqrt(1.7f * sq(vr.un - vs.un) + 0.3f * vr.un * vs.un) * n0r * n0s *
        (1.0f / (cube(lamr) * lams) + 1.0f / (sq(lamr) * sq(lams)) + 1.0f / (lamr * cube(lams)));
    m_rcs = fmn(m_rcs, qr / dt);
    if (qs >= 1.0e-4f && qr >= 1.0e-4f)
      m_srg =
          mgc.cons31 * std::sqrt(sq(1.2f * vr.um - 0.95f * vs.um) + 0.08f * vs.um * vr.um) * rho *
          n0r * n0s / cube(lams) *
          (5.0f / (cube(lams) * lamr) + 2.0f / (sq(lams) * sq(lamr)) + 0.5f / (lams * cube(lamr)));
  }
  // rain collected by graupel
  if (qr >= 1.0e-8f && qg >= 1.0e-8f) {
    m_rcg =
        mgc.cons41 * std::sqrt(sq(1.2f * vr.um - 0.95f * vg.um) + 0.08f * vg.um * vr.um) * rho *
        n0r * n0g / cube(lamr) *
        (2.0f / (sq(lamr) * sq(lamg)) + 5.0f / (lamg * cube(lamr)) + 0.5f / (lamr * cube(lamg)));
    n_rcg =
        mgc.cons32 * rho * std::sqrt(1.7f * sq(vr.un - vg.un) + 0.3f * vr.un * vg.un) * n0r * n0g *
        (1.0f / (cube(lamr) * lamg) + 1.0f / (sq(lamr) * sq(lamg)) + 1.0f / (lamr * cube(lamg)));
    m_rcg = fmn(m_rcg, qr / dt);
  }

  // rime splintering
  const bool window = t > 265.16f && t < 270.16f;
  if (qs >= 1.0e-4f && (qc >= 5.0e-4f || qr >= 1.0e-4f) && (m_cws > 0.0f || m_rcs > 0.0f) &&
      window) {
    const float fm = splinter_factor(t);
    if (m_cws > 0.0f) {
      n_spl_cs = 35.0e4f * m_cws * fm * 1000.0f;
      m_spl_cs = fmn(n_spl_cs * mgc.mmult, m_cws);
      m_cws = m_cws - m_spl_cs;
    }
    if (m_rcs > 0.0f) {
      n_spl_rs = 35.0e4f * m_rcs * fm * 1000.0f;
      m_spl_rs = fmn(n_spl_rs * mgc.mmult, m_rcs);
      m_rcs = m_rcs - m_spl_rs;
    }
  }
  if (qg >= 1.0e-4f && (qc >= 5.0e-4f || qr >= 1.0e-4f) && (m_cwg > 0.0f || m_rcg > 0.0f) &&
      window) {
    const float fm = splinter_factor(t);
    if (m_cwg > 0.0f) {
      n_spl_cg = 35.0e4f * m_cwg * fm * 1000.0f;
      m_spl_cg = fmn(n_spl_cg * mgc.mmult, m_cwg);
      m_cwg = m_cwg - m_spl_cg;
    }
    if (m_rcg > 0.0f) {
      n_spl_rg = 35.0e4f * m_rcg * fm * 1000.0f;
      m_spl_rg = fmn(n_spl_rg * mgc.mmult, m_rcg);
      m_rcg = m_rcg - m_spl_rg;
    }
  }

  // rimed snow into graupel
  if (m_cws > 0.0f && qs >= 1.0e-4f && qc >= 5.0e-4f) {
    m_csg = fmn(m_cws, mgc.cons17 * dt * n0s * qc * qc * l.vs_coef * l.vs_coef /
                           (rho * std::pow(lams, 2.0f * mgc.bs + 2.0f)));
    const float x = fmx(mgc.rhosn / (mgc.rhog - mgc.rhosn) * m_csg, 0.0f);
    n_csg = fmn(x / mgc.mg0 * rho, ns / dt);
    m_cws = m_cws - m_csg;
  }
  // rain-snow collisions into graupel
  if (m_rcs > 0.0f && qs >= 1.0e-4f && qr >= 1.0e-4f) {
    const float a = mgc.cons18 * cube(4.0f / lams) * cube(4.0f / lams);
    const float b = mgc.cons19 * cube(4.0f / lamr) * cube(4.0f / lamr);
    float x = a / (a + b);
    if (std::isnan(x))
      x = 1.0f;
    else
      x = fmn(fmx(x, 0.0f), 1.0f);
    m_rsg = (1.0f - x) * m_rcs;
    n_rsg = fmn(fmn((1.0f - x) * n_rcs, nr / dt), ns / dt);
    m_rcs = m_rcs - m_rsg;
    n_rcs = n_rcs - n_rsg;
    m_srg = (1.0f - x) * m_srg;
  }

  // freezing of rain
  if (t < 269.15f && qr >= mgc.qsmall) {
    m_rfrz = mgc.cons20 * nr * efrz / cube(lamr) / cube(lamr);
    n_rfrz = fmn(mg_pi * nr * mgc.bimm * efrz / cube(lamr), nr / dt);
  }

  // accretion and self-collection
  if (qr >= 1.0e-8f && qc >= 1.0e-8f) {
    m_accr = 67.0f * std::pow(qc * qr, 1.15f);
    n_accr = m_accr / (qc / nc);
  }
  if (qr >= 1.0e-8f) {
    const float f =
        1.0f / lamr < mgc.d_b ? 1.0f : 2.0f - std::exp(2300.0f * (1.0f / lamr - mgc.d_b));
    n_rself = -5.78f * f * nr * qr * rho;
  }

  // cloud ice into snow
  if (qi >= 1.0e-8f && l.sat_ice >= 1.0f) {
    n_iauto =
        mgc.cons21 * (qv - l.qsat_ice) * rho * n0i * std::exp(-lami * mgc.dcs) * l.dvap / l.psy_ice;
    m_iauto = mgc.cons22 * n_iauto;
    n_iauto = fmn(n_iauto, ni / dt);
  }
  // cloud ice collected by snow
  if (qs >= 1.0e-8f && qi >= mgc.qsmall) {
    const float x = std::pow(lams, mgc.bs + 3.0f);
    m_ics = mgc.cons23 * l.vs_coef * qi * rho * n0s / x;
    n_ics = fmn(mgc.cons23 * l.vs_coef * ni * rho * n0s / x, ni / dt);
  }
  // rain-ice collisions
  if (qr >= 1.0e-8f && qi >= 1.0e-8f && t <= mgc.tmelt) {
    const float qq = n0r * l.vr_coef * rho / std::pow(lamr, mgc.br + 3.0f);
    const float ncol = fmn(fmn(mgc.cons24 * ni * qq, nr / dt), ni / dt);
    const float mfrz = mgc.cons25 * ni * qq / cube(lamr);
    const float mcol = mgc.cons24 * qi * qq;
    if (qr >= 1.0e-4f) {
      n_icr_g = ncol;
      m_rfi_g = mfrz;
      m_icr_g = mcol;
    } else {
      n_icr_s = ncol;
      m_rfi_s = mfrz;
      m_icr_s = mcol;
    }
  }

  // ice nucleation
  if ((l.sat_liq >= 0.999f && t <= 265.15f) || l.sat_ice >= 1.08f) {
    float nin = fmn(0.005f * std::exp(0.304f * (mgc.tmelt - t)) * 1000.0f, 500000.0f);
    nin = fmx(nin / rho, 0.0f);
    if (nin > ni + ns + ng) {
      n_inuc = (nin - ni - ns - ng) / dt;
      m_inuc = n_inuc * mgc.mi0;
    }
  }

  // vapour exchange
  const float vent_sc = std::pow(l.schmidt, 1.0f / 3.0f);
  if (qi >= mgc.qsmall) eps_i = 2.0f * mg_pi * n0i * rho * l.dvap / sq(lami);
  if (qs >= mgc.qsmall)
    eps_s = 2.0f * mg_pi * n0s * rho * l.dvap *
            (mgc.f1s / sq(lams) + mgc.f2s * std::pow(l.vs_coef * rho / l.visc, 0.5f) * vent_sc *
                                      mgc.cons10 / std::pow(lams, mgc.cons35));
  if (qg >= mgc.qsmall)
    eps_g = 2.0f * mg_pi * n0g * rho * l.dvap *
            (mgc.f1s / sq(lamg) + mgc.f2s * std::pow(l.vg_coef * rho / l.visc, 0.5f) * vent_sc *
                                      mgc.cons11 / std::pow(lamg, mgc.cons36));
  if (qr >= mgc.qsmall)
    eps_r = 2.0f * mg_pi * n0r * rho * l.dvap *
            (mgc.f1r / sq(lamr) + mgc.f2r * std::pow(l.vr_coef * rho / l.visc, 0.5f) * vent_sc *
                                      mgc.cons9 / std::pow(lamr, mgc.cons34));

  // deposition: small ice grows as ice, large ice as snow
  const float ssat = (qv - l.qsat_ice) / l.psy_ice;
  float phi = 0.0f;
  if (qi >= mgc.qsmall) {
    phi = 1.0f - std::exp(-lami * mgc.dcs) * (1.0f + lami * mgc.dcs);
    m_idep = eps_i * ssat * phi;
  }
  if (qs >= mgc.qsmall)
    m_sdep = eps_s * ssat + eps_i * ssat * (1.0f - phi);
  else
    m_idep = m_idep + eps_i * ssat * (1.0f - phi);
  m_gdep = eps_g * ssat;

  // rain evaporation
  if (l.qsat_liq > qv) {
    m_revp = fmn(eps_r * (qv - l.qsat_liq) / l.psy_liq, 0.0f);
    if (qv - dt * m_revp > l.qsat_liq) m_revp = (qv - l.qsat_liq) / dt;
  }

  // the vapour sinks cannot cross ice saturation within the step
  {
    const float d = (qv - l.qsat_ice) / dt;
    const float s = m_idep + m_sdep + m_inuc + m_gdep;
    if ((d > 0.0f && s > 0.9999f * d) || (d < 0.0f && s < 0.9999f * d)) {
      const float f = 0.9999f * d / s;
      m_idep = m_idep * f;
      m_sdep = m_sdep * f;
      m_inuc = m_inuc * f;
      m_gdep = m_gdep * f;
    }
    if (m_idep < 0.0f) {
      m_isub = m_idep;
      m_idep = 0.0f;
    }
    if (m_sdep < 0.0f) {
      m_ssub = m_sdep;
      m_sdep = 0.0f;
    }
    if (m_gdep < 0.0f) {
      m_gsub = m_gdep;
      m_gdep = 0.0f;
    }
  }

  // conservation
  {
    const float sink = (m_auto + m_accr + m_cfrz + m_cws + m_cwi + m_spl_cs + m_cwg + m_csg +
                        m_spl_cg) *
                       dt;
    if (sink > qc && qc >= mgc.qsmall) {
      const float ratio = qc / sink;
      for (float* m : {&m_auto, &m_accr, &m_cfrz, &m_cws, &m_cwi, &m_spl_cs, &m_cwg, &m_csg,
                       &m_spl_cg})
        *m = *m * ratio;
    }
  }
  {
    const float sink = (-m_idep - m_cfrz + m_iauto + m_ics - m_spl_cs - m_spl_cg - m_spl_rs -
                        m_spl_rg - m_inuc + m_icr_g + m_icr_s - m_isub - m_cwi) *
                       dt;
    if (sink > qi && qi >= mgc.qsmall) {
      const float ratio = (qi / dt + m_idep + m_cfrz + m_spl_cs + m_spl_cg + m_spl_rs +
                           m_spl_rg + m_inuc + m_cwi) /
                          (m_iauto + m_ics + m_icr_g + m_icr_s - m_isub);
      for (float* m : {&m_iauto, &m_ics, &m_icr_g, &m_icr_s, &m_isub}) *m = *m * ratio;
    }
  }
  {
    const float sink = (m_rcs - m_revp + m_spl_rs + m_spl_rg - m_auto + m_rfrz - m_accr +
                        m_rfi_g + m_rfi_s + m_rsg + m_rcg) *
                       dt;
    if (sink > qr && qr >= mgc.qsmall) {
      const float ratio = (qr / dt + m_auto + m_accr) /
                          (-m_revp + m_spl_rs + m_spl_rg + m_rcs + m_rfrz + m_rfi_g +
                           m_rfi_s + m_rsg + m_rcg);
      m_revp = m_revp * ratio;
      for (float* m :
           {&m_spl_rs, &m_spl_rg, &m_rcs, &m_rfrz, &m_rfi_g, &m_rfi_s, &m_rsg, &m_rcg})
        *m = *m * ratio;
    }
  }
  {
    const float sink =
        (-m_sdep - m_cws - m_ics - m_iauto - m_rcs - m_ssub + m_srg - m_rfi_s - m_icr_s) * dt;
    if (sink > qs && qs >= mgc.qsmall) {
      const float ratio = (qs / dt + m_sdep + m_cws + m_ics + m_iauto + m_rcs + m_rfi_s +
                           m_icr_s) /
                          (-m_ssub + m_srg);
      m_ssub = m_ssub * ratio;
      m_srg = m_srg * ratio;
    }
  }
  {
    const float sink = (-m_cwg - m_rcg - m_csg - m_rsg - m_gdep - m_rfrz - m_gsub - m_rfi_g -
                        m_icr_g - m_srg) *
                       dt;
    if (sink > qg && qg >= mgc.qsmall)
      m_gsub = m_gsub * ((qg / dt + m_cwg + m_rcg + m_csg + m_rsg + m_gdep + m_rfrz +
                          m_rfi_g + m_icr_g + m_srg) /
                         (-m_gsub));
  }

  c.ten_qv[k] += -m_revp - m_idep - m_sdep - m_inuc - m_isub - m_ssub - m_gdep - m_gsub;
  c.ten_t[k] += (m_idep + m_sdep + m_inuc + m_isub + m_ssub + m_gdep + m_gsub) * l.heat_ice +
                m_revp * l.heat_liq +
                (m_cwi + m_cws + m_cfrz + m_rfrz + m_spl_cs + m_spl_cg + m_spl_rs + m_spl_rg +
                 m_rcs + m_cwg + m_rcg + m_csg + m_rsg + m_rfi_g + m_rfi_s) *
                    l.heat_fus;
  c.ten_qc[k] += -m_accr - m_auto - m_cfrz - m_cws - m_cwi - m_spl_cs - m_spl_cg - m_cwg -
                 m_csg;
  c.ten_qi[k] += m_inuc + m_idep + m_isub + m_cwi + m_cfrz - m_iauto - m_ics + m_spl_cs +
                 m_spl_cg + m_spl_rs + m_spl_rg - m_icr_g - m_icr_s;
  c.ten_qr[k] += m_auto + m_accr + m_revp - m_rcs - m_rfrz - m_spl_rs - m_spl_rg - m_rfi_g -
                 m_rfi_s - m_rcg - m_rsg;
  c.ten_qs[k] += m_sdep + m_cws + m_ics + m_rcs + m_iauto + m_ssub - m_srg + m_rfi_s + m_icr_s;
  c.ten_qg[k] += m_rcg + m_cwg + m_csg + m_rsg + m_gdep + m_gsub + m_rfrz + m_rfi_g + m_icr_g +
                 m_srg;
  c.ten_nc[k] += -n_cfrz - n_cws - n_accr - n_auto_c - n_cwi - n_cwg;
  c.ten_ni[k] += n_cfrz - n_iauto - n_ics + n_spl_cs + n_spl_cg + n_spl_rs + n_spl_rg +
                 n_inuc - n_icr_g - n_icr_s;
  c.ten_ns[k] += n_iauto + n_sagg - n_csg - n_rsg + n_icr_s;
  c.ten_ng[k] += n_rfrz + n_csg + n_rsg + n_icr_g;
  c.ten_nr[k] += n_auto_r - n_rcs - n_rfrz + n_rself - n_icr_g - n_icr_s - n_rcg - n_rsg;

  if (m_isub < 0.0f) n_isub = loss(m_isub, dt, qi) * ni / dt;
  if (m_ssub < 0.0f) n_ssub = loss(m_ssub, dt, qs) * ns / dt;
  if (m_revp < 0.0f) n_revp = loss(m_revp, dt, qr) * nr / dt;
  if (m_gsub < 0.0f) n_gsub = loss(m_gsub, dt, qg) * ng / dt;
  c.ten_ns[k] += n_ssub;
  c.ten_ni[k] += n_isub;
  c.ten_ng[k] += n_gsub;
  c.ten_nr[k] += n_revp;

  c.m_revp[k] = m_revp;
}

}  // namespace ko5::module_mp_graupel
