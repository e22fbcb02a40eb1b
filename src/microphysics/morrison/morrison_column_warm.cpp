// Two-moment ice scheme: processes of a level at or above the melting point: warm rain
// (autoconversion, accretion, self-collection, evaporation), rain collected by snow and
// graupel, melting dq/dt = 2 pi n0 ka (tmelt - T) / Lf f_vent - cpw / Lf (T - 273.15) m_rc
// with the evaporation of the melting particles.
#include <cmath>

#include "microphysics/morrison/morrison_column_level.hpp"

namespace ko5::module_mp_graupel {

namespace {

// Small snow or graupel melts into rain at once.
inline void melt_small(float& q, float& n, float& qr, float& nr, float& t, float heat_fus) {
  // The test also catches a q of zero or below, so after this call q is either exactly 0 or at
  // least 1.0e-6.
  if (q < 1.0e-6f) {
    qr = qr + q;
    nr = nr + n;
    t = t - q * heat_fus;
    q = 0.0f;
    n = 0.0f;
  }
}

// Ratio of a mass loss to the mass, at most the whole population.
inline float loss(float m, float dt, float q) { return fmx(-1.0f, m * dt / q); }

}  // namespace

// Loss rates of rain, snow and graupel are negative per second. Small melts and count limits
// change the state in place; the other processes only add to the ten_ arrays.
void warm_processes(MgColumn& c, int k, const MgLevel& l, float dt) {
  float& t = c.t[k];
  float &qv = c.qv[k], &qc = c.qc[k], &qr = c.qr[k], &qs = c.qs[k], &qg = c.qg[k];
  float &nc = c.nc[k], &nr = c.nr[k], &ns = c.ns[k], &ng = c.ng[k];
  const float rho = c.rho[k];

  // The incoming droplet count is overwritten; 1.0e6 / rho turns a count per cm3 into one per kg.
  nc = mgc.ndcnst * 1.0e6f / rho;
  melt_small(qs, ns, qr, nr, t, l.heat_fus);
  melt_small(qg, ng, qr, nr, t, l.heat_fus);
  // This exit leaves the ten_ arrays and the stored m_revp, m_sevm and m_gevm of the level as they
  // were.
  if (qc < mgc.qsmall && qs < 1.0e-8f && qr < mgc.qsmall && qg < 1.0e-8f) return;

  ns = fmx(ns, 0.0f);
  nr = fmx(nr, 0.0f);
  ng = fmx(ng, 0.0f);

  // A slope stays 0 below qsmall (1.0e-14). The collection and melting branches ask for 1.0e-8, so
  // they find their slopes set.
  float lamr = 0.0f, n0r = 0.0f, lamc = 0.0f, mu = 0.0f, lams = 0.0f, n0s = 0.0f,
        lamg = 0.0f, n0g = 0.0f;
  if (qr >= mgc.qsmall) rain_dist(qr, nr, lamr, n0r);
  if (qc >= mgc.qsmall) cloud_dist(qc, nc, rho, mu, lamc);
  if (qs >= mgc.qsmall) snow_dist(qs, ns, lams, n0s);
  if (qg >= mgc.qsmall) graupel_dist(qg, ng, lamg, n0g);

  float m_rcs = 0.0f, m_rcg = 0.0f, n_rcg = 0.0f, m_smlt = 0.0f, m_gmlt = 0.0f, m_sevm = 0.0f,
        m_gevm = 0.0f, n_revp = 0.0f, n_smlt_s = 0.0f, n_gmlt_g = 0.0f, n_smlt_r = 0.0f,
        n_gmlt_r = 0.0f;

  AutoRates au = autoconversion(qc, nc, rho, dt);
  float &m_auto = au.m_auto, &n_auto_c = au.n_auto_c, &n_auto_r = au.n_auto_r;

  // collection with rain
  if (qr >= 1.0e-8f) {
    const FallPair vr = fall_r(lamr, l.vr_coef, l.rhofac_p);
    if (qs >= 1.0e-8f) {
      const FallPair vs = fall_s(lams, l.vs_coef, l.rhofac_p);
      m_rcs = rain_collected_mass(vr, vs, rho, n0r, n0s, lamr, lams);
    }
    if (qg >= 1.0e-8f) {
      const FallPair vg = fall_g(lamg, l.vg_coef, l.rhofac_p);
      m_rcg = rain_collected_mass(vr, vg, rho, n0r, n0g, lamr, lamg);
      // One drop is taken off per 5.2e-7 of collected mass, so n_rcg can turn negative and then
      // adds rain drops in ten_nr.
      n_rcg = rain_collected_number(vr, vg, rho, n0r, n0g, lamr, lamg) - m_rcg / 5.2e-7f;
    }
  }
  AccretionRates ac = rain_accretion(qc, nc, qr, nr, rho, lamr);
  float &m_accr = ac.m_accr, &n_accr = ac.n_accr, &n_rself = ac.n_rself;

  // rain evaporation
  const float vent_sc = std::pow(l.schmidt, 1.0f / 3.0f);
  float m_revp = rain_evaporation(l, qv, qr, rho, n0r, lamr, vent_sc, dt);

  // melting of snow and graupel, with the evaporation of the melting particles
  if (qs >= 1.0e-8f) {
    const float fs = snow_ventilation(l, rho, lams, vent_sc);
    m_smlt = 2.0f * mg_pi * n0s * l.kair * (mgc.tmelt - t) / l.lf_t * fs -
             mgc.cpw / l.lf_t * (t - 273.15f) * m_rcs;
    if (l.sat_liq < 1.0f) {
      m_sevm = 2.0f * mg_pi * n0s * rho * l.dvap * fs * (qv - l.qsat_liq) / l.psy_liq;
      // Both rates are negative, so the maximum is the smaller loss: evaporation cannot exceed the
      // melt. With melt -5 and evaporation -2 the split is -3 and -2; with evaporation -8 it is 0
      // and -5.
      m_sevm = fmx(m_sevm, m_smlt);
      m_smlt = m_smlt - m_sevm;
    }
  }
  if (qg >= 1.0e-8f) {
    const float fg = graupel_ventilation(l, rho, lamg, vent_sc);
    m_gmlt = 2.0f * mg_pi * n0g * l.kair * (mgc.tmelt - t) / l.lf_t * fg -
             mgc.cpw / l.lf_t * (t - 273.15f) * m_rcg;
    if (l.sat_liq < 1.0f) {
      m_gevm = 2.0f * mg_pi * n0g * rho * l.dvap * fg * (qv - l.qsat_liq) / l.psy_liq;
      m_gevm = fmx(m_gevm, m_gmlt);
      m_gmlt = m_gmlt - m_gevm;
    }
  }
  // collected rain only speeds the melting here
  m_rcs = 0.0f;
  m_rcg = 0.0f;

  // conservation
  if (qc < (m_auto + m_accr) * dt && qc >= mgc.qsmall) {
    // A common ratio keeps the split: qc 1e-4 against a demand of 2e-4 halves both sinks.
    const float ratio = qc / ((m_auto + m_accr) * dt);
    m_auto = m_auto * ratio;
    m_accr = m_accr * ratio;
  }
  if (qs < -(m_smlt + m_sevm) * dt && qs >= mgc.qsmall) {
    const float ratio = qs / (-(m_smlt + m_sevm) * dt);
    m_smlt = m_smlt * ratio;
    m_sevm = m_sevm * ratio;
  }
  if (qg < -(m_gmlt + m_gevm) * dt && qg >= mgc.qsmall) {
    const float ratio = qg / (-(m_gmlt + m_gevm) * dt);
    m_gmlt = m_gmlt * ratio;
    m_gevm = m_gevm * ratio;
  }
  // This limit comes last because it needs the already limited sources. With qr / dt = 1, m_accr =
  // m_auto = 0.5 and m_smlt = -1, m_revp becomes -3 and the rain tendency -1, just emptying qr.
  if (qr < (-m_revp - m_accr - m_auto + m_smlt + m_gmlt) * dt && qr >= mgc.qsmall)
    m_revp = -(qr / dt + m_accr + m_auto - m_smlt - m_gmlt);

  // The five mass tendencies sum to zero, so a new rate must enter with both signs.
  c.ten_qv[k] += -m_revp - m_sevm - m_gevm;
  c.ten_t[k] += (m_sevm + m_gevm) * l.heat_ice + m_revp * l.heat_liq +
                (m_smlt + m_gmlt) * l.heat_fus;
  c.ten_qc[k] += -m_accr - m_auto;
  c.ten_qr[k] += m_accr + m_revp + m_auto - m_smlt - m_gmlt;
  c.ten_qs[k] += m_sevm + m_smlt;
  c.ten_qg[k] += m_gevm + m_gmlt;
  c.ten_nc[k] += -n_accr - n_auto_c;
  c.ten_nr[k] += n_auto_r + n_rself - n_rcg;

  // Number falls in proportion to mass: losing 20% of qr in a 20 s step with nr = 1000 gives -10
  // per second.
  if (m_revp < 0.0f) n_revp = loss(m_revp, dt, qr) * nr / dt;
  if (m_sevm + m_smlt < 0.0f) n_smlt_s = loss(m_sevm + m_smlt, dt, qs) * ns / dt;
  // Rain gains drops only for the melted part, while snow loses them for melt plus evaporation.
  if (m_smlt < 0.0f) n_smlt_r = loss(m_smlt, dt, qs) * ns / dt;
  if (m_gevm + m_gmlt < 0.0f) n_gmlt_g = loss(m_gevm + m_gmlt, dt, qg) * ng / dt;
  if (m_gmlt < 0.0f) n_gmlt_r = loss(m_gmlt, dt, qg) * ng / dt;
  c.ten_ns[k] += n_smlt_s;
  c.ten_ng[k] += n_gmlt_g;
  c.ten_nr[k] += n_revp - n_smlt_r - n_gmlt_r;

  // Stored after limiting, so they agree with ten_qv.
  c.m_revp[k] = m_revp;
  c.m_sevm[k] = m_sevm;
  c.m_gevm[k] = m_gevm;
}

}  // namespace ko5::module_mp_graupel
