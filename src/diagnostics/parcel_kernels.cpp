// Parcel geometry: owners, grid cells, trilinear interpolation on the staggered grid, the
// near-surface log law and the position update of one parcel.
#include "diagnostics/parcel_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "core/log.hpp"
#include "core/records.hpp"

namespace ko5 {

ParcelGrid parcel_grid(const Grid& gr) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  ParcelGrid g;
  g.xh = gr.xh;
  g.xf = gr.xf;
  g.yh = gr.yh;
  g.yf = gr.yf;
  g.zh = gr.zh;
  g.zf = gr.zf;
  g.nx = p.nx, g.ni = p.ni, g.nj = p.nj, g.nk = p.nk;
  g.nodex = p.nodex, g.nodey = p.nodey, g.myi = p.myi, g.myj = p.myj;
  g.bbc = p.bbc;
  // The height of the first scalar level in column (1,1) stands for all columns in the
  // near-surface tests and the log law.
  g.zh1 = gr.zh(1, 1, 1);
  g.minx = r.minx, g.maxx = r.maxx, g.miny = r.miny, g.maxy = r.maxy, g.maxz = r.maxz;
  return g;
}

// Returns lo - 1 when x is in no cell, which includes a NaN, as the first test is negated. With
// faces 0, 100, 200, 300 at 1 to 4, lo = 1 and hi = 3, x = 200 gives 3, x = 300 also gives 3, and
// x = 301 gives 0. Face hi + 1 must be readable.
int last_cell(View<const float, 1> f, int lo, int hi, float x) {
  // Faces increase, so the last cell with f(i) <= x <= f(i+1) is the last i with f(i) <= x,
  // provided x does not pass the upper face of that cell.
  if (!(f(lo) <= x)) return lo - 1;
  int a = lo, b = hi;
  while (a < b) {
    // Rounded up, because a = mid would otherwise never advance once b = a + 1.
    const int mid = a + (b - a + 1) / 2;
    if (f(mid) <= x)
      a = mid;
    else
      b = mid - 1;
  }
  return x <= f(a + 1) ? a : lo - 1;
}

// The cell indices are returned even when owned stays false, so callers must test owned first.
// With nx = 1 x plays no part.
ParcelCell parcel_owner(const ParcelGrid& g, float x, float y) {
  ParcelCell c;
  c.i = g.nx == 1 ? 1 : last_cell(g.xf, 1, g.ni, x);
  c.j = last_cell(g.yf, 1, g.nj, y);
  if (c.i < 1 || c.j < 1) return c;
  // the upper face of the subdomain belongs to the next process
  if (g.nx != 1 && c.i == g.ni && x == g.xf(g.ni + 1) && g.nodex > 1 && g.myi != g.nodex)
    return c;
  // With a face at y = 500 between two processes, the lower one finds its cell nj but declines,
  // and the upper one takes the parcel in its cell 1. The last process keeps the upper edge of the
  // domain, which nobody else would claim.
  if (c.j == g.nj && y == g.yf(g.nj + 1) && g.nodey > 1 && g.myj != g.nodey) return c;
  c.owned = true;
  return c;
}

// Returns 0 below the ground or for a NaN, and nk + 1 at or above the lid; the stencil builders
// limit the index themselves.
int vertical_cell(const ParcelGrid& g, int i, int j, float z) {
  if (!(z >= g.zf(i, j, 1))) return 0;
  // largest k in 1..nk+1 with zf(k) <= z
  int a = 1, b = g.nk + 1;
  while (a < b) {
    const int mid = a + (b - a + 1) / 2;
    if (g.zf(i, j, mid) <= z)
      a = mid;
    else
      b = mid - 1;
  }
  return a;
}

// The order of the weights must match weights(): entries 3, 4, 5 and 7 belong to the upper level.
float tri_interp(View<const float, 3> s, const Stencil& st) {
  const int i = st.i, j = st.j, k = st.k;
  const float* w = st.w;
  return w[0] * s(i, j, k) + w[1] * s(i + 1, j, k) + w[2] * s(i, j + 1, k) +
         w[3] * s(i, j, k + 1) + w[4] * s(i + 1, j, k + 1) + w[5] * s(i, j + 1, k + 1) +
         w[6] * s(i + 1, j + 1, k) + w[7] * s(i + 1, j + 1, k + 1);
}

