// Positive-definite flux correction of one scalar, per direction d: the provisional value
//   s* = s_start + dt tend_d   (tend_d: that direction's flux divergence)
// and where s* < 0 the deficit, up to the positive parts of the two neighbours along d, is
// taken from them in proportion to what they hold (mass a f, b f with f = max(s*, -(a+b))/(a+b)),
// and the tendencies of every point that gave or received are recomputed so that the mass
// moved is kept. smeps: the least the neighbours must hold. Scratch: pdmass (mass moved),
// pdwork (flags).
#include "advection/pdef.hpp"

#include <algorithm>

#include "core/records.hpp"
#include "core/vectorize.hpp"
#include "core/timers.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

namespace ko5 {

namespace {

// Base-state density of a point: without terrain the level value.
inline float rho0_at(const Field3& rho0, bool terrain, int i, int j, int k) {
  return terrain ? rho0(i, j, k) : rho0(1, 1, k);
}

// Row i0..i1 of a holds a negative value (a number below zero).
inline bool any_negative(const float* KO5_R a, int i0, int i1) {
  int n = 0;
  for (int i = i0; i <= i1; ++i) n |= a[i] < 0.0f;
  return n != 0;
}
// Row i0..i1 of a flag array holds a set flag.
inline bool any_flag(const float* KO5_R a, int i0, int i1) {
  int n = 0;
  for (int i = i0; i <= i1; ++i) n |= a[i] == 1.0f;
  return n != 0;
}
inline void zero_row(float* KO5_R a, int i0, int i1) {
  for (int i = i0; i <= i1; ++i) a[i] = 0.0f;
}

// One borrowing transfer at a point with provisional value pc < 0 between neighbours pm, pp:
// the deficit, up to the positive parts of both, is taken from them in proportion. Returns
// false when the neighbours hold no more than smeps.
struct Lend {
  float am, w, ap;  // mass moved to the lower neighbour, the point, the upper neighbour
  bool flag_m, flag_p;
};
inline bool borrow(float pm, float pc, float pp, float smeps, Lend& l) {
  const float a = std::max(pm, 0.0f);
  const float b = std::max(pp, 0.0f);
  const float w = a + b;
  if (!(w > smeps)) return false;
  const float r = std::max(pc, -w);
  const float f = r / w;
  l.am = a * f;
  l.w = w * f;
  l.ap = b * f;
  l.flag_m = pm > smeps;
  l.flag_p = pp > smeps;
  return true;
}

// Provisional x (dir 0) or y (dir 1) values, the inflow resets at owned open edges, the edge
// fill and the start of the 2-point exchange.
void provisional_h(int dir, Model& m, View<const float, 3> tend, View<float, 3> pd,
                   View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
                   SideBuffers<Field3>& s3, View<MPI_Request, 1> req) {
  const ParamI& p = parami;
  const bool terrain = paraml.terrain_flag;
  const Grid& g = m.grid;
  const Field3& rho0 = m.base.rho0;
  const Field3& flx = dir == 0 ? m.state.flxu : m.state.flxv;
  const int di = dir == 0 ? 1 : 0, dj = dir == 0 ? 0 : 1;
  const float rd = dir == 0 ? paramr.rdx : paramr.rdy;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      const float vj = g.vh(j);
      if (terrain) {
        for (int i = 1; i <= p.ni; ++i) {
          const float map = dir == 0 ? g.uh(i) : vj;
          pd(i, j, k) = rho0(i, j, k) * sstart(i, j, k) +
                        dtrk *
                            (tend(i, j, k) +
                             scur(i, j, k) * (flx(i + di, j + dj, k) - flx(i, j, k)) * rd * map) *
                            g.zmet(i, j);
        }
      } else {
        const float r0 = rho0(1, 1, k);
        for (int i = 1; i <= p.ni; ++i) {
          const float map = dir == 0 ? g.uh(i) : vj;
          pd(i, j, k) = r0 * sstart(i, j, k) +
                        dtrk * (tend(i, j, k) +
                                scur(i, j, k) * (flx(i + di, j + dj, k) - flx(i, j, k)) * rd * map);
        }
      }
    }

