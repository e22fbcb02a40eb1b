// Derived fields of the history output:
//   Exner perturbation pi' = ppi / (cp th0), pressure p = p00 pi^(cp/rd) (the psolver 6 form);
//   buoyancy B = g th'/th0 + g repsm1 (qv - qv0) - g (sum of the condensate mixing ratios);
//   winds and fluxes averaged to the scalar points; heating rates as theta tendencies.
#include "io/history_vars.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "radiation/rad_heating.hpp"

namespace ko5 {

namespace {

// Fills output arrays at the scalar points 1..ni, 1..nj with copies, sums, averages and
// thermodynamic fields derived from the model arrays. Copies put zero where the source array has
// no point, which the inclusive bounds test here decides. Some routines run to nk and others to
// maxk, so the levels above maxk are left untouched by the latter. The last two routines prepare
// diffusion terms instead: they reach into the halo, and impdiff_fluxes overwrites fluxes and wind
// ghost levels of the model state itself.
bool holds(const std::array<Bounds, 3>& b, int i, int j, int k) {
  return i >= b[0].lo && i <= b[0].hi && j >= b[1].lo && j <= b[1].hi && k >= b[2].lo &&
         k <= b[2].hi;
}

}  // namespace

void hv_sum(F3w out, CF3 a, CF3 b) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) out(i, j, k) = a(i, j, k) + b(i, j, k);
}

void hv_diff(F3w out, CF3 a, CF3 b) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) out(i, j, k) = a(i, j, k) - b(i, j, k);
}

void hv_copy(F3w out, CF3 src, int nklev) {
  const ParamI& p = parami;
  const auto& b = src.bounds();
  // If both opposite corners lie inside the bounds, so does the whole box, and the test per point
  // can be skipped.
  const bool whole = holds(b, 1, 1, 1) && holds(b, p.ni, p.nj, nklev);
  for (int k = 1; k <= nklev; ++k)
    for (int j = 1; j <= p.nj; ++j)
      if (whole)
        for (int i = 1; i <= p.ni; ++i) out(i, j, k) = src(i, j, k);
      else
        for (int i = 1; i <= p.ni; ++i) out(i, j, k) = holds(b, i, j, k) ? src(i, j, k) : 0.0f;
}

// Only level 1 of out is written; points outside the bounds of src become zero.
void hv_copy2d(F3w out, View<const float, 2> src) {
  const ParamI& p = parami;
  const auto& b = src.bounds();
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i)
      out(i, j, 1) = (i >= b[0].lo && i <= b[0].hi && j >= b[1].lo && j <= b[1].hi)
                         ? src(i, j)
                         : 0.0f;
}

void hv_copy2d(F3w out, View<const int, 2> src) {
  const ParamI& p = parami;
  const auto& b = src.bounds();
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i)
      out(i, j, 1) = (i >= b[0].lo && i <= b[0].hi && j >= b[1].lo && j <= b[1].hi)
                         ? static_cast<float>(src(i, j))
                         : 0.0f;
}

void cb_exner(F3w out, CF3 pi0, CF3 ppi, CF3 th0, bool with_base) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.maxk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float pert = ppi(i, j, k) / (cp * th0(i, j, k));
        out(i, j, k) = with_base ? pi0(i, j, k) + pert : pert;
      }
}

// A null prs0 yields the full pressure, otherwise the difference from it. The Exner function must
// stay positive for the power to be defined; a value of 1 gives p00.
void cb_pressure(F3w out, CF3 pi0, CF3 ppi, CF3 th0, const CF3* prs0) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.maxk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float pi = pi0(i, j, k) + ppi(i, j, k) / (cp * th0(i, j, k));
        const float prs = p00 * std::pow(pi, cpdrd);
        out(i, j, k) = prs0 ? prs - (*prs0)(i, j, k) : prs;
      }
}

