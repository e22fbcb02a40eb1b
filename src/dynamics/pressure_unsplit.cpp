// The pressure step without acoustic sub-steps (psolver 1): one forward update per stage
// from the step-start values over the stage step dtrk,
//   u = ua + dtrk*(uten - cp*theta_u*dpi'/dx)     (v likewise; theta_u the mean of t11)
//   w = wa + dtrk*(wten - cp*theta_w*dpi'/dz)     (w = 0 on the rigid levels)
//   pi' = ppi + dtrk*(ppten - (rd/cv)*pi*div)
//   theta' = tha + dtrk*(thten - thcoef*div)      (the div term in moist eqtset = 2 only)
// with pi' the latest (current) pressure and div the divergence of the new winds.
#include "dynamics/pressure_unsplit.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/vectorize.hpp"
#include "core/timers.hpp"
#include "dynamics/acoustic_substeps.hpp"
#include "dynamics/acoustic_work.hpp"
#include "parallel/bc.hpp"
#include "parallel/openbc.hpp"

namespace ko5 {
namespace {

// The factor 0.5 of the two-point theta mean is folded into cp, so the momentum loops can multiply
// by the plain sum of two neighbours: 300 and 302 give 602 * 0.5 * cp = 301 * cp.
constexpr float cp_half = 0.5f * cp;

// Phase speeds from the step-start winds, then the boundary-face velocities restarted from
// the step start and stepped over the stage; no outflow restriction.
void open_edges(Model& m, float dtrk) {
  const ParamI& p = parami;
  State& s = m.state;
  Physics& ph = m.phys;
  const View<float, 3> obc = UnsplitWork(m).obc;
  substep_parts::phase_speeds(m, s.ua, s.va);
  // ucur still holds the previous stage's result here. Without the copy from ua the edge face
  // would be stepped on top of that stage, while the interior faces restart from ua.
  auto reset_u = [&](int i) {
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j) s.ucur(i, j, k) = s.ua(i, j, k);
  };
  auto reset_v = [&](int j) {
    for (int k = 1; k <= p.nk; ++k)
      for (int i = 1; i <= p.ni; ++i) s.vcur(i, j, k) = s.va(i, j, k);
  };
  // The tests on ibw, ibe, ibs and ibn match the loop bounds of momentum_flat, which leaves out
  // just these edge faces, so an open-edge value set here is not overwritten there.
  if (p.wbc == 2 && p.ibw == 1) {
    reset_u(1);
    ssopenbcw(m.grid, ph.radbcw, obc, s.ucur, s.uten, dtrk);
  }
  if (p.ebc == 2 && p.ibe == 1) {
    reset_u(p.ni + 1);
    ssopenbce(m.grid, ph.radbce, obc, s.ucur, s.uten, dtrk);
  }
  if (p.sbc == 2 && p.ibs == 1) {
    reset_v(1);
    ssopenbcs(m.grid, ph.radbcs, obc, s.vcur, s.vten, dtrk);
  }
  if (p.nbc == 2 && p.ibn == 1) {
    reset_v(p.nj + 1);
    ssopenbcn(m.grid, ph.radbcn, obc, s.vcur, s.vten, dtrk);
  }
}

// Each stage starts from ua and va, so tendencies do not accumulate over stages. The pressure
// gradient uses ppcur as the last stage left it, because pressure_and_theta runs only after all
// winds are done.
void momentum_flat(Model& m, float dtrk) {
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  const Grid& g = m.grid;
  State& s = m.state;
  const View<const float, 3> pp = s.ppcur, theta = StageCoefficients(m).theta, uten = s.uten, vten = s.vten;
  const View<const float, 3> ua = s.ua, va = s.va;
  const View<const float, 1> uf = g.uf, vf = g.vf;
  const View<float, 3> u = s.ucur, v = s.vcur;
  for (int k = 1; k <= p.nk; ++k) {
    // There is one more u face than there are cells. With ni = 100, ibw = ibe = 1 gives i = 2..100
    // and leaves faces 1 and 101 to the boundary code; with both 0 it runs over 1..101 and reads
    // theta and pi' at i = 0 and 101, so those halos must be current.
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1 + p.ibw; i <= p.ni + 1 - p.ibe; ++i)
        u(i, j, k) = ua(i, j, k) + dtrk * uten(i, j, k) -
                     (theta(i, j, k) + theta(i - 1, j, k)) * uf(i) * cp_half * rdx * dtrk *
                         (pp(i, j, k) - pp(i - 1, j, k));
    // The same rule in y: the edge rows are skipped where ibs or ibn is 1, otherwise j - 1 and j =
    // nj + 1 reach into the halo.
    for (int j = 1 + p.ibs; j <= p.nj + 1 - p.ibn; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i)
        v(i, j, k) = va(i, j, k) + dtrk * vten(i, j, k) -
                     (theta(i, j, k) + theta(i, j - 1, k)) * vf(j) * cp_half * rdy * dtrk *
                         (pp(i, j, k) - pp(i, j - 1, k));
  }
}