// Bilinear between X(i), X(i+1) and Y(j), Y(j+1). Nothing checks that the point lies inside;
// outside it extrapolates.
float get2d(int i, int j, float x, float y, View<const float, 1> X, View<const float, 1> Y,
            View<const float, 2> s) {
  const float a = (x - X(i)) / (X(i + 1) - X(i));
  const float b = (y - Y(j)) / (Y(j + 1) - Y(j));
  return (1.0f - a) * (1.0f - b) * s(i, j) + a * (1.0f - b) * s(i + 1, j) +
         (1.0f - a) * b * s(i, j + 1) + a * b * s(i + 1, j + 1);
}

namespace {

Stencil weights(int i, int j, int k, float a, float b, float c) {
  Stencil s;
  s.i = i, s.j = j, s.k = k;
  const float a1 = 1.0f - a, b1 = 1.0f - b, c1 = 1.0f - c;
  s.w[0] = a1 * b1 * c1;
  s.w[1] = a * b1 * c1;
  s.w[2] = a1 * b * c1;
  s.w[3] = a1 * b1 * c;
  s.w[4] = a * b1 * c;
  s.w[5] = a1 * b * c;
  s.w[6] = a * b * c1;
  s.w[7] = a * b * c;
  return s;
}

// Lower index of the bracketing pair on half levels (the cell centre decides).
int lower_h(View<const float, 1> h, int flag, float x) { return x < h(flag) ? flag - 1 : flag; }

// Scalar-level k in column (ic, jc); a height beyond the lid keeps the top pair.
int k_on_zh(const ParcelGrid& g, int ic, int jc, int kflag, float z) {
  // With zf(1) = 0 and zh(1) = 50, a parcel at 30 m in cell 1 uses levels 0 and 1, and one at 70 m
  // uses levels 1 and 2. Level 0 must therefore hold valid values.
  int k = kflag;
  if (z < g.zh(ic, jc, kflag)) k = kflag - 1;
  // The pair is k and k + 1, so nk is the highest index that stays within ghost level nk + 1.
  return std::clamp(k, 0, g.nk);
}

float frac(float x, float lo, float hi) { return (x - lo) / (hi - lo); }

// (i, j) is the lower corner of the stencil, while (ic, jc) is the parcel's own cell, whose column
// supplies the heights for all eight points.
Stencil on_zh(const ParcelGrid& g, View<const float, 1> X, View<const float, 1> Y, int i, int j,
              int ic, int jc, int kflag, float x, float y, float z) {
  const int k = k_on_zh(g, ic, jc, kflag, z);
  return weights(i, j, k, frac(x, X(i), X(i + 1)), frac(y, Y(j), Y(j + 1)),
                 frac(z, g.zh(ic, jc, k), g.zh(ic, jc, k + 1)));
}

}  // namespace

// u points lie on the x faces, so the cell index is already the lower one in x; only y needs the
// comparison with the cell centre.
Stencil u_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z) {
  return on_zh(g, g.xf, g.yh, iflag, lower_h(g.yh, jflag, y), iflag, jflag, kflag, x, y, z);
}

Stencil v_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z) {
  return on_zh(g, g.xh, g.yf, lower_h(g.xh, iflag, x), jflag, iflag, jflag, kflag, x, y, z);
}

Stencil w_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z) {
  const int i = lower_h(g.xh, iflag, x), j = lower_h(g.yh, jflag, y);
  // At the lid kflag is nk + 1; taking the top cell instead gives full weight to level nk + 1.
  const int k = std::min(kflag, g.nk);
  return weights(i, j, k, frac(x, g.xh(i), g.xh(i + 1)), frac(y, g.yh(j), g.yh(j + 1)),
                 frac(z, g.zf(iflag, jflag, k), g.zf(iflag, jflag, k + 1)));
}

Stencil s_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                  float z) {
  return on_zh(g, g.xh, g.yh, lower_h(g.xh, iflag, x), lower_h(g.yh, jflag, y), iflag, jflag,
               kflag, x, y, z);
}

Stencil zv_stencil(const ParcelGrid& g, int iflag, int jflag, int kflag, float x, float y,
                   float z) {
  return on_zh(g, g.xf, g.yf, iflag, jflag, iflag, jflag, kflag, x, y, z);
}

