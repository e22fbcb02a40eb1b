/*
 * Steps w, pressure and theta' through one acoustic sub-step, with the same kernels for the Exner
 * and the kinematic pressure and for flat and terrain grids. The vertical advection coefficients
 * are built beforehand from the stage fields. Each sub-step then moves w with the gradient
 * pressure G left by the previous one, converts the new velocities to mass-flux forms if there is
 * terrain, and updates pressure and theta' from their divergence. That last step leaves a new G
 * for the next sub-step, so the order cannot be changed.
 */
#include "dynamics/acoustic_forward.hpp"

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "parallel/bc.hpp"

namespace ko5::acoustic_forward {
namespace {

// Each coefficient is the scaled difference between the level's own value and the value
// interpolated to its upper or lower face, which turns the flux form into advection. If c1 = c2 =
// 0.5, T(k) = 300 and T(k+1) = 302, btu is su * (150 - 151) = -su, so a stronger updraught through
// the top lowers theta'.
template <bool Ter>
void coefficients(Model& m, const SubStepCall& c, int k, bool pressure) {
  const ForwardWork wk(m);
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const BaseState& bs = m.base;
  const View<const float, 3> P = m.state.ppadv, T = m.state.thadv;
  const int nk = p.nk;
  const float dtsub = c.dtsub;
  // At the top level ku falls back to k, so the factors are not read above nk; the upper
  // coefficients are set to zero there anyway.
  const int ku = k < nk ? k + 1 : k;
  const Level<Ter> rrho0(bs.rrho0, k), rhof0(bs.rhof0, k), c1(g.c1, k), c2(g.c2, k);
  const Level<Ter> rhof0u(bs.rhof0, ku), c1u(g.c1, ku), c2u(g.c2, ku);
  const SubStepDz<Ter> F(g, dtsub, k);
  for (int j = 1; j <= p.nj; ++j) {
    if (k < nk) {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float su = rrho0(i, j) * F(i, j) * rhof0u(i, j);
        wk.btu(i, j, k) = su * ((1.0f - c1u(i, j)) * T(i, j, k) - c2u(i, j) * T(i, j, k + 1));
      }
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const float su = rrho0(i, j) * F(i, j) * rhof0u(i, j);
          wk.bpu(i, j, k) = su * ((1.0f - c1u(i, j)) * P(i, j, k) - c2u(i, j) * P(i, j, k + 1));
        }
      }
    } else {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) wk.btu(i, j, k) = 0.0f;
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wk.bpu(i, j, k) = 0.0f;
      }
    }
    if (k > 1) {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float sd = rrho0(i, j) * F(i, j) * rhof0(i, j);
        wk.btd(i, j, k) = sd * ((c2(i, j) - 1.0f) * T(i, j, k) + c1(i, j) * T(i, j, k - 1));
      }
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const float sd = rrho0(i, j) * F(i, j) * rhof0(i, j);
          wk.bpd(i, j, k) = sd * ((c2(i, j) - 1.0f) * P(i, j, k) + c1(i, j) * P(i, j, k - 1));
        }
      }
    } else {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) wk.btd(i, j, k) = 0.0f;
      if (pressure) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wk.bpd(i, j, k) = 0.0f;
      }
    }
  }
}

// The terrain part of w on the levels 2..nk from the horizontal fields fu, fv, added to
// w: out = w + wt (scale = false) or out = w + rrhof0 * wt (scale = true).
void terrain_w(Model& m, View<const float, 3> fu, View<const float, 3> fv, bool scale,
               View<float, 3> out) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const View<const float, 3> rrhof0 = m.base.rrhof0, w = m.state.wcur;
  for (int k = 2; k <= p.nk; ++k) {
    const TerrainW tw(g, k);
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float wt = tw(fu, fv, i, j, k);
        // With scale, fu and fv are mass fluxes, and rrhof0 turns their terrain part back into a
        // velocity before it is added to w.
        out(i, j, k) = scale ? w(i, j, k) + rrhof0(i, j, k) * wt : w(i, j, k) + wt;
      }
  }
}


