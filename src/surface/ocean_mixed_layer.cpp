// One-dimensional ocean mixed layer over water points:
//   d(h u)/dt = f (h v) + tau_x/rho_w,  d(h v)/dt = -f (h u) + tau_y/rho_w   (the current)
//   d/dt [ (T - T_deep) h - gamma h^2/2 ] = Q / (rho_w c_w)                 (the heat content)
// Q = -H - L E + Rsw + emiss Rlw - emiss sigma T^4; the depth h deepens by the current's
// shear and by surface cooling, and the layer temperature T becomes the skin temperature.
// rhocw: heat capacity of water per volume; gamma: the lapse rate below the layer.
#include <cmath>
#include <utility>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"

#include "surface/surface_schemes.hpp"

namespace ko5::module_sf_oml {

namespace {

// the 4-byte values the model passes, widened for the 8-byte heat budget
constexpr double g = ko5::g;
constexpr double stbolt = ko5::stbolt;
constexpr double rhocw = 4200000.0f;  // heat capacity of water per volume (J/m3/K)

// A start-up value the model cannot run with: every process ends with code 34543.
[[noreturn]] void refuse(const char* name, float v, const char* why) {
  if (parami.myid == 0) {
    say("  ", name, " = ", v);
    say(why);
  }
  stop_with_code(34543);
}

// The heat content and the temperature in 8 bytes: one step's change (Q dt / h, some 1e-5 K)
// is below the 3e-5 K spacing of 4-byte numbers near 300 K. The 8-byte temperature is taken
// from tml wherever tml was set without it (start-up, a restart).
void oml1d(Physics& f, int i, int j, float ua, float va, float dt, float gam) {
  double& tml8 = f.tml8(i, j);
  if (static_cast<float>(tml8) != f.tml(i, j)) tml8 = f.tml(i, j);
  const double t = tml8;
  const double t0 = f.t0ml(i, j), h = f.hml(i, j), h0 = f.h0ml(i, j), gm = gam;
  const double tb = f.tmoml(i, j);
  const double alp = std::fmax((t - 273.15) * 1.0e-5, 1.0e-6);
  const double bv2 = alp * g * gm;
  const double a1 = (t - (t0 - gm * (h - h0))) * h - 0.5 * gm * h * h;
  const double t2 = t * t;
  const double emiss = f.emiss(i, j);
  const double q = (-static_cast<double>(f.hfx(i, j)) - f.lh(i, j) + f.gsw(i, j) +
                    f.glw(i, j) * emiss - emiss * stbolt * (t2 * t2)) /
                   rhocw;
  const float wspd = std::fmax(std::sqrt(ua * ua + va * va), 1.0e-10f);
  const float uw = 0.5f * f.ust(i, j);
  const float taux = 0.001f * uw * uw * ua / wspd;
  const float tauy = 0.001f * uw * uw * va / wspd;
  const float hu = f.huml(i, j), hv = f.hvml(i, j);
  const float fc = f.f2d(i, j);
  const float hun = hu + dt * (fc * hv + taux);
  const float hvn = hv + dt * (-fc * hun + tauy);
  f.huml(i, j) = hun;
  f.hvml(i, j) = hvn;
  const double a2 = a1 + q * dt;
  const double b = static_cast<double>(hun) * hun + static_cast<double>(hvn) * hvn;
  const double c = -a2 / gm + std::sqrt(a2 * a2 / (gm * gm) + 2.0 * b / bv2);
  const float cand = c > 0.0 ? static_cast<float>(std::sqrt(c)) : 0.0f;
  const float hn = std::fmax(f.hml(i, j), cand);
  f.hml(i, j) = hn;
  // the temperature that keeps the heat content a2 over the stored depth
  double tn = t0;
  if (t >= tb && hn != 0.0f) {
    const double hd = hn;
    tn = std::fmax(t0 - gm * (hd - h0) + 0.5 * gm * hd + a2 / hd, tb);
  }
  tml8 = tn;
  f.tml(i, j) = static_cast<float>(tn);
  f.tsk(i, j) = static_cast<float>(tn);
}

}  // namespace

void omlinit(Model& m) {
  const ParamR& r = paramr;
  if (!(r.oml_hml0 > 0.0f))
    refuse("oml_hml0", r.oml_hml0, "  oceanmodel = 2 requires oml_hml0 > 0 ");
  if (!(r.oml_gamma > 0.0f))
    refuse("oml_gamma", r.oml_gamma, "  oceanmodel = 2 requires oml_gamma > 0 ");
  Physics& f = m.phys;
  for (int j = 1; j <= parami.nj; ++j)
    for (int i = 1; i <= parami.ni; ++i) {
      const float tsk = f.tsk(i, j);
      f.tml(i, j) = tsk;
      f.tml8(i, j) = tsk;
      f.t0ml(i, j) = tsk;
      f.hml(i, j) = r.oml_hml0;
      f.h0ml(i, j) = r.oml_hml0;
      f.huml(i, j) = 0.0f;
      f.hvml(i, j) = 0.0f;
      f.tmoml(i, j) = tsk - 5.0f;
    }
}

void oceanml(float dt, Model& m) {
  Physics& f = m.phys;
  const float gam = paramr.oml_gamma;
  const SurfaceInputs c = surface_columns(std::as_const(m));
  for (int j = 1; j <= parami.nj; ++j)
    for (int i = 1; i <= parami.ni; ++i)
      if (f.xland(i, j) > 1.5f) oml1d(f, i, j, c.u(i, j, 1), c.v(i, j, 1), dt, gam);
}

}  // namespace ko5::module_sf_oml