// Needs z0 > 0, as it divides by it and takes logarithms.
float log_factor(float z, float z0, float zh1) {
  return std::log((z + z0) / z0) / std::log((zh1 + z0) / z0);
}

ParcelVelocity wind_at(const ParcelGrid& g, const ParcelWinds& W, float x, float y, float z,
                       int iflag, int jflag) {
  const int kflag = vertical_cell(g, iflag, jflag, z);
  const Stencil su = u_stencil(g, iflag, jflag, kflag, x, y, z);
  const Stencil sv = v_stencil(g, iflag, jflag, kflag, x, y, z);
  const Stencil sw = w_stencil(g, iflag, jflag, kflag, x, y, z);
  ParcelVelocity out;
  out.u = tri_interp(W.u, su);
  out.v = tri_interp(W.v, sv);
  out.w = tri_interp(W.w, sw);
  if (g.bbc == 3 && z < g.zh1) {
    // Below the first scalar level the trilinear u and v are discarded for level 1 winds times the
    // log factor; w keeps its interpolated value.
    const float ul = get2d(iflag, su.j, x, y, g.xf, g.yh, W.u.slab(1));
    const float vl = get2d(sv.i, jflag, x, y, g.xh, g.yf, W.v.slab(1));
    const float z0 = get2d(sv.i, su.j, x, y, g.xh, g.yh, W.znt);
    const float f = log_factor(z, z0, g.zh1);
    out.u = f * ul;
    out.v = f * vl;
  }
  return out;
}

// The horizontal position and number serve only the message. A parcel below the ground restarts
// just above it, and the lid caps the height.
float height_check(const ParcelGrid& g, int np, float x, float y, float z) {
  if (z < 0.0f) {
    say("  parcel is below surface:  np,x3d,y3d,z3d = ", np, x, y, z);
    z = 1.0e-6f;
  }
  return std::min(z, g.maxz);
}

// Predicts a point with the starting wind, then moves with the mean of the winds at both points.
// With x = 100, dt = 2, u = 10 at the start and 14 at the predicted 120, x becomes 124. On false
// x, y and z are unchanged.
bool move_parcel(const ParcelGrid& g, const ParcelWinds& W, float dt, int np, float& x,
                 float& y, float& z, int iflag, int jflag) {
  const ParcelVelocity p = wind_at(g, W, x, y, z, iflag, jflag);
  const float xs = g.nx == 1 ? 0.0f : x + dt * p.u;
  const float ys = y + dt * p.v;
  const float zs = height_check(g, np, xs, ys, z + dt * p.w);

  // Cell of the predicted point, no ownership test: first the interior and one halo cell
  // on each side, then the cells the 3-point halo still covers.
  int is = 1;
  if (g.nx != 1) {
    is = last_cell(g.xf, 0, g.ni + 1, xs);
    // The first search reports failure as -1, but here -1 is a valid cell and failure is -2, which
    // the test below relies on.
    if (is < 0) is = last_cell(g.xf, -1, g.ni + 2, xs);
  }
  int js = last_cell(g.yf, 0, g.nj + 1, ys);
  if (js < 0) js = last_cell(g.yf, -1, g.nj + 2, ys);
  if (is < -1 || js < -1) {
    say("  parcel lost, no cell for the predicted position:  np,x3d,y3d,z3d = ", np, xs, ys,
        zs);
    return false;
  }

  // The predicted point may lie in a halo cell, so the winds need their halos and corners filled
  // beforehand.
  const ParcelVelocity c = wind_at(g, W, xs, ys, zs, is, js);
  const float h = dt * 0.5f;
  x = g.nx == 1 ? 0.0f : x + h * (p.u + c.u);
  y = y + h * (p.v + c.v);
  z = height_check(g, np, x, y, z + h * (p.w + c.w));

  // periodic wrap, whatever the lateral boundaries
  if (x < g.minx) x = x + (g.maxx - g.minx);
  // Shifts by one domain length at most: with limits 0 and 1000, 1003 becomes 3, while exactly
  // 1000 stays.
  if (x > g.maxx) x = x - (g.maxx - g.minx);
  if (y > g.maxy) y = y - (g.maxy - g.miny);
  if (y < g.miny) y = y + (g.maxy - g.miny);
  return true;
}

}  // namespace ko5