// Updates w in place on the inner levels 2..nk; the levels 1 and nk + 1 are not touched. The
// kernel writes neither theta' nor G, so each level sees their values from the start of the
// sub-step. A theta' of 3 on both sides of the level, with rth0 = 1/300 and weights adding up to
// 1, gives a buoyancy of 0.01 * grav.
template <bool Ter, bool Kin>
void w_kernel(Model& m, const SubStepCall& c) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  State& s = m.state;
  const View<const float, 3> th = s.thcur, wten = s.wten, G = SubStepWork(m).G;
  const View<const float, 3> theta = StageCoefficients(m).theta;
  const View<const float, 2> zmet = g.zmet;
  const View<float, 3> w = s.wcur;
  const float dtsub = c.dtsub;
  for (int k = 2; k <= p.nk; ++k) {
    const Level<Ter> c1(g.c1, k), c2(g.c2, k), rth0l(m.base.rth0, k - 1),
        rth0(m.base.rth0, k);
    // The Exner form needs cp here and the full theta in the update below; the kinematic pressure
    // gradient is an acceleration already and takes neither.
    const float pflat = Kin ? paramr.rdz * g.mf(1, 1, k) : cp * paramr.rdz * g.mf(1, 1, k);
    const float psig = Kin ? g.rdsigw(k) : cp * g.rdsigw(k);
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        float pf;
        if constexpr (Ter)
          pf = psig * zmet(i, j);
        else
          pf = pflat;
        if constexpr (Kin)
          w(i, j, k) = w(i, j, k) + dtsub * (grav * (c1(i, j) * th(i, j, k - 1) * rth0l(i, j) +
                                                     c2(i, j) * th(i, j, k) * rth0(i, j)) +
                                             wten(i, j, k) - pf * (G(i, j, k) - G(i, j, k - 1)));
        else
          w(i, j, k) =
              w(i, j, k) +
              dtsub * (wten(i, j, k) -
                       pf * (c1(i, j) * theta(i, j, k - 1) + c2(i, j) * theta(i, j, k)) *
                           (G(i, j, k) - G(i, j, k - 1)) +
                       grav * (c1(i, j) * th(i, j, k - 1) * rth0l(i, j) +
                               c2(i, j) * th(i, j, k) * rth0(i, j)));
      }
  }
}

