// The last geometry of the configuration step: corner flags, terrain, final vertical map
// factors, global spacings, the interpolation weights to w levels, Rayleigh damping and
// the weights that extrapolate a column to the ground and to the model top.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "init/grid.hpp"
#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "init/init.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

namespace ko5 {
namespace {

// Turns the level heights into what the dynamics need, with finish_geometry as the driver. It sets
// flat-ground metrics that the terrain step may replace, then derives map factors, spacings,
// interpolation weights, damping profiles and boundary weights from zf, zh and the sigma arrays.
// Results go into the Grid passed in and into the global records paraml and paramr. The order
// matters: damping from the sides builds on damping from the top, and the heights zh(0) and
// zh(nk+1) serve as ghost levels until the last loop moves them onto the ground and the model top.
void print_corner_flags() {
  const ParamL& l = paraml;
  prt("  patchsww =", l.patchsww);
  prt("  patchnww =", l.patchnww);
  prt("  patchsee =", l.patchsee);
  prt("  patchnee =", l.patchnee);
  prt("  patchsws =", l.patchsws);
  prt("  patchses =", l.patchses);
  prt("  patchnwn =", l.patchnwn);
  prt("  patchnen =", l.patchnen);
  prt("");
  prt("  p2tchsww =", l.p2tchsww);
  prt("  p2tchnww =", l.p2tchnww);
  prt("  p2tchsee =", l.p2tchsee);
  prt("  p2tchnee =", l.p2tchnee);
  prt("  p2tchsws =", l.p2tchsws);
  prt("  p2tchses =", l.p2tchses);
  prt("  p2tchnwn =", l.p2tchnwn);
  prt("  p2tchnen =", l.p2tchnen);
  prt("");
}

// Multiplying factors become 1 and slopes and displacements 0 over whole fields, so formulas
// written for terrain reduce to the flat case. With terrain off these values stand.
void neutral_terrain(Grid& g) {
  g.rdsigw.fill(1.0f);
  g.rdsigs.fill(1.0f);
  g.zs.fill(0.0f);
  for (Field2* a : {&g.zmet, &g.rzmet, &g.zmetu, &g.rzmetu, &g.zmetv, &g.rzmetv}) a->fill(1.0f);
  g.dzsdx.fill(0.0f);
  g.dzsdy.fill(0.0f);
  for (Field3* a : {&g.sigx, &g.sigxu, &g.sigy, &g.sigyv}) a->fill(0.0f);
}

// Map factors are the nominal spacing dz over the true one: with dz = 500 a layer 250 m thick gets
// mh = 2 and rmh = 0.5. Ghost columns are included, so the heights must already be filled there.
void vertical_map_factors(Grid& g) {
  const ParamI& p = parami;
  const int nk = p.nk;
  const float dz = paramr.dz;
  // Runs one layer past the column at both ends, so zf must hold values from level 0 to nk + 2.
  for (int k = 0; k <= nk + 1; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        g.mh(i, j, k) = dz / (g.zf(i, j, k + 1) - g.zf(i, j, k));
        g.rmh(i, j, k) = 1.0f / g.mh(i, j, k);
      }
  // A w level lies between scalar levels k-1 and k. At k = 1 and k = nk + 1 this reads the ghost
  // heights zh(0) and zh(nk+1), which must not yet sit on the boundaries.
  for (int k = 1; k <= nk + 1; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) g.mf(i, j, k) = dz / (g.zh(i, j, k) - g.zh(i, j, k - 1));
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      // The outermost w levels lack a scalar height on one side, so they repeat their neighbour.
      // This has to come before the reciprocals below, which divide by mf at these levels too.
      g.mf(i, j, 0) = g.mf(i, j, 1);
      g.mf(i, j, nk + 2) = g.mf(i, j, nk + 1);
    }
  for (int k = 0; k <= nk + 2; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) g.rmf(i, j, k) = 1.0f / g.mf(i, j, k);
}

// Collective call: every process must make it, and in the same order as the others, or the run
// hangs. The result needs its own variable because MPI forbids send and receive buffers that
// overlap.
float all_min(float v) {
  float r = v;
  MPI_Allreduce(&v, &r, 1, MPI_FLOAT, MPI_MIN, MPI_COMM_WORLD);
  return r;
}
float all_max(float v) {
  float r = v;
  MPI_Allreduce(&v, &r, 1, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
  return r;
}

// Finds the extreme spacings over the interior cells of this process, then reduces them to global
// values in paramr, so all processes hold the same six numbers.
void spacings(const Grid& g) {
  const ParamI& p = parami;
  // Start values that the first real spacing replaces in both the minimum and the maximum.
  float mnx = 1.0e20f, mny = 1.0e20f, mnz = 1.0e20f, mxx = 0.0f, mxy = 0.0f, mxz = 0.0f;
  for (int i = 1; i <= p.ni; ++i) {
    const float d = g.xf(i + 1) - g.xf(i);
    mnx = std::min(mnx, d);
    mxx = std::max(mxx, d);
  }
  for (int j = 1; j <= p.nj; ++j) {
    const float d = g.yf(j + 1) - g.yf(j);
    mny = std::min(mny, d);
    mxy = std::max(mxy, d);
  }
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float d = g.zf(i, j, k + 1) - g.zf(i, j, k);
        mnz = std::min(mnz, d);
        mxz = std::max(mxz, d);
      }
  ParamR& r = paramr;
  r.min_dx = all_min(mnx);
  r.min_dy = all_min(mny);
  r.min_dz = all_min(mnz);
  r.max_dx = all_max(mxx);
  r.max_dy = all_max(mxy);
  r.max_dz = all_max(mxz);
  prt("  min_dx = ", r.min_dx);
  prt("  max_dx = ", r.max_dx);
  prt("  min_dy = ", r.min_dy);
  prt("  max_dy = ", r.max_dy);
  prt("  min_dz = ", r.min_dz);
  prt("  max_dz = ", r.max_dz);
  prt("");
}

// Linear weights from scalar levels to w levels: c2 belongs to level k and c1 to level k-1. With
// zh(k-1) = 250, zf(k) = 500 and zh(k) = 1000, c2 = 250/750 = 0.333 and c1 = 0.667, and 0.667*250
// + 0.333*1000 gives 500 back.
void interpolation_weights(Grid& g, CommBuffers& c) {
  const ParamI& p = parami;
  const int nk = p.nk;
  for (int k = 1; k <= nk + 1; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i)
        g.c2(i, j, k) = (g.zf(i, j, k) - g.zh(i, j, k - 1)) / (g.zh(i, j, k) - g.zh(i, j, k - 1));
  // Boundary fill and exchange act on c2 before c1 is formed, so that the two weights still add up
  // to one in the ghost columns.
  bcs(g.c2);
  comm_all_s(g.c2, c.s3, c.cor3, c.req_s);
  for (int k = 1; k <= nk + 1; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) g.c1(i, j, k) = 1.0f - g.c2(i, j, k);
  prt("");
  prt("  k,c1,c2,zhm1,zf,zh:");
  for (int k = 1; k <= nk + 1; ++k)
    prtf("(3x,i4,2(3x,f7.4),3(3x,f8.2))", k, g.c1(1, 1, k), g.c2(1, 1, k), g.zh(1, 1, k - 1),
         g.zf(1, 1, k), g.zh(1, 1, k));
}

// Does not return. Process 0 alone writes the message; c is printed when three is true and is a
// mere filler otherwise.
[[noreturn]] void damping_failure(const char* label, float a, float b, float c, bool three) {
  if (parami.myid == 0) {
    say("");
    say("  Warning:  with these settings, Rayleigh damping would  ");
    say("  be applied over MORE than half the domain ");
    say("");
    if (three)
      say(label, a, b, c);
    else
      say(label, a, b);
    say("");
    say("   stopping model .... ");
    say("");
  }
  stop_after_barrier();
}

// The coefficient rises as half of 1 - cos from 0 at zd to 1 at the column top. With zd = 15000
// and a top of 20000, a level at 17500 is halfway and gets 0.5. Levels at or below zd are left
// untouched.
void vertical_damping(Grid& g) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int nk = p.nk;
  prt("");
  if (p.irdamp == 1 && r.maxz > r.zd) {
    // A layer deeper than half the domain is refused: maxz = 20000 with zd = 9000 stops, while zd
    // = 10000 just passes.
    if (0.5f * r.maxz > r.zd) damping_failure("  zd,maxz = ", r.zd, r.maxz, 0.0f, false);
    for (int k = 1; k <= nk; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i)
          if (g.zh(i, j, k) > r.zd) {
            const float t = 0.5f * (1.0f - std::cos(pi * (g.zh(i, j, k) - r.zd) /
                                                    (g.zf(i, j, nk + 1) - r.zd)));
            // Both start equal, but lateral_damping later raises tauh and tauf and leaves taus
            // with the vertical profile alone.
            g.tauh(i, j, k) = t;
            g.taus(i, j, k) = t;
          }
    // The w levels reach nk + 1, where the fraction is exactly 1 and the coefficient peaks.
    for (int k = 1; k <= nk + 1; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i)
          if (g.zf(i, j, k) > r.zd)
            g.tauf(i, j, k) = 0.5f * (1.0f - std::cos(pi * (g.zf(i, j, k) - r.zd) /
                                                      (g.zf(i, j, nk + 1) - r.zd)));
  }
  prt("");
  prt("  ------ tauf, tauh -----");
  for (int k = 1; k <= nk; ++k) prt("", k, g.tauf(1, 1, k), g.tauh(1, 1, k));
  prt("", nk + 1, g.tauf(1, 1, nk + 1));
  prt("");
}

