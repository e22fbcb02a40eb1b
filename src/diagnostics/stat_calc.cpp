// Calculators of the domain statistics: global extremes and their locations, Courant numbers,
// cloud top and base, vertical vorticity and the equivalent potential temperature
//   the = T ((1 + reps qv) p00 / p)^(rd/cp) rh^(-rv qv / cp) exp(2.555e6 qv / (cp T))
// below 10 km (the level below above it).
#include "diagnostics/stat_calc.hpp"

#include <mpi.h>

#include <cmath>
#include <string>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "diagnostics/stat_reduce.hpp"

namespace ko5 {

namespace {

// The ten arguments go in as label, value, i, j, k for the maximum and then the same five for the
// minimum. Both labels must already be six characters wide for the columns to line up.
constexpr const char* two_loc =
    "(2x,a6,':',1x,g13.6,i5,i5,i5,                  4x,a6,':',1x,g13.6,i5,i5,i5)";
constexpr const char* one_val = "(2x,a6,':',1x,e13.6)";

// A label as its 6-character field, blank-filled on the right.
std::string lab6(std::string_view s) {
  // A longer label is cut to its first six characters, and substr accepts a shorter one, so "QV"
  // becomes QV followed by four blanks.
  std::string r(s.substr(0, 6));
  r.resize(6, ' ');
  return r;
}

// nstat counts the values already stored and rstat is indexed from 1, so the next free slot is
// nstat + 1. The calculators here call this on rank 0 alone, and the order of their calls decides
// which slot a statistic gets.
void append(int& nstat, RecView rstat, float v) {
  rstat(nstat + 1) = v;
  nstat += 1;
}

// myi counts from 1 and the processes have equal widths ni. With ni = 50 and myi = 3 the offset is
// 100, so local i = 1 is global i = 101.
int ioff() { return (parami.myi - 1) * parami.ni; }
int joff() { return (parami.myj - 1) * parami.nj; }

// Both handles stay null until the first stat_allreduce creates them, and later calls reuse them.
MPI_Datatype loc_type = MPI_DATATYPE_NULL;
MPI_Op loc_op = MPI_OP_NULL;

// Equal values are settled by the smaller key, so the winner does not depend on the order in which
// MPI combines the processes. A NaN in x loses, since both comparisons are then false.
bool wins_hi(const StatLoc& x, const StatLoc& y) {
  return x.v > y.v || (x.v == y.v && x.key < y.key);
}
bool wins_lo(const StatLoc& x, const StatLoc& y) {
  return x.v < y.v || (x.v == y.v && x.key < y.key);
}

// MPI passes two arrays of len pairs and expects the result in the second. The hi and lo halves
// are decided separately, so a merged pair can take its maximum from one process and its minimum
// from another.
void loc_combine(void* in, void* inout, int* len, MPI_Datatype*) {
  auto* x = static_cast<const StatLocPair*>(in);
  auto* y = static_cast<StatLocPair*>(inout);
  for (int n = 0; n < *len; ++n) {
    if (wins_hi(x[n].hi, y[n].hi)) y[n].hi = x[n].hi;
    if (wins_lo(x[n].lo, y[n].lo)) y[n].lo = x[n].lo;
  }
}

// il and jl are local to this process and become global before they are packed. k is used as it
// is, because the layout has offsets in i and j only.
StatLoc make_loc(float v, int il, int jl, int k, float a = 0.0f, float b = 0.0f) {
  return StatLoc{v, a, b, 0, stat_key(il + ioff(), jl + joff(), k)};
}

// Valid only for keys built by stat_key. getrmw orders its keys differently and decodes them
// itself.
StatPoint point_of(const StatLoc& l) {
  StatPoint p;
  p.value = l.v;
  stat_unkey(l.key, p.i, p.j, p.k);
  return p;
}

}  // namespace

// k is the most significant part, then j, then i, so a smaller key means an earlier point in k, j,
// i order. The strides nx + 2 and ny + 2 leave room for indices 0 to nx + 1 and ny + 1. With nx =
// ny = 10, point (3, 2, 1) gives (1 * 12 + 2) * 12 + 3 = 171. Widening k first keeps the whole
// product in 64 bits.
std::int64_t stat_key(int ig, int jg, int k) {
  const std::int64_t nxg = parami.nx + 2, nyg = parami.ny + 2;
  return (static_cast<std::int64_t>(k) * nyg + jg) * nxg + ig;
}

// Inverse of stat_key and must use the same strides. For 171 with strides of 12: 171 % 12 = 3,
// (171 / 12) % 12 = 2 and 171 / 144 = 1.
void stat_unkey(std::int64_t key, int& ig, int& jg, int& k) {
  const std::int64_t nxg = parami.nx + 2, nyg = parami.ny + 2;
  ig = static_cast<int>(key % nxg);
  jg = static_cast<int>((key / nxg) % nyg);
  k = static_cast<int>(key / (nxg * nyg));
}

// Collective: a process that skips the call leaves the others waiting. Every process receives the
// combined pair.
StatLocPair stat_allreduce(const StatLocPair& mine) {
  if (loc_op == MPI_OP_NULL) {
    // The pair travels as raw bytes, so one MPI element is one whole StatLocPair and the len seen
    // by loc_combine counts pairs.
    MPI_Type_contiguous(static_cast<int>(sizeof(StatLocPair)), MPI_BYTE, &loc_type);
    MPI_Type_commit(&loc_type);
    // The 1 declares the operation commutative, which holds because the tie-break ignores the
    // order of the operands.
    MPI_Op_create(loc_combine, 1, &loc_op);
  }
  StatLocPair all = mine;
  MPI_Allreduce(&mine, &all, 1, loc_type, loc_op, MPI_COMM_WORLD);
  return all;
}

// ---------------------------------------------------------------- extremes

namespace {

// Every process must get here, since the reduction comes before the rank test. The maximum is
// appended before the minimum, so nstat grows by two on rank 0.
StatMaxMin report_maxmin(const StatLocPair& mine, int& nstat, RecView rstat,
                         std::string_view amax, std::string_view amin) {
  const StatLocPair g = stat_allreduce(mine);
  StatMaxMin r{point_of(g.hi), point_of(g.lo)};
  if (parami.myid == 0) {
    sayf(two_loc, lab6(amax), r.max.value, r.max.i, r.max.j, r.max.k, lab6(amin), r.min.value,
         r.min.i, r.min.j, r.min.k);
    append(nstat, rstat, r.max.value);
    append(nstat, rstat, r.min.value);
  }
  charge(&TimeStat::stat);
  return r;
}

}  // namespace

StatMaxMin maxmin(int ilast, int jlast, int klast, CView3 f, int& nstat, RecView rstat,
                  std::string_view amax, std::string_view amin) {
  // first occurrence in k, j, i: strict comparisons in that order (NaN never selected)
  float vmax = -1.0e30f, vmin = 1.0e30f;
  // If no point passes the comparisons, the location stays (1, 1, 1) with the starting value of
  // -1e30 or 1e30, which loses to ordinary values from other processes.
  int imax = 1, jmax = 1, kmax = 1, imin = 1, jmin = 1, kmin = 1;
  for (int k = 1; k <= klast; ++k) {
    for (int j = 1; j <= jlast; ++j) {
      for (int i = 1; i <= ilast; ++i) {
        const float x = f(i, j, k);
        if (x > vmax) vmax = x, imax = i, jmax = j, kmax = k;
        if (x < vmin) vmin = x, imin = i, jmin = j, kmin = k;
      }
    }
  }
  // With ilast = ni + 1 neighbouring processes both scan the shared face. For ni = 50, local 51 on
  // the first and local 1 on the second both become global 51, so the key is the same whichever
  // wins.
  const StatLocPair mine{make_loc(vmax, imax, jmax, kmax), make_loc(vmin, imin, jmin, kmin)};
  return report_maxmin(mine, nstat, rstat, amax, amin);
}

StatMaxMin maxmin2d(int ilast, int jlast, CView3 f, int& nstat, RecView rstat,
                    std::string_view amax, std::string_view amin) {
  float vmax = -1.0e30f, vmin = 1.0e30f;
  int imax = 1, jmax = 1, imin = 1, jmin = 1;
  for (int j = 1; j <= jlast; ++j) {
    for (int i = 1; i <= ilast; ++i) {
      const float x = f(i, j, 1);
      if (x > vmax) vmax = x, imax = i, jmax = j;
      if (x < vmin) vmin = x, imin = i, jmin = j;
    }
  }
  const StatLocPair mine{make_loc(vmax, imax, jmax, 1), make_loc(vmin, imin, jmin, 1)};
  return report_maxmin(mine, nstat, rstat, amax, amin);
}

void getqli(CView4 q, View<float, 3> ql, View<float, 3> qi) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 1; i <= p.ni; ++i) {
        ql(i, j, k) = 0.0f;
        qi(i, j, k) = 0.0f;
      }
      // The sums build on the zeros set above. An empty slot range adds nothing, and without iice
      // = 1 the ice total stays zero.
      for (int n = p.nql1; n <= p.nql2; ++n)
        for (int i = 1; i <= p.ni; ++i) ql(i, j, k) += q(i, j, k, n);
      if (p.iice == 1)
        for (int n = p.nqs1; n <= p.nqs2; ++n)
          for (int i = 1; i <= p.ni; ++i) qi(i, j, k) += q(i, j, k, n);
    }
  }
  if (p.timestats >= 1) timestat.misc += mytime();
}

