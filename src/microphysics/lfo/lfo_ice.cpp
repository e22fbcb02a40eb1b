// Kernel of the 3-ice bulk scheme: the active points of each y-row packed in batches, then on
// each batch the air and particle properties, the fall speeds and the rates and update
// (lfo_rates.cpp). Air properties at the base-state temperature T0 and pressure p0:
//   viscosity  mu = visc0 (416.16 / (T0 + 120)) (T0 / 296)^1.5,  conductivity ka = mu tka0 / viscr
//   diffusivity of vapour  dv = 2.11e-5 (T0 / 273.15)^1.94 (101325 / p0)
//   inverse slopes   lam_x = (rho qx / (rho_x n0x))^0.25 / pi^0.25 (rho_x: 1000, 100, 900)
//   mass-weighted fall speeds  vtr = vtrfac lam_r^br / sqrt(rho),
//                    vts = vtsfac lam_s^ds / sqrt(rho), vth = vthfac hfac^2 sqrt(900 lam_h) / sqrt(rho);
//                    cloud ice cs d^ds (rho00 / rho)^0.5
//   saturation       qs = 380 / p * table(T); below 0 C the mixed value weighted by qc and qi
//   kappa = 0.28585657: the scheme's Rd/cp (287/1004).
#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"
#include "core/constants.hpp"
#include "microphysics/lfo/lfo.hpp"

