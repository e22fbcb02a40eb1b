// Mixed-phase saturation adjustment of the 3-ice scheme. The saturation mixing ratio is
// qsat = wl qsw + wi qsi with the liquid weight wl = (T - t_hom) / (t_frz - t_hom) in 0..1,
// wi = 1 - wl; qsw, qsi = qs_fac / p exp(a - b / (T - c)) over water and ice (mag_aw, mag_bw,
// mag_cw; mag_ai, mag_bi, mag_ci). Each step condenses
// dq = (qsat - qv) / (1 + ((Ls wi + Lv wl) / cvm - Rv T / cvm) dqsat/dT),
// split between cloud water and ice by the same weights.
#include <cmath>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/thermo.hpp"
#include "microphysics/goddard/goddard.hpp"
#include "microphysics/satadj.hpp"

namespace ko5 {

namespace {

struct Freezing {
  float t_frz, t_hom, r_frz_hom, mag_ci, mag_cw, mag_bw, mag_bi;
};

// Liquid and ice weights of temperature t.
inline void weights(const Freezing& c, float t, float& wl, float& wi) {
  const float f = (t - c.t_hom) * c.r_frz_hom;
  if (!(f <= 1.0f)) {
    wl = 1.0f, wi = 0.0f;
  } else if (f < 0.0f) {
    wl = 0.0f, wi = 1.0f;
  } else {
    wl = f, wi = 1.0f - f;
  }
}

// Weighted saturation parts over water and ice at the pressure p.
inline void sat_parts(const Freezing& c, float p, float t, float wl, float wi, float& qswp,
                      float& qsip) {
  qswp = t > c.t_hom ? wl * rslf(p, t) : 0.0f;
  qsip = t < c.t_frz ? wi * rsif(p, t) : 0.0f;
}

// Slopes of the two weighted parts.
inline void slopes(const Freezing& c, float t, float wl, float wi, float qswp, float qsip,
                   float& dw, float& di) {
  const float tw = t - c.mag_cw, ti = t - c.mag_ci;
  dw = t > c.t_hom ? c.mag_bw * wl / (tw * tw) * qswp : 0.0f;
  di = t < c.t_frz ? c.mag_bi * wi / (ti * ti) * qsip : 0.0f;
}


}  // namespace

void satadj_ice(int nrk, float, ExactSum8& tcond, ExactSum8& tevac,
                View<const float, 1> ruh, View<const float, 1> rvh, View<const float, 3> rmh,
                View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> rho,
                View<const float, 3> rr, View<float, 3> ppcur, View<float, 3> prs,
                View<float, 3> thcur, View<float, 3> qv, View<float, 3> qc,
                View<const float, 3> qr, View<float, 3> qi, View<const float, 3> qs,
                View<const float, 3> qg) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Freezing c{bsnw(bw::t_frz), bsnw(bw::t_hom), bsnw(bw::r_frz_hom), cont(cw::mag_ci),
                   cont(cw::mag_cw),  cont(cw::mag_bw), cont(cw::mag_bi)};
  const bool keep = nrk >= 3;  // the budgets of the last stage only
  const double vol = static_cast<double>(paramr.dx * paramr.dy * paramr.dz);
  bool stop = false;
  // condensation and evaporation of cloud water and ice at one point, from (c0, i0) to (c, i)
  const auto budget = [&](int i, int j, int k, float c0, float cn, float i0, float in) {
    const float wgt = ruh(i) * rvh(j) * rmh(i, j, k);
    const float rw = rr(i, j, k);
    add_positive(tcond, in - i0, rw, wgt, vol);
    add_positive(tcond, cn - c0, rw, wgt, vol);
    add_positive(tevac, c0 - cn, rw, wgt, vol);
    add_positive(tevac, i0 - in, rw, wgt, vol);
  };

