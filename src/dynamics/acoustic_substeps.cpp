/*
 * Prepares, advances and closes the acoustic sub-steps of one Runge-Kutta stage through functions
 * that share Model and its work arrays. The pressure for the gradient, G, is built from ppi and
 * ppx and its halo exchange is started. That exchange has to be finished before the momentum
 * update, which reads G one cell outside the tile and moves ucur and vcur forward by dtsub. Open
 * boundaries and the forced convergence work on the same ucur and vcur, and the mass fluxes are
 * summed from them. The closing call fills ghost cells and, after stage 3, leaves ppx for the next
 * G.
 */
#include "dynamics/acoustic_substeps.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/vectorize.hpp"
#include "core/timers.hpp"
#include "dynamics/acoustic_work.hpp"
#include "init/convergence.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "parallel/openbc.hpp"

namespace ko5 {

// Stage 1 covers dt/3, stage 2 dt/2 for an even nsound, and stage 3 the whole dt. With nsound = 6
// that gives 2, 3 and 6 sub-steps, each of length dt/6.
SubSteps substep_count(int rkstage, float dt, int nsound) {
  SubSteps s;
  if (rkstage == 1) {
    // the smallest count whose sub-step is not longer than dt/nsound
    int n = static_cast<int>(std::lround(static_cast<float>(nsound) / 3.0f));
    // Rounding down would make the sub-step too long: nsound = 4 rounds to n = 1, and dt/3 exceeds
    // dt/4, so n becomes 2 and the sub-step dt/6. nsound = 8 rounds up to 3 and dt/9 already
    // passes.
    if (dt / static_cast<float>(3 * n) > dt / static_cast<float>(nsound)) n = n + 1;
    s.nsubstep = n;
    s.dtsub = dt / static_cast<float>(3 * n);
  } else if (rkstage == 2) {
    // The cast truncates, so nsubstep * dtsub reaches dt/2 exactly for even nsound.
    s.nsubstep = static_cast<int>(0.5f * static_cast<float>(nsound));
    s.dtsub = dt / static_cast<float>(nsound);
  } else {
    s.nsubstep = nsound;
    s.dtsub = dt / static_cast<float>(nsound);
  }
  return s;
}

namespace {

// x(1..n, j, k) = y(1..n, j, k)
void copy_row(View<float, 3> x, View<const float, 3> y, int j, int k, int n) {
  // The pointers start at index 0 so that xr[i] is x(i, j, k); this relies on the first index
  // being contiguous in memory.
  float* KO5_R xr = &x(0, j, k);
  const float* KO5_R yr = &y(0, j, k);
  for (int i = 1; i <= n; ++i) xr[i] = yr[i];
}

}  // namespace

namespace substep_parts {

// Leaves an exchange of G in flight: G must not be changed, nor its ghost cells read, until
// finish_gradient_exchange has completed it.
void start_gradient_pressure(Model& m, const SubStepCall& c) {
  const ParamI& p = parami;
  const View<const float, 3> ppi = m.state.ppi, ppx = m.state.ppx;
  const View<float, 3> ppcur = m.state.ppcur, G = SubStepWork(m).G;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      // From stage 2 on, ppcur holds the sub-stepped result of the stage before, so it goes back
      // to ppi. At stage 1 it is left as it comes in.
      if (c.rkstage >= 2)
        for (int i = 1; i <= p.ni; ++i) ppcur(i, j, k) = ppi(i, j, k);
      // ppx is the increment finish_call may have stored at stage 3, so the gradient sees ppi
      // shifted by it while ppcur itself stays unshifted.
      for (int i = 1; i <= p.ni; ++i) G(i, j, k) = ppi(i, j, k) + ppx(i, j, k);
    }
  charge(&TimeStat::sound);
  bcs(G);
  comm_1s_start(G, m.comm.s1, m.comm.req_p);
}

// Handles one level, so it can run inside a caller's loop over k. With terrain the source winds
// lie in flxu, flxv and flxw, which must therefore not be cleared or summed into before this copy.
void entry_copies(Model& m, int k) {
  const ParamI& p = parami;
  State& s = m.state;
  const bool terrain = paraml.terrain_flag;
  const View<const float, 3> u = terrain ? s.flxu : s.ucur;
  const View<const float, 3> v = terrain ? s.flxv : s.vcur;
  const View<const float, 3> w = terrain ? s.flxw : s.wcur;
  const EntryVelocities e(m);
  const View<float, 3> uc = e.u, vc = e.v, wc = e.w;
  for (int j = 1; j <= p.nj; ++j) copy_row(uc, u, j, k, p.ni + 1);
  for (int j = 1; j <= p.nj + 1; ++j) copy_row(vc, v, j, k, p.ni);
  // Level 1 of w is not copied, nor is nk + 1 when k stays within 1..nk; clear_terrain_w sets
  // these two levels of wt.
  if (k >= 2)
    for (int j = 1; j <= p.nj; ++j) copy_row(wc, w, j, k, p.ni);
}

// Sets the bottom and top faces to zero over the full ib..ie, jb..je range, ghost cells included,
// so no later exchange is needed for these two levels.
void clear_terrain_w(Model& m) {
  const ParamI& p = parami;
  const View<float, 3> wt = SubStepWork(m).wt;
  for (int k : {1, p.nk + 1})
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) wt(i, j, k) = 0.0f;
}