// ---------------------------------------------------------------- Courant and diffusion numbers

StatPoint calccfl(int& nstat, RecView rstat, float dt, double cflmean, CView1 uh, CView1 vh,
                  CView3 mh, CView3 ua, CView3 va, CView3 wa, int report) {
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy, rdz = paramr.rdz;
  float cmax = -1.0e8f;
  int imax = 1, jmax = 1, kmax = 1;
  for (int k = 1; k <= p.nk; ++k) {
    float lmax = -1.0f;
    int li = 1, lj = 1;
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 1; i <= p.ni; ++i) {
        // The two face velocities are averaged to the cell centre and scaled by the local grid
        // spacing. Faces of 10 and 14 with dt = 2, rdx = 0.01 and uh = 1 give 12 * 2 * 0.01 =
        // 0.24.
        const float cx = (ua(i, j, k) + ua(i + 1, j, k)) * 0.5f * dt * rdx * uh(i);
        const float cy = (va(i, j, k) + va(i, j + 1, k)) * 0.5f * dt * rdy * vh(j);
        const float cz = (wa(i, j, k) + wa(i, j, k + 1)) * 0.5f * dt * rdz * mh(i, j, k);
        // With a single cell in x the x part is left out, so flow in that direction cannot raise
        // the number.
        const float c = p.nx == 1 ? std::sqrt(cz * cz + cy * cy)
                                  : std::sqrt(cz * cz + cy * cy + cx * cx);
        if (c > lmax) lmax = c, li = i, lj = j;
      }
    }
    if (lmax > cmax) cmax = lmax, imax = li, jmax = lj, kmax = k;
  }
  // The reduction works on pairs, so the unused minimum half is filled with a dummy and ignored.
  const StatLocPair mine{make_loc(cmax, imax, jmax, kmax), make_loc(0.0f, 1, 1, 1)};
  const StatPoint g = point_of(stat_allreduce(mine).hi);
  if (report == 1 && parami.myid == 0) {
    // With adapt_dt = 1 the value shown is the mean, while the location beside it is still that of
    // the maximum.
    const float shown = p.adapt_dt == 1 ? static_cast<float>(cflmean) : g.value;
    sayf("(2x,a6,':',1x,f13.6,i5,i5,i5)", "CFLMAX", shown, g.i, g.j, g.k);
    append(nstat, rstat, shown);
  }
  // Placed outside the rank and report tests and based on the reduced value, so all processes
  // reach the same decision. The flag is set here but not cleared.
  if (g.value >= 1.5f) paraml.cflstop = true;
  charge(&TimeStat::stat);
  return g;
}