// With terrain u, v from the step start with the gradients of the latest pi'.
void momentum_terrain(Model& m, float dtrk) {
  State& s = m.state;
  substep_parts::momentum_terrain_from(m, dtrk, s.ppcur, s.ua, s.va, UnsplitWork(m).pw);
}

// The convergence increments go in before bcu and bcv, so that the boundary fills work from the
// final velocities. A change to ucur or vcur after its fill would leave the halo out of step with
// the interior.
void convergence_and_fills(Model& m, float tnext) {
  State& s = m.state;
  const bool on = substep_parts::forced_convergence_on(tnext);
  if (on) substep_parts::convergence_u(m);
  charge(&TimeStat::sound);
  bcu(s.ucur);
  if (on) substep_parts::convergence_v(m);
  charge(&TimeStat::sound);
  bcv(s.vcur);
}

// Ter is a compile-time choice, which keeps the terrain test out of the inner loop. Levels 1 and
// nk + 1 are not touched here; theta is interpolated to the w level with weight c2 on level k and
// c1 on level k - 1.
template <bool Ter>
void vertical_momentum(Model& m, float dtrk) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  State& s = m.state;
  const View<const float, 3> pp = s.ppcur, theta = StageCoefficients(m).theta, wten = s.wten, wa = s.wa;
  const View<const float, 3> c1 = g.c1, c2 = g.c2;
  const View<const float, 2> zmet = g.zmet;
  const View<float, 3> w = s.wcur;
  for (int k = 2; k <= p.nk; ++k) {
    // Without terrain the weights and mf depend on the level alone, so column (1, 1) serves for
    // all. The terrain branch reads them per point, and the zeros are never used there.
    const float c1f = Ter ? 0.0f : c1(1, 1, k), c2f = Ter ? 0.0f : c2(1, 1, k);
    const float rdz = paramr.rdz, mf = Ter ? 0.0f : g.mf(1, 1, k);
    const float rsw = g.rdsigw(k);
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float dp = pp(i, j, k) - pp(i, j, k - 1);
        if constexpr (Ter)
          w(i, j, k) = wa(i, j, k) +
                       dtrk * (wten(i, j, k) - (c2(i, j, k) * theta(i, j, k) +
                                                c1(i, j, k) * theta(i, j, k - 1)) *
                                                   cp * zmet(i, j) * rsw * dp);
        else
          w(i, j, k) =
              wa(i, j, k) +
              dtrk * (wten(i, j, k) -
                      (c2f * theta(i, j, k) + c1f * theta(i, j, k - 1)) * cp * rdz * mf * dp);
      }
  }
}

// Divergence of the new winds; without terrain used as it is.
void divergence_flat(Model& m) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  State& s = m.state;
  const float rdx = paramr.rdx, rdy = paramr.rdy, rdz = paramr.rdz;
  const View<const float, 3> u = s.ucur, v = s.vcur, w = s.wcur;
  const View<const float, 1> uh = g.uh, vh = g.vh;
  const View<float, 3> div = UnsplitWork(m).div;
  // Cell (i, j, k) needs the faces i + 1, j + 1 and k + 1, so the wind fills and bcw must come
  // first. With rdx = 0.001, uh = 1 and u rising by 2 across the cell, the x part is 0.002 per
  // second.
  for (int k = 1; k <= p.nk; ++k) {
    const float rzh = rdz * g.mh(1, 1, k);
    for (int j = 1; j <= p.nj; ++j) {
      const float ry = rdy * vh(j);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i)
        div(i, j, k) = ry * (v(i, j + 1, k) - v(i, j, k)) + rdx * uh(i) * (u(i + 1, j, k) - u(i, j, k)) +
                       rzh * (w(i, j, k + 1) - w(i, j, k));
    }
  }
}

