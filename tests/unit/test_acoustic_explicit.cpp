// The explicit (psolver 2) and compressible-Boussinesq (psolver 6) acoustic sub-steps on
// small one-process fixtures closed by walls on every side: a resting state stays at rest,
// the sub-steps of a stage against the forward formulas evaluated in double precision
// (flat and terrain-following), and a flat ground under terrain metrics giving the flat
// solver back.
#include <gtest/gtest.h>

#include "acoustic_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "driver/alloc.hpp"
#include "dynamics/acoustic_boussinesq.hpp"
#include "dynamics/acoustic_explicit.hpp"
#include "parallel/bc.hpp"

using namespace ko5;

namespace {

// Checks the two acoustic solvers by running them on small random states and comparing the result
// with a second, slower computation or with a known exact answer. A test builds a box, which fills
// the shared records parami, paramr and paraml, adjusts those records, fills the state and then
// calls solver_call. For the stage cases, reference() must read the state before the solver runs,
// because both start from the same arrays and the solver overwrites them. Two further tests need
// no reference: one has no divergence, the other compares terrain and flat runs.
struct Box : AcousticBox {
  Box(int ni, int nj, int nk, int psolver, bool terrain = false)
      : AcousticBox(ni, nj, nk, psolver, terrain, 77, true) {}

