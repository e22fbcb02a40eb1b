// Saturation adjustment of the one-moment NSSL form: two passes that first evaporate cloud
// water and sublimate cloud ice against subsaturation, then turn excess vapour into cloud
// water and ice in a temperature-dependent share, linearising the saturation curve.
//
//   qss = qvs                                   (T >= 273.15 K or no ice)
//       = (qis qi + qvs qc) / (qi + qc)         (mixed phase)
//   e   = (qv - qss) / (1 + dqss/dT * L/cp)     (one linearised step, L/cp = fcc or fcs)
//   dqc = fw e,  dqi = (1 - fw) e,  fw = (T - 233.15)/20 clipped to 0..1 (1 above freezing)
//   dtheta = (fcs dqi + fcc dqc) / pi
// Constants: 35.86 K and 7.66 K the offsets of the liquid and ice saturation formulas;
// cslopew = 17.269 * 237.29 (liquid) and 5807.7 = 21.875 * 265.49 (ice) their slope factors.
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

// Bounded condensate, temperature and the saturation mixing ratio qss of each point.
void prepare(NsslPass& p, float* qss) {
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  for (int m = 1; m <= p.ngscnt; ++m) {
    const float qv = s.qvg0[m] + s.dqvg[m];
    x.pq[lv][m] = qv > 0.0f ? qv : 0.0f;
    x.pq[lc][m] = std::fmax(0.0f, x.pq[lc][m]);
    x.pq[li][m] = std::fmax(0.0f, x.pq[li][m]);
    s.thetag[m] = s.theta0g[m] + s.dthetag[m];
    s.temg[m] = s.thetag[m] * s.pkg[m];
    s.temcg[m] = s.temg[m] - tfrz;
    const int l = tabindex(s.temg[m]);
    s.qvsg[m] = tabqvs(l) * s.pqsg[m];
    s.qisg[m] = tabqis(l) * s.pqsg[m];
    qss[m] = s.qvsg[m];
    if (s.temg[m] < tfrz && x.pq[li][m] > qxmin(li)) {
      if (x.pq[lc][m] <= qxmin(lc))
        qss[m] = s.qisg[m];
      else
        qss[m] = (s.qisg[m] * x.pq[li][m] + s.qvsg[m] * x.pq[lc][m]) / (x.pq[li][m] + x.pq[lc][m]);
    }
  }
}

}  // namespace

void nssl_satadj(NsslPass& p) {
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  float qss[NsslPoint::n];
  prepare(p, qss);
  for (int pass = 1; pass <= 2; ++pass) {
    for (int m = 1; m <= p.ngscnt; ++m) {
      float d = x.pq[lv][m] - qss[m];
      float dqc = 0.0f, dqi = 0.0f;
      const float pk = s.pkg[m];
      if (d < 0.0f) {
        if (x.pq[lc][m] <= -d) {
          dqc = -x.pq[lc][m];
          d = d + x.pq[lc][m];
        } else {
          dqc = d;
          d = 0.0f;
        }
        if (x.pq[li][m] <= -d) {
          dqi = -x.pq[li][m];
          d = d + x.pq[li][m];
        } else {
          dqi = d;
          d = 0.0f;
        }
        s.dqvg[m] = s.dqvg[m] - (dqc + dqi);
        x.pq[lc][m] = x.pq[lc][m] + dqc;
        // without cloud ice the ice share is taken by it all the same, so water is kept
        x.pq[li][m] = x.pq[li][m] + dqi;
        s.dthetag[m] = s.dthetag[m] + (s.fcsg[m] * dqi + s.fccg[m] * dqc) / pk;
      }
      if (d >= 0.0f) {
        const float t = s.temg[m], qc = x.pq[lc][m], qi = x.pq[li][m];
        float fw;
        if (t >= tfrz)
          fw = 1.0f;
        else if (t > 235.15f)
          fw = std::fmin(1.0f, std::fmax(0.0f, (t - 233.15f) / 20.0f));
        else
          fw = 0.0f;
        const float fi = 1.0f - fw;
        float e;
        if (t >= tfrz || qi <= qxmin(li)) {
          const float tt = (t - tsatw) * (t - tsatw);
          e = d / (1.0f + cslopew * s.fccg[m] * qss[m] / tt);
        } else if (qc == 0.0f) {
          const float tt = (t - 7.66f) * (t - 7.66f);
          e = d / (1.0f + 5807.6953f * s.fcsg[m] * qss[m] / tt);
        } else {
          const float tw = (t - tsatw) * (t - tsatw), ti = (t - 7.66f) * (t - 7.66f);
          e = d / (1.0f + (pk * 17.269388f * 237.29f / tw * s.qvsg[m] * qc +
                           pk * 21.87455f * 265.49f / ti * s.qisg[m] * qi) *
                              ((s.fcsg[m] * fi + s.fccg[m] * fw) / pk) / (qi + qc));
        }
        dqi = fi * e;
        dqc = fw * e;
        s.dthetag[m] = s.dthetag[m] + (s.fcsg[m] * dqi + s.fccg[m] * dqc) / pk;
        x.pq[lc][m] = x.pq[lc][m] + dqc;
        s.dqvg[m] = s.dqvg[m] - e;
        x.pq[li][m] = x.pq[li][m] + dqi;  // also where no ice was present
      }
    }
    prepare(p, qss);
  }
}

}  // namespace ko5::module_mp_nssl_2mom