std::array<StatPoint, 2> calcksmax(int& nstat, RecView rstat, float dt, CView1 uh, CView1 vh,
                                   CView3 mf, CView3, CView3, CView3 khh, CView3 khv) {
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy, rdz = paramr.rdz;
  float hmax = -1.0e8f, vmax = -1.0e8f;
  int ih = 1, jh = 1, kh = 1, iv = 1, jv = 1, kv = 1;
  // Level 1 is not examined. With nk = 1 both maxima keep their starting value of -1e8 at the
  // first point.
  if (p.nk >= 2) {
    for (int k = 2; k <= p.nk; ++k) {
      float lh = -99999.0f, lv = -99999.0f;
      int lih = 1, ljh = 1, liv = 1, ljv = 1;
      for (int j = 1; j <= p.nj; ++j) {
        for (int i = 1; i <= p.ni; ++i) {
          // The x and y numbers compete for one horizontal maximum, and the larger is kept rather
          // than their sum. For example dt = 6, rdx = 0.01, khh = 100 and uh = 1 give 0.06.
          const float sx = dt * (rdx * rdx) * khh(i, j, k) * (uh(i) * uh(i));
          if (sx > lh) lh = sx, lih = i, ljh = j;
          const float sy = dt * (rdy * rdy) * khh(i, j, k) * (vh(j) * vh(j));
          if (sy > lh) lh = sy, lih = i, ljh = j;
          const float sz = dt * (rdz * rdz) * khv(i, j, k) * (mf(i, j, k) * mf(i, j, k));
          if (sz > lv) lv = sz, liv = i, ljv = j;
        }
      }
      if (lh > hmax) hmax = lh, ih = lih, jh = ljh, kh = k;
      if (lv > vmax) vmax = lv, iv = liv, jv = ljv, kv = k;
    }
  }
  const StatLoc none = make_loc(0.0f, 1, 1, 1);
  const StatPoint gh = point_of(stat_allreduce({make_loc(hmax, ih, jh, kh), none}).hi);
  const StatPoint gv = point_of(stat_allreduce({make_loc(vmax, iv, jv, kv), none}).hi);
  if (parami.myid == 0) {
    constexpr const char* lay = "(2x,a6,':',1x,g13.6,i5,i5,i5)";
    sayf(lay, "KSHMAX", gh.value, gh.i, gh.j, gh.k);
    sayf(lay, "KSVMAX", gv.value, gv.i, gv.j, gv.k);
    append(nstat, rstat, gh.value);
    append(nstat, rstat, gv.value);
  }
  charge(&TimeStat::stat);
  return {gh, gv};
}