  // An inflow point of an open edge keeps its start-of-step mass.
  if (dir == 0) {
    if (p.wbc == 2 && p.ibw == 1)
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          if (flx(1, j, k) >= 0.0f) pd(1, j, k) = rho0_at(rho0, terrain, 1, j, k) * sstart(1, j, k);
    if (p.ebc == 2 && p.ibe == 1)
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          if (flx(p.ni + 1, j, k) <= 0.0f)
            pd(p.ni, j, k) = rho0_at(rho0, terrain, p.ni, j, k) * sstart(p.ni, j, k);
  } else {
    if (p.sbc == 2 && p.ibs == 1)
      for (int k = 1; k <= p.nk; ++k)
        for (int i = 1; i <= p.ni; ++i)
          if (flx(i, 1, k) >= 0.0f) pd(i, 1, k) = rho0_at(rho0, terrain, i, 1, k) * sstart(i, 1, k);
    if (p.nbc == 2 && p.ibn == 1)
      for (int k = 1; k <= p.nk; ++k)
        for (int i = 1; i <= p.ni; ++i)
          if (flx(i, p.nj + 1, k) <= 0.0f)
            pd(i, p.nj, k) = rho0_at(rho0, terrain, i, p.nj, k) * sstart(i, p.nj, k);
  }