void buoyancy(F3w out, CF3 tha, CF3 th0, View<const float, 4> qa, CF3 qv0) {
  const ParamI& p = parami;
  // The dry part is stored for every point first, and the moist pass then reads it back from out.
  // A th'/th0 of 3/300 contributes 0.01 g.
  for (int k = 1; k <= p.maxk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) out(i, j, k) = g * tha(i, j, k) / th0(i, j, k);
  if (p.imoist != 1) return;
  for (int k = 1; k <= p.maxk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        // The literal is the product g repsm1 of the formula above, so it has to be kept in step
        // with g.
        float b = out(i, j, k) + 5.9624176f * (qa(i, j, k, p.nqv) - qv0(i, j, k));
        // Each condensate acts as a weight: a mixing ratio of 0.001 lowers b by 0.001 g. The
        // second range of species counts only with iice 1.
        for (int n = p.nql1; n <= p.nql2; ++n) b = b - g * qa(i, j, k, n);
        if (p.iice == 1)
          for (int n = p.nqs1; n <= p.nqs2; ++n) b = b - g * qa(i, j, k, n);
        out(i, j, k) = b;
      }
}

// Averages the two faces of a cell, so a must be valid up to i = ni+1.
void to_scalar_u(F3w out, CF3 a) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) out(i, j, k) = 0.5f * (a(i, j, k) + a(i + 1, j, k));
}

void to_scalar_v(F3w out, CF3 a) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) out(i, j, k) = 0.5f * (a(i, j, k) + a(i, j + 1, k));
}

// Reads level k+1, so a needs nk+1 levels.
void to_scalar_w(F3w out, CF3 a) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) out(i, j, k) = 0.5f * (a(i, j, k) + a(i, j, k + 1));
}

void flux_to_scalar(F3w out, CF3 flux, CF3 rho) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        out(i, j, k) = 0.5f * (flux(i, j, k) + flux(i, j, k + 1)) / rho(i, j, k);
}

void rad_theta_tendency(F3w out, CF3 rate, CF3 pi0, CF3 ppi, CF3 th0, CF3 tha, float dt) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.maxk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float theta = th0(i, j, k) + tha(i, j, k);
        // Full Exner function times full theta is the temperature. Unlike in cb_exner, ppi is
        // added without division by cp th0, so it must already be nondimensional.
        const float t = (pi0(i, j, k) + ppi(i, j, k)) * theta;
        out(i, j, k) = radiative_theta_rate(theta, t, rate(i, j, k), dt);
      }
}

// A q equal to qsmall counts as absent and gives zero.
void fall_speed(F3w out, CF3 vt, CF3 q, float qsmall) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        out(i, j, k) = q(i, j, k) <= qsmall ? 0.0f : vt(i, j, k);
}

void turb_theta_setup(F3w thadv, F3w d7, F3w d8, CF3 th0, CF3 tha, CF3 khv, CF3 mf, CF3 rhof,
                      CF3 mh, CF3 rrho) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 0; i <= p.ni + 1; ++i) {
        // Removing th0r before adding the small tha keeps more digits in single precision, since
        // values near 300 are spaced about 3e-5 apart.
        thadv(i, j, k) = th0(i, j, k) - th0r + tha(i, j, k);
        // d7 belongs to the lower face of cell k and d8 to the upper one; both use the cell's own
        // mh and rrho. d8 therefore needs khv, mf and rhof at level nk+1.
        d7(i, j, k) = khv(i, j, k) * mf(i, j, k) * rhof(i, j, k) * mh(i, j, k) * rrho(i, j, k);
        d8(i, j, k) =
            khv(i, j, k + 1) * mf(i, j, k + 1) * rhof(i, j, k + 1) * mh(i, j, k) * rrho(i, j, k);
      }
}