  // A moving state. psolver 6 carries a kinematic pressure (m2/s2), psolver 2 an
  // Exner-function perturbation.
  void moving_state() {
    // The pressure size follows the variable's unit, and the second argument is a tenth of it: 50
    // and 5 for psolver 6, 2e-4 and 2e-5 for psolver 2. It reads parami, so the box whose state is
    // filled must be the one built last.
    const float ps = parami.psolver == 6 ? 50.0f : 2e-4f;
    AcousticBox::moving_state(ps, 0.1f * ps, 1e-2f);
  }
};

// Gives both solvers one call form so that tests can loop over psolver. Any value other than 2
// reaches soundcb, so callers pass 2 or 6.
void solver_call(int psolver, Model& m, int stage, float dt, float tnext, int avgflx) {
  if (psolver == 2)
    sounde(m, stage, dt, tnext, avgflx);
  else
    soundcb(m, stage, dt, tnext, avgflx);
}

// ---------------------------------------------------------------------------------------

TEST(SoundExplicit, RestingStateStaysAtRest) {
  for (int psolver : {2, 6})
    for (bool terrain : {false, true}) {
      SCOPED_TRACE(testing::Message() << "psolver " << psolver << (terrain ? " terrain" : " flat"));
      // A new box for each pair, since psolver and the terrain flag live in the process-wide
      // records and not in the box alone.
      Box bx(4, 3, 10, psolver, terrain);
      expect_rest_kept(bx, 0.3f, [&](Model& m, int stage) {
        solver_call(psolver, m, stage, 6.0f, 6.0f, 1);
      });
    }
}

// ---------------------------------------------------------------------------------------
// The reference: the forward sub-steps written out in double precision, point by point.

struct D3 {
  // Double-precision copy of a Field3 that keeps its lower bounds, so the formulas below use the
  // model's own indices, halo points included. The access is unchecked: an index outside the
  // copied bounds reads another element or runs past the vector.
  int i0 = 0, j0 = 0, k0 = 0, ni = 0, nj = 0, nk = 0;
  std::vector<double> v;
  D3() = default;
  explicit D3(const Field3& f) {
    i0 = static_cast<int>(f.lbound(1)), j0 = static_cast<int>(f.lbound(2));
    k0 = static_cast<int>(f.lbound(3));
    ni = static_cast<int>(f.ubound(1)) - i0 + 1, nj = static_cast<int>(f.ubound(2)) - j0 + 1;
    nk = static_cast<int>(f.ubound(3)) - k0 + 1;
    v.assign(static_cast<size_t>(ni) * nj * nk, 0.0);
    for (int k = k0; k < k0 + nk; ++k)
      for (int j = j0; j < j0 + nj; ++j)
        for (int i = i0; i < i0 + ni; ++i) (*this)(i, j, k) = f(i, j, k);
  }
  double& operator()(int i, int j, int k) {
    // i runs fastest, then j, then k. With i0 = j0 = -2, k0 = 0, ni = 11 and nj = 10, point (1, 1,
    // 1) is element (1 * 10 + 3) * 11 + 3 = 146.
    return v[static_cast<size_t>(((k - k0) * nj + (j - j0)) * ni + (i - i0))];
  }
  void zero() { std::fill(v.begin(), v.end(), 0.0); }
};

// Expected state after the last sub-step: velocities, pressure and theta', the pressure G whose
// gradient drives the momentum, its damping increment D, and the averaged fluxes fu, fv and fw.
struct Reference {
  D3 u, v, w, pp, th, G, D, fu, fv, fw;
};

// nsub sub-steps of dtsub from the stage start, as the solver Parts write them.
Reference reference(Box& bx, int stage, int nsub, double dts, bool avg) {
  // Works on copies, so the model state is left as found and the solver can start from it
  // afterwards. It reads the start of the stage straight from the state arrays, hence it has to
  // run before the solver.
  Model& m = bx.m;
  State& s = m.state;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool ter = paraml.terrain_flag;
  const bool cb = p.psolver == 6;
  const double cp = 1005.7, grav = 9.81, kdiv = r.kdiv, cs = r.csound;
  const double rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;

  // entry copies, taken before the restart
  D3 uc(ter ? s.flxu : s.ucur), vc(ter ? s.flxv : s.vcur), wc(ter ? s.flxw : s.wcur);
  Reference o;
  o.u = D3(stage > 1 ? s.ua : s.ucur), o.v = D3(stage > 1 ? s.va : s.vcur);
  o.w = D3(s.wcur);
  // Later stages restart w from wa on the inner levels alone; levels 1 and nk + 1 keep what wcur
  // held on entry.
  if (stage > 1) {
    D3 wa(s.wa);
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) o.w(i, j, k) = wa(i, j, k);
  }
  o.pp = D3(stage > 1 ? s.ppi : s.ppcur), o.th = D3(stage > 1 ? s.tha : s.thcur);
  // The first gradient pressure is ppi plus the damping increment kept in ppx, at stage 1 too,
  // where the pressure itself starts from ppcur. The increment is added on inner points alone,
  // which is enough because the pressure gradients are taken between inner cells.
  o.G = D3(s.ppi), o.D = D3(s.ppx);
  {
    D3 ppx(s.ppx);
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) o.G(i, j, k) += ppx(i, j, k);
  }
  o.fu = D3(s.flxu), o.fv = D3(s.flxv), o.fw = D3(s.flxw);
  // The averages are built up by addition and must start from zero. For fw just levels 2 to nk are
  // cleared, the same levels that are summed later.
  if (avg) o.fu.zero(), o.fv.zero();
  if (avg)
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) o.fw(i, j, k) = 0.0;

  D3 P(s.ppadv), T(s.thadv), t11(m.phys.t11), t22(m.phys.t22), thcoef(s.thcoef);
  D3 uten(s.uten), vten(s.vten), wten(s.wten), dbz(s.dbz), thten(s.thten);
  D3 c1(g.c1), c2(g.c2), mh(g.mh), mf(g.mf), rho0(b.rho0), rrho0(b.rrho0), rhof0(b.rhof0),
      rrhof0(b.rrhof0), rth0(b.rth0), sigxu(g.sigxu), sigyv(g.sigyv);
  auto z = [&](const Field2& f, int i, int j) { return static_cast<double>(f(i, j)); };

  // vertical advection coefficients
  D3 bpu = P, bpd = P, btu = P, btd = P;
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const double F = ter ? dts * g.rdsigs(k) * z(g.zmet, i, j) : dts * rdz * mh(i, j, k);
        bpu(i, j, k) = bpd(i, j, k) = btu(i, j, k) = btd(i, j, k) = 0.0;
        if (k < nk) {
          const double su = rrho0(i, j, k) * F * rhof0(i, j, k + 1);
          // With c1 + c2 = 1 the bracket is P(k) minus the value interpolated to the upper face.
          // For c1 = c2 = 0.5, P(k) = 1 and P(k+1) = 3 it gives 0.5 - 1.5 = -1, which is 1 minus
          // the face value 2.
          bpu(i, j, k) = su * ((1 - c1(i, j, k + 1)) * P(i, j, k) - c2(i, j, k + 1) * P(i, j, k + 1));
          btu(i, j, k) = su * ((1 - c1(i, j, k + 1)) * T(i, j, k) - c2(i, j, k + 1) * T(i, j, k + 1));
        }
        if (k > 1) {
          const double sd = rrho0(i, j, k) * F * rhof0(i, j, k);
          // The lower-face counterpart: the interpolated face value minus P(k), so both halves
          // carry the sign of a downgradient term and can simply be summed.
          bpd(i, j, k) = sd * ((c2(i, j, k) - 1) * P(i, j, k) + c1(i, j, k) * P(i, j, k - 1));
          btd(i, j, k) = sd * ((c2(i, j, k) - 1) * T(i, j, k) + c1(i, j, k) * T(i, j, k - 1));
        }
      }

  // The order inside a sub-step matters: u, v and w advance with G and theta' of the previous
  // sub-step, then pressure and theta' advance with the new velocities. Swapping the two halves
  // would give a different scheme.
  for (int sub = 1; sub <= nsub; ++sub) {
    D3& G = o.G;
    // horizontal momentum at the inner faces
    D3 gw = G;
    if (ter) {
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 1; ++i) {
          // Face values of G for the slope terms. There is no level beyond the ground or the top,
          // so three one-sided weights extrapolate there. The copy gw is indexed up to nk + 1, so
          // G's bounds must reach that level.
          gw(i, j, 1) = r.cgs1 * G(i, j, 1) + r.cgs2 * G(i, j, 2) + r.cgs3 * G(i, j, 3);
          gw(i, j, nk + 1) = r.cgt1 * G(i, j, nk) + r.cgt2 * G(i, j, nk - 1) + r.cgt3 * G(i, j, nk - 2);
          for (int k = 2; k <= nk; ++k) {
            // a is the weight of the level above the face and 1 - a that of the level below; on
            // evenly spaced levels both are 0.5.
            const double a = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
            gw(i, j, k) = a * G(i, j, k) + (1 - a) * G(i, j, k - 1);
          }
        }
    }
    // Copies keep the wall faces 1 and ni + 1 (nj + 1 for v) at their start values, since the
    // loops below write the inner faces alone.
    D3 un = o.u, vn = o.v;
    for (int k = 1; k <= nk; ++k) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 2; i <= ni; ++i) {
          double pg = rdx * g.uf(i) * (G(i, j, k) - G(i - 1, j, k));
          // On sloping coordinate surfaces the difference along a surface is not horizontal, so
          // the vertical change of G times the slope factor sigxu is added. The 0.5 averages the
          // two columns beside the face. With zero slope and unit metric the whole expression
          // falls back to the flat one.
          if (ter)
            pg = z(g.zmetu, i, j) * rdx * g.uf(i) *
                     (G(i, j, k) * z(g.rzmet, i, j) - G(i - 1, j, k) * z(g.rzmet, i - 1, j)) +
                 0.5 * g.rdsigs(k) *
                     ((gw(i, j, k + 1) + gw(i - 1, j, k + 1)) * sigxu(i, j, k + 1) -
                      (gw(i, j, k) + gw(i - 1, j, k)) * sigxu(i, j, k));
          // psolver 6 takes the gradient of a kinematic pressure directly; for the Exner function
          // the gradient is multiplied by cp and the mean of t11 at the face.
          const double f = cb ? 1.0 : 0.5 * cp * (t11(i - 1, j, k) + t11(i, j, k));
          un(i, j, k) = o.u(i, j, k) + dts * (uten(i, j, k) - f * pg);
        }
      for (int j = 2; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          double pg = rdy * g.vf(j) * (G(i, j, k) - G(i, j - 1, k));
          if (ter)
            pg = z(g.zmetv, i, j) * rdy * g.vf(j) *
                     (G(i, j, k) * z(g.rzmet, i, j) - G(i, j - 1, k) * z(g.rzmet, i, j - 1)) +
                 0.5 * g.rdsigs(k) *
                     ((gw(i, j, k + 1) + gw(i, j - 1, k + 1)) * sigyv(i, j, k + 1) -
                      (gw(i, j, k) + gw(i, j - 1, k)) * sigyv(i, j, k));
          const double f = cb ? 1.0 : 0.5 * cp * (t11(i, j - 1, k) + t11(i, j, k));
          vn(i, j, k) = o.v(i, j, k) + dts * (vten(i, j, k) - f * pg);
        }
    }
    o.u = un, o.v = vn;
    // w with the buoyancy of theta' at the start of the sub-step
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const double met = ter ? g.rdsigw(k) * z(g.zmet, i, j) : rdz * mf(i, j, k);
          // Interpolates to the w level with c1 for the level below and c2 for the level above.
          // o.th has not been advanced yet in this sub-step, and the solver has to use that same
          // older value.
          const double buoy = grav * (c1(i, j, k) * o.th(i, j, k - 1) * rth0(i, j, k - 1) +
                                      c2(i, j, k) * o.th(i, j, k) * rth0(i, j, k));
          const double dg = G(i, j, k) - G(i, j, k - 1);
          const double pg = cb ? met * dg
                               : cp * met * (c1(i, j, k) * t11(i, j, k - 1) + c2(i, j, k) * t11(i, j, k)) * dg;
          o.w(i, j, k) += dts * (wten(i, j, k) - pg + buoy);
        }
    // velocities of the divergence (U*, V*, Wc) and of the advection (Ur, Vr, Wr)
    D3 us = o.u, vs = o.v, ur = o.u, vr = o.v, wd = o.w, wv = o.w;
    if (ter) {
      for (int k = 1; k <= nk; ++k)
        for (int j = 0; j <= nj + 1; ++j)
          for (int i = 0; i <= ni + 1; ++i) {
            us(i, j, k) = o.u(i, j, k) * z(g.rzmetu, i, j);
            vs(i, j, k) = o.v(i, j, k) * z(g.rzmetv, i, j);
            ur(i, j, k) = 0.5 * (rho0(i - 1, j, k) + rho0(i, j, k)) * us(i, j, k);
            vr(i, j, k) = 0.5 * (rho0(i, j - 1, k) + rho0(i, j, k)) * vs(i, j, k);
          }
      auto wt = [&](D3& fu, D3& fv, int i, int j, int k) {
        const double c = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
        // The leading factor is -1 where sigmaf is 0 and 0 where sigmaf equals zmtop, so the slope
        // contribution fades out with height. The 0.5 averages the two faces on either side of the
        // column.
        return 0.5 * (g.sigmaf(k) - r.zmtop) * r.rzmtop * z(g.zmet, i, j) *
               (z(g.dzsdx, i, j) * ((1 - c) * (fu(i, j, k - 1) + fu(i + 1, j, k - 1)) +
                                    c * (fu(i, j, k) + fu(i + 1, j, k))) +
                z(g.dzsdy, i, j) * ((1 - c) * (fv(i, j, k - 1) + fv(i, j + 1, k - 1)) +
                                    c * (fv(i, j, k) + fv(i, j + 1, k))));
      };
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          // No flow crosses the ground or the top, so the divergence sees zero there. wv needs no
          // such step because its end levels are never read below.
          wd(i, j, 1) = wd(i, j, nk + 1) = 0.0;
          for (int k = 2; k <= nk; ++k) {
            wd(i, j, k) = o.w(i, j, k) + wt(us, vs, i, j, k);
            // The slope term is built from mass fluxes and divided by density at the level, which
            // makes wv a velocity again. wd takes the same term from the unweighted us and vs, so
            // the two differ when density varies.
            wv(i, j, k) = o.w(i, j, k) + rrhof0(i, j, k) * wt(ur, vr, i, j, k);
          }
        }
    }
    // pi' (or the kinematic pressure) and theta'
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const double mz = ter ? z(g.zmet, i, j) : 1.0;
          const double rw = ter ? g.rdsigs(k) : rdz * mh(i, j, k);
          const double div = mz * (rdx * g.uh(i) * (us(i + 1, j, k) - us(i, j, k)) +
                                   rdy * g.vh(j) * (vs(i, j + 1, k) - vs(i, j, k)) +
                                   rw * (wd(i, j, k + 1) - wd(i, j, k)));
          const double hx = 0.5 * dts * rdx * g.uh(i), hy = 0.5 * dts * rdy * g.vh(j);
          // Only the velocity change since entry is advected here, at each face. The factor 0.5 in
          // hx and hy turns the sum over opposite faces into their mean, and dts is already
          // included.
          const double ue = hx * (ur(i + 1, j, k) - uc(i + 1, j, k));
          const double uw = hx * (ur(i, j, k) - uc(i, j, k));
          const double vn2 = hy * (vr(i, j + 1, k) - vc(i, j + 1, k));
          const double vs2 = hy * (vr(i, j, k) - vc(i, j, k));
          auto hadv = [&](D3& X) {
            const double h = ue * (X(i + 1, j, k) - X(i, j, k)) + uw * (X(i, j, k) - X(i - 1, j, k)) +
                             vn2 * (X(i, j + 1, k) - X(i, j, k)) + vs2 * (X(i, j, k) - X(i, j - 1, k));
            return ter ? rrho0(i, j, k) * mz * h : h;
          };
          // With terrain wc holds a mass flux from flxw, so it is divided by the face density
          // before it is subtracted from the velocity wv; in the flat case it is a velocity
          // already.
          const double fu = ter ? rrhof0(i, j, std::min(k + 1, nk + 1)) : 1.0;
          const double fl = ter ? rrhof0(i, j, k) : 1.0;
          // The top and bottom faces contribute nothing to vertical advection, in line with the
          // coefficients left at zero there.
          const double dwu = k < nk ? wv(i, j, k + 1) - wc(i, j, k + 1) * fu : 0.0;
          const double dwl = k > 1 ? wv(i, j, k) - wc(i, j, k) * fl : 0.0;
          const double pold = o.pp(i, j, k);
          const double pnew =
              cb ? pold - dts * cs * cs * div
                 : pold + dts * (dbz(i, j, k) - t22(i, j, k) * div) - hadv(P) +
                       bpu(i, j, k) * dwu + bpd(i, j, k) * dwl;
          const double thd = cb ? 0.0 : thcoef(i, j, k) * div;
          o.th(i, j, k) += dts * (thten(i, j, k) - thd) - hadv(T) + btu(i, j, k) * dwu +
                           btd(i, j, k) * dwl;
          o.pp(i, j, k) = pnew;
          // The next sub-step sees the pressure pushed a little further along its latest change.
          // With kdiv = 0.1, pold = 10 and pnew = 12, D is 0.2 and G is 12.2.
          o.D(i, j, k) = kdiv * (pnew - pold);
          o.G(i, j, k) = pnew + o.D(i, j, k);
        }
    // plain averages of the values after each sub-step
    if (avg) {
      for (int k = 1; k <= nk; ++k) {
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni + 1; ++i)
            o.fu(i, j, k) += (ter ? ur(i, j, k) : rho0(1, 1, k) * o.u(i, j, k)) / nsub;
        for (int j = 1; j <= nj + 1; ++j)
          for (int i = 1; i <= ni; ++i)
            o.fv(i, j, k) += (ter ? vr(i, j, k) : rho0(1, 1, k) * o.v(i, j, k)) / nsub;
        if (k >= 2)
          for (int j = 1; j <= nj; ++j)
            for (int i = 1; i <= ni; ++i) o.fw(i, j, k) += rhof0(i, j, k) * wv(i, j, k) / nsub;
      }
    }
  }
  return o;
}

