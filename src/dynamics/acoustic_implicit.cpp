// Vertically implicit acoustic sub-steps (psolver 3).
//
// A Runge-Kutta stage is cut into n sub-steps of length dts (acoustic_substeps.cpp). One
// sub-step from level n to n+1, a = alph the off-centring weight, X~ = (1-a) X^n + a X^n+1:
//
//   u^n+1 = u^n + dts*(uten - cp*theta_u*dG/dx)        (v likewise, theta_u: mean of t11)
//   w^n+1 = w^n + dts*wten + Gk*(c1*th'(k-1) + c2*th'(k))~ - Pk*(pi'(k) - pi'(k-1))~
//   pi'^n+1 = pi'^n + dts*(ppten - (rd/cv)*pi*divh) - hadv(P)
//             + ((Bpu - Ap)*w(k+1) + (Bpd + Ap)*w(k))~
//   th'^n+1 = th'^n + dts*(thten - thcoef*divh) - hadv(T)
//             + ((Btu - At)*w(k+1) + (Btd + At)*w(k))~
//
// with divh the horizontal divergence of the new u, v, hadv the horizontal advection of the
// total P = pi and T = theta by the velocity change since the call started, and w = 0 on
// the rigid levels k = 1 and nk+1. The coefficients, per point:
//
//   Ap  = (rd/cv)*pi * dts*rdz*mh          vertical divergence of pi'      (t22 -> Ap)
//   At  = thcoef * dts*rdz*mh              the same for theta'
//   Bpu = dts*rdz*mh/rho0 * rhof0(k+1) * ((1 - c1(k+1))*P(k) - c2(k+1)*P(k+1))
//   Bpd = dts*rdz*mh/rho0 * rhof0(k)   * ((c2(k) - 1)*P(k) + c1(k)*P(k-1))
//                                          vertical advection of P by w above and below;
//                                          Btu, Btd the same of T; zero at k = nk, k = 1
//   Gk  = dts*g/(c1*th0(k-1) + c2*th0(k))  buoyancy of theta' at w level k
//   Pk  = dts*cp*rdz*mf*(c1*t11(k-1) + c2*t11(k))   vertical pressure gradient
//
// Putting pi'^n+1 and th'^n+1 into the w equation leaves, for k = 2..nk, the tridiagonal
// system  -Lc*w(k-1) + Mc*w(k) - Uc*w(k+1) = S  in the new w:
//
//   Lc = a^2*(Gk*c1*(Btd(k-1) + At(k-1)) + Pk*(Bpd(k-1) + Ap(k-1)))
//   Mc = 1 - a^2*(Gk*(c1*(Btu(k-1) - At(k-1)) + c2*(Btd(k) + At(k)))
//                 + Pk*((Bpu(k-1) - Ap(k-1)) - (Bpd(k) + Ap(k))))
//   Uc = a^2*(Gk*c2*(Btu(k) - At(k)) - Pk*(Bpu(k) - Ap(k)))
//   S  = w + Rw + a*(Gk*(c1*(th'(k-1) + Rt(k-1)) + c2*(th'(k) + Rt(k)))
//                    - Pk*((pi'(k) + Rp(k)) - (pi'(k-1) + Rp(k-1))))
//
// Rp, Rt, Rw are the explicit parts (everything but the a-weighted new-w terms), solved by
// one forward elimination and one back substitution per column (no pivoting), then pi'
// and th' follow from the new w. Divergence damping: D = kdiv*(pi'^n+1 - pi'^n), and the
// next sub-step's u, v feel G = pi'^n+1 + D; the D of the last sub-step of stage 3 is kept
// in ppx for the next step. Before the sub-steps the stage tendencies ppten, thten lose the
// vertical advection by the entry w (the sub-steps apply it themselves). The averaged mass
// fluxes are the sub-step means of rho0*u, rho0*v and rhof0*w~.
//
// With terrain the velocities of divh, hadv and the vertical advection are the mass-flux
// forms (U*, V* = u, v over zmet; the contravariant w includes the terrain part Wt), and
// dts*rdz*mh becomes dts*rdsigs*zmet. Work arrays: ImplicitWork (acoustic_work.hpp); the
// flat sub-steps fuse both sweeps into two passes over the levels and keep the stage's
// elimination in FusedElimination and the sums of the B and A coefficients in
// CoefficientSums; the others (terrain, forced convergence) keep the call's elimination in
// CallElimination.
#include "dynamics/acoustic_implicit.hpp"

#include <cmath>
#include <utility>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/vectorize.hpp"
#include "core/timers.hpp"
#include "dynamics/acoustic_forward.hpp"
#include "dynamics/acoustic_substeps.hpp"
#include "dynamics/acoustic_work.hpp"
#include "dynamics/stage_scalars.hpp"
#include "parallel/bc.hpp"

namespace ko5 {
namespace {

// The row (.., j, k) of a field, indexed by i.
inline float* row(View<float, 3> a, int j, int k) { return &a(0, j, k); }
inline const float* row(View<const float, 3> a, int j, int k) { return &a(0, j, k); }
using acoustic_forward::Level;

// The coefficients Bpu, Btu, Bpd, Btd of a point of level k without terrain (zero on the
// top and bottom levels) and the sums Bpu - Ap, Bpd + Ap, Btu - At, Btd + At: formed by the
// set-up of a call and again by its sub-steps, the same way.
struct FlatSums {
  float fflat, su, sd, oc1u, c2uv, c2m, c1v;
  FlatSums(const Model& m, float dtsub, int k) {
    const Grid& g = m.grid;
    const BaseState& bs = m.base;
    const int ku = k < parami.nk ? k + 1 : k;
    fflat = dtsub * paramr.rdz * g.mh(1, 1, k);
    su = bs.rrho0(1, 1, k) * fflat * bs.rhof0(1, 1, ku);
    sd = bs.rrho0(1, 1, k) * fflat * bs.rhof0(1, 1, k);
    oc1u = 1.0f - g.c1(1, 1, ku), c2uv = g.c2(1, 1, ku);
    c2m = g.c2(1, 1, k) - 1.0f, c1v = g.c1(1, 1, k);
  }
  struct Point {
    float bpu, btu, bpd, btd, pu, pd, tu, td;
  };
  // pifac and thcoef of the point; P and T of the point, above and below
  template <bool Lo, bool Hi>
  [[gnu::always_inline]] Point at(float pifac, float thc, float Pk, float Pu, float Pl, float Tk,
                                  float Tu, float Tl) const {
    const float ap = pifac * fflat;
    const float at = thc * fflat;
    const float bpu = Hi ? su * (oc1u * Pk - c2uv * Pu) : 0.0f;
    const float btu = Hi ? su * (oc1u * Tk - c2uv * Tu) : 0.0f;
    const float bpd = Lo ? sd * (c2m * Pk + c1v * Pl) : 0.0f;
    const float btd = Lo ? sd * (c2m * Tk + c1v * Tl) : 0.0f;
    return Point{bpu, btu, bpd, btd, bpu - ap, bpd + ap, btu - at, btd + at};
  }
};

// The horizontal advection of a field x by the velocity change of the sub-steps (the winds
// u, v less their entry values uc, vc, or with terrain the mass fluxes less theirs) at
// column i of a row: hx, hyv are half the sub-step over the grid spacings, uh the x
// metric; v, vc the south faces of the row, vn, vcn the north ones.
struct ChangeAdvection {
  float ue, uw, vn, vs;
  [[gnu::always_inline]] ChangeAdvection(float hx, float hyv, float uh, const float* KO5_R u,
                                         const float* KO5_R uc, const float* KO5_R v,
                                         const float* KO5_R vnr, const float* KO5_R vc,
                                         const float* KO5_R vcn, int i)
      : ue(hx * uh * (u[i + 1] - uc[i + 1])), uw(hx * uh * (u[i] - uc[i])),
        vn(hyv * (vnr[i] - vcn[i])), vs(hyv * (v[i] - vc[i])) {}
  // x of the row, xs and xn of the rows south and north
  [[gnu::always_inline]] float of(const float* KO5_R x, const float* KO5_R xs,
                                  const float* KO5_R xn, int i) const {
    return ue * (x[i + 1] - x[i]) + uw * (x[i] - x[i - 1]) + vn * (xn[i] - x[i]) +
           vs * (x[i] - xs[i]);
  }
};

struct SoundImplicit {
  static constexpr bool kinematic = false;
  ImplicitWork wk;
  // copied into locals in every loop nest: a float member could alias the stores
  float alph_, alph2_, smeps_;

