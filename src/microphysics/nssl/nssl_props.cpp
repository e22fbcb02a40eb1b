// Particle properties of the gathered points of a pass: mixing ratios, shapes, numbers
// cleaned of inconsistent small amounts, volumes, densities, sizes and fall speeds, the
// droplet-spectrum terms and the largest losses allowed in one step.
//
//   mean volume: v_x = rho q_x / (rho_x N_x) within [xvmn, xvmx] (N follows a clamped v)
//   one-moment:  N_x from the fixed intercept cno of an exponential distribution
//   density:     rho_x = rho q_x / V_x for species with a predicted volume, within bounds
//   depletion:   qxmxd = q_x / dt, the most a species may lose in one step
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {
// A slab value, negative or undefined read as 0.
inline float pos(float v) { return v >= 0.0f ? v : 0.0f; }
}  // namespace

void nssl_props_load(NsslPass& p) {
  NsslSlab& sl = *p.slab;
  NsslParticles& x = p.x;
  const int n = p.ngscnt;
  for (int m = 1; m <= n; ++m) {
    const int ix = p.s.igs[m], kz = p.s.kgs[m];
    for (int k = lv; k <= lhab; ++k) x.pq[k][m] = pos(sl.an(ix, kz, k));
  }
  // shapes
  for (int m = 1; m <= n; ++m) {
    x.pshape[lr][m] = imurain == 3 ? xnu(lr) : 0.0f;
    x.pshape[li][m] = xnu(li);
    x.pshape[ls][m] = xnu(ls);
    for (int k = lg; k <= lhab; ++k) x.pshape[k][m] = dnu(k);
  }
  // numbers
  for (int m = 1; m <= n; ++m) {
    const int ix = p.s.igs[m], kz = p.s.kgs[m];
    if (ipconc >= 1) {
      x.cx[li][m] = pos(sl.an(ix, kz, lni));
      x.cxi0[m] = x.cx[li][m];
    }
    if (ipconc >= 2) {
      x.cx[lc][m] = pos(sl.an(ix, kz, lnc));
      x.ccng[m] = lccn > 1 ? sl.an(ix, kz, lccn) : 0.0f;
      x.ccnag[m] = x.cx[lc][m];
    }
    const int lk[4] = {lr, ls, lg, lhl}, lnk[4] = {lnr, lns, lnh, lnhl};
    for (int j = 0; j < 4; ++j) {
      if (ipconc < 3 + j) break;
      if (j == 3 && lhl <= 1) break;
      const int k = lk[j];
      const float q = x.pq[k][m], c = pos(sl.an(ix, kz, lnk[j]));
      if (q > qxmin(k)) {
        if (c == 0.0f && q < 3.0f * qxmin(k)) {
          x.pq[lv][m] = x.pq[lv][m] + q;
          x.pq[k][m] = 0.0f;
          x.cx[k][m] = 0.0f;
        } else {
          x.cx[k][m] = std::fmax(c, 1.0e-9f);
        }
      } else {
        x.cx[k][m] = k == lhl ? 0.0f : c;
      }
    }
  }
  // particle volumes
  bool anyvol = false;
  for (int k = lc; k <= lhab; ++k) anyvol = anyvol || lvol(k) > 1;
  if (anyvol)
    for (int m = 1; m <= n; ++m) {
      const int ix = p.s.igs[m], kz = p.s.kgs[m];
      for (int k = li; k <= lhab; ++k) {
        x.vx[k][m] = 0.0f;
        if (lvol(k) > 0) x.vx[k][m] = pos(sl.an(ix, kz, lvol(k)));
      }
    }
}

void nssl_props_sizes(NsslPass& p) {
  NsslSlab& sl = *p.slab;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  const int n = p.ngscnt, nz = sl.nz;
  const float dt = p.dtp;
  // densities
  for (int m = 1; m <= n; ++m) {
    for (int k = lc; k <= lg; ++k) x.pdens[k][m] = xdn0(k);
    if (lhl > 1) x.pdens[lhl][m] = xdn0(lhl);
    for (int k : {lg, lhl}) {
      if (k <= 1 || lvol(k) <= 1) continue;
      if (x.vx[k][m] > 0.0f && x.pq[k][m] > qxmin(k)) {
        const float d = x.pq[k][m] * s.prho[m] / x.vx[k][m];
        x.pdens[k][m] = std::fmin(xdnmx(k), std::fmax(xdnmn(k), d));
        x.vx[k][m] = x.pq[k][m] * s.prho[m] / x.pdens[k][m];
      }
    }
  }
  // vertical velocity and ice nuclei
  for (int m = 1; m <= n; ++m) {
    const int ix = s.igs[m], kz = s.kgs[m];
    s.wvelg[m] = 0.5f * (sl.wz(ix, kz) + sl.wz(ix, std::min(kz + 1, nz)));
    s.wvelgm[m] = 0.5f * (sl.wz(ix, kz) + sl.wz(ix, s.kgsm[m]));
    s.t7g[m] = sl.t7(ix, kz);
    s.t7gm[m] = sl.t7(ix, s.kgsm[m]);
    s.t7gp[m] = sl.t7(ix, s.kgsp[m]);
  }
  // sizes and fall speeds
  p.g.ngs = n;
  setvtz(n, p.g, 0, 0);
  if (ipconc == 0)
    for (int m = 1; m <= n; ++m) x.cxi0[m] = x.cx[li][m];
  // droplet spectrum
  if (ipconc >= 2)
    for (int m = 1; m <= n; ++m) {
      const double d = x.xdia[0][lc][m];
      x.bradc[m] = 0.5 * d;
      const float r = x.pdens[lc][m] * 0.027f * x.cx[lc][m] * x.xv[lc][m];
      const double b3 = x.bradc[m] * x.bradc[m] * x.bradc[m];
      x.bl2[m] = std::fmax(0.0, (b3 * 5.0e19 * d - 0.4) * r);
      x.bradr[m] = x.bradc[m] > 3.51e-6
                       ? std::fmax(4.1e-5, 6.3e-4 / ((x.bradc[m] - 3.5e-6) * 1.0e6))
                       : 4.1e-5;
    }
  // largest losses in one step
  for (int m = 1; m <= n; ++m) {
    x.qvimxd[m] = std::fmax(0.0f, 0.7f * (x.pq[lv][m] - s.qisg[m]) / dt);
    x.qcmxd[m] = 0.1f * x.pq[lc][m] / dt;
    x.qrmxd[m] = 0.1f * x.pq[lr][m] / dt;
    x.qimxd[m] = 0.1f * x.pq[li][m] / dt;
    x.qsmxd[m] = 0.1f * x.pq[ls][m] / dt;
    x.qhmxd[m] = 0.1f * x.pq[lg][m] / dt;
    x.ccwmxd[m] = 0.1f * x.cx[lc][m] / dt;
    x.crwmxd[m] = 0.1f * x.cx[lr][m] / dt;
    x.cimxd[m] = 0.1f * x.cx[li][m] / dt;
    x.cswmxd[m] = 0.1f * x.cx[ls][m] / dt;
    x.qxmxd[lv][m] = std::fmax(0.0f, 0.1f * (x.pq[lv][m] - s.qvsg[m]) / dt);
    for (int k = lc; k <= lhab; ++k) {
      x.qxmxd[k][m] = 0.1f * x.pq[k][m] / dt;
      x.cxmxd[k][m] = 0.1f * x.cx[k][m] / dt;
    }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