// Each stage integrates from the start of the large step, so stages 2 and 3 must discard what the
// previous stage left in the working fields. Ghost cells are not restored here.
void restart_fields(Model& m, const SubStepCall& c) {
  if (c.rkstage < 2) return;
  const ParamI& p = parami;
  State& s = m.state;
  const View<const float, 3> ua = s.ua, va = s.va, wa = s.wa, tha = s.tha;
  const View<float, 3> u = s.ucur, v = s.vcur, w = s.wcur, th = s.thcur;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j) copy_row(u, ua, j, k, p.ni + 1);
    for (int j = 1; j <= p.nj + 1; ++j) copy_row(v, va, j, k, p.ni);
    if (k >= 2)
      for (int j = 1; j <= p.nj; ++j) copy_row(w, wa, j, k, p.ni);
    for (int j = 1; j <= p.nj; ++j) copy_row(th, tha, j, k, p.ni);
  }
}

// add_average_fluxes adds to what it finds, so the sums need this zero start. flxw is not touched
// and needs its own starting value.
void clear_horizontal_fluxes(Model& m) {
  const ParamI& p = parami;
  const View<float, 3> fu = m.state.flxu, fv = m.state.flxv;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j) {
      float* KO5_R f = &fu(0, j, k);
      for (int i = 1; i <= p.ni + 1; ++i) f[i] = 0.0f;
    }
    for (int j = 1; j <= p.nj + 1; ++j) {
      float* KO5_R f = &fv(0, j, k);
      for (int i = 1; i <= p.ni; ++i) f[i] = 0.0f;
    }
  }
}

void phase_speeds(Model& m, View<const float, 3> u, View<const float, 3> v) {
  const ParamI& p = parami;
  Physics& ph = m.phys;
  if (p.irbc == 2) {
    if (p.ibw == 1 || p.ibe == 1) radbcew(ph.radbcw, ph.radbce, u);
    if (p.ibs == 1 || p.ibn == 1) radbcns(ph.radbcs, ph.radbcn, v);
  }
}

