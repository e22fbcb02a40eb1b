// Pieces shared by the two surface-layer schemes: the constants they work with, the state
// of the lowest layer and the ground at one point, and the closing updates and fluxes.
#pragma once
#include <cmath>
#include <utility>

#include "core/constants.hpp"
#include "core/fields.hpp"
#include "core/records.hpp"
#include "surface/surface_schemes.hpp"

namespace ko5::sfclay_common {

// Physical constants of the surface, land and ocean schemes (4-byte reals): the model's
// (core/constants.hpp) under the names the schemes use.
using ko5::cp;
using ko5::g;
using ko5::rovcp;                          // rd/cp
using ko5::lv1;                            // latent heat lv1 - lv2 T
using ko5::lv2;
inline constexpr float svp1 = 0.6112f;     // saturation vapour pressure es(T) =
inline constexpr float svp2 = 17.67f;      //   svp1 exp(svp2 (T - svpt0) / (T - svp3)), kPa
inline constexpr float svp3 = 29.65f;
inline constexpr float svpt0 = ko5::to;
using ko5::ep1;                            // rv/rd - 1
inline constexpr float ep2 = ko5::eps;     // rd/rv
using ko5::karman;
using ko5::stbolt;
inline constexpr float p1000mb = ko5::p00;

// Saturation vapour pressure over water (kPa).
inline float esat(float t) { return svp1 * std::exp(svp2 * (t - svpt0) / (t - svp3)); }

// Lowest level and ground of one point: steps common to both schemes.
struct Layer {
  float u, v, t, q1, p, rho, z1;
  float thetag, theta1, thetav1, govrth, qsfc, dthv, wspd, br;
  bool land;
};

// Ground and lowest-level thermodynamics, qsfc, qgh, cpmm, the wind speed with the
// convective and sub-grid terms, and the bulk Richardson number (gated by the sign of the
// previous mol). Writes qsfc, qgh, cpmm, wspd and br; flhc and flqc follow in finish_point.
inline Layer layer_state(Model& m, int i, int j) {
  Physics& f = m.phys;
  const SurfaceInputs c = surface_columns(std::as_const(m));
  Layer s;
  s.u = c.u(i, j, 1);
  s.v = c.v(i, j, 1);
  s.t = c.temp(i, j, 1);
  s.q1 = m.state.qa(i, j, 1, parami.nqv);
  s.p = m.state.prs(i, j, 1);
  s.land = f.xland(i, j) < 1.5f;
  const float psfc = f.psfc(i, j);
  const float pk = psfc / 1000.0f;
  const float tg = f.tsk(i, j);
  s.thetag = tg * std::pow(p1000mb / psfc, rovcp);
  s.theta1 = s.t * std::pow(p1000mb * 0.001f / (s.p / 1000.0f), rovcp);
  s.thetav1 = s.theta1 * (1.0f + ep1 * s.q1);

  if (!s.land || f.qsfc(i, j) <= 0.0f) {
    const float e = esat(tg);
    f.qsfc(i, j) = ep2 * e / (pk - e);
  }
  const float e1 = esat(s.t);
  f.qgh(i, j) = ep2 * e1 / (s.p / 1000.0f - e1);
  f.cpmm(i, j) = cp * (1.0f + 0.8f * s.q1);

  s.rho = m.state.rhof(i, j, 1);
  s.z1 = 0.5f * c.dz(i, j, 1);
  s.govrth = g / s.theta1;
  s.qsfc = f.qsfc(i, j);

  const float thetavg = s.thetag * (1.0f + ep1 * s.qsfc);
  s.dthv = s.thetav1 - thetavg;
  float wc2;
  if (s.land) {
    float fluxc = thetavg * ep1 * f.qfx(i, j) / s.rho + f.hfx(i, j) / s.rho / cp;
    if (fluxc < 0.0f) fluxc = 0.0f;
    const float wc = std::pow(g / tg * f.hpbl(i, j) * fluxc, 0.33f);
    wc2 = wc * wc;
  } else {
    const float wc = std::sqrt(std::fmax(-s.dthv, 0.0f));
    wc2 = wc * wc;
  }
  const float a = f.dx2d(i, j) / 5000.0f - 1.0f;
  float ws2 = 0.0f;
  if (a > 0.0f) {
    const float ws = 0.32f * std::pow(a, 0.33f);
    ws2 = ws * ws;
  }
  float wspd = std::sqrt(s.u * s.u + s.v * s.v + wc2 + ws2);
  if (!(wspd >= 0.1f)) wspd = 0.1f;
  s.wspd = wspd;
  f.wspd(i, j) = wspd;
  float br = s.govrth * s.z1 * s.dthv / (wspd * wspd);
  if (f.mol(i, j) < 0.0f) br = std::fmin(br, 0.0f);
  s.br = br;
  f.br(i, j) = br;
  return s;
}

// Kinematic viscosity of air (m2/s).
inline float viscosity(float t) { return (1.32f + 0.009f * (t - 273.15f)) * 1.0e-5f; }

// Thermal roughness of the default water branch from the roughness Reynolds number.
inline float z0t_water(float restar) {
  float z0t = 5.5e-5f * std::pow(restar, -0.6f);
  z0t = std::fmin(z0t, 1.0e-4f);
  return std::fmax(z0t, 2.0e-9f);
}

// Profile factors of a point, as the closing updates use them.
struct Factors {
  float fm, fm10, fh, fh2, fq, fq2;
};

// The relaxed friction velocities, 10-m wind, 2-m diagnostics, mol, then the water roughness
// from the new ust and the fluxes with their exchange coefficients.
inline void finish_point(Model& m, int i, int j, const Layer& s, const Factors& c,
                         float ust_floor) {
  Physics& f = m.phys;
  const float psfc = f.psfc(i, j);
  float ust = f.ust(i, j);
  ust = 0.5f * ust + 0.5f * karman * s.wspd / c.fm;
  f.ustm(i, j) = 0.5f * f.ustm(i, j) + 0.5f * karman * std::sqrt(s.u * s.u + s.v * s.v) / c.fm;
  f.u10(i, j) = s.u * c.fm10 / c.fm;
  f.v10(i, j) = s.v * c.fm10 / c.fm;
  const float th2 = s.thetag + (s.theta1 - s.thetag) * c.fh2 / c.fh;
  f.th2(i, j) = th2;
  f.q2(i, j) = s.qsfc + (s.q1 - s.qsfc) * c.fq2 / c.fq;
  f.t2(i, j) = th2 * std::pow(psfc / p1000mb, rovcp);
  if (s.land) ust = std::fmax(ust, ust_floor);
  f.ust(i, j) = ust;
  const float mol = karman * (s.theta1 - s.thetag) / c.fh;
  f.mol(i, j) = mol;
  f.fm(i, j) = c.fm;
  f.fh(i, j) = c.fh;

  // fluxes (the flux switch is always on)
  if (!s.land) {
    float z0;
    if (parami.isftcflx != 0) {
      const float w = std::fmin(std::pow(ust / 1.06f, 0.3f), 1.0f);
      z0 = (1.65e-6f / std::fmax(ust, 0.01f) + 10.0f * std::exp(-9.5f * std::pow(ust, -0.3333f))) *
               w +
           (0.011f * ust * ust / g + 1.59e-5f) * (1.0f - w);
      z0 = std::fmin(z0, 2.85e-3f);
      z0 = std::fmax(z0, 1.27e-7f);
    } else {
      z0 = 0.0185f * ust * ust / g + 1.65e-6f / ust;
    }
    f.znt(i, j) = z0;
  }
  const float flqc = s.rho * f.mavail(i, j) * ust * karman / c.fq;
  f.flqc(i, j) = flqc;
  const float dth = s.theta1 - s.thetag;
  const float flhc = std::fabs(dth) > 1.0e-5f ? s.rho * f.cpmm(i, j) * ust * mol / dth : 0.0f;
  f.flhc(i, j) = flhc;
  const float qfx = std::fmax(flqc * (s.qsfc - s.q1), 0.0f);
  f.qfx(i, j) = qfx;
  f.lh(i, j) = qfx * (lv1 - lv2 * f.tsk(i, j));
  float hfx = flhc * (s.thetag - s.theta1);
  if (s.land) hfx = std::fmax(hfx, -250.0f);
  f.hfx(i, j) = hfx;
  f.chs(i, j) = ust * karman / c.fq;
  f.chs2(i, j) = ust * karman / c.fh2;
  f.cqs2(i, j) = ust * karman / c.fq2;
}

// Exchange coefficients of moisture and momentum at 10 m and at the lowest level.
inline void exchange_coefficients(Physics& f, int i, int j, const Factors& c, float fq10) {
  f.ck(i, j) = (karman / fq10) * (karman / c.fm10);
  f.cd(i, j) = (karman / c.fm10) * (karman / c.fm10);
  f.cka(i, j) = (karman / c.fq) * (karman / c.fm);
  f.cda(i, j) = (karman / c.fm) * (karman / c.fm);
}

// The closing surface humidity from the moisture flux, and the low-level availability.
inline void close_qsfc(Physics& f, int i, int j, float qv1) {
  const float flqc = f.flqc(i, j);
  f.qsfc(i, j) = flqc != 0.0f ? qv1 + f.qfx(i, j) / flqc : qv1;
  f.chklowq(i, j) = f.mavail(i, j);
}

}  // namespace ko5::sfclay_common
