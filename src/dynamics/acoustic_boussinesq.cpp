#include "dynamics/acoustic_boussinesq.hpp"

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/vectorize.hpp"
#include "dynamics/acoustic_forward.hpp"
#include "dynamics/acoustic_substeps.hpp"
#include "dynamics/acoustic_work.hpp"

namespace ko5 {
namespace {

using acoustic_forward::flush;
using acoustic_forward::Level;


struct SoundBoussinesq : acoustic_forward::ExplicitParts<SoundBoussinesq, false> {
  static constexpr bool kinematic = true;

  // w forward with the buoyancy of theta' at the start of the sub-step and the gradient
  // of the kinematic pressure of the last one.
  template <bool Ter>
  void w_step(Model& m, const SubStepCall& c) {
    const ParamI& p = parami;
    const Grid& g = m.grid;
    State& s = m.state;
    const View<const float, 3> th = s.thcur, wten = s.wten, G = SubStepPressure(m).G;
    const View<const float, 2> zmet = g.zmet;
    const View<float, 3> w = s.wcur;
    const float dtsub = c.dtsub;
    for (int k = 2; k <= p.nk; ++k) {
      const Level<Ter> c1(g.c1, k), c2(g.c2, k), rth0l(m.base.rth0, k - 1),
          rth0(m.base.rth0, k);
      const float pflat = paramr.rdz * g.mf(1, 1, k);
      const float psig = g.rdsigw(k);
      for (int j = 1; j <= p.nj; ++j)
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          float pf;
          if constexpr (Ter)
            pf = psig * zmet(i, j);
          else
            pf = pflat;
          w(i, j, k) = w(i, j, k) + dtsub * (grav * (c1(i, j) * th(i, j, k - 1) * rth0l(i, j) +
                                                     c2(i, j) * th(i, j, k) * rth0(i, j)) +
                                             wten(i, j, k) - pf * (G(i, j, k) - G(i, j, k - 1)));
        }
    }
  }

  // The kinematic pressure from the divergence of the new velocities; theta' from its
  // tendency, the horizontal advection by the velocity change and the vertical advection
  // by the change of w; D and G.
  template <bool Ter>
  void pressure_theta(Model& m, const SubStepCall& c) {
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
    const View<const float, 3> T = s.thadv, thten = s.thten;
    const View<const float, 3> rrho0 = m.base.rrho0;
    const View<const float, 2> zmet = g.zmet;
    const View<const float, 1> uh = g.uh, vh = g.vh;
    const View<float, 3> pp = s.ppcur, th = s.thcur;
    const View<const float, 3> btu = wk.btu, btd = wk.btd;
    const View<float, 3> dd = wk.d, gg = wk.G;
    const float rdx = r.rdx, rdy = r.rdy, dtsub = c.dtsub, smeps = r.smeps, kdiv = r.kdiv;
    const float hx = 0.5f * dtsub * rdx, hy = 0.5f * dtsub * rdy;
    const float dcc = dtsub * r.csound * r.csound;
    for (int k = 1; k <= nk; ++k) {
      const bool hi = k < nk, lo = k > 1;
      const float rw = Ter ? g.rdsigs(k) : r.rdz * g.mh(1, 1, k);
      const int ku = hi ? k + 1 : k, kl = lo ? k : k + 1;
      const Level<Ter> rfu(m.base.rrhof0, ku), rfl(m.base.rrhof0, kl);
      for (int j = 1; j <= p.nj; ++j) {
        const float hyv = hy * vh(j), rdyv = rdy * vh(j);
        float* __restrict ppr = &pp(0, j, k);
        float* __restrict thr = &th(0, j, k);
        float* dr = &dd(0, j, k);  // terrain: holds Wr until D overwrites it
        float* __restrict gr = &gg(0, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          float div = rdx * uh(i) * (u(i + 1, j, k) - u(i, j, k)) +
                      rdyv * (v(i, j + 1, k) - v(i, j, k)) +
                      rw * (wd(i, j, k + 1) - wd(i, j, k));
          if constexpr (Ter) div = zmet(i, j) * div;
          div = flush(div, smeps);
          const float ue = hx * uh(i) * (ua(i + 1, j, k) - uc(i + 1, j, k));
          const float uw = hx * uh(i) * (ua(i, j, k) - uc(i, j, k));
          const float vn = hyv * (va(i, j + 1, k) - vc(i, j + 1, k));
          const float vs = hyv * (va(i, j, k) - vc(i, j, k));
          float ht = ue * (T(i + 1, j, k) - T(i, j, k)) + uw * (T(i, j, k) - T(i - 1, j, k)) +
                     vn * (T(i, j + 1, k) - T(i, j, k)) + vs * (T(i, j, k) - T(i, j - 1, k));
          // change of w since the call started (terrain: of the mass-flux form); on the
          // rigid levels the coefficient is zero and a finite inner value is read instead
          float dwu, dwl;
          if constexpr (Ter) {
            dwu = wv(i, j, ku) - wc(i, j, ku) * rfu(i, j);
            dwl = wv(i, j, kl) - wc(i, j, kl) * rfl(i, j);
          } else {
            dwu = wv(i, j, ku) - wc(i, j, ku);
            dwl = wv(i, j, kl) - wc(i, j, kl);
          }
          if constexpr (Ter) {
            const float rz = rrho0(i, j, k) * zmet(i, j);
            ht = rz * ht;
          }
          const float vtu = btu(i, j, k) * dwu;
          const float vtl = btd(i, j, k) * dwl;
          const float pold = ppr[i];
          const float pnew = flush(pold - dcc * div, smeps);
          ppr[i] = pnew;
          const float d = kdiv * (pnew - pold);
          dr[i] = d;  // terrain: Wr of this level is no longer needed
          gr[i] = pnew + d;
          thr[i] = flush(thr[i] + dtsub * thten(i, j, k) - ht + vtu + vtl, smeps);
        }
      }
    }
  }
};

}  // namespace

void soundcb(Model& m, int rkstage, float dt, float tnext, int avgflx) {
  SoundBoussinesq solver;
  run_substeps(m, solver, rkstage, dt, tnext, avgflx);
}

}  // namespace ko5