// Updates pressure and theta' in place. The advected fields P and T are the separate stage arrays,
// so neighbouring columns can be read while pp and th are being overwritten.
template <bool Ter, bool Kin>
void pressure_theta_kernel(Model& m, const SubStepCall& c) {
  const ForwardWork wk(m);
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  State& s = m.state;
  const int nk = p.nk;
  // terrain: mass-flux forms; flat: the velocities themselves
  const View<const float, 3> u = Ter ? View<const float, 3>(wk.us) : View<const float, 3>(s.ucur);
  const View<const float, 3> v = Ter ? View<const float, 3>(wk.vs) : View<const float, 3>(s.vcur);
  const View<const float, 3> ua = Ter ? View<const float, 3>(wk.ur) : u;
  const View<const float, 3> va = Ter ? View<const float, 3>(wk.vr) : v;
  const View<const float, 3> wd = Ter ? View<const float, 3>(wk.wc) : View<const float, 3>(s.wcur);
  const View<const float, 3> wv = Ter ? View<const float, 3>(wk.wr) : View<const float, 3>(s.wcur);
  const EntryVelocities e(m);
  const View<const float, 3> uc = e.u, vc = e.v, wc = e.w;
  const StageCoefficients sc(m);
  const View<const float, 3> P = s.ppadv, T = s.thadv, ppten = sc.ppten, thten = s.thten;
  const View<const float, 3> pifac = sc.pifac, thcoef = s.thcoef;
  const View<const float, 3> rrho0 = m.base.rrho0;
  const View<const float, 2> zmet = g.zmet;
  const View<const float, 1> uh = g.uh, vh = g.vh;
  const View<float, 3> pp = s.ppcur, th = s.thcur;
  const View<const float, 3> bpu = wk.bpu, bpd = wk.bpd, btu = wk.btu, btd = wk.btd;
  const View<float, 3> dd = wk.d, gg = wk.G;
  const float rdx = r.rdx, rdy = r.rdy, dtsub = c.dtsub, smeps = r.smeps, kdiv = r.kdiv;
  // The 0.5 averages the contributions of the two faces of a cell. With dtsub * rdx * uh = 0.01, a
  // velocity change of 1 at both faces and a difference of 2 across each, hp gets 0.005 * 2 +
  // 0.005 * 2 = 0.02.
  const float hx = 0.5f * dtsub * rdx, hy = 0.5f * dtsub * rdy;
  const float dcc = dtsub * r.csound * r.csound;  // kinematic pressure only
  // With terrain this loop must run upwards: level k reads Wr at k and k + 1, then stores D over
  // Wr(k). Running downwards, level k would find D in place of Wr(k + 1).
  for (int k = 1; k <= nk; ++k) {
    const bool hi = k < nk, lo = k > 1;
    const float rw = Ter ? g.rdsigs(k) : r.rdz * g.mh(1, 1, k);
    // At k = 1 the lower index becomes 2, and at k = nk the upper one stays nk; the matching
    // coefficients are zero, so these values do not reach the result.
    const int ku = hi ? k + 1 : k, kl = lo ? k : k + 1;
    const Level<Ter> rfu(m.base.rrhof0, ku), rfl(m.base.rrhof0, kl);
    for (int j = 1; j <= p.nj; ++j) {
      const float hyv = hy * vh(j), rdyv = rdy * vh(j);
      // The row pointers start at i = 0, so that ppr[i] is pp(i, j, k) with the loop's own index.
      float* __restrict ppr = &pp(0, j, k);
      float* __restrict thr = &th(0, j, k);
      // This pointer has no __restrict because, with terrain, the same loop reads that memory
      // through wv.
      float* dr = &dd(0, j, k);  // terrain: holds Wr until D overwrites it
      float* __restrict gr = &gg(0, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        float div = rdx * uh(i) * (u(i + 1, j, k) - u(i, j, k)) +
                    rdyv * (v(i, j + 1, k) - v(i, j, k)) +
                    rw * (wd(i, j, k + 1) - wd(i, j, k));
        // Us, Vs and Wc carry the reciprocal metric, so multiplying by zmet restores the
        // divergence in physical height.
        if constexpr (Ter) div = zmet(i, j) * div;
        div = flush(div, smeps);
        // Only the change since the call started is advected here. With terrain ua and uc are both
        // mass fluxes, which is why hp and ht are scaled by rrho0 * zmet further down.
        const float ue = hx * uh(i) * (ua(i + 1, j, k) - uc(i + 1, j, k));
        const float uw = hx * uh(i) * (ua(i, j, k) - uc(i, j, k));
        const float vn = hyv * (va(i, j + 1, k) - vc(i, j + 1, k));
        const float vs = hyv * (va(i, j, k) - vc(i, j, k));
        float hp = 0.0f;
        if constexpr (!Kin)
          hp = ue * (P(i + 1, j, k) - P(i, j, k)) + uw * (P(i, j, k) - P(i - 1, j, k)) +
               vn * (P(i, j + 1, k) - P(i, j, k)) + vs * (P(i, j, k) - P(i, j - 1, k));
        float ht = ue * (T(i + 1, j, k) - T(i, j, k)) + uw * (T(i, j, k) - T(i - 1, j, k)) +
                   vn * (T(i, j + 1, k) - T(i, j, k)) + vs * (T(i, j, k) - T(i, j - 1, k));
        // change of w since the call started (terrain: of the mass-flux form); on the
        // rigid levels the coefficient is zero and a finite inner value is read instead
        float dwu, dwl;
        if constexpr (Ter) {
          // The entry value is a mass flux, while Wr is already a velocity; rrhof0 brings the two
          // to the same form before they are subtracted.
          dwu = wv(i, j, ku) - wc(i, j, ku) * rfu(i, j);
          dwl = wv(i, j, kl) - wc(i, j, kl) * rfl(i, j);
        } else {
          dwu = wv(i, j, ku) - wc(i, j, ku);
          dwl = wv(i, j, kl) - wc(i, j, kl);
        }
        if constexpr (Ter) {
          const float rz = rrho0(i, j, k) * zmet(i, j);
          if constexpr (!Kin) hp = rz * hp;
          ht = rz * ht;
        }
        const float vtu = btu(i, j, k) * dwu;
        const float vtl = btd(i, j, k) * dwl;
        const float pold = ppr[i];
        float pnew;
        if constexpr (Kin) {
          // With dtsub = 1 and csound = 300, dcc is 90000, so a divergence of 1.0e-6 lowers the
          // pressure by 0.09.
          pnew = flush(pold - dcc * div, smeps);
        } else {
          const float vpu = bpu(i, j, k) * dwu;
          const float vpl = bpd(i, j, k) * dwl;
          // hp is subtracted, but vpu and vpl are added, because the sign of the vertical
          // advection is already inside bpu and bpd.
          pnew = flush(pold + dtsub * (ppten(i, j, k) - pifac(i, j, k) * div) - hp + vpu + vpl,
                       smeps);
        }
        ppr[i] = pnew;
        // Needs the pressure from before the update, hence pold. With kdiv = 0.1, a rise from 1.0
        // to 1.2 gives D = 0.02 and G = 1.22, so G runs slightly ahead of the pressure.
        const float d = kdiv * (pnew - pold);
        dr[i] = d;  // terrain: Wr of this level is no longer needed
        gr[i] = pnew + d;
        if constexpr (Kin)
          thr[i] = flush(thr[i] + dtsub * thten(i, j, k) - ht + vtu + vtl, smeps);
        else
          thr[i] = flush(
              thr[i] + dtsub * (thten(i, j, k) - thcoef(i, j, k) * div) - ht + vtu + vtl,
              smeps);
      }
    }
  }
}

}  // namespace

