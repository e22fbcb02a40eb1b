// Droplet nucleation and condensation of the NSSL scheme on one slab: evaporation in
// subsaturated air, new cloud with droplets activated on CCN, sub-stepped diffusional
// growth of cloud and rain, activation in updraughts, the cap at 90 % supersaturation, and
// the clean-up of small and numberless amounts.
//
//   growth:      dqc/dt = d1 (S - 1),  dqr/dt = d1r (S - 1),  S = qv/qvs(T)
//                d1  = 2 pi G D_c N_c ventc / rho,  d1r = 2 pi G D_r N_r rwvent / rho
//                G   = 1 / (Rv T / (Dv es) + Lv^2 / (Rv T^2 Ka))
//                dtheta = (Lv / (cp pi)) (dqc + dqr),  qvs(T + dT) = qvs(T) + dT dqvs/dT
//   activation:  N = ccne0 CCN^(2/(k+2)) w^cnexp  (k = cck; at most the CCN left)
//   evaporation: dq = (qvs - qv) / (1 + 4097.853 qvs Lv / ((T - 35.86)^2 cp)), dq <= qc
//   air:         Lv = 2500837.25 (273.15/T)^(0.167 + 0.000367 T), Dv = 2.11e-5 (T/273.15)^1.94
//                (101325/p), viscosity 1.832e-5 (416.16/(T + 120)) (T/296)^1.5, Ka = 0.0243
//                mu/1.718e-5.
// Constants: cwmasmn, cwmasmx the mean droplet mass bounds (5 and 80 um droplets); 380/p
// the saturation mixing ratio per unit of the table; 233.15 K the coldest point treated;
// 90 % the largest supersaturation left; 238 % the largest where updraughts activate.
#include <cmath>
#include <cstdio>
#include <memory>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"
#include "platform/free_format.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {


inline float pos(float v) { return v >= 0.0f ? v : 0.0f; }
inline int lround_away(float x) { return static_cast<int>(std::lround(x)); }

inline int clampl(int l) { return l < 1 ? 1 : (l > ntab ? ntab : l); }

// Point arrays of one pass.
struct NcPoints {
  static constexpr int n = ngsmax + 1;
  int igs[n], kgs[n];
  float qv[n], qc[n], qr[n], nc[n], nr[n];
  float theta0g[n], dthetag[n], qvg0[n], dqvg[n], presg[n], pkg[n], prho[n], prhoinv[n];
  float pvtfac[n], temg[n], pqsg[n], qvsg[n], es[n], xlvg[n], qvsslopeg[n], fccg[n], dvg[n];
  float pvisc[n], kairg[n], nuairg[n], schmg[n], fvent[n], ccnmaxg[n], ccng[n], ccntotg[n];
  float wvelg[n], ssg[n], ssgp[n], ssgm[n];
  float pmassc[n], pmassr[n], xvr[n], xdiac[n], xdiar[n];
};

NcPoints& nc_points() {
  static std::unique_ptr<NcPoints> p;
  if (!p) p = std::make_unique<NcPoints>();
  return *p;
}

double gm(double y) {  // Gamma(y) from the 0.01 table
  const int j = static_cast<int>(100.0 * y);
  return gmoi(j) + (gmoi(j + 1) - gmoi(j)) * (y - 0.01 * j) * 100.0;
}

}  // namespace

float qvexcess(int m, const float* dqvg, const float* qvg0, const float* qc, const float* pqsg,
               const float* dthetag, const float* theta0g, const float* pkg,
               const float* qvsslopeg, const float* fccg, float sslim) {
  float dv = dqvg[m], dth = dthetag[m];
  float qv = qvg0[m] + dv;
  qv = qv > 0.0f ? qv : 0.0f;
  float c = std::fmax(qc[m], 0.0f);
  float t = (theta0g[m] + dth) * pkg[m];
  float qmax = pqsg[m] * tabqvs(tabindex(t)) * (1.0f + 0.01f * sslim);
  for (int pass = 1; pass <= 2; ++pass) {
    const float e = qv - qmax;
    if (e < 0.0f) {
      const float d = std::fmin(c, -e);
      dv = dv + d;
      c = c - d;
      dth = dth - fccg[m] * d / pkg[m];
    } else {
      const float dq = e / (1.0f + qmax * qvsslopeg[m] / ((t - tsatw) * (t - tsatw)));
      dv = dv - dq;
      c = c + dq;
      dth = dth + fccg[m] * dq / pkg[m];
    }
    qv = qvg0[m] + dv;
    qv = qv > 0.0f ? qv : 0.0f;
    t = (theta0g[m] + dth) * pkg[m];
    qmax = pqsg[m] * tabqvs(tabindex(t)) * (1.0f + 0.01f * sslim);
    c = std::fmax(c, 0.0f);
  }
  return std::fmax(c - qc[m], 0.0f);
}