void open_boundaries(Model& m, const SubStepCall& c) {
  const ParamI& p = parami;
  State& s = m.state;
  Physics& ph = m.phys;
  const View<float, 3> obc = SubStepWork(m).obc;
  // Both pairs of phase speeds are taken before any boundary face is advanced, so the west-east
  // updates cannot influence the south-north speeds.
  phase_speeds(m, s.ucur, s.vcur);
  if (p.wbc == 2 && p.ibw == 1) ssopenbcw(m.grid, ph.radbcw, obc, s.ucur, s.uten, c.dtsub);
  if (p.ebc == 2 && p.ibe == 1) ssopenbce(m.grid, ph.radbce, obc, s.ucur, s.uten, c.dtsub);
  // The restriction follows the west and east updates so that it acts on the new face values; the
  // south-north pair below keeps the same order.
  if (p.roflux == 1) restrict_openbc_we(m.grid, m.base.rho0, s.ucur, m.work);
  if (p.sbc == 2 && p.ibs == 1) ssopenbcs(m.grid, ph.radbcs, obc, s.vcur, s.vten, c.dtsub);
  if (p.nbc == 2 && p.ibn == 1) ssopenbcn(m.grid, ph.radbcn, obc, s.vcur, s.vten, c.dtsub);
  if (p.roflux == 1) restrict_openbc_sn(m.grid, m.base.rho0, s.vcur, m.work);
}

// Must match one earlier start, because both use the same buffers and requests; a second start
// before this call would overwrite them.
void finish_gradient_exchange(Model& m) {
  comm_1s_end(SubStepWork(m).G, m.comm.s1, m.comm.req_p);
}

// Interpolates G from the layer centres to the w levels. It covers one ghost cell on each side,
// since the terrain gradient averages gw across a face, and so needs G with its exchange finished.
void pressure_at_w(const Grid& g, View<const float, 3> G, View<float, 3> gw) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int nk = p.nk;
  // The lowest face has no centre below it, so its value is extrapolated from the three lowest
  // layers; the top face does the same, which requires nk >= 3.
  for (int j = 0; j <= p.nj + 1; ++j)
    for (int i = 0; i <= p.ni + 1; ++i)
      gw(i, j, 1) = r.cgs1 * G(i, j, 1) + r.cgs2 * G(i, j, 2) + r.cgs3 * G(i, j, 3);
  for (int k = 2; k <= nk; ++k) {
    // Linear weight of the upper centre. With centres at 100 and 200, rdsigw = 0.01 and the face
    // at 140, a = 0.4, giving 0.4 of G(k) and 0.6 of G(k - 1).
    const float a = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 0; i <= p.ni + 1; ++i)
        gw(i, j, k) = a * G(i, j, k) + (1.0f - a) * G(i, j, k - 1);
  }
  for (int j = 0; j <= p.nj + 1; ++j)
    for (int i = 0; i <= p.ni + 1; ++i)
      gw(i, j, nk + 1) =
          r.cgt1 * G(i, j, nk) + r.cgt2 * G(i, j, nk - 1) + r.cgt3 * G(i, j, nk - 2);
}

void terrain_winds(const Grid& g, View<const float, 3> u, View<const float, 3> v,
                   View<float, 3> us, View<float, 3> vs) {
  for (int k = 1; k <= parami.nk; ++k) terrain_winds_level(g, u, v, us, vs, k);
}

void terrain_winds_level(const Grid& g, View<const float, 3> u, View<const float, 3> v,
                         View<float, 3> us, View<float, 3> vs, int k) {
  const ParamI& p = parami;
  const View<const float, 2> rzmetu = g.rzmetu, rzmetv = g.rzmetv;
  {
    for (int j = 1; j <= p.nj; ++j) {
      const float* KO5_R ur = &u(0, j, k);
      const float* KO5_R zr = &rzmetu(0, j);
      float* KO5_R sr = &us(0, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni + 1; ++i) sr[i] = ur[i] * zr[i];
    }
    for (int j = 1; j <= p.nj + 1; ++j) {
      const float* KO5_R vr = &v(0, j, k);
      const float* KO5_R zr = &rzmetv(0, j);
      float* KO5_R sr = &vs(0, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) sr[i] = vr[i] * zr[i];
    }
  }
}