namespace ko5 {

namespace {

// Finds the grid points that hold condensate or excess vapour and advances only those, copying
// them into flat vectors and writing the results back. The driver fills the base-state columns and
// the pressure perturbation and zeroes the fall speeds, then calls the kernel, which scans row by
// row. A full or leftover batch passes through saturation values, particle properties, rates and
// update in that order, since each stage reads what the one before left in the shared batch. The
// constants record must have been built beforehand for the same time step.
constexpr float kappa = 0.28585657f;  // the scheme's Rd/cp, 287/1004

// Columns of w.lfocol.
enum LfoCol { c_th0 = 1, c_qv0, c_rho0, c_p0, c_pi0, c_t0 };

// Shared by all calls of the kernel, so two calls must not run at the same time.
LfoBatch batch;  // the kernel's batch vectors, reused by every row

}  // namespace

int lfo_tab_index(float t) {
  const long m = std::lround((t - 163.15f) / 0.01f + 1.5f) - 1;
  return static_cast<int>(std::clamp(m, 0L, static_cast<long>(lfo_ntab)));
}

// Pressure and Exner function stay fixed over the step, so lfo_refresh can call this again after
// theta' has changed. The table factor is 1 at the freezing point, hence qs0 needs no lookup.
void lfo_thermo(LfoBatch& b) {
  const LfoParams& c = lfoparams;
  for (int n = 0; n < b.n; ++n) {
    const float theta = b.th0c[n] + b.thp[n];
    b.t[n] = theta * b.ex[n];
    const int m = lfo_tab_index(b.t[n]);
    b.qs0[n] = 380.0f / b.p[n];
    b.qsw[n] = 380.0f / b.p[n] * c.tabw[m];
    b.qsi[n] = 380.0f / b.p[n] * c.tabi[m];
  }
}

// Needs the temperature from lfo_thermo; lfo_rates then reads the slopes, diameters and fall
// speeds set here.
void lfo_properties(LfoBatch& b) {
  const LfoParams& c = lfoparams;
  const float sqcs = std::sqrt(c.cs), sqar = std::sqrt(c.ar);
  for (int n = 0; n < b.n; ++n) {
    const float t0 = b.t0[n], rho = b.rho[n], tc = b.t[n] - to;
    // air
    const float mu = c.visc0 * (416.16f / (t0 + 120.0f)) * std::pow(t0 / 296.0f, 1.5f);
    const float ka = mu * c.tka0 / c.viscr;
    const float nu = mu / rho;
    const float dv = 2.11e-5f * std::pow(t0 / to, 1.94f) * (101325.0f / b.p0c[n]);
    b.ka[n] = ka;
    b.dv[n] = dv;
    b.cpit[n] = (2.118636f + 0.007371f * (t0 - to)) * 1000.0f;
    b.aw[n] = c.alv * c.alv / (rv * ka);
    b.ai[n] = c.als * c.als / (rv * ka);
    // ventilation
    const float vc = 0.308f * std::pow(nu / dv, c.third) * std::pow(nu, -0.5f);
    // Fall speeds scale with the square root of the density ratio and ventilation with the square
    // root of fall speed, which gives the power 0.25 here and the roots of cs and ar.
    const float rfac = std::pow(c.rho00b / rho, 0.25f);
    b.vh[n] = c.gam5h * vc;
    b.vs[n] = c.gam5ds * vc * sqcs * rfac;
    b.vr[n] = c.gam5br * vc * sqar * rfac;
    const float sfac = std::sqrt(c.rho00 / rho);
    // cloud droplets, 6e8 per m3
    const float cwmas = std::min(std::max(b.qc[n] * rho / 6.0e8f, c.cwmasn), c.cwmasx);
    // Diameter of a water sphere of the mean droplet mass. The mass limits keep it between about 2
    // and 100 micrometres; qc = 0.001 at density 1 gives about 15.
    b.cwdia[n] = std::pow(cwmas * c.rwfac, c.third);
    b.vtc[n] = c.ar * std::pow(b.cwdia[n], c.br) * sfac;
    // cloud ice
    const float cina = std::min(std::max(c.fleta * std::exp(-c.fletb * tc), 1.0f), 1.0e9f);
    b.cina[n] = cina;
    const float cimas0 = b.qi[n] * rho / cina;
    const float cimas = std::min(std::max(cimas0, c.cimasn), 3.23e-8f);
    float cidia = 0.0f;
    // The two branches meet: 16.7 sqrt(3.23e-8) is 0.003 m. Above freezing, diameter and fall
    // speed are both 0.
    if (tc <= 0.0f)
      cidia = cimas0 > 3.23e-8f ? 0.003f
                                : std::min(std::max(16.7f * std::sqrt(cimas), 1.0e-5f), 0.003f);
    b.cidia[n] = cidia;
    b.vti[n] = tc > 0.0f ? 0.0f : c.cs * std::pow(cidia, c.ds) * sfac;
    // rain, snow, hail: inverse slopes of the exponential distributions
    const float qr = b.qr[n], qs = b.qs[n], qh = b.qh[n];
    // Rain of 0.001 at density 1 gives a slope of about 0.45 mm. Traces get a tiny positive length
    // instead, so the later powers need no branch and their results are negligible.
    b.xslr[n] = qr > 1.0e-10f ? std::pow(qr * rho / (1000.0f * c.cnor), 0.25f) * c.rpi4 : 1.0e-20f;
    b.xsls[n] = qs > 1.0e-10f ? std::pow(qs * rho / (100.0f * c.cnos), 0.25f) * c.rpi4 : 1.0e-20f;
    b.xslh[n] = qh > 1.0e-10f ? std::pow(qh * rho / (900.0f * c.cnoh), 0.25f) * c.rpi4 : 1.0e-20f;
    // mass-weighted fall speeds
    const float rrho = std::pow(rho, -0.5f);
    b.vtr[n] = c.vtrfac * std::pow(b.xslr[n], c.br) * rrho;
    b.vts[n] = c.vtsfac * std::pow(b.xsls[n], c.ds) * rrho;
    b.vth[n] = c.vthfac * (c.hfac * c.hfac) * std::sqrt(900.0f * b.xslh[n]) * rrho;
  }
}

int lfo_ice(int ni, int nj, int nk, float dt, View<float, 3> thcur, View<float, 4> qcur,
            View<float, 4> vt, View<const float, 3> pp, Work& w) {
  const LfoParams& c = lfoparams;
#ifndef NDEBUG
  // The table bergr contains dt as a factor, so a record built for another step would give wrong
  // growth rates.
  if (dt != lfoparams_dt) {
    say("  lfo_ice: the constants were built for dt = ", lfoparams_dt, ", the step is ", dt);
    say("    ... stopping ko5 ... ");
    stopko5();
  }
#endif
  const Field2& col = w.lfocol;
  for (int k = 1; k <= nk; ++k) {
    col(k, c_pi0) = std::pow(col(k, c_p0) / c.p00, kappa);
    col(k, c_t0) = col(k, c_pi0) * col(k, c_th0);
  }
  View<float, 3> qv = qcur.slab(1), qc = qcur.slab(2), qr = qcur.slab(3), qi = qcur.slab(4),
                 qs = qcur.slab(5), qh = qcur.slab(6);
  LfoBatch& b = batch;
  int nbatch = 0;

  // gather, properties and fall speeds, rates, update, scatter
  auto process = [&](int j) {
    const int nb = b.n;
    for (int n = 0; n < nb; ++n) {
      const int i = b.i[n], k = b.k[n];
      b.th0c[n] = col(k, c_th0);
      b.qv0c[n] = col(k, c_qv0);
      b.p0c[n] = col(k, c_p0);
      b.pi0c[n] = col(k, c_pi0);
      b.t0[n] = col(k, c_t0);
      b.rho[n] = col(k, c_rho0);
      b.p[n] = col(k, c_p0) + pp(i, j, k);
      b.thp[n] = thcur(i, j, k);
      b.qv[n] = qv(i, j, k);
      b.qvp[n] = qv(i, j, k) - col(k, c_qv0);
      // Rates see no negative content; the negative part stays in the grid array and is added back
      // on scatter. A stored -1e-9 that gains 2e-8 ends as 1.9e-8, so clipping creates no mass.
      b.qc[n] = std::max(qc(i, j, k), 0.0f);
      b.qr[n] = std::max(qr(i, j, k), 0.0f);
      b.qi[n] = std::max(qi(i, j, k), 0.0f);
      b.qs[n] = std::max(qs(i, j, k), 0.0f);
      b.qh[n] = std::max(qh(i, j, k), 0.0f);
      // Theta change per unit of mass converted: freezing 0.001 kg/kg warms theta by about 0.33 K
      // where the Exner function is 1.
      b.flf[n] = c.alf * c.rcp / b.pi0c[n];
      b.fls[n] = c.als * c.rcp / b.pi0c[n];
      b.flv[n] = c.alv * c.rcp / b.pi0c[n];
    }
    lfo_thermo(b);
    lfo_properties(b);
    for (int n = 0; n < nb; ++n) {
      const int i = b.i[n], k = b.k[n];
      // These speeds belong to the state before the update. Slot 1, vapour, is not written.
      vt(i, j, k, 2) = b.vtc[n];
      vt(i, j, k, 3) = b.vtr[n];
      vt(i, j, k, 4) = b.vti[n];
      vt(i, j, k, 5) = b.vts[n];
      vt(i, j, k, 6) = b.vth[n];
    }
    lfo_rates(b, dt);
    lfo_update(b, dt);
    for (int n = 0; n < nb; ++n) {
      const int i = b.i[n], k = b.k[n];
      thcur(i, j, k) = b.thp[n];
      qv(i, j, k) = b.qv0c[n] + b.qvp[n];
      qc(i, j, k) = std::min(qc(i, j, k), 0.0f) + b.qc[n];
      qr(i, j, k) = std::min(qr(i, j, k), 0.0f) + b.qr[n];
      qi(i, j, k) = std::min(qi(i, j, k), 0.0f) + b.qi[n];
      qs(i, j, k) = std::min(qs(i, j, k), 0.0f) + b.qs[n];
      qh(i, j, k) = std::min(qh(i, j, k), 0.0f) + b.qh[n];
    }
    b.n = 0;
    ++nbatch;
  };

  for (int j = 1; j <= nj; ++j) {
    b.n = 0;
    for (int k = 1; k <= nk; ++k) {
      const float th0c = col(k, c_th0), p0c = col(k, c_p0);
      for (int i = 1; i <= ni; ++i) {
        const float p = p0c + pp(i, j, k);
        const float ex = std::pow(p / c.p00, kappa);
        const float t = (th0c + thcur(i, j, k)) * ex;
        const int m = lfo_tab_index(t);
        const float qsw = 380.0f / p * c.tabw[m];
        float qsel = qsw;
        // With qsw = 1.0 and qsi = 0.8 g/kg, ice three times the cloud water gives 0.85. Without
        // cloud the water value stands, so vapour of 0.9 g/kg alone leaves the point inactive,
        // while with ice only it is active.
        if (t < to) {
          const float qsi = 380.0f / p * c.tabi[m];
          const float cw = std::max(qc(i, j, k), 0.0f), ci = std::max(qi(i, j, k), 0.0f);
          if (cw > 0.0f && ci > 0.0f)
            qsel = (qsi * ci + qsw * cw) / (ci + cw);
          else if (ci > 0.0f)
            qsel = qsi;
        }
        const bool active = qv(i, j, k) > qsel || qc(i, j, k) > c.qcmin || qi(i, j, k) > c.qimin ||
                            qr(i, j, k) > c.qrmin || qs(i, j, k) > c.qsmin || qh(i, j, k) > c.qhmin;
        if (!active) continue;
        b.i[b.n] = i;
        b.k[b.n] = k;
        b.ex[b.n] = ex;
        // A batch may span several levels but never two rows, because only i and k are stored per
        // point and j is passed in.
        if (++b.n == lfo_nbatch) process(j);
      }
    }
    // The remainder must go before j advances, or its results would land in the wrong row.
    if (b.n > 0) process(j);
  }
  return nbatch;
}

void lfo_ice_drive(float dt, View<const float, 3> prs0, View<const float, 3> prs,
                   View<const float, 3> th0, View<float, 3> thcur, View<const float, 3> qv0,
                   View<const float, 3> rho0, View<float, 4> qcur, View<float, 4> vt,
                   View<float, 3> pp, Work& w) {
  const ParamI& p = parami;
  const Field2& col = w.lfocol;
  // One column serves the whole domain, so the base state must not vary horizontally.
  for (int k = 1; k <= p.nk; ++k) {
    col(k, c_th0) = th0(1, 1, k);
    col(k, c_qv0) = qv0(1, 1, k);
    col(k, c_rho0) = rho0(1, 1, k);
    col(k, c_p0) = prs0(1, 1, k);
  }
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) pp(i, j, k) = prs(i, j, k) - col(k, c_p0);
  // The kernel writes active points only, and this memory may still hold tendencies, so old values
  // would otherwise pass as fall speeds.
  for (int n = 1; n <= p.numq; ++n)
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) vt(i, j, k, n) = 0.0f;
  lfo_ice(p.ni, p.nj, p.nk, dt, thcur, qcur, vt, pp, w);
  if (p.timestats >= 1) timestat.microphy += mytime();
}

}  // namespace ko5
