#include "microphysics/kessler/kessler.hpp"

#include <cmath>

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
          const float lv = 3134708.0f - 2320.0f * tk;
          if (cv_set) {
            const float cvm = 718.66f + 1408.5f * qvp + 4190.0f * (qcp + qrp);
            const float cpm = 1005.7f + 1870.0f * qvp + 4190.0f * (qcp + qrp);
            const float rm = 287.04f + 461.5f * qvp;
            thcur(i, j, k) =
                thcur(i, j, k) -
                er * (lv / (1.39941f * cvm * pi) -
                      (461.5f / cvm) * th * (1.0f - 0.28541315f * cpm / rm));
            const float pin =
                std::pow(rm * r * (th0(i, j, k) + thcur(i, j, k)) * 1.0e-5f, 0.39941f);
            ppcur(i, j, k) = pin - pi0(i, j, k);
            prs(i, j, k) = 100000.0f * std::pow(pin, 3.5036929f);
          } else {
            thcur(i, j, k) = thcur(i, j, k) - er * lv / (1005.7f * pi);
            rho(i, j, k) = prs(i, j, k) / ((th0(i, j, k) + thcur(i, j, k)) * 287.04f * pi *
                                           (1.0f + 1.6077898f * qvp));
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