// Must follow vertical_damping, which assigns its values outright; this routine combines with them
// by taking the larger one.
void lateral_damping(Grid& g) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  if (p.hrdamp != 1) return;
  // Written as a negated test so that a NaN width is refused as well.
  if (!(r.xhd > 0.0f)) {
    // A strip of no width would divide by zero in the profile.
    if (p.myid == 0) {
      say("");
      say("  xhd = ", r.xhd);
      say("  hrdamp = 1 needs a damping zone of positive width xhd ");
      say("");
      say("   stopping model .... ");
      say("");
    }
    stop_after_barrier();
  }
  // Strips wider than half the domain would overlap in the middle. A direction with a single point
  // has no strips and is not tested.
  if (p.nx > 1 && r.xhd > 0.5f * (r.maxx - r.minx))
    damping_failure("  xhd,minx,maxx = ", r.xhd, r.minx, r.maxx, true);
  if (p.ny > 1 && r.xhd > 0.5f * (r.maxy - r.miny))
    damping_failure("  xhd,miny,maxy = ", r.xhd, r.miny, r.maxy, true);
  // Here d is the depth into a strip measured from its inner edge. With minx = 0, xhd = 20000 and
  // xh = 5000, d = 15000 and t = 0.854. Taking the maximum instead of a sum keeps the coefficient
  // at or below 1 where strips meet each other or the top layer.
  auto raise = [&](int i, int j, int k, float d) {
    if (d > 0.0f) {
      const float t = 0.5f * (1.0f - std::cos(pi * d / r.xhd));
      g.tauh(i, j, k) = std::max(g.tauh(i, j, k), t);
      g.tauf(i, j, k) = std::max(g.tauf(i, j, k), t);
    }
  };
  for (int k = 1; k <= p.nk; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        if (p.nx > 1) {
          raise(i, j, k, r.minx + r.xhd - g.xh(i));
          raise(i, j, k, g.xh(i) - (r.maxx - r.xhd));
        }
        if (p.ny > 1) {
          raise(i, j, k, r.miny + r.xhd - g.yh(j));
          raise(i, j, k, g.yh(j) - (r.maxy - r.xhd));
        }
      }
  auto nint = [](float v) { return static_cast<int>(std::lround(v)); };
  if (p.nx > 1) {
    // Picks the middle row for the printout. The clamp keeps the index inside 1 to nj; for nj = 5,
    // 2.5 rounds to 3.
    const int jm = std::min(std::max(nint(p.nj * 0.5f), 1), p.nj);
    prt("");
    prt("  ------ tauh for horizontal Rayleigh damping (W-to-E) -----");
    prt("  i,tauh:");
    for (int i = 0; i <= p.ni + 1; ++i) prt("", i, g.tauh(i, jm, 1));
    prt("");
  }
  if (p.ny > 1) {
    const int im = std::min(std::max(nint(p.ni * 0.5f), 1), p.ni);
    prt("");
    prt("  ------ tauh for horizontal Rayleigh damping (S-to-N) -----");
    prt("  j,tauh:");
    for (int j = 0; j <= p.nj + 1; ++j) prt("", j, g.tauh(im, j, 1));
    prt("");
  }
}