  charge(&TimeStat::pdef);
  bcs(pd);
  if (dir == 0)
    comm_2we_start(pd, s3, req);
  else
    comm_2sn_start(pd, s3, req);
}

// Tendency that takes the start-of-step mass to pd + moved in one stage step.
inline float recomputed(float pd, float moved, float r0s, float rdt, float rz, bool terrain,
                        float dflx, float sc, float rd, float map) {
  const float t = terrain ? (pd + moved - r0s) * rdt * rz : (pd + moved - r0s) * rdt;
  return t - dflx * sc * rd * map;
}

// Borrowing along x (dir 0) or y (dir 1) from the exchanged provisional values pd, in one
// pass of increasing index; the halo points 0 and n+1 borrow as well, as their owners do.
// Then the tendencies of the points that gave or received are recomputed.
void borrow_h(int dir, Model& m, View<float, 3> tend, View<const float, 3> pd,
              View<float, 3> pdmass, View<const float, 3> sstart, View<const float, 3> scur,
              float dtrk, View<float, 3> pdwork) {
  const ParamI& p = parami;
  const bool terrain = paraml.terrain_flag;
  const float smeps = paramr.smeps, rd = dir == 0 ? paramr.rdx : paramr.rdy;
  const float rdt = 1.0f / dtrk;
  const Grid& g = m.grid;
  const Field3& rho0 = m.base.rho0;
  const Field3& flx = dir == 0 ? m.state.flxu : m.state.flxv;
  const int di = dir == 0 ? 1 : 0, dj = 1 - di;
  const int ni = p.ni, nj = p.nj;
  // Tendency of point (i, j, k) from its provisional value and the mass moved.
  auto recompute_row = [&](int j, int k) __attribute__((always_inline)) {
    const float* KO5_R W = &pdwork(0, j, k);
    if (!any_flag(W, 1, ni)) return;
    for (int i = 1; i <= ni; ++i)
      if (W[i] == 1.0f)
        tend(i, j, k) =
            recomputed(pd(i, j, k), pdmass(i, j, k),
                       rho0_at(rho0, terrain, i, j, k) * sstart(i, j, k), rdt,
                       terrain ? g.rzmet(i, j) : 1.0f, terrain,
                       flx(i + di, j + dj, k) - flx(i, j, k), scur(i, j, k), rd,
                       dir == 0 ? g.uh(i) : g.vh(j));
  };
  // The transfer of a point with a negative value; rows without one move nothing.
  auto lend = [&](int i, int j, int k) __attribute__((always_inline)) {
    if (!(pd(i, j, k) < 0.0f)) return;
    Lend l;
    if (!borrow(pd(i - di, j - dj, k), pd(i, j, k), pd(i + di, j + dj, k), smeps, l)) return;
    pdmass(i - di, j - dj, k) += l.am;
    pdmass(i, j, k) -= l.w;
    pdmass(i + di, j + dj, k) += l.ap;
    pdwork(i, j, k) = 1.0f;
    if (l.flag_m) pdwork(i - di, j - dj, k) = 1.0f;
    if (l.flag_p) pdwork(i + di, j + dj, k) = 1.0f;
  };
  // Only rows that take part in a transfer are cleared: the scratch of a row that moves
  // nothing is never read.
  auto clear_row = [&](int j, int k) __attribute__((always_inline)) {
    zero_row(&pdmass(0, j, k), 1 - 2 * di, ni + 2 * di);
    zero_row(&pdwork(0, j, k), 1 - 2 * di, ni + 2 * di);
  };
  for (int k = 1; k <= p.nk; ++k) {
    if (dir == 0) {
      // each row on its own
      for (int j = 1; j <= nj; ++j) {
        if (!any_negative(&pd(0, j, k), 0, ni + 1)) continue;
        clear_row(j, k);
        for (int i = 0; i <= ni + 1; ++i) lend(i, j, k);
        recompute_row(j, k);
      }
    } else {
      // A lender of row j moves mass in rows j-1..j+1, so row j-1 is complete once row j
      // has lent. touched_m, touched, touched_p: rows j-1, j, j+1 take part.
      bool touched_m = false, touched = false, touched_p = false;
      int cleared = -2;  // rows up to this one are cleared
      for (int j = 0; j <= nj + 1; ++j) {
        if (any_negative(&pd(0, j, k), 1, ni)) {
          for (int r = std::max(j - 1, cleared + 1); r <= j + 1; ++r) clear_row(r, k);
          cleared = j + 1;
          touched_m = touched = touched_p = true;
          for (int i = 1; i <= ni; ++i) lend(i, j, k);
        }
        if (touched_m && j - 1 >= 1) recompute_row(j - 1, k);
        touched_m = touched;
        touched = touched_p;
        touched_p = false;
      }
    }
  }
  charge(&TimeStat::pdef);
}

}  // namespace

void pdefx1(Model& m, View<float, 3> tendx, View<float, 3> pdx, View<float, 3>,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3>, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqx) {
  provisional_h(0, m, tendx, pdx, sstart, scur, dtrk, s3, reqx);
}

void pdefy1(Model& m, View<float, 3> tendy, View<float, 3> pdy, View<float, 3>,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3>, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqy) {
  provisional_h(1, m, tendy, pdy, sstart, scur, dtrk, s3, reqy);
}

void pdefx2(Model& m, View<float, 3> tendx, View<float, 3> pdx, View<float, 3> pdmass,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3> pdwork, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqx) {
  comm_2we_end(pdx, s3, reqx);
  borrow_h(0, m, tendx, pdx, pdmass, sstart, scur, dtrk, pdwork);
}

void pdefy2(Model& m, View<float, 3> tendy, View<float, 3> pdy, View<float, 3> pdmass,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3> pdwork, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqy) {
  comm_2sn_end(pdy, s3, reqy);
  borrow_h(1, m, tendy, pdy, pdmass, sstart, scur, dtrk, pdwork);
}