  explicit SoundImplicit(Model& m)
      : wk(m), alph_(paramr.alph), alph2_(paramr.alph * paramr.alph), smeps_(paramr.smeps) {}

  float last_w_weight() const { return alph_; }

  // Without terrain and forced convergence a sub-step is two passes over the levels: up
  // (u, v, explicit parts, forward elimination), then down (back substitution, new state,
  // averaged fluxes). The elimination's coefficients are the stage's and are kept in
  // FusedElimination (Gk is then a scalar), the sums Bpu - Ap, Bpd + Ap, Btu - At, Btd + At
  // in CoefficientSums.
  bool fused(const SubStepCall& c) const {
    return !paraml.terrain_flag && !substep_parts::forced_convergence_on(c);
  }

  void level_coefficients(Model& m, const SubStepCall& c, int k) {
    paraml.terrain_flag ? level_coef<true>(m, c, k) : level_coef<false>(m, c, k);
  }
  void column_coefficients(Model& m, const SubStepCall& c) {
    paraml.terrain_flag ? column_coef<true>(m, c) : column_coef<false>(m, c);
  }
  void flux_start(Model& m, const SubStepCall& c) {
    paraml.terrain_flag ? start_flxw<true>(m, c) : start_flxw<false>(m, c);
  }
  void after_start(Model& m, const SubStepCall& c) {
    if (paraml.terrain_flag) {
      correct_tendencies<true>(m, c);
      store_elimination<true>(m);
    } else {
      correct_tendencies<false>(m, c);
      store_elimination<false>(m);
    }
  }
  void update(Model& m, const SubStepCall& c, int s) {
    if (paraml.terrain_flag) {
      explicit_terrain(m, c);  // with the forward sweep
      down_pass<true>(m, c, s);
    } else {
      explicit_flat(m, c);
      for (int k = 2; k <= parami.nk; ++k) forward_level<false>(m, k);
      down_pass<false>(m, c, s);
    }
  }

  // Ap, At, Bpu, Bpd, Btu, Btd of level k. Bpd(1), Btd(1), Bpu(nk), Btu(nk) are zero.
  template <bool Ter>
  void level_coef(Model& m, const SubStepCall& c, int k) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const ParamI& p = parami;
    const Grid& g = m.grid;
    const View<const float, 3> pifac = StageCoefficients(m).pifac, thcoef = m.state.thcoef;
    const acoustic_forward::SubStepDz<Ter> F(g, c.dtsub, k);
    for (int j = 1; j <= p.nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        wk.ap(i, j, k) = pifac(i, j, k) * F(i, j);
        wk.at(i, j, k) = thcoef(i, j, k) * F(i, j);
      }
    }
    acoustic_forward::vertical_advection_coefficients(m, c, k, true);
  }