// nsub and ddiv are written by hand and not computed from nsound, so a change in how a solver
// splits its stage shows up as a mismatch with the reference.
struct StageCase {
  int psolver;
  bool terrain;
  int stage, nsound;
  float kdiv;
  int nsub;   // expected sub-steps
  int ddiv;   // dtsub = dt / ddiv
};

class SoundExplicitStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(SoundExplicitStage, MatchesTheForwardFormulas) {
  const StageCase sc = GetParam();
  Box bx(5, 4, 7, sc.psolver, sc.terrain);
  // Set before reference() is called, because it reads kdiv from the record at that moment.
  paramr.kdiv = sc.kdiv;
  parami.nsound = sc.nsound;
  bx.moving_state();
  Model& m = bx.m;
  State& s = m.state;
  const ParamI& p = parami;
  const float dt = 6.0f;
  // The division is done in single precision before widening, so the reference steps with a
  // float-rounded dtsub and not with a slightly different double.
  const double dts = static_cast<double>(dt / static_cast<float>(sc.ddiv));

  // inputs the solver must leave alone, and the change each output field must show
  const std::vector<float> dbz0(s.dbz.begin(), s.dbz.end()), tht0(s.thten.begin(), s.thten.end());
  const D3 start_pp(sc.stage > 1 ? s.ppi : s.ppcur), start_th(sc.stage > 1 ? s.tha : s.thcur);
  const D3 start_u(sc.stage > 1 ? s.ua : s.ucur), start_v(sc.stage > 1 ? s.va : s.vcur);
  const D3 start_w(sc.stage > 1 ? s.wa : s.wcur);
  Reference ref = reference(bx, sc.stage, sc.nsub, dts, true);
  solver_call(sc.psolver, m, sc.stage, dt, 100.0f, 1);