// Weights of the value (order 0) and of the first derivative (order 1) at x0 from three
// points a, by the recursive finite-difference weights of an arbitrary grid.
void fd_weights(double x0, const std::array<double, 3>& a, std::array<double, 3>& w0,
                std::array<double, 3>& w1) {
  // Row n holds the weights of point n, column 0 for the value and column 1 for the slope. The
  // recursion starts from one point of weight 1 and adds the others in turn. Points must differ,
  // since their differences are divisors.
  double c[3][2] = {{1.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
  double c1 = 1.0, c4 = a[0] - x0;
  for (int i = 1; i < 3; ++i) {
    const int mn = std::min(i, 1);
    double c2 = 1.0;
    const double c5 = c4;
    c4 = a[i] - x0;
    for (int j = 0; j < i; ++j) {
      const double c3 = a[i] - a[j];
      c2 *= c3;
      // By now c2 is the full product of differences. The new row must be built here, while row
      // i-1 still holds the weights of the previous pass; the lines below overwrite it.
      if (j == i - 1) {
        for (int k = mn; k >= 1; --k) c[i][k] = c1 * (k * c[i - 1][k - 1] - c5 * c[i - 1][k]) / c2;
        c[i][0] = -c1 * c5 * c[i - 1][0] / c2;
      }
      // The slope is updated before the value because it needs the old value weight.
      for (int k = mn; k >= 1; --k) c[j][k] = (c4 * c[j][k] - k * c[j][k - 1]) / c3;
      c[j][0] = c4 * c[j][0] / c3;
    }
    c1 = c2;
  }
  for (int n = 0; n < 3; ++n) {
    w0[n] = c[n][0];
    w1[n] = c[n][1];
  }
}

// Fits a parabola through the three scalar levels nearest the ground, then the top. Heights are
// scaled by the adjacent layer depth d, so slope weights are per d, not per metre. For evenly
// spaced levels above a ground at 0 the points are 0.5, 1.5, 2.5, the value weights 1.875, -1.25,
// 0.375 and the slope weights -2, 3, -1.
void boundary_weights(const Grid& g) {
  const int nk = parami.nk;
  ParamR& r = paramr;
  for (int pass = 0; pass < 2; ++pass) {
    const bool ground = pass == 0;
    double d, x0;
    std::array<double, 4> a;
    std::array<double, 3> s;  // the three heights of the check value
    if (ground) {
      d = g.sigmaf(2) - g.sigmaf(1);
      x0 = g.sigmaf(1) / d;
      for (int n = 0; n < 4; ++n) a[n] = g.sigma(1 + n) / d;
      s = {g.sigma(1), g.sigma(2), g.sigma(3)};
    } else {
      d = g.sigmaf(nk + 1) - g.sigmaf(nk);
      x0 = g.sigmaf(nk + 1) / d;
      for (int n = 0; n < 4; ++n) a[n] = g.sigma(nk - n) / d;
      s = {g.sigma(nk), g.sigma(nk - 1), g.sigma(nk - 2)};
    }
    std::array<double, 3> w0{}, w1{};
    fd_weights(x0, {a[0], a[1], a[2]}, w0, w1);
    // Applied to the heights themselves, the weights must return the height of the boundary; on
    // the second pass that is the model top, printed beside maxz.
    const double predict = w0[0] * s[0] + w0[1] * s[1] + w0[2] * s[2];
    prt("");
    prt("  x0,alpha,delta,sum,predict,maxz:");
    prt("", x0);
    prt("", a[0], a[1], a[2], a[3]);
    prt("", w0[0], w0[1], w0[2], 0.0);
    prt("", w0[0] + w0[1] + w0[2], predict, r.maxz);
    prt("");
    float cw[3], dw[3];
    for (int n = 0; n < 3; ++n) {
      cw[n] = static_cast<float>(w0[n]);
      dw[n] = static_cast<float>(w1[n]);
    }
    if (ground) {
      r.cgs1 = cw[0], r.cgs2 = cw[1], r.cgs3 = cw[2];
      r.dgs1 = dw[0], r.dgs2 = dw[1], r.dgs3 = dw[2];
    } else {
      r.cgt1 = cw[0], r.cgt2 = cw[1], r.cgt3 = cw[2];
      r.dgt1 = dw[0], r.dgt2 = dw[1], r.dgt3 = dw[2];
    }
    prt("");
    prt(ground ? "  cgs1,cgs2,cgs3 = " : "  cgt1,cgt2,cgt3 = ", cw[0], cw[1], cw[2]);
    // Should be close to 1, since a constant column must extrapolate to itself; the slope weights
    // below should sum to about 0.
    prt("  sum            = ", cw[0] + cw[1] + cw[2]);
    prt("");
    prt(ground ? "  dgs1,dgs2,dgs3 = " : "  dgt1,dgt2,dgt3 = ", dw[0], dw[1], dw[2]);
    prt("  sum            = ", dw[0] + dw[1] + dw[2]);
    prt("");
  }
}

}  // namespace

// The patch flags need one side flag at 1 and the adjoining one at 0, the p2tch flags need both at
// 1. With ibw = ibs = 1 and ibn = ibe = 0, p2tchsww, p2tchsws, patchnww and patchses are true and
// the rest false.
void set_corner_flags() {
  ParamL& l = paraml;
  const ParamI& p = parami;
  l.patchsww = p.ibw == 1 && p.ibs == 0;
  l.patchnww = p.ibw == 1 && p.ibn == 0;
  l.patchsee = p.ibe == 1 && p.ibs == 0;
  l.patchnee = p.ibe == 1 && p.ibn == 0;
  l.patchsws = p.ibs == 1 && p.ibw == 0;
  l.patchses = p.ibs == 1 && p.ibe == 0;
  l.patchnwn = p.ibn == 1 && p.ibw == 0;
  l.patchnen = p.ibn == 1 && p.ibe == 0;
  l.p2tchsww = l.p2tchsws = p.ibw == 1 && p.ibs == 1;
  l.p2tchnww = l.p2tchnwn = p.ibw == 1 && p.ibn == 1;
  l.p2tchsee = l.p2tchses = p.ibe == 1 && p.ibs == 1;
  l.p2tchnee = l.p2tchnen = p.ibe == 1 && p.ibn == 1;
}

// All processes must call this together, because it reduces and exchanges data. Level heights and
// domain limits have to be set beforehand.
void finish_geometry(RunState& rs, Grid& g, CommBuffers& c) {
  set_corner_flags();
  print_corner_flags();
  neutral_terrain(g);
  if (paraml.terrain_flag) {
    prt("");
    prt("  Terrain included!");
    prt("");
    init_terrain(g, c);
  }
  vertical_map_factors(g);

  const ParamR& r = paramr;
  prt("  minx = ", r.minx);
  prt("  maxx = ", r.maxx);
  prt("  miny = ", r.miny);
  prt("  maxy = ", r.maxy);
  prt("  maxz = ", r.maxz);
  prt("");
  prt("  ibw =", parami.ibw);
  prt("  ibe =", parami.ibe);
  prt("  ibs =", parami.ibs);
  prt("  ibn =", parami.ibn);
  prt("");

  spacings(g);
  interpolation_weights(g, c);
  vertical_damping(g);
  lateral_damping(g);

  prt("");
  prt("  vialpha,vibeta = ", 0.5f, 0.5f);
  prt("");

  // Both step lengths start equal, so the first step sees no change of dt.
  rs.dt = paramr.dtl;
  rs.dtprev = paramr.dtl;

  boundary_weights(g);

  const ParamI& p = parami;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      // Kept for the end on purpose: with zh(0) already equal to zf(1), c2 at the lowest w level
      // would come out as 0 and mf there would be too large.
      g.zh(i, j, 0) = g.zf(i, j, 1);
      g.zh(i, j, p.nk + 1) = g.zf(i, j, p.nk + 1);
    }
}

}  // namespace ko5