void pdefz(Model& m, View<float, 3> tendz, View<float, 3> fwork, View<float, 3> pdmass,
           View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
           View<float, 3> pdwork) {
  const ParamI& p = parami;
  const bool terrain = paraml.terrain_flag;
  const float smeps = paramr.smeps, rdz = paramr.rdz;
  const float rdt = 1.0f / dtrk;
  const Grid& g = m.grid;
  const Field3& rho0 = m.base.rho0;
  const Field3& flxw = m.state.flxw;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  View<float, 3> P = fwork;
  for (int j = 1; j <= nj; ++j) {
    // provisional values; nothing outside the column's levels
    for (int k = 1; k <= nk; ++k) {
      if (terrain) {
        const float rs = g.rdsigs(k);
        for (int i = 1; i <= ni; ++i)
          P(i, j, k) = rho0(i, j, k) * sstart(i, j, k) +
                       dtrk *
                           (tendz(i, j, k) +
                            scur(i, j, k) * (flxw(i, j, k + 1) - flxw(i, j, k)) * rs) *
                           g.zmet(i, j);
      } else {
        const float r0 = rho0(1, 1, k), mk = g.mh(1, 1, k);
        for (int i = 1; i <= ni; ++i)
          P(i, j, k) = r0 * sstart(i, j, k) +
                       dtrk * (tendz(i, j, k) +
                               scur(i, j, k) * (flxw(i, j, k + 1) - flxw(i, j, k)) * rdz * mk);
      }
    }
    zero_row(&P(0, j, 0), 1, ni);
    zero_row(&P(0, j, nk + 1), 1, ni);
    auto recompute_level = [&](int k) __attribute__((always_inline)) {
      if (!any_flag(&pdwork(0, j, k), 1, ni)) return;
      const float rd = terrain ? g.rdsigs(k) : rdz;
      const float mk = terrain ? 1.0f : g.mh(1, 1, k);
      for (int i = 1; i <= ni; ++i)
        if (pdwork(i, j, k) == 1.0f) {
          const float dflx = flxw(i, j, k + 1) - flxw(i, j, k);
          float t;
          if (terrain)
            t = (P(i, j, k) + pdmass(i, j, k) - rho0(i, j, k) * sstart(i, j, k)) * rdt *
                    g.rzmet(i, j) -
                dflx * scur(i, j, k) * rd;
          else
            t = (P(i, j, k) + pdmass(i, j, k) - rho0(1, 1, k) * sstart(i, j, k)) * rdt -
                dflx * scur(i, j, k) * rd * mk;
          tendz(i, j, k) = t;
        }
    };
    // One pass in increasing k; levels without a negative value move nothing. A lender of
    // level k moves mass in levels k-1..k+1, so level k-1 is complete once level k has
    // lent; only the levels that take part are cleared (touched_m, touched, touched_p:
    // levels k-1, k, k+1).
    bool touched_m = false, touched = false, touched_p = false;
    int cleared = -1;  // levels up to this one are cleared
    for (int k = 1; k <= nk; ++k) {
      if (any_negative(&P(0, j, k), 1, ni)) {
        for (int r = std::max(k - 1, cleared + 1); r <= k + 1; ++r) {
          zero_row(&pdmass(0, j, r), 0, ni + 1);
          zero_row(&pdwork(0, j, r), 1, ni);
        }
        cleared = k + 1;
        touched_m = touched = touched_p = true;
        for (int i = 1; i <= ni; ++i) {
          if (!(P(i, j, k) < 0.0f)) continue;
          Lend l;
          if (!borrow(P(i, j, k - 1), P(i, j, k), P(i, j, k + 1), smeps, l)) continue;
          pdmass(i, j, k - 1) += l.am;
          pdmass(i, j, k) -= l.w;
          pdmass(i, j, k + 1) += l.ap;
          pdwork(i, j, k) = 1.0f;
          if (l.flag_m) pdwork(i, j, k - 1) = 1.0f;
          if (l.flag_p) pdwork(i, j, k + 1) = 1.0f;
        }
      }
      if (touched_m && k - 1 >= 1) recompute_level(k - 1);
      touched_m = touched;
      touched = touched_p;
      touched_p = false;
    }
    if (touched_m) recompute_level(nk);
  }
  charge(&TimeStat::pdef);
}

}  // namespace ko5