  // compares the change from the stage start, to a small share of its largest size
  auto check = [&](const char* name, const Field3& got, D3& want, const D3& from, int i0,
                   int i1, int j0, int j1, int k0, int k1, double rel) {
    // A local copy, since D3 has no const access. Subtracting the start value keeps a large
    // unchanged part from hiding an error: if the largest change is 0.5 and rel is 2e-4, the
    // tolerance is 1e-4.
    D3 f = from;
    double mx = 0;
    for (int k = k0; k <= k1; ++k)
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) mx = std::max(mx, std::fabs(want(i, j, k) - f(i, j, k)));
    // Guards against an empty comparison in which the expected field never changed. The fatal
    // assertion below leaves just this lambda, so the remaining fields are still checked.
    EXPECT_GT(mx, 0.0) << name;
    for (int k = k0; k <= k1; ++k)
      for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i)
          ASSERT_NEAR(got(i, j, k) - f(i, j, k), want(i, j, k) - f(i, j, k), rel * mx)
              << name << " " << i << "," << j << "," << k;
  };
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // dum8 lends its bounds only; after zero() the array makes check compare plain values instead of
  // changes.
  D3 zero(m.base.dum8);
  zero.zero();
  // Velocities are compared on inner faces and levels, which are the ones advanced. The fluxes
  // flxu and flxv further down include the wall faces.
  check("u", s.ucur, ref.u, start_u, 2, ni, 1, nj, 1, nk, 2e-4);
  check("v", s.vcur, ref.v, start_v, 1, ni, 2, nj, 1, nk, 2e-4);
  check("w", s.wcur, ref.w, start_w, 1, ni, 1, nj, 2, nk, 2e-4);
  check("pp", s.ppcur, ref.pp, start_pp, 1, ni, 1, nj, 1, nk, 2e-4);
  check("th", s.thcur, ref.th, start_th, 1, ni, 1, nj, 1, nk, 2e-4);
  check("G", m.base.dum7, ref.G, zero, 1, ni, 1, nj, 1, nk, 1e-5);
  // Without damping D is zero everywhere, which would fail the check for a nonzero change; the
  // exact test in the loop below covers that case.
  if (sc.kdiv != 0.0f) check("D", m.base.dum1, ref.D, zero, 1, ni, 1, nj, 1, nk, 1e-3);
  check("flxu", s.flxu, ref.fu, zero, 1, ni + 1, 1, nj, 1, nk, 1e-5);
  check("flxv", s.flxv, ref.fv, zero, 1, ni, 1, nj + 1, 1, nk, 1e-5);
  check("flxw", s.flxw, ref.fw, zero, 1, ni, 1, nj, 2, nk, 1e-4);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        // the gradient pressure is the pressure plus the damping increment; stage 3 keeps D
        ASSERT_EQ(m.base.dum7(i, j, k), s.ppcur(i, j, k) + m.base.dum1(i, j, k));
        if (sc.kdiv == 0.0f) {
          ASSERT_EQ(m.base.dum1(i, j, k), 0.0f);
        }
        if (sc.stage == 3) {
          ASSERT_EQ(s.ppx(i, j, k), m.base.dum1(i, j, k));
        }
      }
  EXPECT_TRUE(std::equal(dbz0.begin(), dbz0.end(), s.dbz.begin()));
  EXPECT_TRUE(std::equal(tht0.begin(), tht0.end(), s.thten.begin()));
  if (!sc.terrain) {
    // the rigid levels stay at rest
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        EXPECT_EQ(s.wcur(i, j, 1), 0.0f);
        EXPECT_EQ(s.wcur(i, j, nk + 1), 0.0f);
      }
  }
}