void nucond_cleanup(NsslSlab& s, bool skipnuc) {
  for (int kz = 1; kz <= s.nz; ++kz)
    for (int ix = 1; ix <= s.nx; ++ix) {
      auto numberless = [&](int l) {
        if (l == lc && skipnuc) return false;
        return ln(l) > 1 && s.an(ix, kz, ln(l)) <= 0.0f;
      };
      auto remove = [&](int l) {
        s.an(ix, kz, lv) = s.an(ix, kz, lv) + s.an(ix, kz, l);
        s.an(ix, kz, l) = 0.0f;
      };
      if (lhl > 1 && (s.an(ix, kz, lhl) < qxmin(lhl) || numberless(lhl))) {
        remove(lhl);
        if (ipconc > 4) s.an(ix, kz, lnhl) = 0.0f;
        if (lvhl > 1) s.an(ix, kz, lvhl) = 0.0f;
      }
      if (s.an(ix, kz, lg) < qxmin(lg) || numberless(lg)) {
        remove(lg);
        if (ipconc > 4) s.an(ix, kz, lnh) = 0.0f;
        if (lvh > 1) s.an(ix, kz, lvh) = 0.0f;
      }
      if (s.an(ix, kz, ls) < qxmin(ls) || numberless(ls)) {
        remove(ls);
        if (ipconc > 3) s.an(ix, kz, lns) = 0.0f;
      }
      if (s.an(ix, kz, lr) < qxmin(lr) || numberless(lr)) {
        remove(lr);
        if (ipconc > 2) s.an(ix, kz, lnr) = 0.0f;
      }
      if (s.an(ix, kz, li) <= qxmin(li) || numberless(li)) {
        remove(li);
        if (ipconc > 0) s.an(ix, kz, lni) = 0.0f;
      }
      if (s.an(ix, kz, lc) <= qxmin(lc) || numberless(lc)) {
        remove(lc);
        if (ipconc > 1) {
          if (lccn > 1) s.an(ix, kz, lccn) = s.an(ix, kz, lccn) + std::fmax(s.an(ix, kz, lnc), 0.0f);
          s.an(ix, kz, lnc) = 0.0f;
        }
      }
      const float rho = s.dn(ix, kz);
      for (int sl : {lg, lhl}) {
        if (sl <= 1) continue;
        const float q = s.an(ix, kz, sl);
        const int vs = lvol(sl);
        if (vs > 1) {
          float& v = s.an(ix, kz, vs);
          float d = v <= 0.0f ? (sl == lg ? rho_qh : 0.5f * (xdnmn(lhl) + xdnmx(lhl))) : q * rho / v;
          bool fix = v <= 0.0f;
          if (d < xdnmn(sl) || d > xdnmx(sl)) {
            d = std::fmin(xdnmx(sl), std::fmax(xdnmn(sl), d));
            fix = true;
          }
          if (fix) v = q * rho / d;
        }
        const float shape = sl == lg ? alphah : alphahl;
        const int ns = ln(sl);
        if (ipconc == 5 && q > qxmin(sl) && shape <= 0.1f && ns > 1) {
          float rx = xdn0(sl);
          if (vs > 1) {
            const float v = s.an(ix, kz, vs);
            if (sl == lg)
              rx = v <= 0.0f ? xdn0(lg) : std::fmax(xdnmn(lg), q * rho / v);
            else
              rx = q * rho / v;
          }
          float& nn = s.an(ix, kz, ns);
          const float n0 = nn * std::cbrt(3.14159f * rx * nn / (rho * q));
          if (n0 < 0.01f) nn = std::pow(0.01f / std::cbrt(3.14159f * rx / (rho * q)), 0.75f);
        }
      }
    }
}

