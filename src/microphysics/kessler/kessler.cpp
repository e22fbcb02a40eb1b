// Warm-rain bulk scheme (ptype 1): vapour qv, cloud qc and rain qr, per step dt.
//   fall speed     vt = 14.34 (rho qr)^0.1346 sqrt(1.15 / rho)             (m/s)
//   autoconversion ar = max(k1 (qc - a), 0) dt,  k1 = 0.001 s-1, a = 1 g/kg
//   accretion      cr = 2.2 qc qr^0.875 dt
//   evaporation    er = (1 - qv/qvs) (1.6 + 30.3922 (rho qr)^0.2046) (rho qr)^0.525
//                       / (rho (9.584e6 / (p qvs) + 2.03e4)) dt,  er <= qr, qv + er <= qvs
//   ar + cr is scaled to the cloud there is; the evaporation cools with lv = lv1 - lv2 T:
//   at constant density (theta and the Exner function from the moist gas law) or at
//   constant pressure (theta, then the density).
#include "microphysics/kessler/kessler.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/thermo.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"

namespace ko5 {

void k_fallout(View<const float, 3> rho, View<const float, 3> qr, View<float, 3> vt) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float q = qr(i, j, k), r = rho(i, j, k);
        vt(i, j, k) = q > 1.0e-12f
                          ? 14.34f * std::pow(q * r, 0.1346f) * std::sqrt(1.15f / r)
                          : 0.0f;
      }
  if (p.timestats >= 1) timestat.fallout += mytime();
}

void kessler(float dt, ExactSum8& tauto, ExactSum8& taccr, ExactSum8& tevar,
             View<const float, 1> ruh, View<const float, 1> rvh, View<const float, 3> rmh,
             View<const float, 3> pi0, View<const float, 3> th0, View<float, 3> t,
             View<float, 3> rho, View<const float, 3> rr, View<float, 3> ppcur,
             View<float, 3> thcur, View<float, 3> prs, View<float, 3> qv, View<float, 3> qc,
             View<float, 3> qr) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool cv_set = p.eqtset == 2;
  const double vol = static_cast<double>(paramr.dx * paramr.dy * paramr.dz);

  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float pi = pi0(i, j, k) + ppcur(i, j, k);
        const float th = th0(i, j, k) + thcur(i, j, k);
        const float tk = th * pi;
        t(i, j, k) = tk;
        float qcp = qc(i, j, k), qrp = qr(i, j, k), qvp = qv(i, j, k);
        const float r = rho(i, j, k);

        float ar = 0.0f, cr = 0.0f, er = 0.0f;
        if (qcp > 0.0f) {
          ar = std::fmax(0.001f * (qcp - 0.001f), 0.0f) * dt;
          if (qrp > 0.0f) cr = 2.2f * qcp * std::pow(qrp, 0.875f) * dt;
        }
        if (qrp > 0.0f) {
          const float pr = prs(i, j, k);
          const float qvs = rslf(pr, tk);
          if (qvp < qvs) {
            const float rq = r * qrp;
            er = (1.0f - qvp / qvs) * (1.6f + 30.3922f * std::pow(rq, 0.2046f)) *
                 std::pow(rq, 0.525f) / (r * (9.584e6f / (pr * qvs) + 2.03e4f)) * dt;
            er = std::fmin(er, qrp);
            if (qvp + er > qvs) er = qvs - qvp;
          }
        }
        float s = ar + cr;
        if (s > qcp) {
          const float f = qcp / s;
          ar = ar * f;
          cr = cr * f;
          s = ar + cr;
        }
        qcp = qcp - s;
        qrp = qrp + s - er;
        qvp = qvp + er;
        qc(i, j, k) = qcp;
        qr(i, j, k) = qrp;
        qv(i, j, k) = qvp;

        if (er > 1.0e-7f) {
          const float lv = lv1 - lv2 * tk;
          if (cv_set) {
            const float cvm = cvd + cvv * qvp + cpl * (qcp + qrp);
            const float cpm = cp + cpv * qvp + cpl * (qcp + qrp);
            const float rm = rd + rv * qvp;
            thcur(i, j, k) =
                thcur(i, j, k) -
                er * (lv / (cpdcv * cvm * pi) -
                      (rv / cvm) * th * (1.0f - rovcp * cpm / rm));
            const float pin =
                std::pow(rm * r * (th0(i, j, k) + thcur(i, j, k)) * rp00, rddcv);
            ppcur(i, j, k) = pin - pi0(i, j, k);
            prs(i, j, k) = p00 * std::pow(pin, cpdrd);
          } else {
            thcur(i, j, k) = thcur(i, j, k) - er * lv / (cp * pi);
            rho(i, j, k) = prs(i, j, k) / ((th0(i, j, k) + thcur(i, j, k)) * rd * pi *
                                           (1.0f + reps * qvp));
          }
        }
        const float wgt = ruh(i) * rvh(j) * rmh(i, j, k);
        const float rw = rr(i, j, k);
        tauto.add(static_cast<double>(ar * rw * wgt) * vol);
        taccr.add(static_cast<double>(cr * rw * wgt) * vol);
        tevar.add(static_cast<double>(er * rw * wgt) * vol);
      }
  }
  if (p.timestats >= 1) timestat.microphy += mytime();
}

}  // namespace ko5