// The sub-steps add up to a third, a half or the whole of dt at stages 1, 2 and 3. For dt = 6:
// nsound 4 at stage 1 gives 2 steps of 1, nsound 2 at stage 2 gives one step of 3, and nsound 4 at
// stage 3 gives 4 steps of 1.5.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundExplicitStage,
    ::testing::Values(StageCase{2, false, 2, 2, 0.1f, 1, 2},  // one sub-step
                      StageCase{6, false, 2, 2, 0.1f, 1, 2},
                      StageCase{2, true, 2, 2, 0.1f, 1, 2},
                      StageCase{6, true, 2, 2, 0.1f, 1, 2},
                      StageCase{2, false, 1, 4, 0.05f, 2, 6},
                      StageCase{6, false, 3, 4, 0.0f, 4, 4},
                      StageCase{2, true, 3, 6, 0.1f, 6, 6},
                      StageCase{6, true, 1, 6, 0.1f, 2, 6}),
    [](const testing::TestParamInfo<StageCase>& i) {
      // Test names must be unique within the suite. kdiv shows up only when it is zero, so two
      // cases that differ just in a nonzero kdiv would clash.
      const StageCase& c = i.param;
      return "psolver" + std::to_string(c.psolver) + (c.terrain ? "_terrain" : "_flat") +
             "_stage" + std::to_string(c.stage) + "_nsound" + std::to_string(c.nsound) +
             (c.kdiv == 0.0f ? "_nodamping" : "");
    });