// With terrain: the transformed winds U*, V*, the contravariant vertical velocity at the w
// levels (zero at the ground and the top), the divergence.
void divergence_terrain(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  State& s = m.state;
  const int nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy, smeps = r.smeps;
  // Needs the new ucur and vcur, hence its place after the horizontal update and fills.
  bcwsfc(g.zmet, g.dzsdx, g.dzsdy, s.ucur, s.vcur, s.wcur);
  const View<const float, 3> u = s.ucur, v = s.vcur, w = s.wcur;
  const View<const float, 2> zmet = g.zmet;
  const View<const float, 1> uh = g.uh, vh = g.vh;
  const UnsplitWork wk(m);
  const View<float, 3> U = wk.us, V = wk.vs, Wc = wk.wc, div = wk.div;
  substep_parts::terrain_winds(g, u, v, U, V);
  // The end levels are set outright, so no flux crosses the ground or the top whatever wcur holds
  // there; the loop below covers 2..nk only.
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) Wc(i, j, 1) = Wc(i, j, nk + 1) = 0.0f;
  for (int k = 2; k <= nk; ++k) {
    const TerrainW tw(g, k);
    for (int j = 1; j <= p.nj; ++j)
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) Wc(i, j, k) = w(i, j, k) + tw(U, V, i, j, k);
  }
  for (int k = 1; k <= nk; ++k) {
    const float rs = g.rdsigs(k);
    for (int j = 1; j <= p.nj; ++j) {
      const float ry = rdy * vh(j);
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i)
        div(i, j, k) = flush(zmet(i, j) * (ry * (V(i, j + 1, k) - V(i, j, k)) +
                                           rdx * uh(i) * (U(i + 1, j, k) - U(i, j, k)) +
                                           rs * (Wc(i, j, k + 1) - Wc(i, j, k))),
                             smeps);
    }
  }
}

void pressure_and_theta(Model& m, float dtrk) {
  const ParamI& p = parami;
  State& s = m.state;
  const float smeps = paramr.smeps;
  const StageCoefficients sc(m);
  const View<const float, 3> div = UnsplitWork(m).div, pifac = sc.pifac, thcoef = s.thcoef;
  const View<const float, 3> ppi = s.ppi, tha = s.tha, ppten = sc.ppten, thten = s.thten;
  const View<float, 3> pp = s.ppcur, th = s.thcur;
  // Both conditions are needed for the divergence term in theta; otherwise theta changes by its
  // tendency alone.
  const bool moist = p.imoist == 1 && p.eqtset == 2;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      // Divergence lowers the pressure: ppi = 0.001, dtrk = 2, ppten = 0, pifac = 0.4 and div =
      // 0.0005 give 0.001 - 0.0004 = 0.0006. Writing ppcur in place is possible because no
      // neighbour is read.
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i)
        pp(i, j, k) =
            flush(ppi(i, j, k) + dtrk * (ppten(i, j, k) - pifac(i, j, k) * div(i, j, k)), smeps);
      if (moist) {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i)
          th(i, j, k) = flush(
              tha(i, j, k) + dtrk * (thten(i, j, k) - thcoef(i, j, k) * div(i, j, k)), smeps);
      } else {
        KO5_COLUMNS
        for (int i = 1; i <= p.ni; ++i)
          th(i, j, k) = flush(tha(i, j, k) + dtrk * thten(i, j, k), smeps);
      }
    }
}

}  // namespace

// The order is a forward-backward scheme: the winds respond to the old pressure, then pressure and
// theta respond to the divergence of the new winds. Moving pressure_and_theta earlier would change
// the scheme.
void soundns(Model& m, int rkstage, float dtrk, float tnext) {
  State& s = m.state;
  const bool terrain = paraml.terrain_flag;
  open_edges(m, dtrk);
  if (terrain)
    momentum_terrain(m, dtrk);
  else
    momentum_flat(m, dtrk);
  convergence_and_fills(m, tnext);
  if (terrain)
    vertical_momentum<true>(m, dtrk);
  else
    vertical_momentum<false>(m, dtrk);
  charge(&TimeStat::sound);
  bcw(s.wcur, 1);
  if (terrain)
    divergence_terrain(m);
  else
    divergence_flat(m);
  pressure_and_theta(m, dtrk);
  charge(&TimeStat::sound);
  // The next stage takes gradients of pi' across the tile edges and so needs fresh halos. After
  // stage 3 no further stage follows, and the halos of thcur and ppcur are not refreshed here.
  if (rkstage < 3) {
    bcs(s.thcur);
    bcs(s.ppcur);
  }
}

}  // namespace ko5