namespace {

// The factor one half belongs to the two-point theta mean in face_step and is folded into cp here.
constexpr float cp_half = 0.5f * cp;

// The velocity of the face between (ia, ja, k) and (i, j, k) advanced from x0 by its
// tendency and the pressure gradient pg; without Kinematic the gradient carries cp times
// the mean theta of the two sides.
template <bool Kinematic>
[[gnu::always_inline]] inline float face_step(float x0, float dt, float ten,
                                              View<const float, 3> theta, int ia, int ja, int i,
                                              int j, int k, float pg) {
  // Chosen at compile time, so the inner loops carry no branch and this variant never reads theta.
  // For x0 = 10, dt = 2, ten = 0.01 and pg = 0.002 the result is 10.016.
  if constexpr (Kinematic)
    return x0 + dt * (ten - pg);
  else
    return x0 + dt * (ten - cp_half * (theta(ia, ja, k) + theta(i, j, k)) * pg);
}

// Updates in place: a face reads its own old velocity plus G and theta, never a neighbouring
// velocity, so levels may be done in any order.
template <bool Kinematic>
void momentum_flat_level(Model& m, float dtsub, int k) {
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  const Grid& g = m.grid;
  State& s = m.state;
  const View<const float, 3> G = SubStepWork(m).G, theta = StageCoefficients(m).theta;
  const View<const float, 3> uten = s.uten, vten = s.vten;
  const View<const float, 1> uf = g.uf, vf = g.vf;
  const View<float, 3> u = s.ucur, v = s.vcur;
  // On a tile with ibw = 1 the loop starts at face 2, and with ibe = 1 it stops at ni. Those outer
  // faces belong to the boundary routines and keep their values here.
  for (int j = 1; j <= p.nj; ++j)
    KO5_COLUMNS
    for (int i = 1 + p.ibw; i <= p.ni + 1 - p.ibe; ++i) {
      const float pgx = rdx * uf(i) * (G(i, j, k) - G(i - 1, j, k));
      u(i, j, k) = face_step<Kinematic>(u(i, j, k), dtsub, uten(i, j, k), theta, i - 1, j, i, j, k,
                                        pgx);
    }
  for (int j = 1 + p.ibs; j <= p.nj + 1 - p.ibn; ++j)
    KO5_COLUMNS
    for (int i = 1; i <= p.ni; ++i) {
      const float pgy = rdy * vf(j) * (G(i, j, k) - G(i, j - 1, k));
      v(i, j, k) = face_step<Kinematic>(v(i, j, k), dtsub, vten(i, j, k), theta, i, j - 1, i, j, k,
                                        pgy);
    }
}

template <bool Kinematic>
void momentum_flat(Model& m, float dtsub) {
  for (int k = 1; k <= parami.nk; ++k) momentum_flat_level<Kinematic>(m, dtsub, k);
}

// u = u0 + dt*(uten - cp*theta*grad_x G), v likewise, G's vertical part through gw.
template <bool Kinematic>
void momentum_terrain(Model& m, float dtsub, View<const float, 3> G, View<const float, 3> u0,
                      View<const float, 3> v0, View<float, 3> gw) {
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  const Grid& g = m.grid;
  State& s = m.state;
  const View<const float, 3> theta = StageCoefficients(m).theta;
  const View<const float, 3> uten = s.uten, vten = s.vten;
  // Has to precede the loops, as layer k uses gw at both k and k + 1.
  pressure_at_w(g, G, gw);
  const View<const float, 1> uf = g.uf, vf = g.vf;
  const View<const float, 2> zmetu = g.zmetu, zmetv = g.zmetv, rzmet = g.rzmet;
  const View<const float, 3> sigxu = g.sigxu, sigyv = g.sigyv;
  const View<float, 3> u = s.ucur, v = s.vcur;
  for (int k = 1; k <= p.nk; ++k) {
    // The half averages gw over the two columns beside the face; rdsigs(k) turns the difference
    // between the layer's top and bottom into a vertical derivative.
    const float hr = 0.5f * g.rdsigs(k);
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1 + p.ibw; i <= p.ni + 1 - p.ibe; ++i) {
        // The first part is the gradient along the sloping coordinate surface, the second corrects
        // for that slope. With zmetu and rzmet equal to 1 and sigxu zero it reduces to the flat
        // formula.
        const float pgx =
            zmetu(i, j) * rdx * uf(i) *
                (G(i, j, k) * rzmet(i, j) - G(i - 1, j, k) * rzmet(i - 1, j)) +
            hr * ((gw(i, j, k + 1) + gw(i - 1, j, k + 1)) * sigxu(i, j, k + 1) -
                  (gw(i, j, k) + gw(i - 1, j, k)) * sigxu(i, j, k));
        u(i, j, k) = face_step<Kinematic>(u0(i, j, k), dtsub, uten(i, j, k), theta, i - 1, j, i, j,
                                          k, pgx);
      }
    for (int j = 1 + p.ibs; j <= p.nj + 1 - p.ibn; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float pgy =
            zmetv(i, j) * rdy * vf(j) *
                (G(i, j, k) * rzmet(i, j) - G(i, j - 1, k) * rzmet(i, j - 1)) +
            hr * ((gw(i, j, k + 1) + gw(i, j - 1, k + 1)) * sigyv(i, j, k + 1) -
                  (gw(i, j, k) + gw(i, j - 1, k)) * sigyv(i, j, k));
        v(i, j, k) = face_step<Kinematic>(v0(i, j, k), dtsub, vten(i, j, k), theta, i, j - 1, i, j,
                                          k, pgy);
      }
  }
}

}  // namespace

