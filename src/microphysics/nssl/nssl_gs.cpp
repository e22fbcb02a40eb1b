// The NSSL rate step of one slab: passes of at most ngsmax active points, each through the
// point state, the particle properties, the process rates, the limiters and the update.
//
//   point state: T = theta pi, qvs = (380/p) es(T)/610.78, qis likewise over ice,
//                Lv, Ls, Lf of T, Dv = 2.11e-5 (T/273.15)^1.94 (101325/p), the air's
//                viscosity and conductivity, fcc = Lv/cp, fcs = Ls/cp (or /cvm in the
//                moist equation set: cvm = cv + cvv qv + cpl (qc + qr) + cpi q_ice)
// Constants: 380/p the saturation mixing ratio per unit table entry; 0.002 K the table step.
#include <cmath>
#include <memory>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"

namespace ko5::module_mp_nssl_2mom {

// Ice saturation applies strictly below tfrz and water saturation from tfrz up. The comparisons
// are strict, so an amount equal to qxmin does not make a point active. The slab's t0 and pqs must
// already match the state being stepped, since both are read as they stand.
bool nssl_active(const NsslSlab& s, int ix, int kz) {
  const float t = s.t0(ix, kz);
  const int l = tabindex(t);
  const float qss = t < tfrz ? s.pqs(ix, kz) * tabqis(l) : s.pqs(ix, kz) * tabqvs(l);
  if (s.an(ix, kz, lv) > qss) return true;
  for (int k : {lc, li, lr, ls, lg})
    if (s.an(ix, kz, k) > qxmin(k)) return true;
  return lhl > 1 && s.an(ix, kz, lhl) > qxmin(lhl);
}

int nssl_gather(const NsslSlab& s, GatherScan& sc, int* igs, int* kgs) {
  int n = 0;
  // Both stop values begin past the slab and stay there when the scan runs out before the pass is
  // full, which the tests after the loop read as finished.
  int ixe = s.nx + 1, kze = s.nz + 1;  // stop position
  for (int kz = sc.kzs; kz <= s.nz && n < ngsmax; ++kz) {
    // Just the level where the scan resumes starts at ixs; later levels start at 1.
    for (int ix = kz == sc.kzs ? sc.ixs : 1; ix <= s.nx; ++ix) {
      if (!nssl_active(s, ix, kz)) continue;
      ++n;
      igs[n] = ix;
      kgs[n] = kz;
      // The break leaves the inner loop alone; the n < ngsmax test of the level loop then ends the
      // scan.
      if (n == ngsmax) {
        ixe = ix;
        kze = kz;
        break;
      }
    }
  }
  // With nx = 10, a pass that fills at (10, 3) resumes at (1, 4), one that fills at (7, 3) resumes
  // at (8, 3), and one that fills on the slab's last point is done.
  if (kze >= s.nz && ixe >= s.nx) {
    sc.done = true;
  } else if (ixe >= s.nx) {
    sc.ixs = 1;
    sc.kzs = kze + 1;
  } else {
    sc.ixs = ixe + 1;
    sc.kzs = kze;
  }
  return n;
}

NsslPass& nssl_pass() {
  // One scratch object serves all calls, so it holds one slab at a time. The bound views keep
  // addresses inside it, so it must not be moved or copied after binding.
  static std::unique_ptr<NsslPass> p;
  if (!p) {
    p = std::make_unique<NsslPass>();
    nssl_bind_points(*p);
  }
  return *p;
}

void nssl_bind_points(NsslPass& p) {
  // The views take the point first and the quantity second, while the arrays are [k][m]. The third
  // view index runs 1..3 where the arrays use 0..2.
  const Bounds bm{0, ngsmax}, bk{0, NsslParticles::ns}, bw{1, 3};
  GsPoints& g = p.g;
  NsslParticles& x = p.x;
  g.pq = V2(&x.pq[0][0], {bm, bk});
  g.cx = V2(&x.cx[0][0], {bm, bk});
  g.pmass = V2(&x.pmass[0][0], {bm, bk});
  g.pdens = V2(&x.pdens[0][0], {bm, bk});
  g.pshape = V2(&x.pshape[0][0], {bm, bk});
  g.xv = V2(&x.xv[0][0], {bm, bk});
  g.xdia = V3(&x.xdia[0][0][0], {bm, bk, bw});
  g.pvt = V3(&x.pvt[0][0][0], {bm, bk, bw});
  g.prho = V1(p.s.prho, {bm});
  g.pvtfac = V1(p.s.pvtfac, {bm});
  g.pvisc = V1(p.s.pvisc, {bm});
  g.pcnos = V1(p.s.pcnos, {bm});
  g.pcni = V1(p.s.t7g, {bm});
  g.pgra = V1(x.pgra, {bm});
  g.pgrb = V1(x.pgrb, {bm});
  g.phla = V1(x.phla, {bm});
  g.phlb = V1(x.phlb, {bm});
}

void nssl_point_state(NsslPass& p) {
  NsslSlab& sl = *p.slab;
  NsslParticles& x = p.x;
  NsslPoint& s = p.s;
  const int nz = sl.nz;
  // presets
  for (int k = 0; k <= NsslParticles::ns; ++k)
    for (int m = 0; m <= ngsmax; ++m) {
      // Clearing runs to ngsmax rather than ngscnt, so a short pass leaves no values of a fuller
      // earlier pass behind.
      x.xv[k][m] = 0.0f;
      x.pmass[k][m] = 0.0f;
      x.cx[k][m] = 0.0f;
      x.pshape[k][m] = 0.0f;
      for (int w = 0; w < 3; ++w) {
        x.xdia[w][k][m] = 0.0f;
        x.pvt[w][k][m] = 0.0f;
      }
    }
  for (int k = li; k <= lhab; ++k) {
    for (int m = 0; m <= ngsmax; ++m) x.raindn[k][m] = 900.0f;
    for (int m = 1; m <= p.ngscnt; ++m) x.rimdn[k][m] = 500.0f;
  }
  for (int m = 1; m <= p.ngscnt; ++m) {
    const int ix = s.igs[m], kz = s.kgs[m];
    // Neighbour levels are clamped to the slab: at kz = 1 both lower levels are 1, and at kz = nz
    // the upper one is nz - 1.
    s.kgsp[m] = std::min(kz + 1, nz - 1);
    s.kgsm[m] = std::max(kz - 1, 1);
    s.kgsm2[m] = std::max(kz - 2, 1);
    load_point_air(sl, s, m, ix, kz);
    s.thetag[m] = s.theta0g[m];
    s.temg[m] = sl.t0(ix, kz);
    s.temgkm1[m] = sl.t0(ix, s.kgsm[m]);
    s.temgkm2[m] = sl.t0(ix, s.kgsm2[m]);
    s.temcg[m] = s.temg[m] - tfrz;
    // At 80000 Pa this is 0.00475, so a table entry of 1 means 4.75 g/kg.
    s.pqsg[m] = 380.0f / s.presg[m];
    const int l = tabindex(s.temg[m]);
    s.qvsg[m] = s.pqsg[m] * tabqvs(l);
    s.qisg[m] = s.pqsg[m] * tabqis(l);
    // The phase switch is 1 strictly below tfrz and 0 from tfrz up. nssl_limits multiplies
    // freezing and deposition by it and melting by 1 - ltemg, so the two never act together.
    s.ltemg[m] = s.temg[m] < tfrz ? 1 : 0;
    s.pcnos[m] = cno(ls);
  }
}

void nssl_thermo_coefs(NsslPass& p) {
  NsslPoint& s = p.s;
  const NsslParticles& x = p.x;
  for (int m = 1; m <= p.ngscnt; ++m) {
    // The mixing ratios come from x.pq, which is why nssl_props_load has to run before this step.
    const float t = s.temg[m], pr = s.presg[m], rho = s.prho[m], qv = x.pq[lv][m];
    s.temgsq[m] = t * t;
    s.satig[m] = qv / s.qisg[m];
    s.satwg[m] = qv / s.qvsg[m];
    // The clamp to 233.15..313.15 K keeps the power law inside its range; at 273.15 K the base is
    // 1 and Lv is 2500837 J/kg.
    const float tv = std::fmin(313.15f, std::fmax(233.15f, t));
    s.xlvg[m] = 2500837.25f * std::pow(tfrz / tv, 0.167f + 3.67e-4f * tv);
    // The quadratic is held to -50..0 C, giving 333691 J/kg at 0 C and about 205992 J/kg at -50 C.
    const float tf = std::fmax(223.15f, std::fmin(t, tfrz)) - tfrz;
    s.xlfg[m] = 333690.625f + 2030.6143f * tf - 10.467083f * tf * tf;
    // Taking Ls as the sum makes melting plus evaporation release or use the same heat as
    // sublimation.
    s.xlsg[m] = s.xlvg[m] + s.xlfg[m];
    if (eqtset <= 1) {
      s.fccg[m] = cpinv * s.xlvg[m];
      s.fcsg[m] = cpinv * s.xlsg[m];
      s.fcfg[m] = cpinv * s.xlfg[m];
    } else {
      float ice = x.pq[li][m] + x.pq[ls][m] + x.pq[lg][m];
      if (lhl > 1) ice = ice + x.pq[lhl][m];
      const float cvm = cvair + cvv * qv + cpl * (x.pq[lc][m] + x.pq[lr][m]) + cpi * ice;
      // At constant volume the vapour's rvap t drops out of the latent heat. Freezing involves no
      // vapour, so fcfg has no such term.
      s.fccg[m] = (s.xlvg[m] - rvap * t) / cvm;
      s.fcsg[m] = (s.xlsg[m] - rvap * t) / cvm;
      s.fcfg[m] = s.xlfg[m] / cvm;
    }
    s.dvg[m] = 2.11e-5f * std::pow(t / tfrz, 1.94f) * (101325.0f / pr);
    s.pvisc[m] = 1.832e-5f * (416.16f / (t + 120.0f)) * std::pow(t / 296.0f, 1.5f);
    s.nuairg[m] = s.pvisc[m] * s.prhoinv[m];
    s.kairg[m] = s.pvisc[m] * 0.0243f / 1.718e-5f;
    s.thdfg[m] = s.kairg[m] * s.prhoinv[m] * cpinv;
    s.schmg[m] = s.nuairg[m] / s.dvg[m];
    s.prndg[m] = s.nuairg[m] / s.thdfg[m];
    const float tci = std::fmin(tfrz, std::fmax(233.15f, t)) - tfrz;
    s.cicg[m] = 1000.0f * (2.118636f + 0.007371f * tci);
    if (t < tfrz) {
      const float tc = std::fmax(t, 233.15f) - tfrz;
      const float xx = (tc - 35.0f) * (tc - 35.0f);
      // The two branches meet at 0 C: xx = 1225 gives 4203.155 + 15.995 + 24.018 = 4243.17, the
      // constant of the warm branch.
      s.cwatg[m] = 4203.155f + 0.0130572f * xx + 1.60056e-5f * xx * xx;
    } else {
      const float tc = std::fmin(t, 308.15f) - tfrz;
      s.cwatg[m] = 4243.169f + 0.347104f * tc * tc;
    }
    s.xlvgsq[m] = s.xlvg[m] * s.xlvg[m];
    s.xlsgsq[m] = s.xlsg[m] * s.xlsg[m];
    // aig and awg are the heat conduction terms of vapour growth over ice and water; big and bwg
    // below are the matching vapour diffusion terms.
    s.aig[m] = s.xlsgsq[m] / (rvap * s.temgsq[m] * s.kairg[m]);
    s.awg[m] = s.xlvgsq[m] / (rvap * s.temgsq[m] * s.kairg[m]);
    s.big[m] = 1.0f / (s.qisg[m] * rho * s.dvg[m]);
    s.bwg[m] = 1.0f / (s.qvsg[m] * rho * s.dvg[m]);
    // Dividing by the Exner function turns a temperature change into one of potential temperature,
    // the quantity that is stepped.
    s.fcc3[m] = s.fccg[m] / s.pkg[m];
    s.fcs3[m] = s.fcsg[m] / s.pkg[m];
    s.fcf3[m] = s.fcfg[m] / s.pkg[m];
    s.cc3[m] = cslopew * s.fccg[m];
    s.cqv1[m] = 5807.6953f * s.fcsg[m];
  }
}

void nssl_2mom_gs(NsslSlab& sl, int, float dt, double&, int) {
  NsslPass& p = nssl_pass();
  p.slab = &sl;
  p.nx = sl.nx;
  p.nz = sl.nz;
  p.dtp = dt;
  p.vfrz = pi6 * dfrz * dfrz * dfrz;
  // The cap keeps shed drops within the largest mean rain volume allowed.
  p.vshd = std::fmin(xvmx(lr), pi6 * dshd * dshd * dshd);
  p.dtpinv = 1.0 / static_cast<double>(dt);
  if (ipconc <= 1) {
    // The copy is taken before the first pass because nssl_scatter overwrites the slab point by
    // point.
    V2 rain_start = sl.zero[7];  // one-moment form: rain at the start of the rate step
    for (int kz = 1; kz <= sl.nz; ++kz)
      for (int ix = 1; ix <= sl.nx; ++ix) rain_start(ix, kz) = sl.an(ix, kz, lr);
  }

  GatherScan sc;
  // A pass that is not the last takes ngsmax points and there are at most nx nz of them, so this
  // count is enough even when all points are active.
  const int npass = (sl.nx * sl.nz) / ngsmax + 1;
  for (int pass = 1; pass <= npass && !sc.done; ++pass) {
    p.ngscnt = nssl_gather(sl, sc, p.s.igs, p.s.kgs);
    // A count of zero means the scan reached the end of the slab, so done is set and the loop
    // stops.
    if (p.ngscnt == 0) continue;
    if (nssl_profile.on) nssl_profile.rate_points += p.ngscnt;
    // The rates live in the shared scratch and would otherwise carry over from the previous pass.
    p.r.zero();
    nssl_point_state(p);                                      // 1
    nssl_props_load(p);                                       // 2
    nssl_thermo_coefs(p);                                     // 3
    nssl_props_sizes(p);                                      // 4
    for (int sec = 5; sec <= 17; ++sec) nssl_rates_section(sec, p);  // 5..17
    // The limiters need the complete set of rates, and the update must see them already scaled.
    nssl_limits(p);                                           // 18
    nssl_update(p);                                           // 19
    if (ipconc == 0) nssl_satadj(p);                          // 20
    nssl_scatter(p);                                          // 21
  }
}

}  // namespace ko5::module_mp_nssl_2mom