namespace {

// Picks up to ngsmax points from (ixs, kzs) on that are warmer than 233.15 K and saturated
// or hold cloud or rain; their count, and in (ixe, kze) the last point taken when full.
int select_points(const NsslSlab& s, NcPoints& p, int ixs, int kzs, int& ixe, int& kze) {
  int n = 0;
  ixe = s.nx + 1;
  kze = s.nz + 1;
  for (int kz = kzs; kz <= s.nz && n < ngsmax; ++kz)
    for (int ix = kz == kzs ? ixs : 1; ix <= s.nx; ++ix) {
      const float t = s.t0(ix, kz);
      if (!(t > 233.15f)) continue;
      const bool act = s.an(ix, kz, lv) > (380.0f / s.pres(ix, kz)) * tabqvs(tabindex(t)) ||
                       s.an(ix, kz, lc) > qxmin(lc) || s.an(ix, kz, lr) > qxmin(lr);
      if (!act) continue;
      ++n;
      p.igs[n] = ix;
      p.kgs[n] = kz;
      if (n == ngsmax) {
        ixe = ix;
        kze = kz;
        break;
      }
    }
  return n;
}

// State of point m: water contents, saturation, latent heat and the diffusion properties
// of air at its temperature and pressure, CCN, vertical velocity and supersaturation.
void point_state(const NsslSlab& s, V2 sspct, NcPoints& p, int m) {
  const int nz = s.nz;
  const int ix = p.igs[m], kz = p.kgs[m];
  const int kp = std::min(kz + 1, nz - 1), km = std::max(kz - 1, 1);
  p.qv[m] = s.an(ix, kz, lv);
  p.qc[m] = pos(s.an(ix, kz, lc));
  p.qr[m] = pos(s.an(ix, kz, lr));
  p.nc[m] = pos(s.an(ix, kz, lnc));
  p.nr[m] = pos(s.an(ix, kz, lnr));
  load_point_air(s, p, m, ix, kz);
  const float t = s.t0(ix, kz);
  p.temg[m] = t;
  p.pqsg[m] = 380.0f / p.presg[m];
  const int l = tabindex(t);
  p.qvsg[m] = p.pqsg[m] * tabqvs(l);
  p.es[m] = 610.78f * tabqvs(l);
  if (t >= 233.15f && t <= 313.15f) {
    p.xlvg[m] = 2500837.25f * std::pow(tfrz / t, 0.167f + 0.000367f * t);
    p.qvsslopeg[m] = cslopew * cpinv * p.xlvg[m];
  } else if (t > 313.15f) {
    p.xlvg[m] = 2406316.5f;
    p.qvsslopeg[m] = 9.82186e6f;
  } else {
    p.xlvg[m] = 2602875.2f;
    p.qvsslopeg[m] = 10624154.0f;
  }
  if (eqtset <= 1) {
    p.fccg[m] = cpinv * p.xlvg[m];
  } else {
    float ice = pos(s.an(ix, kz, li)) + pos(s.an(ix, kz, ls)) + pos(s.an(ix, kz, lg));
    if (lhl > 1) ice = ice + pos(s.an(ix, kz, lhl));
    const float cvm = cvair + cvv * p.qv[m] + cpl * (p.qc[m] + p.qr[m]) + cpi * ice;
    p.fccg[m] = (p.xlvg[m] - rvap * t) / cvm;
  }
  p.dvg[m] = 2.11e-5f * std::pow(t / tfrz, 1.94f) * (101325.0f / p.presg[m]);
  p.pvisc[m] = 1.832e-5f * (416.16f / (t + 120.0f)) * std::pow(t / 296.0f, 1.5f);
  p.kairg[m] = 0.0243f * p.pvisc[m] / 1.718e-5f;
  p.nuairg[m] = p.pvisc[m] * p.prhoinv[m];
  p.schmg[m] = p.nuairg[m] / p.dvg[m];
  p.fvent[m] = std::pow(p.schmg[m], 1.0f / 3.0f) / std::sqrt(p.nuairg[m]);
  p.ccnmaxg[m] = p.prho[m] * cwccn / rho00;
  p.ccng[m] = lccn > 1 ? s.an(ix, kz, lccn) : p.ccnmaxg[m];
  p.ccntotg[m] = std::fmax(p.ccnmaxg[m], p.ccng[m]);
  p.wvelg[m] = 0.5f * (s.wz(ix, kz) + s.wz(ix, std::min(kz + 1, nz)));
  p.ssg[m] = sspct(ix, kz);
  p.ssgp[m] = sspct(ix, kp);
  p.ssgm[m] = sspct(ix, km);
}

// Mean droplet and drop sizes of point m within their bounds; numbers follow a clamped size.
void point_sizes(NcPoints& p, int m, float alphar) {
  const float qcr = p.qc[m] * p.prho[m];
  float& nc = p.nc[m];
  if (nc > 1.0e6f) {
    float mm = qcr / nc;
    if (!(mm >= cwmasmn)) {
      mm = cwmasmn;
      p.xdiac[m] = cwdiamn;
    } else if (mm > cwmasmx) {
      mm = cwmasmx;
      p.xdiac[m] = cwdiamx;
    } else {
      p.xdiac[m] = std::cbrt(cwc1 * mm);
    }
    p.pmassc[m] = mm;
  } else if (p.qc[m] <= qxmin(lc)) {
    p.xdiac[m] = cwdiamn;
    p.pmassc[m] = cwmasmn;
  } else {
    float mm;
    if (nc > 0.01f) {
      mm = std::fmin(xvmx(lc) * xdn0(lc), std::fmax(xvmn(lc) * xdn0(lc), qcr / nc));
    } else {
      mm = 4.0f * pi / 3.0f * xdn0(lc) * 1.2499999e-16f;
    }
    nc = qcr / mm;
    p.pmassc[m] = mm;
    p.xdiac[m] = std::cbrt(cwc1 * mm);
  }
  if (p.qr[m] <= qxmin(lr)) {
    p.xdiar[m] = 1.0e-9f;
  } else {
    float v = p.qr[m] * p.prho[m] / (std::fmax(p.nr[m], 1.0e-9f) * xdn0(lr));
    if (v > xvmx(lr)) {
      v = xvmx(lr);
      p.nr[m] = p.qr[m] * p.prho[m] / (xdn0(lr) * v);
    } else if (v < xvmn(lr)) {
      v = xvmn(lr);
      p.nr[m] = p.qr[m] * p.prho[m] / (xdn0(lr) * v);
    }
    p.xvr[m] = v;
    p.pmassr[m] = xdn0(lr) * v;
    p.xdiar[m] = imurain == 3 ? std::cbrt(cwc1 * p.pmassr[m])
                              : std::cbrt(1.9098592f * v / ((1.0f + alphar) * (2.0f + alphar) * (3.0f + alphar)));
  }
}

// Temperature and saturation mixing ratio of point m after its changes so far.
void recompute(NcPoints& p, int m) {
  const float th = p.theta0g[m] + p.dthetag[m];
  p.temg[m] = th * p.pkg[m];
  p.qvsg[m] = p.pqsg[m] * tabqvs(tabindex(p.temg[m]));
}

// Cloud evaporated at point m in subsaturated air: at most all of it, at most the deficit
// over one saturation adjustment.
float cloud_evaporation(const NcPoints& p, int m) {
  const float tt = (p.temg[m] - tsatw) * (p.temg[m] - tsatw);
  const float dq = (p.qvsg[m] - std::fmax(p.qv[m], 0.0f)) /
                   (1.0f + 4097.853f * p.qvsg[m] * p.xlvg[m] / (tt * cpair));
  return std::fmin(p.qc[m], dq);
}

// Droplets taken from CCN and what CCN remains.
struct Activation {
  float cn, ccn;
};

// Droplets activated at point m in new cloud formed by condensing e in an updraught: the
// power law of the updraught, at most the CCN and at most 4 um droplets of the new cloud.
Activation new_cloud_activation(const NcPoints& p, int m, float e) {
  Activation a{0.0f, p.ccng[m]};
  if (e > qxmin(lc) && p.wvelg[m] > 0.0f) {
    a.cn = std::fmin(std::fmin(p.qc[m] * p.prho[m] / (xdn0(lc) * 4.1887903f * 6.3999996e-17f),
                               ccne0 * std::pow(p.ccntotg[m], 2.0f / (cck + 2.0f)) *
                                   std::pow(p.wvelg[m], cnexp)),
                     p.ccnmaxg[m]);
    if (a.cn > 0.0f) {
      a.cn = std::fmin(a.cn, p.ccng[m]);
      a.ccn = std::fmax(p.ccng[m] - a.cn, 0.0f);
    }
  }
  return a;
}

// Number of droplets at point m: none without cloud, at most one smallest droplet per
// smallest droplet mass.
float droplet_number_bound(const NcPoints& p, int m, float nc) {
  if (nc > 0.0f && p.qc[m] <= qxmin(lc)) return 0.0f;
  return std::fmin(nc, std::fmax(p.qc[m], 0.0f) * p.prho[m] / cwmasmn);
}

// Diffusional growth coefficients of point m: cloud d1 and rain d1r (condensation per unit
// supersaturation and time), and the rain ventilation rwvent.
struct Growth {
  float d1, d1r, rwvent;
};

Growth growth_coefficients(const NcPoints& p, int m, float alphar) {
  const float t = p.temg[m];
  const float g = 4.0f * pi /
                  (rvap * t / (p.dvg[m] * p.es[m]) + p.xlvg[m] * p.xlvg[m] / (rvap * t * t * p.kairg[m]));
  Growth r{0.5f * p.xdiac[m] * g * ventc * p.nc[m] * p.prhoinv[m], 0.0f, 0.0f};
  if (p.qr[m] > qxmin(lr) && p.nr[m] > 1.0e-9f) {
    const float dd = p.xdiar[m];
    if (imurain == 3) {
      r.rwvent = 0.78f * ventr + 0.308f * ventrn * p.fvent[m] * std::sqrt(vrain08 * p.pvtfac[m]) * std::pow(dd, 0.9f);
    } else if (iferwisventr == 1) {
      const float a = std::fmin(alphar, 8.0f);
      const float b = a + 2.5f + 0.5f * bx(lr);
      const double gr = gm(b) / gm(a + 1.0);
      r.rwvent = 0.78f * (a + 1.0f) +
                 static_cast<float>(0.308f * p.fvent[m] * std::sqrt(ax(lr) * p.pvtfac[m]) * gr *
                                    std::pow(static_cast<double>(dd), -2.0 - a) *
                                    std::pow(1.0 / dd + 0.5 * fx(lr), -static_cast<double>(b)));
    } else {
      r.rwvent = 0.78f * (1.0f + alphar) + 0.308f * ventrn * p.fvent[m] * std::sqrt(vrain08 * p.pvtfac[m]) * std::pow(dd, 0.9f);
    }
    r.d1r = r.rwvent * g * 0.5f * dd * p.nr[m] * p.prhoinv[m];
  }
  return r;
}

// Condensed on cloud and on rain.
struct Condensed {
  float dqc, dqr;
};

// Condensation at point m over dtp in sub-steps (four short ones, then longer ones): each
// takes d1 (S - 1) dt on cloud and d1r (S - 1) dt on rain, the saturation following the
// latent heating; a step halves while it would leave subsaturation, and the stepping ends
// at saturation or once S stops changing.
Condensed condensation_substeps(const NcPoints& p, int m, const Growth& gw, float dtp, float alphar) {
  const float d1 = gw.d1, d1r = gw.d1r;
  const float qv = p.qv[m], t = p.temg[m];
  float S = qv / p.qvsg[m], q = qv, qs = p.qvsg[m], T = t;
  int L = tabindex(t);
  const float delta = std::fabs(S - 1.0f) <= 1.0e-5f ? 0.1f * dtp : 0.5f * (q - qs) / ((S - 1.0f) * d1);
  const float dtcon1 = std::fmin(0.2f * delta, 0.05f);
  const int nsteps = std::max(5, 2 * lround_away((dtp - 4.0f * dtcon1) / delta));
  const float dtcon2 = (dtp - 4.0f * dtcon1) / nsteps;
  float dqc = 0.0f, dqr = 0.0f, tel = 0.0f;
  int nst = 1;
  // an index outside the saturation table is reported, then clamped
  auto trial_outside = [&](int lq, float dtemp, float gc, float grr, float dtcon) {
    errline("STOP in nucond line 1192 ");
    errline(" ltemq1m,icond = ", lq, 1);
    errline(" dtemp,e1,f1,dqv,dqvr = ", dtemp, p.fccg[m] / p.pkg[m], p.pkg[m], -gc, -grr);
    errline(" d1,d1r,dtcon,ss1 = ", d1, d1r, dtcon, S);
    errline(" dqc, dqr = ", dqc, dqr);
    errline(" qv,qc,qr = ", 1000.0f * qv, 1000.0f * p.qc[m], 1000.0f * p.qr[m]);
    errline(" i, j, k = ", p.igs[m], 1, p.kgs[m]);
    errline(" dtcon1,dtcon2,delta = ", dtcon1, dtcon2, delta);
    errline(" nc,dtp = ", 0, dtp);
    errline(" rwvent,xdia,crw,ccw = ", gw.rwvent, p.xdiar[m], p.nr[m], p.nc[m]);
    errline(" fvent,alphar = ", p.fvent[m], alphar);
    errline(" xvr,xmasr,xdnr,cwc1 = ", p.xvr[m], p.pmassr[m], xdn0(lr), cwc1);
    std::fflush(stderr);
  };
  while (dtp > 0.0f && tel < dtp) {
    float dtcon = nst <= 4 ? dtcon1 : dtcon2;
    float ss = 0.0f;
    bool stop = false;
    for (;;) {
      const float gc = d1 * (S - 1.0f) * dtcon, grr = d1r * (S - 1.0f) * dtcon;
      const float dtemp = 0.5f * p.fccg[m] * (gc + grr);
      int lq = L + lround_away(0.002f * dtemp + 0.5f);
      if (lq < 1 || lq > ntab) {
        trial_outside(lq, dtemp, gc, grr, dtcon);
        lq = clampl(lq);
      }
      ss = (q - gc - grr) / (dtemp * p.pqsg[m] * dtabqvs(lq) + qs);
      if (ss < 1.0f) {
        dtcon = dtcon / 2.0f;
        if (dtcon < dtcon1) {
          stop = true;
          break;
        }
        continue;
      }
      break;
    }
    if (stop) break;
    const float gc = d1 * (ss - 1.0f) * dtcon, grr = d1r * (ss - 1.0f) * dtcon;
    const float dtemp = p.fccg[m] * (gc + grr);
    L = L + lround_away(0.002f * dtemp + 0.5f);
    if (L < 1 || L > ntab) {
      errline("STOP in nucond line 1230 ");
      errline(" ltemq1m,icond = ", L, 1);
      errline(" dtemp,e1,dqv,dqvr = ", dtemp, p.fccg[m] / p.pkg[m], -gc, -grr);
      std::fflush(stderr);
      L = clampl(L);
    }
    qs = qs + dtemp * p.pqsg[m] * dtabqvs(L);
    q = q - gc - grr;
    dqc = dqc + gc;
    dqr = dqr + grr;
    const float s1 = q / qs, t1 = T + dtemp;
    const bool end = s1 == 1.0f || s1 == S || t1 == T || (nst > 10 && s1 < 1.0005f);
    tel = tel + dtcon;
    nst = nst + 1;
    S = s1;
    T = t1;
    if (end) break;
  }
  return {dqc, dqr};
}

// True where existing cloud in an updraught activates more droplets: cloud with droplets
// above level 1, supersaturation between 0.5 % and 238 % here and (below the top) around.
bool updraught_activates(const NcPoints& p, int m, int nz) {
  const int kz = p.kgs[m];
  bool ok = p.wvelg[m] > 0.0f && p.nc[m] > 0.0f && kz > 1 && p.qc[m] > qxmin(lc) && p.ssg[m] > 0.5f && p.ssg[m] < 238.0f;
  if (kz < nz - 1) ok = ok && p.ssgp[m] < 238.0f && p.ssgm[m] < 238.0f;
  return ok;
}

// Droplets activated in the updraught at point m: the power law, at most the CCN and at
// most half the condensate dqc as smallest droplets.
Activation updraught_activation(const NcPoints& p, int m, float dqc) {
  const float cn = std::fmin(std::fmin(ccne0 * std::pow(p.ccntotg[m], 2.0f / (cck + 2.0f)) * std::pow(p.wvelg[m], cnexp),
                                       p.ccng[m]),
                             0.5f * dqc / cwmasmn);
  return {cn, std::fmax(p.ccng[m] - cn, 0.0f)};
}

// Droplets made of the excess e condensed above 90 % supersaturation: of the point's mean
// droplet mass (at least that of a 10 um droplet), at most the CCN.
Activation excess_activation(const NcPoints& p, int m, float e) {
  const float cn = std::fmin(e * p.prho[m] / std::fmax(p.pmassc[m], 5.2359896e-13f),
                             std::fmax(p.ccnmaxg[m], p.ccng[m]));
  return {cn, std::fmax(p.ccng[m] - cn, 0.0f)};
}

// Moves the condensate dq from vapour to cloud at point m, with its latent heat.
void condense(NcPoints& p, int m, float dq) {
  p.dthetag[m] = p.dthetag[m] + p.fccg[m] * dq / p.pkg[m];
  p.dqvg[m] = p.dqvg[m] - dq;
  p.qc[m] = p.qc[m] + dq;
}

// Mean droplet mass of point m within its bounds, the number following.
void limit_droplet_mass(NcPoints& p, int m) {
  float& nc = p.nc[m];
  const float qc = p.qc[m];
  if (nc > 1.0e-4f && qc > qxmin(lc)) {
    float mm = qc * p.prho[m] / nc;
    if (mm < cwmasmn) {
      mm = cwmasmn;
      nc = qc * p.prho[m] / mm;
    } else if (mm > cwmasmx) {
      mm = cwmasmx;
      nc = qc * p.prho[m] / mm;
    }
    p.pmassc[m] = mm;
  }
}

// Evaporation, new cloud or condensation at point m, then the cap at 90 % supersaturation
// and the droplet-mass bounds.
void phase_change(NcPoints& p, int m, int nz, float dtp, float alphar, bool skipnuc) {
  float& qc = p.qc[m];
  float& nc = p.nc[m];
  if (p.ssg[m] <= 0.0f) {
    if (qc > 0.0f) {
      const float e = cloud_evaporation(p, m);
      p.dqvg[m] = p.dqvg[m] + e;
      qc = qc - e;
      if (qc <= 0.0f) nc = 0.0f;
      p.dthetag[m] = p.dthetag[m] - e * p.xlvg[m] / (cpair * p.pkg[m]);
    }
  } else if (qc <= qxmin(lc) || nc < 1.0f) {
    float e = 0.0f;
    if (p.ssg[m] > 0.4f)
      e = qvexcess(m, p.dqvg, p.qvg0, p.qc, p.pqsg, p.dthetag, p.theta0g, p.pkg, p.qvsslopeg, p.fccg, 0.4f);
    condense(p, m, e);
    recompute(p, m);
    if (!skipnuc) {
      const Activation a = new_cloud_activation(p, m, e);
      p.ccng[m] = a.ccn;
      nc = std::fmax(nc, a.cn);
      nc = droplet_number_bound(p, m, nc);
    }
  } else {
    const Growth gw = growth_coefficients(p, m, alphar);
    const Condensed c = condensation_substeps(p, m, gw, dtp, alphar);
    p.dthetag[m] = p.dthetag[m] + (p.fccg[m] / p.pkg[m]) * (c.dqc + c.dqr);
    p.dqvg[m] = p.dqvg[m] - (c.dqc + c.dqr);
    qc = qc + c.dqc;
    p.qr[m] = p.qr[m] + c.dqr;
    recompute(p, m);
    if (!skipnuc && updraught_activates(p, m, nz)) {
      const Activation a = updraught_activation(p, m, c.dqc);
      p.ccng[m] = a.ccn;
      nc = nc + a.cn;
    }
  }
  // extreme supersaturation
  if (p.qvg0[m] + p.dqvg[m] > 1.9f * p.qvsg[m]) {
    const float e = qvexcess(m, p.dqvg, p.qvg0, p.qc, p.pqsg, p.dthetag, p.theta0g, p.pkg, p.qvsslopeg, p.fccg, 90.0f);
    if (e > 0.0f) {
      condense(p, m, e);
      if (!skipnuc) {
        const Activation a = excess_activation(p, m, e);
        p.ccng[m] = a.ccn;
        nc = nc + a.cn;
      }
    }
  }
  limit_droplet_mass(p, m);
}

// Writes the new state of point m back to the slab.
void write_back(NsslSlab& s, const NcPoints& p, int m) {
  const int ix = p.igs[m], kz = p.kgs[m];
  s.an(ix, kz, lt) = p.theta0g[m] + p.dthetag[m];
  s.an(ix, kz, lv) = p.qvg0[m] + p.dqvg[m];
  if (ido(lc) == 1) s.an(ix, kz, lc) = std::fmin(s.an(ix, kz, lc), 0.0f) + p.qc[m];
  if (ido(lr) == 1) s.an(ix, kz, lr) = std::fmin(s.an(ix, kz, lr), 0.0f) + p.qr[m];
  s.an(ix, kz, lnc) = p.nc[m] > 0.0f ? p.nc[m] : 0.0f;
  if (lccn > 1) s.an(ix, kz, lccn) = std::fmax(p.ccng[m], 0.0f);
  s.an(ix, kz, lnr) = p.nr[m] > 0.0f ? p.nr[m] : 0.0f;
}

}  // namespace