void impdiff_fluxes(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // These are const references, yet the loops below write the model's elements through them.
  const Field3 &fu = s.flxu, &fv = s.flxv, &fw = s.flxw;
  const Field3 &u = s.ucur, &v = s.vcur, &w = s.wcur;
  if (!paraml.terrain_flag) {
    for (int k = 1; k <= nk; ++k) {
      // Without terrain the base density is taken to depend on k alone, so column (1,1) serves the
      // whole level.
      const float r0 = b.rho0(1, 1, k), rf = b.rhof0(1, 1, k);
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 2; ++i) fu(i, j, k) = r0 * u(i, j, k);
      for (int j = 0; j <= nj + 2; ++j)
        for (int i = 0; i <= ni + 1; ++i) fv(i, j, k) = r0 * v(i, j, k);
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 1; ++i) fw(i, j, k) = k == 1 ? 0.0f : rf * w(i, j, k);
    }
  } else {
    for (int k = 1; k <= nk; ++k) {
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 2; ++i)
          fu(i, j, k) = 0.5f * (b.rho0(i - 1, j, k) + b.rho0(i, j, k)) * u(i, j, k) *
                        g.rzmetu(i, j);
      for (int j = 0; j <= nj + 2; ++j)
        for (int i = 0; i <= ni + 1; ++i)
          fv(i, j, k) = 0.5f * (b.rho0(i, j - 1, k) + b.rho0(i, j, k)) * v(i, j, k) *
                        g.rzmetv(i, j);
    }
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) fw(i, j, 1) = 0.0f;
    // Runs after fu and fv are complete, because each fw needs them at levels k and k-1 and at the
    // neighbouring faces. Level 1 is the closed lower boundary, set to zero above.
    for (int k = 2; k <= nk; ++k) {
      // Weight of level k at face k. With centres at 100 and 400, the face at 200 and rdsigw
      // 1/300, w1 is 1/3, and the nearer level k-1 gets 2/3.
      const float w1 = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
      // Adds the part of the horizontal fluxes that crosses the sloping coordinate surface. The
      // inner weights sum to 2, hence the 0.5. The factor sigmaf - zmtop makes the slope term
      // vanish where sigmaf reaches zmtop.
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 1; ++i)
          fw(i, j, k) =
              b.rhof0(i, j, k) * w(i, j, k) +
              0.5f *
                  ((w1 * (fu(i, j, k) + fu(i + 1, j, k)) +
                    (1.0f - w1) * (fu(i, j, k - 1) + fu(i + 1, j, k - 1))) *
                       g.dzsdx(i, j) +
                   (w1 * (fv(i, j, k) + fv(i, j + 1, k)) +
                    (1.0f - w1) * (fv(i, j, k - 1) + fv(i, j + 1, k - 1))) *
                       g.dzsdy(i, j)) *
                  (g.sigmaf(k) - r.zmtop) * g.zmet(i, j) * r.rzmtop;
    }
  }
  // No mass passes the model top, with or without terrain.
  for (int j = 0; j <= nj + 1; ++j)
    for (int i = 0; i <= ni + 1; ++i) fw(i, j, nk + 1) = 0.0f;

  for (int j = 0; j <= nj + 2; ++j)
    for (int i = 0; i <= ni + 2; ++i) {
      u(i, j, nk + 1) = u(i, j, nk);
      v(i, j, nk + 1) = v(i, j, nk);
      // Mirrors w with opposite sign about level nk+1, while u and v are simply repeated above the
      // top.
      w(i, j, nk + 2) = -w(i, j, nk);
      // Linear extrapolation below the lowest level: 5 at level 1 and 8 at level 2 give 2 at level
      // 0. The fluxes above do not read these ghost values.
      u(i, j, 0) = 2.0f * u(i, j, 1) - u(i, j, 2);
      v(i, j, 0) = 2.0f * v(i, j, 1) - v(i, j, 2);
      w(i, j, 0) = 2.0f * w(i, j, 1) - w(i, j, 2);
    }
}

}  // namespace ko5