// ---------------------------------------------------------------- radius of maximum wind

StatRmw getrmw(int& nstat, RecView rstat, CView1 xh, CView3 zh, CView3 ua, CView3 va) {
  const ParamI& p = parami;
  // processes off the domain's first row offer a speed below any speed
  StatLoc mine{-1.0f, 0.0f, 0.0f, 0, 0};
  if (p.myj == 1) {
    float smax = 0.0f;
    int imax = 1, kmax = 1;
    for (int k = 1; k <= p.nk; ++k) {
      float lmax = 0.0f;
      int li = 1;
      for (int i = 1; i <= p.ni; ++i) {
        const float um = (ua(i, 1, k) + ua(i + 1, 1, k)) / 2.0f;
        const float s = std::sqrt(va(i, 1, k) * va(i, 1, k) + um * um);
        if (s >= lmax) lmax = s, li = i;  // the last of equal speeds
      }
      if (lmax >= smax) smax = lmax, imax = li, kmax = k;  // the highest of equal levels
    }
    // ties to the highest level, then the highest i: the smaller key of the reversed order
    mine = StatLoc{smax, xh(imax), zh(imax, 1, kmax), 0,
                   -(static_cast<std::int64_t>(kmax) * (p.nx + 2) + imax + ioff())};
  }
  const StatLoc none{0.0f, 0.0f, 0.0f, 0, 0};
  // The radius and height travel inside the winning record, because the process that prints may
  // not hold that column.
  const StatLoc g = stat_allreduce({mine, none}).hi;
  StatRmw r;
  r.speed = g.v;
  r.rmw = g.a;
  r.zmw = g.b;
  // The key was negated so that the larger level and i win ties. With nx = 100, k = 3 and i = 40
  // it is -(3 * 102 + 40) = -346, and 346 / 102 = 3 with remainder 40.
  r.k = static_cast<int>((-g.key) / (p.nx + 2));
  r.i = static_cast<int>((-g.key) % (p.nx + 2));
  if (p.myid == 0) {
    constexpr const char* lay = "(2x,a6,':',1x,f13.6,i5,i5,i5)";
    sayf(lay, "RMW   ", r.rmw, r.i, 1, r.k);
    sayf(lay, "ZMW   ", r.zmw, r.i, 1, r.k);
    append(nstat, rstat, r.rmw);
    append(nstat, rstat, r.zmw);
  }
  charge(&TimeStat::stat);
  return r;
}

// ---------------------------------------------------------------- theta-e, cloud, vorticity