void nucond_2mom(NsslSlab& s, float dtp, bool skipnuc) {
  NcPoints& p = nc_points();
  const int nx = s.nx, nz = s.nz;
  V2 sspct = s.wk[4];  // supersaturation over water, percent
  for (int kz = 1; kz <= nz; ++kz)
    for (int ix = 1; ix <= nx; ++ix) {
      s.t0(ix, kz) = s.an(ix, kz, lt) * s.p2(ix, kz);
      sspct(ix, kz) = (s.an(ix, kz, lv) / (s.pqs(ix, kz) * tabqvs(tabindex(s.t0(ix, kz)))) - 1.0f) * 100.0f;
    }
  const float alphar = imurain == 3 ? xnu(lr) : 0.0f;
  const int npass = (nx * nz) / ngsmax + 1;
  int ixs = 1, kzs = 1;
  for (int pass = 1; pass <= npass; ++pass) {
    int ixe, kze;
    const int n = select_points(s, p, ixs, kzs, ixe, kze);
    if (nssl_profile.on) nssl_profile.cond_points += n;
    if (n > 0) {
      for (int m = 1; m <= n; ++m) point_state(s, sspct, p, m);
      for (int m = 1; m <= n; ++m) point_sizes(p, m, alphar);
      for (int m = 1; m <= n; ++m) phase_change(p, m, nz, dtp, alphar, skipnuc);
      for (int m = 1; m <= n; ++m) write_back(s, p, m);
    }
    if (kze >= nz && ixe >= nx) break;
    if (ixe >= nx) {
      ixs = 1;
      kzs = kze + 1;
    } else {
      ixs = ixe + 1;
      kzs = kze;
    }
  }
}

void nucond(NsslSlab& s, int, float dt, int, int) {
  const bool skipnuc = false;
  if (ipconc > 1 && isedonly != 2) nucond_2mom(s, dt, skipnuc);
  nucond_cleanup(s, skipnuc);
}

}  // namespace ko5::module_mp_nssl_2mom