  if (p.eqtset == 2) {
    const float tol = nrk == 4 ? 2.0f * paramr.tsmall : 20.0f * paramr.tsmall;
    for (int k = 1; k <= nk; ++k) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float pe = prs(i, j, k);  // saturation from the pressure at entry
          float t = (th0(i, j, k) + thcur(i, j, k)) * (pi0(i, j, k) + ppcur(i, j, k));
          float wl, wi, qswp, qsip;
          weights(c, t, wl, wi);
          sat_parts(c, pe, t, wl, wi, qswp, qsip);
          float qsat = qswp + qsip;
          const float qv0 = qv(i, j, k), qc0 = qc(i, j, k), qi0 = qi(i, j, k);
          if (!(qc0 > 1.0e-12f || qi0 > 1.0e-12f || qv0 > qsat)) continue;

          const float cvm =
              cvd + cvv * qv0 + cpi * (qs(i, j, k) + qi0 + qg(i, j, k)) + cpl * (qr(i, j, k) + qc0);
          const float lv = lv1 - lv2 * t, ls = ls1 - ls2 * t;
          const float rvt = rv * t / cvm;
          const float r = rho(i, j, k);
          float qvc = qv0, qcc = qc0, qic = qi0, pn = pe;
          const auto step = [&] {
            float dw, di;
            slopes(c, t, wl, wi, qswp, qsip, dw, di);
            float dq = (qsat - qvc) / (((ls * wi + lv * wl) / cvm - rvt) * (di + dw) + 1.0f);
            dq = std::fmin(dq, qcc + qic);
            if ((dq * qcc > 0.0f && qic == 0.0f) || (dq * qic > 0.0f && qcc == 0.0f)) {
              wl = qcc / (qcc + qic);
              wi = 1.0f - wl;
            }
            if (qvc + dq < 1.0e-20f) dq = 1.0e-20f - qvc;
            const float dqc = std::fmin(dq * wl, qcc), dqi = std::fmin(dq * wi, qic);
            qcc = std::fmax(qcc - dqc, 0.0f);
            qvc = qvc + dqc + dqi;
            qic = std::fmax(qic - dqi, 0.0f);
            t = t - ((dqi * ls + dqc * lv) / cvm - (dqc + dqi) * rvt);
            pn = (rd + rv * qvc) * r * t;
          };
          const auto refresh = [&] {
            weights(c, t, wl, wi);
            sat_parts(c, pe, t, wl, wi, qswp, qsip);
            qsat = qswp + qsip;
          };
          if (!iterate_adjustment("  satadj_ice:", tol, t, pn, i, j, k, step, refresh)) stop = true;

          if (keep) budget(i, j, k, qc0, qcc, qi0, qic);
          prs(i, j, k) = pn;
          ppcur(i, j, k) = std::pow(pn * 1.0e-5f, rovcp) - pi0(i, j, k);
          qi(i, j, k) = qic;
          thcur(i, j, k) = t / (pi0(i, j, k) + ppcur(i, j, k)) - th0(i, j, k);
          qc(i, j, k) = qcc;
          qv(i, j, k) = qvc;
        }
    }
  } else {
    for (int k = 1; k <= nk; ++k) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float pi = pi0(i, j, k) + ppcur(i, j, k);
          const float t = (th0(i, j, k) + thcur(i, j, k)) * pi;
          float wl, wi, qswp, qsip, dw, di;
          weights(c, t, wl, wi);
          sat_parts(c, prs(i, j, k), t, wl, wi, qswp, qsip);
          const float qsat = qswp + qsip;
          slopes(c, t, wl, wi, qswp, qsip, dw, di);
          const float lv = lv1 - lv2 * t, ls = ls1 - ls2 * t;
          const float qv0 = qv(i, j, k), qc0 = qc(i, j, k), qi0 = qi(i, j, k);
          float dq = (qsat - qv0) / ((di + dw) * (ls * wi + wl * lv) * rcp + 1.0f);
          dq = std::fmin(dq, qc0 + qi0);
          if ((dq * qc0 > 0.0f && qi0 == 0.0f) || (dq * qi0 > 0.0f && qc0 == 0.0f)) {
            wi = qi0 / (qc0 + qi0);
            wl = 1.0f - wi;
          }
          if (qv0 + dq < 1.0e-20f) dq = 1.0e-20f - qv0;
          const float dqc = std::fmin(wl * dq, qc0), dqi = std::fmin(dq * wi, qi0);
          const float qvn = qv0 + dqc + dqi, qcn = qc0 - dqc, qin = qi0 - dqi;
          if (keep) budget(i, j, k, qc0, qcn, qi0, qin);
          qv(i, j, k) = qvn;
          qc(i, j, k) = qcn;
          qi(i, j, k) = qin;
          const float th = thcur(i, j, k) - (dqc * lv + dqi * ls) / (pi * cp);
          thcur(i, j, k) = th;
          rho(i, j, k) = prs(i, j, k) / ((reps * qvn + 1.0f) * (th + th0(i, j, k)) * rd * pi);
        }
    }
  }

  satadj_finish(stop, "satadj_ice");
}

}  // namespace ko5
