// Rates of the 3-ice bulk scheme on a batch, their tendencies and heating, the update over
// the step, instant melting and freezing, and the two-pass mixed-phase saturation adjustment.
//   sweep-out of x by y   qyacx = (pi/4) E n0y lam_y |vty - vtx| qx (2 lam_y^2 + 2 lam_y d + d^2),
//                         lam_y the inverse slope of y's exponential spectrum, d the diameter of x
//   autoconversion        qrauto = rho dq^2 / (1000 (berry / (rho 1.5e-4 dq) + 1.2e-4)),
//                         dq = qc - 0.002, berry = 6e8 * 1.596e-12 * 1e-6 (droplet number term)
//   rain evaporation      qrevp = vent 2 pi / rho (S_w - 1) / (aw / T^2 + 1 / (rho dv qsw))
//                         n0r lam_r
//   every rate at most a fifth of its source per step (lc, lr, li, ls, lh)
//   adjustment            d = qv - qsa; evaporation first from cloud water, then ice; condensation
//                         dq = d / (1 + dqs/dT L / cpa), shared by water (fw) and ice (fi = 1 - fw)
//                         with fw going 0 to 1 from 233.15 K to 253.15 K; heating L dq / (cpa pi0)
//   cpa = 1004: the scheme's specific heat of air at constant pressure.
#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "microphysics/lfo/lfo.hpp"