  // Gk and Pk on the w levels 2..nk.
  template <bool Ter>
  void column_coef(Model& m, const SubStepCall& c) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const ParamI& p = parami;
    const Grid& g = m.grid;
    const View<const float, 3> theta = StageCoefficients(m).theta;
    const View<const float, 2> zmet = g.zmet;
    const float dtsub = c.dtsub;
    for (int k = 2; k <= p.nk; ++k) {
      const Level<Ter> c1(g.c1, k), c2(g.c2, k), th0l(m.base.th0, k - 1), th0(m.base.th0, k);
      const float pflat = dtsub * cp * paramr.rdz * g.mf(1, 1, k);
      const float psig = dtsub * cp * g.rdsigw(k);
      const float dg = dtsub * grav;
      for (int j = 1; j <= p.nj; ++j)
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          wk.gk(i, j, k) = dg / (c1(i, j) * th0l(i, j) + c2(i, j) * th0(i, j));
          float pf;
          if constexpr (Ter)
            pf = psig * zmet(i, j);
          else
            pf = pflat;
          wk.pk(i, j, k) = pf * (c1(i, j) * theta(i, j, k - 1) + c2(i, j) * theta(i, j, k));
        }
    }
  }

  // The old-w share of the averaged vertical flux: w at the start of the sub-steps is wa.
  template <bool Ter>
  void start_flxw(Model& m, const SubStepCall& c) {
    const float a = alph_;
    const ParamI& p = parami;
    const View<const float, 3> wa = m.state.wa;
    const View<float, 3> fw = m.state.flxw;
    const float rn = static_cast<float>(c.nsubstep);
    for (int k = 2; k <= p.nk; ++k) {
      const Level<Ter> rhof0(m.base.rhof0, k);
      for (int j = 1; j <= p.nj; ++j)
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i)
          fw(i, j, k) = (1.0f - a) * rhof0(i, j) * wa(i, j, k) / rn;
    }
  }

  // The centred vertical advection of P and T by the stage-start w leaves the stage
  // tendencies: the sub-steps apply it themselves. w0 is zero on the rigid levels.
  template <bool Ter>
  void correct_tendencies(Model& m, const SubStepCall& c) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const ParamI& p = parami;
    const int nk = p.nk;
    const View<const float, 3> w0 = EntryVelocities(m).w;
    const View<float, 3> ppten = StageCoefficients(m).ppten, thten = m.state.thten;
    const float dtsub = c.dtsub;
    for (int k = 1; k <= nk; ++k) {
      const Level<Ter> rl(m.base.rrhof0, k), ru(m.base.rrhof0, k + 1);
      [[maybe_unused]] const bool lo = k > 1, hi = k < nk;
      for (int j = 1; j <= p.nj; ++j)
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          float wl = w0(i, j, k), wu = w0(i, j, k + 1);
          if constexpr (Ter) {
            wl = wl * rl(i, j);
            wu = wu * ru(i, j);
          }
          wl = lo ? wl : 0.0f;
          wu = hi ? wu : 0.0f;
          ppten(i, j, k) =
              ppten(i, j, k) - (wk.bpu(i, j, k) * wu + wk.bpd(i, j, k) * wl) / dtsub;
          thten(i, j, k) =
              thten(i, j, k) - (wk.btu(i, j, k) * wu + wk.btd(i, j, k) * wl) / dtsub;
        }
    }
  }

  // Gk of level k without terrain: horizontally uniform.
  static float gk_flat(const Model& m, const SubStepCall& c, int k) {
    const float dg = c.dtsub * grav;
    return dg / (m.grid.c1(1, 1, k) * m.base.th0(1, 1, k - 1) +
                 m.grid.c2(1, 1, k) * m.base.th0(1, 1, k));
  }

  // The set-up of a call without terrain (see fused) in one pass over the levels: for
  // each level k the entry copies, the restarts and the start of the averaged fluxes, the
  // sums of the coefficients with the corrected tendencies, and the elimination
  // coefficients. The coefficients themselves are not stored (the sub-steps want their
  // sums only). The copy of w(k+1) is not made yet at level k: the vertical advection
  // takes the (equal) entry value from wcur.
  void fused_start(Model& m, const SubStepCall& c) {
    for (int k = 1; k <= parami.nk; ++k) {
      start_copies(m, c, k);
      start_sums(m, c, k);
      if (k >= 2) start_elimination(m, c, k);
      start_restart(m, c, k);
    }
  }

  // Level k of the set-up: entry copies of u, v, w, the restart of u and v, flxu = flxv = 0.
  void start_copies(Model& m, const SubStepCall& c, int k) {
    const int ni = parami.ni, nj = parami.nj;
    const bool restart = c.rkstage >= 2, avg = c.avgflx == 1;
    State& st = m.state;
    const View<float, 3> uW = st.ucur, vW = st.vcur, wW = st.wcur;
    const View<const float, 3> ua = st.ua, va = st.va;
    const EntryVelocities e(m);
    const View<float, 3> ucA = e.u, vcA = e.v, wcA = e.w;
    const View<float, 3> fu = st.flxu, fv = st.flxv;

    // copies of the v faces of row j (j = 1..nj+1) and their restart
    auto v_row = [&](int j) {
      const float* KO5_R vr = row(View<const float, 3>(vW), j, k);
      float* KO5_R vcr = row(vcA, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) vcr[i] = vr[i];
      if (restart) {
        const float* KO5_R var = row(va, j, k);
        float* KO5_R vw = row(vW, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) vw[i] = var[i];
      }
      if (avg) {
        float* KO5_R fr = row(fv, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) fr[i] = 0.0f;
      }
    };

    for (int j = 1; j <= nj; ++j) {
      // entry copies and restarts
      {
        const float* KO5_R ur = row(View<const float, 3>(uW), j, k);
        float* KO5_R ucr = row(ucA, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i) ucr[i] = ur[i];
        if (restart) {
          const float* KO5_R uar = row(ua, j, k);
          float* KO5_R uw = row(uW, j, k);
          KO5_COLUMNS
          for (int i = 1; i <= ni + 1; ++i) uw[i] = uar[i];
        }
        if (avg) {
          float* KO5_R fr = row(fu, j, k);
          KO5_COLUMNS
          for (int i = 1; i <= ni + 1; ++i) fr[i] = 0.0f;
        }
      }
      if (k >= 2) {
        const float* KO5_R wr = row(View<const float, 3>(wW), j, k);
        float* KO5_R wcr = row(wcA, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) wcr[i] = wr[i];
      }
      v_row(j);
    }
    v_row(nj + 1);
  }

  // Level k of the set-up: the sums Bpu - Ap, Bpd + Ap, Btu - At, Btd + At and the
  // tendencies without the vertical advection by the entry w.
  void start_sums(Model& m, const SubStepCall& c, int k) {
    const int ni = parami.ni, nj = parami.nj, nk = parami.nk;
    const bool lo = k > 1, hi = k < nk;
    const float dtsub = c.dtsub;
    State& st = m.state;
    const StageCoefficients sc(m);
    const View<const float, 3> pifac = sc.pifac, thcoef = st.thcoef;
    const View<const float, 3> P = st.ppadv, T = st.thadv;
    const View<float, 3> wW = st.wcur, wcA = EntryVelocities(m).w;
    const View<float, 3> ppten = sc.ppten, thten = st.thten;
    const CoefficientSums sm(m);
    const FlatSums fs(m, dtsub, k);
    for (int j = 1; j <= nj; ++j) {
      // the coefficients (kept in registers: only their sums are wanted), their sums
      // and the corrected tendencies; wcur(k+1) is still the entry value here
      {
        const float* KO5_R pifacr = row(pifac, j, k);
        const float* KO5_R thcr = row(thcoef, j, k);
        const float* KO5_R Pk = row(P, j, k);
        const float* KO5_R Tk = row(T, j, k);
        const float* KO5_R Pu = row(P, j, hi ? k + 1 : k);
        const float* KO5_R Tu = row(T, j, hi ? k + 1 : k);
        const float* KO5_R Pl = row(P, j, lo ? k - 1 : k);
        const float* KO5_R Tl = row(T, j, lo ? k - 1 : k);
        const float* KO5_R w0l = row(View<const float, 3>(wcA), j, k);
        const float* KO5_R w0u = row(View<const float, 3>(wW), j, k + 1);
        float* KO5_R pu = row(sm.pu, j, k);
        float* KO5_R pd = row(sm.pd, j, k);
        float* KO5_R tu = row(sm.tu, j, k);
        float* KO5_R td = row(sm.td, j, k);
        float* KO5_R pptenr = row(ppten, j, k);
        float* KO5_R thtr = row(thten, j, k);
        auto coefs = [&]<bool Lo, bool Hi>() __attribute__((always_inline)) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          const FlatSums::Point q = fs.at<Lo, Hi>(pifacr[i], thcr[i], Pk[i], Pu[i], Pl[i], Tk[i],
                                                  Tu[i], Tl[i]);
          pu[i] = q.pu;
          pd[i] = q.pd;
          tu[i] = q.tu;
          td[i] = q.td;
          const float wl = Lo ? w0l[i] : 0.0f;
          const float wu = Hi ? w0u[i] : 0.0f;
          pptenr[i] = pptenr[i] - (q.bpu * wu + q.bpd * wl) / dtsub;
          thtr[i] = thtr[i] - (q.btu * wu + q.btd * wl) / dtsub;
        }
        };
        if (lo && hi)
          coefs.template operator()<true, true>();
        else if (hi)
          coefs.template operator()<false, true>();
        else if (lo)
          coefs.template operator()<true, false>();
        else
          coefs.template operator()<false, false>();
      }
    }
  }

  // w level k of the set-up: Lc, the pivots and the upper ratios of the elimination.
  void start_elimination(Model& m, const SubStepCall& c, int k) {
    const float b = alph2_;
    const int ni = parami.ni, nj = parami.nj, nk = parami.nk;
    const float dtsub = c.dtsub;
    const Grid& g = m.grid;
    const BaseState& bs = m.base;
    const View<const float, 3> theta = StageCoefficients(m).theta;
    const FusedElimination fe(m);
    const View<float, 3> lcA = fe.lc, denA = fe.den, ecA = fe.ec;
    const CoefficientSums sm(m);
    const float pflat = dtsub * cp * paramr.rdz * g.mf(1, 1, k);
    const float gk = gk_flat(m, c, k);
    const float c1w = g.c1(1, 1, k), c2w = g.c2(1, 1, k);
    for (int j = 1; j <= nj; ++j) {
      // the elimination coefficients (Pk is formed again by the sub-steps; Gk is a
      // scalar, stored on the top level only, where the upper ratios leave it)
      const float* KO5_R thetal = row(theta, j, k - 1);
      const float* KO5_R thetak = row(theta, j, k);
      const float* KO5_R pul = row(View<const float, 3>(sm.pu), j, k - 1);
      const float* KO5_R pdl = row(View<const float, 3>(sm.pd), j, k - 1);
      const float* KO5_R tul = row(View<const float, 3>(sm.tu), j, k - 1);
      const float* KO5_R tdl = row(View<const float, 3>(sm.td), j, k - 1);
      const float* KO5_R pur = row(View<const float, 3>(sm.pu), j, k);
      const float* KO5_R pdr = row(View<const float, 3>(sm.pd), j, k);
      const float* KO5_R tur = row(View<const float, 3>(sm.tu), j, k);
      const float* KO5_R tdr = row(View<const float, 3>(sm.td), j, k);
      const float* KO5_R ecl = row(View<const float, 3>(ecA), j, k - 1);
      float* KO5_R lcr = row(lcA, j, k);
      float* KO5_R denr = row(denA, j, k);
      float* KO5_R ecr = row(ecA, j, k);
      auto coef = [&](int i, float& lc, float& mc, float& uc) __attribute__((always_inline)) {
        const float pk = pflat * (c1w * thetal[i] + c2w * thetak[i]);
        lc = b * (gk * c1w * tdl[i] + pk * pdl[i]);
        mc = 1.0f - b * (gk * (c1w * tul[i] + c2w * tdr[i]) + pk * (pul[i] - pdr[i]));
        uc = b * (gk * c2w * tur[i] - pk * pur[i]);
      };
      if (k == 2) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          float lc, mc, uc;
          coef(i, lc, mc, uc);
          lcr[i] = lc;
          denr[i] = mc;
          ecr[i] = uc / mc;  // unused when nk = 2
        }
      } else if (k < nk) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          float lc, mc, uc;
          coef(i, lc, mc, uc);
          const float den = mc - lc * ecl[i];
          lcr[i] = lc;
          denr[i] = den;
          ecr[i] = uc / den;
        }
      } else {
        const float dg = dtsub * grav;
        const Level<false> th0l(bs.th0, k - 1), th0(bs.th0, k);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          float lc, mc, uc;
          coef(i, lc, mc, uc);
          lcr[i] = lc;
          denr[i] = mc - lc * ecl[i];
          ecr[i] = dg / (c1w * th0l(1, 1) + c2w * th0(1, 1));
        }
      }
    }
  }

  // Level k of the set-up: the restart of w and theta', the old-w share of flxw.
  void start_restart(Model& m, const SubStepCall& c, int k) {
    const float a = alph_;
    const int ni = parami.ni, nj = parami.nj;
    const bool restart = c.rkstage >= 2, avg = c.avgflx == 1;
    const float rn = static_cast<float>(c.nsubstep);
    State& st = m.state;
    const View<float, 3> wW = st.wcur, thW = st.thcur, fw = st.flxw;
    const View<const float, 3> wa = st.wa, tha = st.tha;
    const Level<false> rhof0(m.base.rhof0, k);
    const float rfw = (1.0f - a) * rhof0(1, 1);
    for (int j = 1; j <= nj; ++j) {
      if (k >= 2) {
        // restart of w and the old-w share of its averaged flux
        float* KO5_R wr = row(wW, j, k);
        const float* KO5_R war = row(wa, j, k);
        if (restart) {
          KO5_COLUMNS
          for (int i = 1; i <= ni; ++i) wr[i] = war[i];
        }
        if (avg) {
          float* KO5_R fr = row(fw, j, k);
          KO5_COLUMNS
          for (int i = 1; i <= ni; ++i) fr[i] = rfw * war[i] / rn;
        }
      }
      if (restart) {
        const float* KO5_R thar = row(tha, j, k);
        float* KO5_R thr = row(thW, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) thr[i] = thar[i];
      }
    }
  }

  // Rt of a fused sub-step lives for two levels only: levels 1 and 2 of its array.
  static int rt_level(int k) { return 1 + (k & 1); }

  // One sub-step without terrain (see fused): up the levels u, v and their averaged
  // fluxes, the explicit parts of pi' and theta' and the forward elimination of w; down the
  // levels the back substitution, the new pi' and theta' and the averaged flux of w.
  void fused_step(Model& m, const SubStepCall& c, int s) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const ParamI& p = parami;
    const int nk = p.nk;
    const View<float, 3> thW = m.state.thcur;
    for (int k = 1; k <= nk; ++k) {
      fused_momentum(m, c, k);
      for (int j = 1; j <= p.nj; ++j) explicit_row(m, c, j, k, rt_level(k));
      if (nk == 1)
        for (int j = 1; j <= p.nj; ++j) {
          const float* KO5_R rtk = row(View<const float, 3>(wk.rt), j, rt_level(k));
          float* KO5_R thk = row(thW, j, k);
          KO5_COLUMNS
          for (int i = 1; i <= p.ni; ++i) thk[i] = thk[i] + rtk[i];
        }
      if (k >= 2) fused_eliminate(m, c, k);
    }
    for (int k = nk; k >= 1; --k) {
      if (k >= 2 && k < nk) back_substitute(m, k);
      fused_new_state(m, c, s, k);
    }
  }

  // u and v of level k, and their share of the averaged fluxes.
  void fused_momentum(Model& m, const SubStepCall& c, int k) {
    const ParamI& p = parami;
    const View<const float, 3> u = m.state.ucur, v = m.state.vcur;
    const View<float, 3> fu = m.state.flxu, fv = m.state.flxv;
    const View<const float, 3> rho0 = m.base.rho0;
    const bool avg = c.avgflx == 1;
    const float rn = static_cast<float>(c.nsubstep);
    substep_parts::horizontal_momentum_flat_level(m, c, kinematic, k);
    if (avg) {
      const float r = rho0(1, 1, k) / rn;
      for (int j = 1; j <= p.nj; ++j) {
        const float* KO5_R ur = row(u, j, k);
        float* KO5_R fr = row(fu, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= p.ni + 1; ++i) fr[i] = fr[i] + r * ur[i];
      }
      for (int j = 1; j <= p.nj + 1; ++j) {
        const float* KO5_R vr = row(v, j, k);
        float* KO5_R fr = row(fv, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) fr[i] = fr[i] + r * vr[i];
      }
    }
  }

  // Forward elimination at w level k: the eliminated right-hand side takes the place of w.
  void fused_eliminate(Model& m, const SubStepCall& c, int k) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const float a = alph_;
    const ParamI& p = parami;
    const Grid& g = m.grid;
    State& st = m.state;
    const int nk = p.nk;
    const FusedElimination fe(m);
    const View<const float, 3> lcA = fe.lc, denA = fe.den;
    const View<const float, 3> theta = StageCoefficients(m).theta;
    const View<float, 3> wW = st.wcur, thW = st.thcur;
    const View<const float, 3> w = wW, wten = st.wten, pp = st.ppcur;
    const float dtsub = c.dtsub;
    const float gk = gk_flat(m, c, k);
    const float c1v = g.c1(1, 1, k), c2v = g.c2(1, 1, k);
    const float pflat = dtsub * cp * paramr.rdz * g.mf(1, 1, k);
    for (int j = 1; j <= p.nj; ++j) {
      // Pk formed again from the rows of theta in cache, as the set-up forms it
      const float* KO5_R thetal = row(theta, j, k - 1);
      const float* KO5_R thetak = row(theta, j, k);
      float* KO5_R thl = row(thW, j, k - 1);
      float* KO5_R thk = row(thW, j, k);
      const float* KO5_R ppl = row(pp, j, k - 1);
      const float* KO5_R ppk = row(pp, j, k);
      const float* KO5_R rtl = row(View<const float, 3>(wk.rt), j, rt_level(k - 1));
      const float* KO5_R rtk = row(View<const float, 3>(wk.rt), j, rt_level(k));
      const float* KO5_R rpl = row(View<const float, 3>(wk.rp), j, k - 1);
      const float* KO5_R rpk = row(View<const float, 3>(wk.rp), j, k);
      const float* KO5_R wtr = row(wten, j, k);
      const float* KO5_R lcr = row(lcA, j, k);
      const float* KO5_R denr = row(denA, j, k);
      const float* KO5_R fcl = row(w, j, k - 1);
      float* KO5_R wr = row(wW, j, k);
      // theta' + Rt of level k-1 replaces theta' (the down pass wants the sum only)
      auto rhs = [&](int i) __attribute__((always_inline)) {
        const float pk = pflat * (c1v * thetal[i] + c2v * thetak[i]);
        const float rw = (1.0f - a) * (gk * (c1v * thl[i] + c2v * thk[i]) -
                                       pk * (ppk[i] - ppl[i])) +
                         dtsub * wtr[i];
        const float stl = thl[i] + rtl[i];
        const float r = wr[i] + rw +
                        a * (gk * (c1v * stl + c2v * (thk[i] + rtk[i])) -
                             pk * ((ppk[i] + rpk[i]) - (ppl[i] + rpl[i])));
        thl[i] = stl;
        return r;
      };
      // the forward-eliminated right-hand side takes the place of the old w
      if (k == 2 && nk == 2) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const float tk = thk[i] + rtk[i];
          wr[i] = rhs(i) / denr[i];
          thk[i] = tk;
        }
      } else if (k == 2) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wr[i] = rhs(i) / denr[i];
      } else if (k < nk) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wr[i] = (rhs(i) + lcr[i] * fcl[i]) / denr[i];
      } else {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const float tk = thk[i] + rtk[i];
          wr[i] = (rhs(i) + lcr[i] * fcl[i]) / denr[i];
          thk[i] = tk;
        }
      }
    }
  }

  // Back substitution at w level k (2 <= k < nk).
  void back_substitute(Model& m, int k) {
    const ParamI& p = parami;
    const View<const float, 3> ecA = FusedElimination(m).ec;
    const View<float, 3> wW = m.state.wcur;
    const View<const float, 3> w = wW;
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R ecr = row(ecA, j, k);
      const float* KO5_R wu = row(w, j, k + 1);
      float* KO5_R wr = row(wW, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) wr[i] = ecr[i] * wu[i] + wr[i];
    }
  }

  // New pi' and theta' of level k, D and G; the averaged flux of w at w level k.
  void fused_new_state(Model& m, const SubStepCall& c, int s, int k) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const float a = alph_, smeps = smeps_;
    const ParamI& p = parami;
    State& st = m.state;
    const View<const float, 3> w = st.wcur;
    const View<float, 3> ppW = st.ppcur, thW = st.thcur;
    const float kdiv = paramr.kdiv;
    const bool avg = c.avgflx == 1, last = s == c.nsubstep;
    const bool keep_d = last && c.rkstage == 3;
    const float rn = static_cast<float>(c.nsubstep);
    const float wweight = last ? a : 1.0f;
    const View<const float, 3> rhof0 = m.base.rhof0;
    const View<float, 3> fw = st.flxw;
    const CoefficientSums sm(m);
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R wup = row(w, j, k + 1);
      const float* KO5_R wlo = row(w, j, k);
      const float* KO5_R pu = row(sm.pu, j, k);
      const float* KO5_R pd = row(sm.pd, j, k);
      const float* KO5_R tu = row(sm.tu, j, k);
      const float* KO5_R td = row(sm.td, j, k);
      const float* KO5_R rp = row(wk.rp, j, k);
      float* KO5_R ppr = row(ppW, j, k);
      float* KO5_R thr = row(thW, j, k);  // theta' + Rt
      float* KO5_R dr = row(View<float, 3>(st.ppx), j, k);
      float* KO5_R dw = row(wk.d, j, k);
      float* KO5_R gr = row(wk.G, j, k);
      // D is needed after the last stage only: the memory ppx of the next step (and D's
      // array, where the frame leaves it)
      auto state = [&](int i) __attribute__((always_inline)) {
        const float dp = pu[i] * wup[i] + pd[i] * wlo[i];
        const float dt = tu[i] * wup[i] + td[i] * wlo[i];
        const float pold = ppr[i];
        const float pnew = flush(pold + rp[i] + a * dp, smeps);
        ppr[i] = pnew;
        thr[i] = flush(thr[i] + a * dt, smeps);
        return std::pair<float, float>(pnew, kdiv * (pnew - pold));
      };
      if (keep_d) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const auto [pnew, d] = state(i);
          dr[i] = d;
          dw[i] = d;
          gr[i] = pnew + d;
        }
      } else {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) {
          const auto [pnew, d] = state(i);
          gr[i] = pnew + d;
        }
      }
    }
    if (!avg || k < 2) return;
    const float rf = rhof0(1, 1, k) / rn;
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R wr = row(w, j, k);
      float* KO5_R fr = row(fw, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) fr[i] = fr[i] + rf * wr[i] * wweight;
    }
  }

  // Rw on w levels 2..nk from theta' and pi' at the start of the sub-step.
  template <bool Ter>
  void explicit_w(Model& m, const SubStepCall& c) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const float a = alph_;
    const ParamI& p = parami;
    const Grid& g = m.grid;
    const View<const float, 3> th = m.state.thcur, pp = m.state.ppcur, wten = m.state.wten;
    const float dtsub = c.dtsub;
    for (int k = 2; k <= p.nk; ++k) {
      const Level<Ter> c1(g.c1, k), c2(g.c2, k);
      for (int j = 1; j <= p.nj; ++j)
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i)
          wk.rw(i, j, k) =
              (1.0f - a) * (wk.gk(i, j, k) * (c1(i, j) * th(i, j, k - 1) + c2(i, j) * th(i, j, k)) -
                            wk.pk(i, j, k) * (pp(i, j, k) - pp(i, j, k - 1))) +
              dtsub * wten(i, j, k);
    }
  }

  // Explicit parts Rp, Rt of row j of level k without terrain. The sums of the call are
  // formed again from the rows of P and T already in cache, as the set-up forms them, rather
  // than read from memory. Rt goes to level kt of its array.
  void explicit_row(Model& m, const SubStepCall& c, int j, int k, int kt) const {
    const bool lo = k > 1, hi = k < parami.nk;
    if (lo && hi)
      explicit_row_sums<true, true>(m, c, j, k, kt);
    else if (hi)
      explicit_row_sums<false, true>(m, c, j, k, kt);
    else if (lo)
      explicit_row_sums<true, false>(m, c, j, k, kt);
    else
      explicit_row_sums<false, false>(m, c, j, k, kt);
  }

  template <bool Lo, bool Hi>
  void explicit_row_sums(Model& m, const SubStepCall& c, int j, int k, int kt) const {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const float a = alph_, smeps = smeps_;
    const ParamI& p = parami;
    const Grid& g = m.grid;
    State& s = m.state;
    const View<const float, 3> u = s.ucur, v = s.vcur, w = s.wcur, uc = EntryVelocities(m).u,
                               vc = EntryVelocities(m).v;
    const StageCoefficients sc(m);
    const View<const float, 3> P = s.ppadv, T = s.thadv, ppten = sc.ppten, thten = s.thten;
    const View<const float, 3> pifac = sc.pifac, thcoef = s.thcoef;
    const View<const float, 1> uh = g.uh, vh = g.vh;
    const float rdx = paramr.rdx, rdy = paramr.rdy, dtsub = c.dtsub;
    const float hx = 0.5f * dtsub * rdx, hy = 0.5f * dtsub * rdy;
    const float oa = 1.0f - a;
      const float hyv = hy * vh(j), rdyv = rdy * vh(j);
      const float* KO5_R uk = row(u, j, k);
      const float* KO5_R ucj = row(uc, j, k);
      const float* KO5_R vk = row(v, j, k);
      const float* KO5_R vkn = row(v, j + 1, k);
      const float* KO5_R vcj = row(vc, j, k);
      const float* KO5_R vcn = row(vc, j + 1, k);
      const float* KO5_R Pk = row(P, j, k);
      const float* KO5_R Ps = row(P, j - 1, k);
      const float* KO5_R Pn = row(P, j + 1, k);
      const float* KO5_R Tk = row(T, j, k);
      const float* KO5_R Ts = row(T, j - 1, k);
      const float* KO5_R Tn = row(T, j + 1, k);
      const float* KO5_R wup = row(w, j, k + 1);
      const float* KO5_R wlo = row(w, j, k);
      const float* KO5_R Pu = row(P, j, Hi ? k + 1 : k);
      const float* KO5_R Tu = row(T, j, Hi ? k + 1 : k);
      const float* KO5_R Pl = row(P, j, Lo ? k - 1 : k);
      const float* KO5_R Tl = row(T, j, Lo ? k - 1 : k);
      const float* KO5_R pptenr = row(ppten, j, k);
      const float* KO5_R thtr = row(thten, j, k);
      const float* KO5_R pifacr = row(pifac, j, k);
      const float* KO5_R thcr = row(thcoef, j, k);
      const float* KO5_R uhr = &uh(0);
      float* KO5_R rp = row(wk.rp, j, k);
      float* KO5_R rt = row(wk.rt, j, kt);
      const FlatSums fs(m, dtsub, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const FlatSums::Point q =
            fs.at<Lo, Hi>(pifacr[i], thcr[i], Pk[i], Pu[i], Pl[i], Tk[i], Tu[i], Tl[i]);
        const float pu = q.pu, pd = q.pd, tu = q.tu, td = q.td;
        const float div =
            flush(rdx * uhr[i] * (uk[i + 1] - uk[i]) + rdyv * (vkn[i] - vk[i]), smeps);
        const ChangeAdvection ca(hx, hyv, uhr[i], uk, ucj, vk, vkn, vcj, vcn, i);
        const float hp = ca.of(Pk, Ps, Pn, i);
        const float ht = ca.of(Tk, Ts, Tn, i);
        const float dp = pu * wup[i] + pd * wlo[i];
        const float dt = tu * wup[i] + td * wlo[i];
        rp[i] = oa * dp + dtsub * (pptenr[i] - pifacr[i] * div) - hp;
        rt[i] = oa * dt + dtsub * (thtr[i] - thcr[i] * div) - ht;
      }
  }

  // Explicit right-hand sides without terrain.
  void explicit_flat(Model& m, const SubStepCall& c) {
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j) explicit_row(m, c, j, k, k);
    explicit_w<false>(m, c);
  }

  // Wt on w level k (2..nk) from the horizontal fields fu (u points) and fv (v points).
  void terrain_w_level(Model& m, View<const float, 3> fu, View<const float, 3> fv,
                       bool to_velocity, int k) const {
    const ImplicitWork& wk = this->wk;  // rows are taken once per row
    const ParamI& p = parami;
    const Grid& g = m.grid;
    const View<const float, 3> rrhof0 = m.base.rrhof0;
    const TerrainW tw(g, k);
    const float cw = tw.cw, ow = 1.0f - tw.cw, pre = tw.pre;
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R zm = &g.zmet(0, j);
      const float* KO5_R sx = &g.dzsdx(0, j);
      const float* KO5_R sy = &g.dzsdy(0, j);
      const float* KO5_R ful = row(fu, j, k - 1);
      const float* KO5_R fuk = row(fu, j, k);
      const float* KO5_R fvl = row(fv, j, k - 1);
      const float* KO5_R fvln = row(fv, j + 1, k - 1);
      const float* KO5_R fvk = row(fv, j, k);
      const float* KO5_R fvkn = row(fv, j + 1, k);
      const float* KO5_R rr = row(rrhof0, j, k);
      float* KO5_R wtr = row(wk.wt, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        float x = pre * zm[i] *
                  (sx[i] * (ow * (ful[i] + ful[i + 1]) + cw * (fuk[i] + fuk[i + 1])) +
                   sy[i] * (ow * (fvl[i] + fvln[i]) + cw * (fvk[i] + fvkn[i])));
        if (to_velocity) x = x * rr[i];
        wtr[i] = x;
      }
    }
  }

  // Rp, Rt of level k with terrain from the divergence of U*, V* and Wt and the implicit
  // vertical divergence of the old w (the rigid levels count as w = 0).
  template <bool Top, bool Bottom>
  void explicit_terrain_level(Model& m, const SubStepCall& c, int k) const {
    const ImplicitWork& wk = this->wk;  // rows are taken once per row
    const float a = alph_, smeps = smeps_;
    const ParamI& p = parami;
    const Grid& g = m.grid;
    State& s = m.state;
    const StageCoefficients sc(m);
    const View<const float, 3> w = s.wcur, ppten = sc.ppten, thten = s.thten;
    const View<const float, 3> pifac = sc.pifac, thcoef = s.thcoef;
    const View<const float, 3> U = wk.um, V = wk.vm, wt = wk.wt, ap = wk.ap, at = wk.at;
    const View<const float, 2> zmet = g.zmet;
    const float* KO5_R uhr = &g.uh(0);
    const float rdx = paramr.rdx, rdy = paramr.rdy, dtsub = c.dtsub;
    const float oa = 1.0f - a;
    const float rs = g.rdsigs(k);
    for (int j = 1; j <= p.nj; ++j) {
      const float rdyv = rdy * g.vh(j);
      const float* KO5_R zm = &zmet(0, j);
      const float* KO5_R Uk = row(U, j, k);
      const float* KO5_R Vk = row(V, j, k);
      const float* KO5_R Vn = row(V, j + 1, k);
      const float* KO5_R wtu = row(wt, j, k + 1);
      const float* KO5_R wtl = row(wt, j, k);
      const float* KO5_R wup = row(w, j, k + 1);
      const float* KO5_R wlo = row(w, j, k);
      const float* KO5_R pptenr = row(ppten, j, k);
      const float* KO5_R thtr = row(thten, j, k);
      const float* KO5_R pifacr = row(pifac, j, k);
      const float* KO5_R thcr = row(thcoef, j, k);
      const float* KO5_R apr = row(ap, j, k);
      const float* KO5_R atr = row(at, j, k);
      float* KO5_R rp = row(wk.rp, j, k);
      float* KO5_R rt = row(wk.rt, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float div = flush(zm[i] * (rdx * uhr[i] * (Uk[i + 1] - Uk[i]) +
                                         rdyv * (Vn[i] - Vk[i]) + rs * (wtu[i] - wtl[i])),
                                smeps);
        const float wd = (Top ? 0.0f : wup[i]) - (Bottom ? 0.0f : wlo[i]);
        rp[i] = dtsub * (pptenr[i] - pifacr[i] * div) - oa * apr[i] * wd;
        rt[i] = dtsub * (thtr[i] - thcr[i] * div) - oa * atr[i] * wd;
      }
    }
  }

  // Explicit right-hand sides with terrain; the horizontal advection and the explicit
  // vertical advection use the mass-flux forms. Adds the horizontal averaged fluxes. Two
  // passes up the levels; in each, the winds of level k, then Wt of w level k, then the
  // level below, whose Wt above and below are now known. The second pass also carries the
  // forward sweep of the elimination.
  void explicit_terrain(Model& m, const SubStepCall& c) {
    const ParamI& p = parami;
    const Grid& g = m.grid;
    State& s = m.state;
    const int nk = p.nk;
    const View<const float, 3> u = s.ucur, v = s.vcur;
    const View<float, 3> U = wk.um, V = wk.vm;

    // U*, V*, their Wt and Rp, Rt without the horizontal advection
    auto explicit_level = [&](int k) {
      const bool top = k == nk, bottom = k == 1;
      if (top && bottom)
        explicit_terrain_level<true, true>(m, c, k);
      else if (top)
        explicit_terrain_level<true, false>(m, c, k);
      else if (bottom)
        explicit_terrain_level<false, true>(m, c, k);
      else
        explicit_terrain_level<false, false>(m, c, k);
    };
    for (int k = 1; k <= nk; ++k) {
      substep_parts::terrain_winds_level(g, u, v, U, V, k);
      if (k >= 2) {
        terrain_w_level(m, U, V, false, k);
        explicit_level(k - 1);
      }
    }
    explicit_level(nk);
    explicit_w<true>(m, c);

    charge(&TimeStat::sound);
    bcwsfc(g.zmet, g.dzsdx, g.dzsdy, s.ucur, s.vcur, s.wcur);

    // the mass fluxes Ur, Vr, their Wt, the advection and the averaged fluxes, and the
    // forward sweep of the level below (its right-hand sides take Vr's place)
    for (int k = 1; k <= nk; ++k) {
      mass_fluxes_level(m, k);
      if (k >= 2) {
        terrain_w_level(m, U, V, true, k);
        advection_terrain_level(m, c, k - 1);
        if (k >= 3) forward_level<true>(m, k - 1);
      }
    }
    advection_terrain_level(m, c, nk);
    if (nk >= 2) forward_level<true>(m, nk);
  }

  // U*, V* of level k become the mass fluxes Ur = rho0 U*, Vr = rho0 V* (rho0 of the face).
  void mass_fluxes_level(Model& m, int k) const {
    const ParamI& p = parami;
    const View<const float, 3> rho0 = m.base.rho0;
    const View<float, 3> U = wk.um, V = wk.vm;
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R r = row(rho0, j, k);
      float* KO5_R Ur = row(U, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni + 1; ++i) Ur[i] = 0.5f * (r[i - 1] + r[i]) * Ur[i];
    }
    for (int j = 1; j <= p.nj + 1; ++j) {
      const float* KO5_R rs = row(rho0, j - 1, k);
      const float* KO5_R r = row(rho0, j, k);
      float* KO5_R Vr = row(V, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) Vr[i] = 0.5f * (rs[i] + r[i]) * Vr[i];
    }
  }

  // Level k with terrain: Rp, Rt take the explicit vertical advection by (1-a) w + Wt and
  // the horizontal advection by the change of the mass fluxes; the averaged fluxes of level
  // k (and of w level k) take their shares.
  void advection_terrain_level(Model& m, const SubStepCall& c, int k) const {
    const ImplicitWork& wk = this->wk;  // rows are taken once per row
    const ParamI& p = parami;
    const Grid& g = m.grid;
    State& s = m.state;
    const View<const float, 3> w = s.wcur, uc = EntryVelocities(m).u, vc = EntryVelocities(m).v;
    const View<const float, 3> P = s.ppadv, T = s.thadv, rrho0 = m.base.rrho0;
    const View<const float, 3> U = wk.um, V = wk.vm, wt = wk.wt;
    const float* KO5_R uhr = &g.uh(0);
    const float dtsub = c.dtsub, oa = 1.0f - alph_;
    const float hx = 0.5f * dtsub * paramr.rdx, hy = 0.5f * dtsub * paramr.rdy;
    for (int j = 1; j <= p.nj; ++j) {
      const float hyv = hy * g.vh(j);
      const float* KO5_R zm = &g.zmet(0, j);
      const float* KO5_R wup = row(w, j, k + 1);
      const float* KO5_R wlo = row(w, j, k);
      const float* KO5_R wtu = row(wt, j, k + 1);
      const float* KO5_R wtl = row(wt, j, k);
      const float* KO5_R Uk = row(U, j, k);
      const float* KO5_R ucj = row(uc, j, k);
      const float* KO5_R Vk = row(V, j, k);
      const float* KO5_R Vn = row(V, j + 1, k);
      const float* KO5_R vcj = row(vc, j, k);
      const float* KO5_R vcn = row(vc, j + 1, k);
      const float* KO5_R Pk = row(P, j, k);
      const float* KO5_R Ps = row(P, j - 1, k);
      const float* KO5_R Pn = row(P, j + 1, k);
      const float* KO5_R Tk = row(T, j, k);
      const float* KO5_R Ts = row(T, j - 1, k);
      const float* KO5_R Tn = row(T, j + 1, k);
      const float* KO5_R rr = row(rrho0, j, k);
      const float* KO5_R bpu = row(wk.bpu, j, k);
      const float* KO5_R bpd = row(wk.bpd, j, k);
      const float* KO5_R btu = row(wk.btu, j, k);
      const float* KO5_R btd = row(wk.btd, j, k);
      float* KO5_R rp = row(wk.rp, j, k);
      float* KO5_R rt = row(wk.rt, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float wu = oa * wup[i] + wtu[i];
        const float wl = oa * wlo[i] + wtl[i];
        const ChangeAdvection ca(hx, hyv, uhr[i], Uk, ucj, Vk, Vn, vcj, vcn, i);
        const float hp = ca.of(Pk, Ps, Pn, i);
        const float ht = ca.of(Tk, Ts, Tn, i);
        const float rz = rr[i] * zm[i];
        rp[i] = rp[i] + bpu[i] * wu + bpd[i] * wl - rz * hp;
        rt[i] = rt[i] + btu[i] * wu + btd[i] * wl - rz * ht;
      }
    }
    if (c.avgflx != 1) return;
    const float rn = static_cast<float>(c.nsubstep);
    const View<float, 3> fu = s.flxu, fv = s.flxv, fw = s.flxw;
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R Uk = row(U, j, k);
      float* KO5_R f = row(fu, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni + 1; ++i) f[i] = f[i] + Uk[i] / rn;
    }
    for (int j = 1; j <= p.nj + 1; ++j) {
      const float* KO5_R Vk = row(V, j, k);
      float* KO5_R f = row(fv, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) f[i] = f[i] + Vk[i] / rn;
    }
    if (k >= 2) {
      const View<const float, 3> rhof0 = m.base.rhof0;
      for (int j = 1; j <= p.nj; ++j) {
        const float* KO5_R rf = row(rhof0, j, k);
        const float* KO5_R wtk = row(wt, j, k);
        float* KO5_R f = row(fw, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) f[i] = f[i] + rf[i] * wtk[i] / rn;
      }
    }
  }

  // The elimination of the tridiagonal systems of the call (-Lc w(k-1) + Mc w(k) - Uc w(k+1)
  // = S at w levels 2..nk; no pivoting): its coefficients do not change between the
  // sub-steps, so Lc, the pivots and the upper ratios are formed once.
  template <bool Ter>
  void store_elimination(Model& m) {
    const ImplicitWork wk = this->wk;  // local views: kept in registers
    const CallElimination ce(m);
    const float b = alph2_;
    const ParamI& p = parami;
    const Grid& g = m.grid;
    const int nk = p.nk;
    for (int k = 2; k <= nk; ++k) {
      const Level<Ter> c1(g.c1, k), c2(g.c2, k);
      auto coef = [&](int i, int j, float& lc, float& mc, float& uc)
                      __attribute__((always_inline)) {
        const float gk = wk.gk(i, j, k), pk = wk.pk(i, j, k);
        const float c1v = c1(i, j), c2v = c2(i, j);
        const float apl = wk.ap(i, j, k - 1), atl = wk.at(i, j, k - 1);
        const float ap = wk.ap(i, j, k), at = wk.at(i, j, k);
        lc = b * (gk * c1v * (wk.btd(i, j, k - 1) + atl) + pk * (wk.bpd(i, j, k - 1) + apl));
        mc = 1.0f - b * (gk * (c1v * (wk.btu(i, j, k - 1) - atl) + c2v * (wk.btd(i, j, k) + at)) +
                         pk * ((wk.bpu(i, j, k - 1) - apl) - (wk.bpd(i, j, k) + ap)));
        uc = b * (gk * c2v * (wk.btu(i, j, k) - at) - pk * (wk.bpu(i, j, k) - ap));
      };
      for (int j = 1; j <= p.nj; ++j) {
        if (k == 2) {
          KO5_COLUMNS
          for (int i = 1; i <= p.ni; ++i) {
            float lc, mc, uc;
            coef(i, j, lc, mc, uc);
            ce.lc(i, j, k) = lc;
            ce.den(i, j, k) = mc;
            ce.ec(i, j, k) = uc / mc;  // unused when nk = 2
          }
        } else {
          KO5_COLUMNS
          for (int i = 1; i <= p.ni; ++i) {
            float lc, mc, uc;
            coef(i, j, lc, mc, uc);
            const float den = mc - lc * ce.ec(i, j, k - 1);
            ce.lc(i, j, k) = lc;
            ce.den(i, j, k) = den;
            ce.ec(i, j, k) = uc / den;  // unused at k = nk
          }
        }
      }
    }
  }

  // The forward sweep at w level k of every column (2 <= k <= nk) with the call's
  // elimination: the eliminated right-hand side, or at k = nk the new w.
  template <bool Ter>
  void forward_level(Model& m, int k) const {
    const ImplicitWork& wk = this->wk;  // rows are taken once per row
    const CallElimination ce(m);
    const float a = alph_;
    const ParamI& p = parami;
    const Grid& g = m.grid;
    const int nk = p.nk;
    const View<const float, 3> th = m.state.thcur, pp = m.state.ppcur;
    const View<float, 3> w = m.state.wcur;
    const View<const float, 3> c1 = g.c1, c2 = g.c2;
    const float c1f = c1(1, 1, k), c2f = c2(1, 1, k);
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R c1r = Ter ? row(c1, j, k) : nullptr;
      const float* KO5_R c2r = Ter ? row(c2, j, k) : nullptr;
      const float* KO5_R gkr = row(wk.gk, j, k);
      const float* KO5_R pkr = row(wk.pk, j, k);
      const float* KO5_R rwr = row(wk.rw, j, k);
      const float* KO5_R thl = row(th, j, k - 1);
      const float* KO5_R thk = row(th, j, k);
      const float* KO5_R rtl = row(wk.rt, j, k - 1);
      const float* KO5_R rtk = row(wk.rt, j, k);
      const float* KO5_R ppl = row(pp, j, k - 1);
      const float* KO5_R ppk = row(pp, j, k);
      const float* KO5_R rpl = row(wk.rp, j, k - 1);
      const float* KO5_R rpk = row(wk.rp, j, k);
      const float* KO5_R lcr = row(ce.lc, j, k);
      const float* KO5_R denr = row(ce.den, j, k);
      const float* KO5_R fcl = row(wk.fc, j, k - 1);
      float* KO5_R fck = row(wk.fc, j, k);
      float* KO5_R wr = row(w, j, k);
      auto rhs = [&](int i) __attribute__((always_inline)) {
        const float gk = gkr[i], pk = pkr[i];
        const float c1v = Ter ? c1r[i] : c1f, c2v = Ter ? c2r[i] : c2f;
        return wr[i] + rwr[i] +
               a * (gk * (c1v * (thl[i] + rtl[i]) + c2v * (thk[i] + rtk[i])) -
                    pk * ((ppk[i] + rpk[i]) - (ppl[i] + rpl[i])));
      };
      if (k == 2 && nk == 2) {  // a single unknown per column
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wr[i] = rhs(i) / denr[i];
      } else if (k == 2) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) fck[i] = rhs(i) / denr[i];
      } else if (k < nk) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) fck[i] = (rhs(i) + lcr[i] * fcl[i]) / denr[i];
      } else {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) wr[i] = (rhs(i) + lcr[i] * fcl[i]) / denr[i];
      }
    }
  }

  // Down the levels: the back substitution of w level k (2 <= k < nk), then the new pi' and
  // theta' of level k, the damping increment D and the gradient pressure G; with terrain
  // the vertical share of the averaged flux at w level k as well.
  template <bool Ter>
  void down_pass(Model& m, const SubStepCall& c, int s) {
    const int nk = parami.nk;
    for (int k = nk; k >= 1; --k) {
      if (k >= 2 && k < nk) back_substitute_call(m, k);
      new_state_level<Ter>(m, c, s, k);
    }
  }

  // w = Ec*w(k+1) + the eliminated right-hand side at w level k.
  void back_substitute_call(Model& m, int k) const {
    const ParamI& p = parami;
    const CallElimination ce(m);
    const View<float, 3> w = m.state.wcur;
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R ecr = row(ce.ec, j, k);
      const float* KO5_R fck = row(wk.fc, j, k);
      const float* KO5_R wu = row(View<const float, 3>(w), j, k + 1);
      float* KO5_R wr = row(w, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) wr[i] = ecr[i] * wu[i] + fck[i];
    }
  }

  template <bool Ter>
  void new_state_level(Model& m, const SubStepCall& c, int s, int k) const {
    const ImplicitWork& wk = this->wk;  // rows are taken once per row
    const float a = alph_, smeps = smeps_;
    const ParamI& p = parami;
    const int nk = p.nk;
    const float kdiv = paramr.kdiv;
    const View<const float, 3> w = m.state.wcur;
    const View<float, 3> pp = m.state.ppcur, th = m.state.thcur;
    const bool top = k == nk, bottom = k == 1;
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R wup = row(w, j, k + 1);
      const float* KO5_R wlo = row(w, j, k);
      const float* KO5_R ap = row(wk.ap, j, k);
      const float* KO5_R at = row(wk.at, j, k);
      const float* KO5_R bpu = row(wk.bpu, j, k);
      const float* KO5_R bpd = row(wk.bpd, j, k);
      const float* KO5_R btu = row(wk.btu, j, k);
      const float* KO5_R btd = row(wk.btd, j, k);
      const float* KO5_R rp = row(wk.rp, j, k);
      const float* KO5_R rt = row(wk.rt, j, k);
      float* KO5_R ppr = row(pp, j, k);
      float* KO5_R thr = row(th, j, k);
      float* KO5_R dr = row(wk.d, j, k);
      float* KO5_R gr = row(wk.G, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        float wu = wup[i], wl = wlo[i];
        if constexpr (Ter) {  // the rigid levels count as w = 0
          wu = top ? 0.0f : wu;
          wl = bottom ? 0.0f : wl;
        }
        const float dp = (bpu[i] - ap[i]) * wu + (bpd[i] + ap[i]) * wl;
        const float dt = (btu[i] - at[i]) * wu + (btd[i] + at[i]) * wl;
        const float pold = ppr[i];
        const float pnew = flush(pold + rp[i] + a * dp, smeps);
        ppr[i] = pnew;
        const float d = kdiv * (pnew - pold);
        dr[i] = d;
        gr[i] = pnew + d;
        thr[i] = flush(thr[i] + rt[i] + a * dt, smeps);
      }
    }
    if (Ter && c.avgflx == 1 && k >= 2) {
      const View<const float, 3> rhof0 = m.base.rhof0;
      const View<float, 3> fw = m.state.flxw;
      const float rn = static_cast<float>(c.nsubstep);
      const float wt = s == c.nsubstep ? a : 1.0f;
      for (int j = 1; j <= p.nj; ++j) {
        const float* KO5_R rf = row(rhof0, j, k);
        const float* KO5_R wr = row(w, j, k);
        float* KO5_R f = row(fw, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i) f[i] = f[i] + rf[i] * wr[i] / rn * wt;
      }
    }
  }
};

}  // namespace

void sound(Model& m, int rkstage, float dt, float tnext, int avgflx) {
  SoundImplicit solver(m);
  const bool fused = run_substeps(m, solver, rkstage, dt, tnext, avgflx);
  // The unfused sub-steps keep Ap in rrho; the sixth-order diffusion of the moisture that
  // follows reads it before the stage diagnoses the density again. rho itself is intact.
  if (!fused && rho_halo_read_in_stages()) {
    const View<const float, 3> rho = m.state.rho;
    const View<float, 3> rrho = m.state.rrho;
    for (int k = 1; k <= parami.nk; ++k)
      for (int j = 1; j <= parami.nj; ++j) {
        const float* KO5_R r = row(rho, j, k);
        float* KO5_R rr = row(rrho, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= parami.ni; ++i) rr[i] = 1.0f / r[i];
      }
  }
}

}  // namespace ko5