// With terrain the start velocities are ucur and vcur themselves, which works because each face
// reads just its own old value.
void horizontal_momentum(Model& m, const SubStepCall& c, bool kinematic) {
  if (paraml.terrain_flag) {
    const SubStepWork sp(m);
    const State& s = m.state;
    kinematic ? momentum_terrain<true>(m, c.dtsub, sp.G, s.ucur, s.vcur, sp.gw)
              : momentum_terrain<false>(m, c.dtsub, sp.G, s.ucur, s.vcur, sp.gw);
  } else {
    kinematic ? momentum_flat<true>(m, c.dtsub) : momentum_flat<false>(m, c.dtsub);
  }
}

// Does not test terrain_flag, so the caller must use it for flat grids alone.
void horizontal_momentum_flat_level(Model& m, const SubStepCall& c, bool kinematic, int k) {
  kinematic ? momentum_flat_level<true>(m, c.dtsub, k) : momentum_flat_level<false>(m, c.dtsub, k);
}

// Advances from u0 and v0 rather than from the current winds, and writes ucur and vcur. Boundary
// faces skipped by the loops are not copied from u0 or v0, and pw is overwritten.
void momentum_terrain_from(Model& m, float dt, View<const float, 3> pres,
                           View<const float, 3> u0, View<const float, 3> v0,
                           View<float, 3> pw) {
  momentum_terrain<false>(m, dt, pres, u0, v0, pw);
}

bool forced_convergence_on(float tnext) {
  // The end of the large step is compared, so the answer is the same for all its sub-steps. With
  // conv_time = 900, a step ending at 900 is still forced and one ending at 906 is not.
  return parami.conv_on == 1 && paramr.conv_time >= tnext;
}
bool forced_convergence_on(const SubStepCall& c) { return forced_convergence_on(c.tnext); }

void convergence_u(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  // A domain one cell wide in x gets no forcing of u; convergence_v applies the same test in y.
  if (p.nx > 1)
    convinitu(p.myid, p.ib, p.ie, p.jb, p.je, p.kb, p.ke, p.ni, p.nj, p.nk, p.ibw, p.ibe,
              r.conv_depth, r.conv_xrad, r.conv_yrad, r.conv_xc, r.conv_yc, r.conv_amp, g.xf,
              g.yh, g.zh, m.base.u0, m.state.ucur);
}