void calcthe(CView3 zh, CView3 pi0, CView3 th0, View<float, 3> the, CView3 rh, CView3 prs,
             CView3 ppi, CView3 tha, CView4 qa) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 1; i <= p.ni; ++i) {
        // The levels must be worked upward, since a point above 10 km copies the result just
        // stored below it. The first level must therefore lie at or below 10 km.
        if (zh(i, j, k) <= 10000.0f) {
          const float t = (th0(i, j, k) + tha(i, j, k)) * (pi0(i, j, k) + ppi(i, j, k));
          const float qv = qa(i, j, k, p.nqv);
          // With qv = 0 the humidity and exponential factors are both 1, leaving the dry potential
          // temperature t * (p00 / prs)^rovcp.
          the(i, j, k) = t *
                         std::pow((1.0f + reps * qv) * p00 / prs(i, j, k), rovcp) *
                         std::pow(rh(i, j, k), -rv * qv / cp) *
                         std::exp(2555000.0f * qv / (cp * t));
        } else {
          the(i, j, k) = the(i, j, k - 1);
        }
      }
    }
  }
  charge(&TimeStat::stat);
}

StatCloud cloud(int& nstat, RecView rstat, CView3 zh, CView3 qc) {
  const ParamI& p = parami;
  const float maxz = paramr.maxz;
  // These starts are neutral for the reductions, so a process without cloud does not affect the
  // others. A base still equal to maxz afterwards means that no cloud was found.
  float top = 0.0f, base = maxz;
  for (int k = 1; k <= p.nk; ++k) {
    float tk = 0.0f, bk = maxz;
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 1; i <= p.ni; ++i) {
        if (qc(i, j, k) >= 1.0e-6f) {
          tk = std::max(tk, zh(i, j, k));
          bk = std::min(bk, zh(i, j, k));
        }
      }
    }
    top = std::max(top, tk);
    base = std::min(base, bk);
  }
  // The reductions deliver to rank 0 alone. Other ranks return their own local top and base.
  float gbase = base, gtop = top;
  MPI_Reduce(&base, &gbase, 1, MPI_FLOAT, MPI_MIN, 0, MPI_COMM_WORLD);
  MPI_Reduce(&top, &gtop, 1, MPI_FLOAT, MPI_MAX, 0, MPI_COMM_WORLD);
  StatCloud r{gtop, gbase};
  if (p.myid == 0) {
    if (r.base == maxz) r.base = 0.0f;  // no cloudy point anywhere
    sayf("(2x,a6,':',1x,f13.6,i5,i5,i5,                 4x,a6,':',1x,f13.6,i5,i5,i5)",
         "QCTOP ", r.top, 1, 1, 1, "QCBOT ", r.base, 1, 1, 1);
    append(nstat, rstat, r.top);
    append(nstat, rstat, r.base);
  }
  charge(&TimeStat::stat);
  return r;
}

