// Five-layer slab land model over land points:
//   dT/dt = tdiff d2T/dz2  in the soil (layers dzsoil, in ns sub-steps from substep)
//   capg dTs/dt = Rsw + emiss (Rlw - radswitch sigma Ts^4) - H - L E - G
// H = flhc (theta_g - theta_1), E = flqc (qs(Tg) - q_1) from the exchange coefficients of the
// surface layer; tdiff: the soil's thermal diffusivity, capg: the heat capacity per unit
// area (thc times 5.9114e7), radswitch: the emitted longwave on (1) or off.
#include <cmath>
#include <utility>

#include "core/records.hpp"

#include "surface/sfclay_common.hpp"
#include "surface/surface_schemes.hpp"

namespace ko5::module_sf_slab {

namespace {

using namespace sfclay_common;

constexpr int nsoil = 5;
constexpr float tdiff = 5.0e-7f;   // thermal diffusivity of the soil (m2/s)
constexpr float substep = 2.5e-6f; // sub-step criterion
constexpr float radswitch = 1.0f;  // emitted longwave included

float pow4(float t) {
  const float t2 = t * t;
  return t2 * t2;
}

void slab1d(float dt, Model& m, int j) {
  Physics& f = m.phys;
  const int ni = parami.ni;
  const int nqv = parami.nqv;
  const float dz1 = f.dzsoil(1);
  const int ns = static_cast<int>(substep / dz1 * dt / dz1) + 1;
  const float rns = static_cast<float>(ns);
  const SurfaceInputs cols = surface_columns(std::as_const(m));
  for (int i = 1; i <= ni; ++i) {
    const float t1 = cols.temp(i, j, 1);
    const float qv1 = m.state.qa(i, j, 1, nqv);
    const float p1 = m.state.prs(i, j, 1);
    const float theta1 = t1 * std::pow(p1000mb * 0.001f / (p1 / 1000.0f), rovcp);
    const float ps = f.psfc(i, j) / 1000.0f;
    const float capg = f.thc(i, j) * 5.9114e7f;
    f.capg(i, j) = capg;
    if (f.xland(i, j) < 1.5f) {
      const float t0 = f.tsk(i, j);
      const float flhc = f.flhc(i, j), flqc = f.flqc(i, j);
      const float lv0 = lv1 - lv2 * t0;
      const float thg = t0 * std::pow(p1000mb * 0.001f / ps, rovcp);
      const float up = radswitch * stbolt * pow4(t0);
      const float rnet = f.gsw(i, j) + f.emiss(i, j) * (f.glw(i, j) - up);
      float es = esat(t0);
      float qsg = ep2 * es / (ps - es);
      float hfx = flhc * (thg - theta1);
      float qfx = flqc * (qsg - qv1);
      float loss = hfx + lv0 * qfx;
      float dsum = 0.0f;
      for (int s = 1; s <= ns; ++s) {
        if (s > 1) {
          const float tg = f.tslb(i, j, 1);
          const float th = tg / std::pow(f.psfc(i, j) / p1000mb, rovcp);
          es = esat(tg);
          qsg = ep2 * es / (ps - es);
          const float h = flhc * (th - theta1);
          const float q = flqc * (qsg - qv1);
          loss = lv0 * q + h;
          hfx = hfx + h;
          qfx = qfx + q;
        }
        float gm = rnet - loss;  // into the top of layer m, positive downward
        float d1 = 0.0f;
        for (int k = 1; k <= nsoil - 1; ++k) {
          const float gn = -tdiff * capg * (f.tslb(i, j, k + 1) - f.tslb(i, j, k)) /
                           (f.zsoil(k + 1) - f.zsoil(k));
          const float dk = -(gn - gm) / (capg * f.dzsoil(k));
          if (k == 1) d1 = dk;
          f.tslb(i, j, k) = f.tslb(i, j, k) + dt * dk / rns;
          gm = gn;
        }
        dsum = dsum + d1 / rns;
        if (s == ns) {
          hfx = hfx / rns;
          qfx = qfx / rns;
        }
      }
      f.hfx(i, j) = hfx;
      f.qfx(i, j) = qfx;
      f.lh(i, j) = qfx * lv0;
      f.tsk(i, j) = t0 + dt * dsum;
    }
    close_qsfc(f, i, j, qv1);
  }
}

}  // namespace

void slab(float dt, Model& m) {
  for (int j = 1; j <= parami.nj; ++j) slab1d(dt, m, j);
}

}  // namespace ko5::module_sf_slab