void convergence_v(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  if (p.ny > 1)
    convinitv(p.myid, p.ib, p.ie, p.jb, p.je, p.kb, p.ke, p.ni, p.nj, p.nk, p.ibs, p.ibn,
              r.conv_depth, r.conv_xrad, r.conv_yrad, r.conv_xc, r.conv_yc, r.conv_amp, g.xh,
              g.yf, g.zh, m.base.v0, m.state.vcur);
}

void forced_convergence(Model& m, const SubStepCall& c) {
  if (!forced_convergence_on(c)) return;
  convergence_u(m);
  convergence_v(m);
}

// Sends G as it stands, so the caller must have stored the new values first and must have finished
// the previous exchange.
void restart_gradient_exchange(Model& m) {
  const View<float, 3> G = SubStepWork(m).G;
  bcs(G);
  comm_1s_start(G, m.comm.s1, m.comm.req_p);
}

// Called once per sub-step, it builds up the mean mass flux: with 4 sub-steps, density 1.2 and a
// constant u of 10, each call adds 3 and the total is 12.
void add_average_fluxes(Model& m, const SubStepCall& c, float wweight) {
  const ParamI& p = parami;
  State& s = m.state;
  const View<const float, 3> rho0 = m.base.rho0, rhof0 = m.base.rhof0;
  const View<const float, 3> u = s.ucur, v = s.vcur, w = s.wcur;
  const View<float, 3> fu = s.flxu, fv = s.flxv, fw = s.flxw;
  const float rn = static_cast<float>(c.nsubstep);
  // f = f + r*x over n points of a row
  auto add = [](float* KO5_R f, const float* KO5_R x, float r, int n) {
    for (int i = 1; i <= n; ++i) f[i] = f[i] + r * x[i];
  };
  for (int k = 1; k <= p.nk; ++k) {
    // Density is read from column (1, 1) for the whole level, which holds only where the base
    // state does not vary horizontally.
    const float r = rho0(1, 1, k) / rn;
    for (int j = 1; j <= p.nj; ++j) add(&fu(0, j, k), &u(0, j, k), r, p.ni + 1);
    for (int j = 1; j <= p.nj + 1; ++j) add(&fv(0, j, k), &v(0, j, k), r, p.ni);
    if (k >= 2) {
      const float rf = rhof0(1, 1, k) / rn;
      for (int j = 1; j <= p.nj; ++j) {
        const float* KO5_R wr = &w(0, j, k);
        float* KO5_R f = &fw(0, j, k);
        // wweight scales the vertical flux alone, so the weights of w can differ between calls;
        // they must sum to nsubstep for a true average.
        for (int i = 1; i <= p.ni; ++i) f[i] = f[i] + rf * wr[i] * wweight;
      }
    }
  }
}

void finish_call(Model& m, const SubStepCall& c, bool ppx_stored) {
  const ParamI& p = parami;
  State& s = m.state;
  // Keeps d for the G of the next large step. Stages 1 and 2 leave ppx alone so that the stages of
  // one step share the same value; ppx_stored skips the copy when the caller has already made it.
  if (c.rkstage == 3 && !ppx_stored) {
    const View<const float, 3> d = SubStepWork(m).d;
    const View<float, 3> ppx = s.ppx;
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j) copy_row(ppx, d, j, k, p.ni);
  }
  charge(&TimeStat::sound);
  bcu(s.ucur);
  bcv(s.vcur);
  bcw(s.wcur, 1);
  // The surface w follows from the wind along the slope, so this comes after the boundary values
  // of ucur and vcur are set.
  if (paraml.terrain_flag)
    bcwsfc(m.grid.zmet, m.grid.dzsdx, m.grid.dzsdy, s.ucur, s.vcur, s.wcur);
  // After stage 3 the ghost cells of thcur and ppcur are not filled here, so code that reads them
  // then cannot rely on this call.
  if (c.rkstage <= 2) {
    bcs(s.thcur);
    bcs(s.ppcur);
  }
}

}  // namespace substep_parts
}  // namespace ko5