// ---------------------------------------------------------------------------------------

// A sub-step without divergence leaves the kinematic pressure alone, whatever the
// tendencies: at rest under a uniform pressure only theta' moves.
TEST(SoundBoussinesq, NoDivergenceKeepsThePressure) {
  Box bx(4, 4, 6, 6);
  // With nsound = 2, stage 2 is a single sub-step of 3 s, hence the factor 3 on thten below. A
  // second sub-step would feel the new theta' as buoyancy, move w and bring in divergence.
  parami.nsound = 2;
  Model& m = bx.m;
  State& s = m.state;
  bx.stage_inputs(0.0f);
  for (const Field3* f : {&s.thten, &s.dbz, &m.phys.t22, &s.thcoef, &s.ppadv})
    for (float& x : *f) x = bx.rnd(-1e-2f, 1e-2f);
  // Stage 2 starts from ppi, so this is both the start pressure and the base of the gradient
  // pressure. Being uniform, it exerts no force, and the results can be compared exactly.
  for (float& x : s.ppi) x = 3.0f;
  solver_call(6, m, 2, 6.0f, 6.0f, 0);
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        ASSERT_EQ(s.ppcur(i, j, k), 3.0f) << i << "," << j << "," << k;
        ASSERT_EQ(m.base.dum7(i, j, k), 3.0f) << i << "," << j << "," << k;
        ASSERT_EQ(s.thcur(i, j, k), 3.0f * s.thten(i, j, k)) << i << "," << j << "," << k;
        ASSERT_EQ(s.wcur(i, j, k), 0.0f);
      }
}