std::array<float, 6> vertvort(int& nstat, RecView rstat, CView1, CView1, CView1 uf, CView1 vf,
                              CView3 zh, CView2 zs, CView2 rzmetu, CView2 rzmetv, CView1 rdsigw,
                              CView1 sigma, CView1 rdsigs, CView1 sigmaf, View<float, 3> uw,
                              View<float, 3> vw, CView3 ua, CView3 va) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;

  // levels: the lowest scalar level at or above 1..5 km in the first column of the domain
  std::array<int, 6> lev{1, nk + 1, nk + 1, nk + 1, nk + 1, nk + 1};
  for (int n = 1; n <= 5; ++n) {
    const float h = 1000.0f * static_cast<float>(n);
    // Scanning downward overwrites lev[n] until the lowest matching level remains, given heights
    // that increase with k. Heights of 250, 750 and 1250 m give level 3 for 1 km. With no match,
    // nk + 1 stays as the mark for above the top.
    for (int k = nk; k >= 1; --k)
      if (zh(1, 1, k) >= h) lev[n] = k;
  }
  // with terrain each column has its own heights: the domain's first column is rank 0's
  if (terrain) MPI_Bcast(lev.data(), 6, MPI_INT, 0, MPI_COMM_WORLD);

  if (terrain) {
    // u and v on the w levels of the terrain-following coordinate
    auto to_w = [&](View<float, 3> xw, CView3 x, int i1, int i2, int j1, int j2) {
      for (int j = j1; j <= j2; ++j) {
        for (int i = i1; i <= i2; ++i) {
          // The bottom and top w levels have scalar levels on one side only, so each is a weighted
          // sum of the three nearest ones. This needs nk of at least 3.
          xw(i, j, 1) = r.cgs1 * x(i, j, 1) + r.cgs2 * x(i, j, 2) + r.cgs3 * x(i, j, 3);
          xw(i, j, nk + 1) =
              r.cgt1 * x(i, j, nk) + r.cgt2 * x(i, j, nk - 1) + r.cgt3 * x(i, j, nk - 2);
        }
      }
      for (int k = 2; k <= nk; ++k) {
        // a is the weight of the level above the face and 1 - a that of the level below. With
        // sigma(k - 1) = 100, sigmaf(k) = 150 and rdsigw(k) = 0.01, a is 0.5.
        const float a = (sigmaf(k) - sigma(k - 1)) * rdsigw(k);
        for (int j = j1; j <= j2; ++j)
          for (int i = i1; i <= i2; ++i) xw(i, j, k) = x(i, j, k) * a + x(i, j, k - 1) * (1.0f - a);
      }
    };
    // The vorticity at a corner reads u at j - 1 and v at i - 1, so u needs row 0 and v needs
    // column 0. The halos of ua and va must be filled before the call.
    to_w(uw, ua, 1, ni + 1, 0, nj + 1);
    to_w(vw, va, 0, ni + 1, 1, nj + 1);
  }

  // The corners run from 1 to ni + 1 and nj + 1, and a boundary flag of 1 drops the outermost line
  // on that side. Corners shared by two processes are computed twice, which cannot change a
  // maximum.
  const int i1 = 1 + p.ibw, i2 = ni + 1 - p.ibe, j1 = 1 + p.ibs, j2 = nj + 1 - p.ibn;
  const float rdx = r.rdx, rdy = r.rdy, zmtop = r.zmtop;
  std::array<float, 6> mine{};
  for (int n = 0; n < 6; ++n) {
    const int l = lev[n];
    if (l > nk) {
      mine[n] = 0.0f;
      continue;
    }
    float vmax = -9999999.0f;
    for (int j = j1; j <= j2; ++j) {
      for (int i = i1; i <= i2; ++i) {
        float vort;
        if (!terrain) {
          vort = (va(i, j, l) - va(i - 1, j, l)) * rdx * uf(i) -
                 (ua(i, j, l) - ua(i, j - 1, l)) * rdy * vf(j);
        } else {
          // Stretching from the mean ground height of the four columns around the corner. It is 1
          // over ground at zero height; with zmtop = 20000 and a mean of 4000 it is 1.25.
          const float w = zmtop /
              (zmtop - (zs(i - 1, j - 1) + zs(i, j - 1) + zs(i - 1, j) + zs(i, j)) / 4.0f);
          const float sv1 = vw(i - 1, j, l + 1) + vw(i, j, l + 1);
          const float sv0 = vw(i - 1, j, l) + vw(i, j, l);
          const float su1 = uw(i, j - 1, l + 1) + uw(i, j, l + 1);
          const float su0 = uw(i, j - 1, l) + uw(i, j, l);
          // The second term corrects for the sloping coordinate surfaces and vanishes where rzmetv
          // is equal on both sides. With rzmetu, rzmetv and w all 1, the result reduces to the
          // flat formula above.
          const float bv = rzmetv(i, j) * va(i, j, l) - rzmetv(i - 1, j) * va(i - 1, j, l) +
                           0.5f * rdsigs(l) * (rzmetv(i, j) - rzmetv(i - 1, j)) *
                               (sv1 * (zmtop - sigmaf(l + 1)) - sv0 * (zmtop - sigmaf(l)));
          const float bu = rzmetu(i, j) * ua(i, j, l) - rzmetu(i, j - 1) * ua(i, j - 1, l) +
                           0.5f * rdsigs(l) * (rzmetu(i, j) - rzmetu(i, j - 1)) *
                               (su1 * (zmtop - sigmaf(l + 1)) - su0 * (zmtop - sigmaf(l)));
          vort = uf(i) * rdx * w * bv - vf(j) * rdy * w * bu;
        }
        if (vort > vmax) vmax = vort;
      }
    }
    mine[n] = vmax;
  }
  std::array<float, 6> g = mine;
  // One reduction covers all six levels. The result reaches rank 0, and the other ranks return
  // their local maxima.
  MPI_Reduce(mine.data(), g.data(), 6, MPI_FLOAT, MPI_MAX, 0, MPI_COMM_WORLD);
  if (p.myid == 0) {
    static constexpr const char* labels[6] = {"VORSFC", "VOR1KM", "VOR2KM",
                                              "VOR3KM", "VOR4KM", "VOR5KM"};
    for (int n = 0; n < 6; ++n) {
      sayf(one_val, labels[n], g[n]);
      append(nstat, rstat, g[n]);
    }
  }
  charge(&TimeStat::stat);
  return g;
}

}  // namespace ko5
