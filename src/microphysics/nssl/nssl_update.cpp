// State update of a pass of the NSSL rate step: latent heating, masses, numbers and volumes
// over one step, cloud ice above freezing to cloud water, homogeneous freezing of cloud
// water in the one-moment form, and the scatter back into the slab.
//
//   q_x^{n+1} = q_x^n + dt Q_x,  N_x^{n+1} = N_x^n + dt C_x,  V_x^{n+1} = V_x^n + dt W_x
//   dtheta    = dt (fcf . freezing + fcs . deposition + fcc . condensation) / pi,
//               fcf = Lf/cp, fcs = Ls/cp, fcc = Lv/cp
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"

namespace ko5::module_mp_nssl_2mom {

void nssl_update(NsslPass& p) {
  NsslRates& R = p.r;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  for (int m = 1; m <= n; ++m) {
    const float lt = static_cast<float>(s.ltemg[m]);
    const float pevap = R.qrcev[m];
    const float psub = lt * (R.qiint[m] + R.qidpv[m] + R.qsdpv[m] + R.qhdpv[m] + R.qhldpv[m] + R.qisbv[m]) +
                       R.qssbv[m] + R.qhsbv[m] + R.qhlsbv[m];
    const float pfrz = lt * (R.qiacw[m] + R.qwfrz[m] + R.qwctfz[m] + R.qsacw[m] + R.qhacw[m] +
                             R.qhlacw[m] + R.qsacr[m] + R.qhacr[m] + R.qhlacr[m] + R.qsshr[m] +
                             R.qhshr[m] + R.qhlshr[m] + R.qrfrz[m] + R.qiacr[m]) +
                       (1.0f - lt) * (R.qsmlr[m] + R.qhmlr[m] + R.qhlmlr[m]);
    s.dthetag[m] = s.dthetag[m] +
                   dtp * (s.fcfg[m] * pfrz + s.fcsg[m] * psub + s.fccg[m] * pevap) / s.pkg[m];
  }
  for (int m = 1; m <= n; ++m) {
    s.dqvg[m] = s.dqvg[m] + (R.pqwvi[m] + R.pqwvd[m]) * dtp;
    x.pq[lc][m] = x.pq[lc][m] + (R.pqcwi[m] + R.pqcwd[m]) * dtp;
    x.pq[lr][m] = x.pq[lr][m] + (R.pqrwi[m] + R.pqrwd[m]) * dtp;
    x.pq[li][m] = x.pq[li][m] + (R.pqcii[m] + R.pqcid[m]) * dtp;
    x.pq[ls][m] = x.pq[ls][m] + (R.pqswi[m] + R.pqswd[m]) * dtp;
    x.pq[lg][m] = x.pq[lg][m] + (R.pqhwi[m] + R.pqhwd[m]) * dtp;
    if (lhl > 1) x.pq[lhl][m] = x.pq[lhl][m] + (R.pqhli[m] + R.pqhld[m]) * dtp;
    if (lvol(lg) > 1) x.vx[lg][m] = x.vx[lg][m] + (R.pvhwi[m] + R.pvhwd[m]) * dtp;
    if (lhl > 1 && lvol(lhl) > 1) x.vx[lhl][m] = x.vx[lhl][m] + (R.pvhli[m] + R.pvhld[m]) * dtp;
    if (ipconc >= 5) {
      x.cx[li][m] = x.cx[li][m] + (R.pccii[m] + R.pccid[m]) * dtp;
      x.cxi0[m] = x.cxi0[m] + R.ciint[m] * dtp;
      x.cx[lc][m] = x.cx[lc][m] + (R.pccwi[m] + R.pccwd[m]) * dtp;
      x.cx[lr][m] = x.cx[lr][m] + (R.pcrwi[m] + R.pcrwd[m]) * dtp;
      x.cx[ls][m] = x.cx[ls][m] + (R.pcswi[m] + R.pcswd[m]) * dtp;
      x.cx[lg][m] = x.cx[lg][m] + (R.pchwi[m] + R.pchwd[m]) * dtp;
      if (lhl > 1) x.cx[lhl][m] = x.cx[lhl][m] + (R.pchli[m] + R.pchld[m]) * dtp;
    }
  }
  for (int m = 1; m <= n; ++m) {
    s.thetag[m] = s.theta0g[m] + s.dthetag[m];
    s.pqsg[m] = 380.0f / s.presg[m];
    const float qv = s.qvg0[m] + s.dqvg[m];
    x.pq[lv][m] = qv > 0.0f ? qv : 0.0f;
    s.temg[m] = s.thetag[m] * s.pkg[m];
  }
  // cloud ice above the melting point
  for (int m = 1; m <= n; ++m)
    if (s.temg[m] > tfrz && x.pq[li][m] > 0.0f) {
      x.pq[lc][m] = x.pq[lc][m] + x.pq[li][m];
      x.cx[lc][m] = x.cx[lc][m] + x.cx[li][m];
      s.dthetag[m] = s.dthetag[m] - x.pq[li][m] * s.fcfg[m] / s.pkg[m];
      x.pq[li][m] = 0.0f;
      x.cx[li][m] = 0.0f;
    }
  // homogeneous freezing of cloud water, one-moment form: f qc to ice
  if (ipconc == 0)
    for (int m = 1; m <= n; ++m)
      if (s.temg[m] < 235.15f && x.pq[lc][m] > 0.0f) {
        const float f = std::fmin(1.0f, std::fmax(0.25f, (236.15f - s.temg[m]) * 0.25f));
        const float dq = f * x.pq[lc][m];
        x.pq[li][m] = x.pq[li][m] + dq;
        x.pq[lc][m] = x.pq[lc][m] - dq;
        s.dthetag[m] = s.dthetag[m] + dq * s.fcfg[m] / s.pkg[m];
      }
}

void nssl_scatter(NsslPass& p) {
  NsslSlab& sl = *p.slab;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  for (int m = 1; m <= p.ngscnt; ++m) {
    const int ix = s.igs[m], kz = s.kgs[m];
    sl.t0(ix, kz) = s.temg[m];
    sl.an(ix, kz, lt) = s.theta0g[m] + s.dthetag[m];
    sl.an(ix, kz, lv) = s.qvg0[m] + s.dqvg[m];
    for (int k = lc; k <= lhab; ++k) {
      if (ido(k) != 1) continue;
      const float a = sl.an(ix, kz, k);
      const float v = a < 0.0f ? a : 0.0f;  // a negative offset is kept
      sl.an(ix, kz, k) = v + x.pq[k][m];
      x.pq[k][m] = sl.an(ix, kz, k);
    }
    if (ipconc >= 5) {
      for (int k = lc; k <= lhab; ++k) {
        float& c = x.cx[k][m];
        const float q = x.pq[k][m];
        if (q > 0.0f && c > 1.0e-4f) {
          float v = q * s.prho[m] / (c * x.pdens[k][m]);
          if (v < xvmn(k) || v > xvmx(k)) {
            v = std::fmin(xvmx(k), std::fmax(xvmn(k), v));
            c = q * s.prho[m] / (v * x.pdens[k][m]);
          }
          x.xv[k][m] = v;
        } else if (!(q > 0.0f)) {
          c = 0.0f;
        }
        sl.an(ix, kz, ln(k)) = c > 0.0f ? c : 0.0f;
      }
      if (lccn > 1) sl.an(ix, kz, lccn) = x.ccng[m] > 0.0f ? x.ccng[m] : 0.0f;
    }
    for (int k = li; k <= lhab; ++k)
      if (lvol(k) > 0) sl.an(ix, kz, lvol(k)) = x.vx[k][m] > 0.0f ? x.vx[k][m] : 0.0f;
  }
}

}  // namespace ko5::module_mp_nssl_2mom