// Terrain-following metrics of a flat ground (unit metric, no slopes) give the flat solver
// back: the mass-flux forms of the terrain path reduce to the velocity forms.
TEST(SoundExplicit, FlatTerrainReducesToTheFlatSolver) {
  for (int psolver : {2, 6})
    for (int stage : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "psolver " << psolver << " stage " << stage);
      std::vector<std::vector<float>> out[2];
      // The flat run comes first and just stores its fields. The terrain run then compares while
      // its own box still exists, because fields points into that box. Both runs must begin from
      // the same moving state for the comparison to mean anything.
      for (int terrain = 0; terrain <= 1; ++terrain) {
        Box bx(5, 4, 8, psolver, terrain == 1);
        bx.flatten(terrain == 1);
        parami.nsound = 6;
        bx.moving_state();
        State& s = bx.m.state;
        solver_call(psolver, bx.m, stage, 6.0f, 6.0f, 1);
        const Field3* fields[] = {&s.ucur, &s.vcur, &s.wcur, &s.ppcur, &s.thcur,
                                  &s.ppx,  &s.flxu, &s.flxv, &s.flxw};
        for (const Field3* f : fields) out[terrain].emplace_back(f->begin(), f->end());
        if (!terrain) continue;
        const char* names[] = {"u", "v", "w", "pp", "th", "ppx", "flxu", "flxv", "flxw"};
        for (int n = 0; n < 9; ++n) {
          // fields and names must stay in the same order, as n picks from both and from the stored
          // copies.
          expect_interior_near(out[0][n], out[1][n], *fields[n], n, names[n], 2e-5);
          // A fatal failure inside the helper returns from the helper alone, so the test stops
          // itself here.
          if (HasFatalFailure()) return;
        }
      }
    }
}

}  // namespace