namespace ko5 {

namespace {

constexpr float cpa = 1004.0f;  // the scheme's specific heat of air at constant pressure

// Sweep-out of particles of diameter d and content q by an exponential spectrum of inverse
// slope xsl, intercept cno and fall speed vt: pi/4 e cno xsl |vt - vq| q (2 xsl^2 + 2 xsl d
// + d^2), at most lim.
inline float sweep_out(float pi4, float e, float cno, float xsl, float vt, float vq, float q,
                       float d, float lim) {
  return std::min(pi4 * e * cno * xsl * std::fabs(vt - vq) * q *
                      (2.0f * (xsl * xsl) + 2.0f * xsl * d + d * d),
                  lim);
}

// Growth table entry of Tc: e degrees below 0 C hold the coefficients of entry e.
int berg_entry(float tc) {
  const int it = static_cast<int>(-tc);
  if (it <= 1) return 0;
  if (it >= 33) return 31;
  return it - 1;
}

}  // namespace

void lfo_refresh(LfoBatch& b) {
  const LfoParams& c = lfoparams;
  for (int n = 0; n < b.n; ++n) {
    b.qv[n] = std::max(b.qvp[n] + b.qv0c[n], 0.0f);
    if (b.qc[n] <= 0.0f) b.qc[n] = 0.0f;
    if (b.qi[n] <= 0.0f) b.qi[n] = 0.0f;
  }
  lfo_thermo(b);
  for (int n = 0; n < b.n; ++n) {
    const float qc = b.qc[n], qi = b.qi[n];
    float qsa = b.qsw[n];
    if (b.t[n] < c.tfr) {
      if (qc > 0.0f && qi > 0.0f)
        qsa = (b.qsi[n] * qi + b.qsw[n] * qc) / (qc + qi);
      else if (qc == 0.0f && qi > 0.0f)
        qsa = b.qsi[n];
    }
    b.qsa[n] = qsa;
  }
}

void lfo_rates(LfoBatch& b, float dt) {
  const LfoParams& c = lfoparams;
  const float twopi = 2.0f * c.pi;
  constexpr float berry = 6.0e8f * 1.596e-12f * 1.0e-6f;
  for (int n = 0; n < b.n; ++n) {
    const float t = b.t[n], tc = t - to, rho = b.rho[n];
    const float qv = b.qv[n], qc = b.qc[n], qr = b.qr[n], qi = b.qi[n], qs = b.qs[n], qh = b.qh[n];
    const float lc = 0.2f * qc / dt, li = 0.2f * qi / dt, lr = 0.2f * qr / dt, ls = 0.2f * qs / dt,
                lh = 0.2f * qh / dt;
    const float xslr = b.xslr[n], xsls = b.xsls[n], xslh = b.xslh[n];
    const float cwdia = b.cwdia[n], cidia = b.cidia[n], cina = b.cina[n];
    const float vtr = b.vtr[n], vts = b.vts[n], vth = b.vth[n], vtc = b.vtc[n], vti = b.vti[n];

    // collection efficiencies and autoconversion coefficients
    float eiw = 1.0f, eri = 1.0f, erw = 1.0f, esw = 1.0f, ers = 1.0f, ehw = 1.0f, ehr = 1.0f,
          ehi = 0.1f, esi = 1.0f, ehs = 1.0f, ksi = 0.001f, ksh = 0.001f;
    if (tc <= 0.0f) {
      esi = std::exp(0.025f * tc);
      ehs = std::exp(0.09f * tc);
      ksi = 0.001f * std::exp(0.025f * tc);
      ksh = 0.001f * std::exp(0.09f * tc);
    }
    if (qc < c.qcmin || qi < c.qimin) eiw = 0.0f;
    if (qr < c.qrmin || qi < c.qimin) eri = 0.0f;
    if (qr < c.qrmin || qc < c.qcmin) erw = 0.0f;
    if (qs < c.qsmin || qi < c.qimin) esi = 0.0f;
    if (qs < c.qsmin || qc < c.qcmin) esw = 0.0f;
    if (qs < c.qsmin || qr < c.qrmin) ers = 0.0f;
    if (qh < c.qhmin || qc < c.qcmin) ehw = 0.0f;
    if (qh < c.qhmin || qr < c.qrmin) ehr = 0.0f;
    if (qh < c.qhmin || qs < c.qsmin) ehs = 0.0f;
    if (qh < c.qhmin || qi < c.qimin) ehi = 0.0f;

    // sweep-out of cloud water and ice by rain, snow and hail
    const float qracw = sweep_out(c.pi4, erw, c.cnor, xslr, vtr, vtc, qc, cwdia, lc);
    const float qsacw = sweep_out(c.pi4, esw, c.cnos, xsls, vts, vtc, qc, cwdia, lc);
    const float qhacw = sweep_out(c.pi4, ehw, c.cnoh, xslh, vth, vtc, qc, cwdia, lc);
    const float qraci = sweep_out(c.pi4, eri, c.cnor, xslr, vtr, vti, qi, cidia, li);
    const float qsaci = sweep_out(c.pi4, esi, c.cnos, xsls, vts, vti, qi, cidia, li);
    float qhaci = sweep_out(c.pi4, ehi, c.cnoh, xslh, vth, vti, qi, cidia, li);

    // mass-weighted collection between distributions, and of rain by ice crystals
    const float qiacr =
        std::min(c.pi24 * eri * cina * std::fabs(vtr - vti) * qr *
                     (120.0f * (xslr * xslr) + 48.0f * xslr * cidia + 6.0f * (cidia * cidia)),
                 lr);
    float qhacs =
        std::min(c.pi24 * ehs * c.cnoh * xslh * std::fabs(vth - vts) * qs *
                     (120.0f * (xsls * xsls) + 48.0f * xsls * xslh + 12.0f * (xslh * xslh)),
                 ls);
    const float qhacr =
        std::min(c.pi24 * ehr * c.cnoh * xslh * std::fabs(vth - vtr) * qr *
                     (120.0f * (xslr * xslr) + 48.0f * xslr * xslh + 12.0f * (xslh * xslh)),
                 lr);
    const float qracs =
        std::min(c.pi24 * ers * c.cnor * xslr * std::fabs(vtr - vts) * qs *
                     (120.0f * (xsls * xsls) + 48.0f * xsls * xslr + 12.0f * (xslr * xslr)),
                 ls);
    const float qsacr =
        std::min(c.pi24 * ers * c.cnos * xsls * std::fabs(vtr - vts) * qr *
                     (120.0f * (xslr * xslr) + 48.0f * xslr * xsls + 12.0f * (xsls * xsls)),
                 lr);

    // vapour growth of cloud ice into snow
    const int e = berg_entry(tc);
    const float qsfw =
        std::min((c.bergrim * rho * 0.001f * eiw * qc + c.bergc[e]) * c.bergr[e] * qi, lc);
    const float qsfi = std::min(qi / c.bergt[e], li);

    // autoconversions
    const float qsaut = std::min(std::max(qi - c.qicrit, 0.0f) * ksi, li);
    const float qhaut = std::min(std::max(qs - c.qscrit, 0.0f) * ksh, ls);
    float qrauto = 0.0f;
    const float dq = qc - 0.002f;
    if (dq > 0.0f)
      qrauto = dq * dq * rho * 0.001f / (berry / (rho * 0.001f * 0.15f * dq) + 1.2e-4f);
    qrauto = std::min(std::max(qrauto, 0.0f), lc);

    // Bigg freezing of rain
    float qiacrf = 0.0f;
    if (tc <= 0.0f) {
      const float x2 = xslr * xslr, x6 = x2 * x2 * x2;
      qiacrf = (20.0f * (c.pi * c.pi) * c.biggb * c.rhow / rho) * c.cnor * xslr * x6 *
               (std::exp(-c.bigga * tc) - 1.0f);
    }
    qiacrf = std::min(qiacrf, lr);

    // ventilation sums
    const float vent_r = c.ventr * xslr + b.vr[n] * std::pow(xslr, 1.9f);
    const float vent_s = c.ventsh * xsls + b.vs[n] * std::pow(xsls, 1.625f);
    const float vent_h = c.ventsh * xslh + c.hfac * 5.477226f * b.vh[n] * std::pow(xslh, 1.75f);

    // melting
    const float ka = b.ka[n], dv = b.dv[n], qs0 = b.qs0[n];
    const float fm = c.alv * dv * rho * (qv - qs0) + ka * tc;
    const float qsmlt = std::max(std::min((qsacr + qsacw) * tc * c.cwlf -
                                              (twopi / (c.alf * rho)) * c.cnos * xsls * vent_s * fm,
                                          0.0f),
                                 -ls);
    const float qhmlt = std::max(std::min(-(twopi / (c.alf * rho)) * c.cnoh * xslh * vent_h * fm +
                                              tc * c.cwlf * (qhacr + qhacw),
                                          0.0f),
                                 -lh);

    // deposition and sublimation on snow and hail
    const float qsi = b.qsi[n];
    const float si = qv / qsi;
    const float g = (si - 1.0f) * (twopi / rho) / (b.ai[n] / (t * t) + 1.0f / (rho * dv * qsi));
    const float rs = vent_s * c.cnos * xsls * g;
    const float rh = g * c.cnoh * xslh * vent_h;
    const float qsdep = std::max(rs, 0.0f);
    const float qssub = std::max(std::min(rs, 0.0f), -ls);
    float qhdep = std::max(rh, 0.0f);
    float qhsub = std::max(std::min(rh, 0.0f), -lh);

    // dry or wet growth of hail
    const float qhdry = qhaci + qhacr + qhacw + qhacs;
    const float qhaci1 = ehi > 0.0f ? std::min(qhaci / ehi, li) : qhaci;
    const float qhacs1 = ehs > 0.0f ? std::min(qhacs / ehs, ls) : qhacs;
    const float cwa = c.cw * tc + c.alf;
    const float qhwet =
        vent_h * c.cnoh * xslh * (dv * c.alv * rho * (qs0 - qv) - ka * tc) * (twopi / rho) / cwa +
        (qhacs1 + qhaci1) * (1.0f - b.cpit[n] * tc / cwa);
    float qhshr = 0.0f;
    if (qhwet > 0.0f && qhdry > qhwet) qhshr = qhwet - (qhacr + qhacw);
    if (t > to) qhshr = -(qhacr + qhacw + qhaci1 + qhacs1);
    if (t >= 243.15f && qhshr < 0.0f) {
      qhdep = 0.0f;
      qhsub = 0.0f;
      qhaci = qhaci1;
      qhacs = qhacs1;
    }
    if (t < 243.15f) qhshr = 0.0f;

    // rain evaporation
    const float qsw = b.qsw[n];
    const float sw = qv / qsw;
    const float qrevp =
        std::max(std::min(vent_r * (twopi / rho) * (sw - 1.0f) /
                              (b.aw[n] / (t * t) + 1.0f / (rho * dv * qsw)) * c.cnor * xslr,
                          0.0f),
                 -lr);

    // ice initiation: at most half the excess vapour, 1e-12 kg per active nucleus
    float qiint = 0.0f;
    if (si > 1.0f) {
      const float dqi = (qv - qsi) / (qsi * c.xnuc / (t * t) + 1.0f);
      qiint = std::min(0.5f * dqi, cina * 1.0e-12f / rho) / dt;
    }

    b.qracw[n] = qracw, b.qsacw[n] = qsacw, b.qhacw[n] = qhacw, b.qraci[n] = qraci;
    b.qsaci[n] = qsaci, b.qhaci[n] = qhaci, b.qiacr[n] = qiacr, b.qhacs[n] = qhacs;
    b.qhacr[n] = qhacr, b.qracs[n] = qracs, b.qsacr[n] = qsacr, b.qsfw[n] = qsfw;
    b.qsfi[n] = qsfi, b.qsaut[n] = qsaut, b.qhaut[n] = qhaut, b.qrauto[n] = qrauto;
    b.qiacrf[n] = qiacrf, b.qsmlt[n] = qsmlt, b.qhmlt[n] = qhmlt, b.qsdep[n] = qsdep;
    b.qssub[n] = qssub, b.qhdep[n] = qhdep, b.qhsub[n] = qhsub, b.qrevp[n] = qrevp;
    b.qiint[n] = qiint, b.qhshr[n] = qhshr;
  }
}

void lfo_tendencies(LfoBatch& b) {
  for (int n = 0; n < b.n; ++n) {
    const float t = b.t[n];
    const float ilt = t < to ? 1.0f : 0.0f;
    const float fb = t < to && b.qr[n] < 1.0e-4f ? 1.0f : 0.0f;
    const float fa = t < to && b.qr[n] < 1.0e-4f && b.qs[n] < 1.0e-4f ? 1.0f : 0.0f;
    const float wlt = 1.0f - ilt;
    const float qracw = b.qracw[n], qsacw = b.qsacw[n], qhacw = b.qhacw[n], qraci = b.qraci[n],
                qsaci = b.qsaci[n], qhaci = b.qhaci[n], qiacr = b.qiacr[n], qhacs = b.qhacs[n],
                qhacr = b.qhacr[n], qracs = b.qracs[n], qsacr = b.qsacr[n], qsfw = b.qsfw[n],
                qsfi = b.qsfi[n], qsaut = b.qsaut[n], qhaut = b.qhaut[n], qrauto = b.qrauto[n],
                qiacrf = b.qiacrf[n], qsmlt = b.qsmlt[n], qhmlt = b.qhmlt[n], qsdep = b.qsdep[n],
                qssub = b.qssub[n], qhdep = b.qhdep[n], qhsub = b.qhsub[n], qrevp = b.qrevp[n],
                qiint = b.qiint[n], qhshr = b.qhshr[n];
    b.dqv[n] = (-qhsub - qssub - qhdep - qsdep - qiint) * ilt - qrevp;
    b.dqc[n] = -ilt * qsfw - qracw - qsacw - qrauto - qhacw;
    b.dqi[n] = (qiint - qsaut - qsaci - qraci - qsfi) * ilt - qhaci;
    b.dqr[n] = qrauto + qracw + (qsacw - qhmlt - qsmlt) * wlt - qhshr +
               (-qiacr - qiacrf - qsacr) * ilt + qrevp - qhacr;
    b.dqs[n] =
        (qsdep + qsfw + qsacw + qsaut + qsaci + qsfi + fb * (qiacr + qraci) + fa * qsacr) * ilt -
        qhaut - qhacs + qsmlt * wlt + (qssub - (1.0f - fa) * qracs) * ilt;
    b.dqh[n] =
        qhaut + qhacr + qhacw + qhacs + qhaci +
        ((qracs + qsacr) * (1.0f - fa) + (qiacr + qraci) * (1.0f - fb) + qhdep + qiacrf + qhsub) *
            ilt +
        wlt * qhmlt + qhshr;
    const float frz = (qiacr + qsacr + qsfw + qiacrf + qsacw + qhacw + qhacr + qhshr) * ilt +
                      (qhmlt + qsmlt) * wlt;
    const float dep = (qhdep + qhsub + qiint + qsdep + qssub) * ilt;
    b.dth[n] = frz * b.flf[n] + dep * b.fls[n] + qrevp * b.flv[n];
  }
}

void lfo_apply(LfoBatch& b, float dt) {
  // update over the step
  for (int n = 0; n < b.n; ++n) {
    b.thp[n] = b.thp[n] + b.dth[n] * dt;
    b.qvp[n] = b.qvp[n] + b.dqv[n] * dt;
    b.qc[n] = b.qc[n] + b.dqc[n] * dt;
    b.qi[n] = b.qi[n] + b.dqi[n] * dt;
    b.qr[n] = b.qr[n] + b.dqr[n] * dt;
    b.qs[n] = b.qs[n] + b.dqs[n] * dt;
    b.qh[n] = b.qh[n] + b.dqh[n] * dt;
  }
  // cloud ice above 0 C melts, then cloud water below -40 C freezes, at the same T
  for (int n = 0; n < b.n; ++n) {
    const float t = (b.th0c[n] + b.thp[n]) * b.ex[n];
    b.t[n] = t;
    if (t > to && b.qi[n] > 0.0f) {
      b.qc[n] = b.qc[n] + b.qi[n];
      b.thp[n] = b.thp[n] - b.flf[n] * b.qi[n];
      b.qi[n] = 0.0f;
    }
    if (t < 233.15f && b.qc[n] > 0.0f) {
      b.qi[n] = b.qi[n] + b.qc[n];
      b.thp[n] = b.thp[n] + b.flf[n] * b.qc[n];
      b.qc[n] = 0.0f;
    }
  }
}

void lfo_adjust(LfoBatch& b) {
  const LfoParams& c = lfoparams;
  for (int n = 0; n < b.n; ++n) {
    const float t = b.t[n], qc = b.qc[n], qi = b.qi[n], qsa = b.qsa[n];
    const float d = b.qv[n] - qsa;
    if (d < 0.0f) {
      const float dqc = qc <= -d ? -qc : d;
      const float r = d - dqc;
      const float dqi = qi <= -r ? -qi : r;
      b.qc[n] = qc + dqc;
      b.qi[n] = qi + dqi;
      b.qvp[n] = b.qvp[n] - (dqc + dqi);
      b.thp[n] = b.thp[n] + (c.alv * dqc + c.als * dqi) * c.rcp / b.pi0c[n];
    } else {
      float fw = 1.0f;
      if (t <= 233.15f)
        fw = 0.0f;
      else if (t < to)
        fw = std::min((t - 233.15f) / 20.0f, 1.0f);
      const float fi = 1.0f - fw;
      const float tw = (t - c.tsw) * (t - c.tsw), ti = (t - c.tsi) * (t - c.tsi);
      float dq;
      if (t >= to) {
        dq = d / (c.dqsw * qsa / tw + 1.0f);
      } else if (qc > 0.0f && qi > 0.0f) {
        dq = d / ((c.aww * c.tdw / tw * b.qsw[n] * qc + c.awi * c.tdi / ti * b.qsi[n] * qi) *
                      (c.alv * fw + c.als * fi) / cpa / (qc + qi) +
                  1.0f);
      } else if (qc == 0.0f && qi > 0.0f) {
        dq = d / (c.dqsi * qsa / ti + 1.0f);
      } else {
        dq = d / (c.dqsw * qsa / tw + 1.0f);
      }
      b.qc[n] = qc + fw * dq;
      b.qi[n] = qi + fi * dq;
      b.qvp[n] = b.qvp[n] - dq;
      b.thp[n] = b.thp[n] + (c.alv * fw + c.als * fi) * dq / (cpa * b.pi0c[n]);
    }
  }
  lfo_refresh(b);
}

void lfo_update(LfoBatch& b, float dt) {
  lfo_tendencies(b);
  lfo_apply(b, dt);
  lfo_refresh(b);
  lfo_adjust(b);
  lfo_adjust(b);
}

}  // namespace ko5