// terrain_flag and kinematic are turned into template arguments here, which keeps both tests out
// of the column loops.
void w_step(Model& m, const SubStepCall& c, bool kinematic) {
  if (paraml.terrain_flag)
    kinematic ? w_kernel<true, true>(m, c) : w_kernel<true, false>(m, c);
  else
    kinematic ? w_kernel<false, true>(m, c) : w_kernel<false, false>(m, c);
}

// Must follow w_step and, with terrain, terrain_forms, whose Us, Vs, Ur, Vr, Wc and Wr it reads.
// It destroys Wr, so those forms have to be rebuilt before the next call.
void pressure_theta(Model& m, const SubStepCall& c, bool kinematic) {
  if (paraml.terrain_flag)
    kinematic ? pressure_theta_kernel<true, true>(m, c) : pressure_theta_kernel<true, false>(m, c);
  else
    kinematic ? pressure_theta_kernel<false, true>(m, c)
              : pressure_theta_kernel<false, false>(m, c);
}

// Without pressure, bpu and bpd are left unset; the kinematic kernel does not read them.
void vertical_advection_coefficients(Model& m, const SubStepCall& c, int k, bool pressure) {
  paraml.terrain_flag ? coefficients<true>(m, c, k, pressure)
                      : coefficients<false>(m, c, k, pressure);
}

// Has to come before the first sub-step, since terrain_forms only adds its shares to flxw.
void clear_vertical_flux(Model& m) {
  const ParamI& p = parami;
  const View<float, 3> fw = m.state.flxw;
  for (int k = 2; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) fw(i, j, k) = 0.0f;
}

void terrain_forms(Model& m, const SubStepCall& c) {
  const ForwardWork wk(m);
  const ParamI& p = parami;
  const Grid& g = m.grid;
  State& s = m.state;
  const int nk = p.nk;
  charge(&TimeStat::sound);
  // Sets w at the ground from the new u and v, so it comes after the velocity steps.
  bcwsfc(g.zmet, g.dzsdx, g.dzsdy, s.ucur, s.vcur, s.wcur);

  const View<const float, 3> u = s.ucur, v = s.vcur, rho0 = m.base.rho0;
  const View<const float, 2> rzmetu = g.rzmetu, rzmetv = g.rzmetv;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni + 1; ++i) {
        const float us = u(i, j, k) * rzmetu(i, j);
        wk.us(i, j, k) = us;
        // The loop includes the face at ni + 1, because the divergence takes differences across
        // each cell. rho0 is therefore read in columns 0 and ni + 1, which must hold valid values;
        // the v faces need the same in j.
        wk.ur(i, j, k) = 0.5f * (rho0(i - 1, j, k) + rho0(i, j, k)) * us;
      }
    for (int j = 1; j <= p.nj + 1; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float vs = v(i, j, k) * rzmetv(i, j);
        wk.vs(i, j, k) = vs;
        wk.vr(i, j, k) = 0.5f * (rho0(i, j - 1, k) + rho0(i, j, k)) * vs;
      }
  }
  // Wc stays zero at k = 1 and nk+1 (cleared at the call's start)
  terrain_w(m, wk.us, wk.vs, false, wk.wc);
  // Wr is built from the mass fluxes and not from Wc, so it matches Ur and Vr in the advection.
  terrain_w(m, wk.ur, wk.vr, true, wk.wr);

  if (c.avgflx != 1) return;
  const View<const float, 3> rhof0 = m.base.rhof0;
  const View<float, 3> fu = s.flxu, fv = s.flxv, fw = s.flxw;
  // Each sub-step adds its flux divided by the number of sub-steps: with four of them, fluxes of
  // 8, 8, 12 and 12 add 2, 2, 3 and 3, giving the mean 10.
  const float rn = static_cast<float>(c.nsubstep);
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni + 1; ++i) fu(i, j, k) = fu(i, j, k) + wk.ur(i, j, k) / rn;
    for (int j = 1; j <= p.nj + 1; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) fv(i, j, k) = fv(i, j, k) + wk.vr(i, j, k) / rn;
    // The same levels that clear_vertical_flux resets; Wr is a velocity, so rhof0 makes it a mass
    // flux again.
    if (k >= 2)
      for (int j = 1; j <= p.nj; ++j)
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i)
          fw(i, j, k) = fw(i, j, k) + rhof0(i, j, k) * wk.wr(i, j, k) / rn;
  }
}

}  // namespace ko5::acoustic_forward
