// Longwave fluxes of one column: eight bands, water vapour by tables or k-distribution, a
// water-vapour continuum, CO2 and ozone by tables, grey clouds with random overlap.
//   F_down(p) = sum over bands of the integral from the top to p of B(T(p')) dtau(p, p')/dp',
//   F_up alike from the ground, B the band's Planck flux, tau the band transmittance;
//   the column driver turns the net flux into the heating rate g dF_net / (cvm dp).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "radiation/rad_schemes.hpp"

namespace ko5 {

namespace {

constexpr int ne[8] = {0, 0, 3, 1, 1, 1, 0, 0};
constexpr float xke[8] = {0.0f, 0.0f, 27.4f, 15.8f, 9.4f, 7.75f, 0.0f, 0.0f};
constexpr float aw[8] = {0.0021f, 0.014f, 0.0167f, 0.0302f, 0.0307f, 0.0154f, 8.0e-4f, 0.0096f};
constexpr float bw[8] = {-1.01e-5f, 5.57e-5f, 8.54e-5f, 2.96e-4f,
                         2.86e-4f,  7.53e-5f, -3.52e-6f, 1.64e-5f};
constexpr float xkw[8] = {29.55f, 0.4167f, 0.01328f, 5.25e-4f, 5.25e-4f, 0.00234f, 1.32f, 5.25e-4f};
constexpr int mw[8] = {6, 6, 8, 6, 6, 8, 6, 16};
constexpr float fkw[8][6] = {
    {0.2747f, 0.2717f, 0.2752f, 0.1177f, 0.0352f, 0.0255f},
    {0.1521f, 0.3974f, 0.1778f, 0.1826f, 0.0374f, 0.0527f},
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
    {0.4654f, 0.2991f, 0.1343f, 0.0646f, 0.0226f, 0.014f},
    {0.5543f, 0.2723f, 0.1131f, 0.0443f, 0.016f, 0.0f},
    {0.1846f, 0.2732f, 0.2353f, 0.1613f, 0.1146f, 0.031f},
    {0.074f, 0.1636f, 0.4174f, 0.1783f, 0.1101f, 0.0566f},
    {0.1437f, 0.2197f, 0.3185f, 0.2351f, 0.0647f, 0.0183f}};
// band 3: continuum term c x water-vapour term j
constexpr float gkw[3][6] = {{0.1782f, 0.0593f, 0.0215f, 0.0068f, 0.0022f, 0.0f},
                             {0.0923f, 0.1675f, 0.0923f, 0.0187f, 0.0178f, 0.0f},
                             {0.0f, 0.1083f, 0.1581f, 0.0455f, 0.0274f, 0.0041f}};
constexpr float cb[8][5] = {{-0.26844f, -0.088994f, 1.5676e-3f, -2.9349e-6f, 2.2233e-9f},
                            {37.315f, -0.74758f, 4.6151e-3f, -6.3260e-6f, 3.5647e-9f},
                            {37.187f, -0.39085f, -6.1072e-4f, 1.4534e-5f, -1.6863e-8f},
                            {-41.928f, 1.0027f, -8.5789e-3f, 2.9199e-5f, -2.5654e-8f},
                            {-49.163f, 0.98457f, -7.0968e-3f, 2.0478e-5f, -1.5514e-8f},
                            {-103.45f, 1.8636f, -1.1753e-2f, 2.7864e-5f, -1.1998e-8f},
                            {-6.9233f, -0.15878f, 3.9160e-3f, -2.4496e-5f, 4.9301e-8f},
                            {114.83f, -2.2376f, 1.6394e-2f, -5.3672e-5f, 6.6456e-8f}};

inline float planck(int ib, float t) {
  const float* c = cb[ib];
  return c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * c[4])));
}

// Cumulative sums from the top of an amount, its pressure- and temperature-weighted forms.
void column(int np, const float* pa, const float* dt, const float* w, float* s, float* sp,
            float* st) {
  s[1] = sp[1] = st[1] = 0.0f;
  for (int k = 1; k <= np; ++k) {
    s[k + 1] = s[k] + w[k];
    sp[k + 1] = sp[k] + pa[k] * w[k];
    st[k + 1] = st[k] + dt[k] * w[k];
  }
}

// One more layer l on the k-distribution paths from k1 = 1..l: the products p of the six
// water-vapour terms and q of the nc continuum terms (nc 0, 1 or 3), and the path's
// transmittance tau, times the table transmittance tt where there is one.
template <int nc, bool table>
void kdist_sweep(int l, const float* fk, const float* el, const float* cl, float* __restrict p0,
                 float* __restrict p1, float* __restrict p2, float* __restrict p3,
                 float* __restrict p4, float* __restrict p5, float* __restrict q0,
                 float* __restrict q1, float* __restrict q2, const float* __restrict tt,
                 float* __restrict tau) {
  const float e0 = el[0], e1 = el[1], e2 = el[2], e3 = el[3], e4 = el[4], e5 = el[5];
  const float c0 = cl[0], c1 = cl[1], c2 = cl[2];
  float f[6];
  for (int jj = 0; jj < 6; ++jj) f[jj] = fk[jj];
  for (int k1 = 1; k1 <= l; ++k1) {
    p0[k1] *= e0;
    p1[k1] *= e1;
    p2[k1] *= e2;
    p3[k1] *= e3;
    p4[k1] *= e4;
    p5[k1] *= e5;
    const float pp[6] = {p0[k1], p1[k1], p2[k1], p3[k1], p4[k1], p5[k1]};
    float sum = 0.0f;
    if constexpr (nc == 3) {
      q0[k1] *= c0;
      q1[k1] *= c1;
      q2[k1] *= c2;
      const float qq[3] = {q0[k1], q1[k1], q2[k1]};
      for (int cx = 0; cx < 3; ++cx)
        for (int jj = 0; jj < 6; ++jj) sum += gkw[cx][jj] * qq[cx] * pp[jj];
    } else {
      for (int jj = 0; jj < 6; ++jj) sum += f[jj] * pp[jj];
      if constexpr (nc == 1) {
        q0[k1] *= c0;
        sum = q0[k1] * sum;
      }
    }
    if constexpr (table) sum = sum * tt[k1];
    tau[k1] = sum;
  }
}

inline TableCoord coord_of(int k1, int k2, const float* s, const float* sp, const float* st,
                           int namount, float w1) {
  TableCoord c;
  const float dw = s[k2] - s[k1];
  float x = (std::log10(dw) - w1) / 0.3f;
  x = std::max(x, w1 - 0.6f);
  float y = (std::log10((sp[k2] - sp[k1]) / dw) + 2.0f) / 0.2f;
  y = std::max(y, -2.0f);
  c.theta = (st[k2] - st[k1]) / dw;
  c.jw = std::min(static_cast<int>(x + 1.5f), namount - 1);
  if (c.jw <= 1) {
    c.jw = 2;
    c.fw = x - 1.0f;
  } else {
    c.fw = x - static_cast<float>(c.jw - 1);
  }
  c.ip = std::min(static_cast<int>(y + 1.5f), 25);
  if (c.ip <= 0) {
    c.ip = 1;
    c.fp = y;
  } else {
    c.fp = y - static_cast<float>(c.ip - 1);
  }
  return c;
}

inline float value_of(const TableCoord& c, const LwTable& t) {
  constexpr int npn = 26;
  const float fw = c.fw, fp = c.fp;
  const int jw = c.jw, ip = c.ip;
  auto at = [&](const float* a, int j, int i) { return a[(j - 1) * npn + (i - 1)]; };
  auto quad = [&](int i) {
    return three(at(t.t1, jw - 1, i), at(t.t1, jw, i), at(t.t1, jw + 1, i), fw);
  };
  auto lin = [&](const float* a, int i) {
    return at(a, jw, i) + fw * (at(a, jw + 1, i) - at(a, jw, i));
  };
  const float q1 = quad(ip), q2 = quad(ip + 1);
  const float t1 = q1 + fp * (q2 - q1);
  const float a1 = lin(t.t2, ip), a2 = lin(t.t2, ip + 1);
  const float t2 = a1 + fp * (a2 - a1);
  const float b1 = lin(t.t3, ip), b2 = lin(t.t3, ip + 1);
  const float t3 = b1 + fp * (b2 - b1);
  return t1 + c.theta * (t2 + c.theta * t3);
}

// Positions on a table's axes of the paths from k1 = 1..l to level k2 = l + 1, as coord_of:
// offsets fw, fp, nodes jw, ip (held as floats) and the path temperature th.
// Also built for AVX2 and chosen at run time, as irrad.
__attribute__((target_clones("avx2", "default"))) void path_coords(
    int l, int k2, const float* s, const float* sp, const float* st, int namount, float w1,
    float* __restrict fw, float* __restrict fp, float* __restrict jw, float* __restrict ip,
    float* __restrict th) {
  const float s2 = s[k2], sp2 = sp[k2], st2 = st[k2];
  for (int k1 = 1; k1 <= l; ++k1) {
    const float dw = s2 - s[k1];
    fw[k1] = dw;
    fp[k1] = (sp2 - sp[k1]) / dw;
    th[k1] = (st2 - st[k1]) / dw;
  }
  log10_array(fw + 1, l);
  log10_array(fp + 1, l);
  const float xmin = w1 - 0.6f;
  const int jmax = namount - 1;
  // four paths at a time, then the rest one by one, with the same operations
  typedef float F4 __attribute__((vector_size(16)));
  typedef int I4 __attribute__((vector_size(16)));
  const F4 xmin4 = {xmin, xmin, xmin, xmin}, ymin4 = {-2.0f, -2.0f, -2.0f, -2.0f};
  const I4 jmax4 = {jmax, jmax, jmax, jmax}, imax4 = {25, 25, 25, 25};
  const I4 one4 = {1, 1, 1, 1}, two4 = {2, 2, 2, 2}, zero4 = {0, 0, 0, 0};
  int k1 = 1;
  for (; k1 + 3 <= l; k1 += 4) {
    F4 lw, lq;
    std::memcpy(&lw, fw + k1, sizeof lw);
    std::memcpy(&lq, fp + k1, sizeof lq);
    const F4 x0 = (lw - w1) / 0.3f;
    const F4 x = x0 < xmin4 ? xmin4 : x0;
    const F4 y0 = (lq + 2.0f) / 0.2f;
    const F4 y = y0 < ymin4 ? ymin4 : y0;
    I4 j = __builtin_convertvector(x + 1.5f, I4);
    j = jmax4 < j ? jmax4 : j;
    const F4 fx1 = x - 1.0f, fxj = x - __builtin_convertvector(j - 1, F4);
    I4 i = __builtin_convertvector(y + 1.5f, I4);
    i = imax4 < i ? imax4 : i;
    const F4 fyi = y - __builtin_convertvector(i - 1, F4);
    const F4 fx = j <= one4 ? fx1 : fxj;
    const F4 fy = i <= zero4 ? y : fyi;
    j = j <= one4 ? two4 : j;
    i = i <= zero4 ? one4 : i;
    const F4 jf = __builtin_convertvector(j, F4), if4 = __builtin_convertvector(i, F4);
    std::memcpy(fw + k1, &fx, sizeof fx);
    std::memcpy(fp + k1, &fy, sizeof fy);
    std::memcpy(jw + k1, &jf, sizeof jf);
    std::memcpy(ip + k1, &if4, sizeof if4);
  }
  for (; k1 <= l; ++k1) {
    const float x0 = (fw[k1] - w1) / 0.3f;
    const float x = x0 < xmin ? xmin : x0;
    const float y0 = (fp[k1] + 2.0f) / 0.2f;
    const float y = y0 < -2.0f ? -2.0f : y0;
    int j = std::min(static_cast<int>(x + 1.5f), jmax);
    const float fx1 = x - 1.0f, fxj = x - static_cast<float>(j - 1);
    int i = std::min(static_cast<int>(y + 1.5f), 25);
    const float fyi = y - static_cast<float>(i - 1);
    fw[k1] = j <= 1 ? fx1 : fxj;
    fp[k1] = i <= 0 ? y : fyi;
    j = j <= 1 ? 2 : j;
    i = i <= 0 ? 1 : i;
    jw[k1] = static_cast<float>(j);
    ip[k1] = static_cast<float>(i);
  }
}

// Position k1 of the arrays of path_coords.
struct PathCoords {
  const float *fw, *fp, *jw, *ip, *th;
  TableCoord at(int k1) const {
    TableCoord c;
    c.jw = static_cast<int>(jw[k1]);
    c.ip = static_cast<int>(ip[k1]);
    c.fw = fw[k1];
    c.fp = fp[k1];
    c.theta = th[k1];
    return c;
  }
};

// Transmittances of one table on the paths k1 .. k1 + 3 of path_coords, as value_of.
struct Paths4 {
  typedef float V4 __attribute__((vector_size(16)));
  int o[4];  // offset of node (jw, ip) in a table
  V4 fw, fp, th;
  Paths4(const PathCoords& pc, int k1) {
    for (int q = 0; q < 4; ++q)
      o[q] = (static_cast<int>(pc.jw[k1 + q]) - 1) * 26 + (static_cast<int>(pc.ip[k1 + q]) - 1);
    std::memcpy(&fw, pc.fw + k1, sizeof fw);
    std::memcpy(&fp, pc.fp + k1, sizeof fp);
    std::memcpy(&th, pc.th + k1, sizeof th);
  }
  // the table values at nodes (jw + d / 26, ip) and (jw + d / 26, ip + 1) of the four paths
  void pair(const float* a, int d, V4& lo, V4& hi) const {
    typedef float V2 __attribute__((vector_size(8)));
    V2 p[4];
    for (int q = 0; q < 4; ++q) std::memcpy(&p[q], a + o[q] + d, sizeof p[q]);
    const V4 u = __builtin_shufflevector(p[0], p[1], 0, 1, 2, 3);
    const V4 v = __builtin_shufflevector(p[2], p[3], 0, 1, 2, 3);
    lo = __builtin_shufflevector(u, v, 0, 2, 4, 6);
    hi = __builtin_shufflevector(u, v, 1, 3, 5, 7);
  }
  static V4 three4(V4 tm, V4 t0, V4 tp, V4 t) {
    return t0 * (1.0f - t * t) + t / 2.0f * ((1.0f + t) * tp - (1.0f - t) * tm);
  }
  void value(const LwTable& t, float* out) const {
    constexpr int npn = 26;
    V4 m1, m2, c1, c2, p1, p2;
    pair(t.t1, -npn, m1, m2);
    pair(t.t1, 0, c1, c2);
    pair(t.t1, npn, p1, p2);
    const V4 q1 = three4(m1, c1, p1, fw);
    const V4 q2 = three4(m2, c2, p2, fw);
    const V4 t1 = q1 + fp * (q2 - q1);
    auto lin = [&](const float* a, V4& l1, V4& l2) {
      V4 x1, x2, y1, y2;
      pair(a, 0, x1, x2);
      pair(a, npn, y1, y2);
      l1 = x1 + fw * (y1 - x1);
      l2 = x2 + fw * (y2 - x2);
    };
    V4 a1, a2, b1, b2;
    lin(t.t2, a1, a2);
    const V4 t2 = a1 + fp * (a2 - a1);
    lin(t.t3, b1, b2);
    const V4 t3 = b1 + fp * (b2 - b1);
    const V4 v = t1 + th * (t2 + th * t3);
    std::memcpy(out, &v, sizeof v);
  }
};

}  // namespace

TableCoord table_coord(int k1, int k2, const float* s, const float* sp, const float* st,
                       int namount, float w1) {
  return coord_of(k1, k2, s, sp, st, namount, w1);
}

float table_value(const TableCoord& c, const LwTable& t) { return value_of(c, t); }

void tablup(int k1, int k2, const float* s, const float* sp, const float* st, const LwTable& t,
            float& tau) {
  tau = tau * value_of(coord_of(k1, k2, s, sp, st, t.namount, t.w1), t);
}

// Also built for AVX2 and chosen at run time: the same operations, more lanes per instruction.
__attribute__((target_clones("avx2", "default"))) void irrad(const LwIn& in, LwOut& out,
                                                             const RadTableView& tab,
                                                             RadArena& ar) {
  const int np = in.np;
  const long mark = ar.used;
  const long n = np + 2;
  float* dt = ar.take(n);
  float* wh = ar.take(n);
  float* wc = ar.take(n);
  float* wo = ar.take(n);
  float* wu = ar.take(n);
  float* tcld = ar.take(n);
  float *s1 = ar.take(n), *sp1 = ar.take(n), *st1 = ar.take(n);
  float *s2 = ar.take(n), *sp2 = ar.take(n), *st2 = ar.take(n);
  float *s3 = ar.take(n), *sp3 = ar.take(n), *st3 = ar.take(n);
  float* r = ar.take(n) - 1;  // r[0] .. r[np+1]
  float* e[6];
  for (float*& a : e) a = ar.take(n);
  float* c[3];
  for (float*& a : c) a = ar.take(n);
  float *upc = ar.take(n), *dnc = ar.take(n), *up = ar.take(n), *dn = ar.take(n);

  const float* pl = in.pl;
  for (int k = 1; k <= np; ++k) {
    const float dp = pl[k + 1] - pl[k];
    const float q = in.wa[k];
    dt[k] = in.ta[k] - 250.0f;
    wh[k] = 1.02f * q * dp + 1.0e-10f;
    wc[k] = 789.0f * in.co2 * dp + 1.0e-10f;
    wo[k] = 476.0f * in.oa[k] * dp + 1.0e-10f;
    wu[k] = expmn(1800.0f / in.ta[k] - 6.081f) * 0.001618f * q * q * in.pa[k] * dp + 1.0e-10f;
    tcld[k] = 1.0f - in.fcld[k] * (1.0f - expmn(-1.66f * in.taulw[k]));
  }
  column(np, in.pa, dt, wh, s1, sp1, st1);
  column(np, in.pa, dt, wc, s2, sp2, st2);
  column(np, in.pa, dt, wo, s3, sp3, st3);

  for (int k = 1; k <= np + 1; ++k) out.dfdts[k] = 0.0f;
  out.sfcem = 0.0f;
  const float ts = in.ts;

  // Planck fluxes of a band at the layers (1..np), the surface (np+1); r[0] = 0
  auto planck_column = [&](int ib, float* rr) {
    rr[0] = 0.0f;
    for (int k = 1; k <= np; ++k) rr[k] = planck(ib, in.ta[k]);
    rr[np + 1] = planck(ib, ts);
    const float* cc = cb[ib];
    return cc[1] + 2.0f * cc[2] * ts + 3.0f * cc[3] * ts * ts + 4.0f * cc[4] * ts * ts * ts;
  };
  auto add_surface = [&](const float* rr, float dbs) {
    upc[np + 1] -= rr[np + 1];
    up[np + 1] -= rr[np + 1];
    out.sfcem -= rr[np + 1];
    out.dfdts[np + 1] -= dbs;
  };

  // The level pairs k1 < k2 are swept by their lower level k2 (l = k2 - 1 the last layer of
  // the path), all upper levels k1 = 1..l at once: every path's products gain one layer per
  // sweep and the upward sums of k1 run over k2 in turn. dr[k] = r[k-1] - r[k] of a band.
  float* __restrict tcl = wo;   // cloud transmittance of the path
  float* __restrict ttab = wc;  // table transmittance of the path (bands 3 and 5)
  float* dr[3];
  for (float*& a : dr) a = ar.take(n);
  float* tv[3];
  for (float*& a : tv) a = ar.take(n);
  float* pj[6];
  for (float*& a : pj) a = ar.take(n);
  float* pc[3];
  for (float*& a : pc) a = ar.take(n);
  float* xs = ar.take(n);
  float* __restrict upc_ = upc;
  float* __restrict up_ = up;
  // Without cloud every path's cloud transmittance is exactly 1: the sums with clouds are
  // those without, term for term, and are copied at the end.
  bool grey = false;
  for (int k = 1; k <= np; ++k) grey = grey || tcld[k] != 1.0f;
  if (!grey)
    for (int k = 1; k <= np + 1; ++k) tcl[k] = 1.0f;

  // the upward sums of the paths ending at k2, the downward sum of level k2, and the sum of
  // band rr with transmittances tau (clear) and tau tcl
  auto add_sweep = [&](const float* rr, const float* d, const float* __restrict tau, int k2) {
    const int l = k2 - 1;
    upc_[l] -= rr[l];
    up_[l] -= rr[l];
    const float du = d[k2];
    if (!grey) {
      for (int k1 = 1; k1 <= l; ++k1) upc_[k1] += du * tau[k1];
      return;
    }
    for (int k1 = 1; k1 <= l; ++k1) {
      upc_[k1] += du * tau[k1];
      up_[k1] += du * (tau[k1] * tcl[k1]);
    }
  };
  auto new_path = [&](int l) {
    if (!grey) return;
    tcl[l] = 1.0f;
    for (int k1 = 1; k1 <= l; ++k1) tcl[k1] = tcl[k1] * tcld[l];
  };

  // Bands 1, 2 and 7: water vapour from the tables; the three share the path's position.
  {
    constexpr int tb[3] = {0, 1, 6};
    float* rb[3] = {r, ar.take(n) - 1, ar.take(n) - 1};
    float dbs[3];
    for (int b = 0; b < 3; ++b) {
      dbs[b] = planck_column(tb[b], rb[b]);
      for (int k = 1; k <= np + 1; ++k) dr[b][k] = rb[b][k - 1] - rb[b][k];
    }
    for (int k2 = 2; k2 <= np + 1; ++k2) {
      const int l = k2 - 1;
      path_coords(l, k2, s1, sp1, st1, tab.h2o[0].namount, tab.h2o[0].w1, pj[0], pj[1], pj[2],
                  pj[3], pj[4]);
      const PathCoords pcs{pj[0], pj[1], pj[2], pj[3], pj[4]};
      int k0 = 1;
      for (; k0 + 3 <= l; k0 += 4) {
        const Paths4 p4(pcs, k0);
        p4.value(tab.h2o[0], tv[0] + k0);
        p4.value(tab.h2o[1], tv[1] + k0);
        p4.value(tab.h2o[2], tv[2] + k0);
      }
      for (int k1 = k0; k1 <= l; ++k1) {
        const TableCoord pos = pcs.at(k1);
        tv[0][k1] = value_of(pos, tab.h2o[0]);
        tv[1][k1] = value_of(pos, tab.h2o[1]);
        tv[2][k1] = value_of(pos, tab.h2o[2]);
      }
      new_path(l);
      for (int b = 0; b < 3; ++b) add_sweep(rb[b], dr[b], tv[b], k2);
      float sc = dnc[k2], sa = dn[k2];
      if (!grey) {
        for (int k1 = 1; k1 <= l; ++k1)
          for (int b = 0; b < 3; ++b) {
            if (k1 == l) sc += rb[b][l];
            sc += dr[b][k1] * tv[b][k1];
          }
        dnc[k2] = sc;
        continue;
      }
      for (int k1 = 1; k1 <= l; ++k1)
        for (int b = 0; b < 3; ++b) {
          if (k1 == l) {
            sc += rb[b][l];
            sa += rb[b][l];
          }
          sc += dr[b][k1] * tv[b][k1];
          sa += dr[b][k1] * (tv[b][k1] * tcl[k1]);
        }
      dnc[k2] = sc;
      dn[k2] = sa;
    }
    for (int k1 = 1; k1 <= np; ++k1)
      for (int b = 0; b < 3; ++b) out.dfdts[k1] -= dbs[b] * tv[b][k1] * tcl[k1];
    for (int b = 0; b < 3; ++b) add_surface(rb[b], dbs[b]);
  }

  // Bands 3, 4, 5, 6 and 8: water vapour by the k-distribution, the continuum, CO2 (band 3)
  // and ozone (band 5) from the tables.
  for (int ib : {2, 3, 4, 5, 7}) {
    const float dbs = planck_column(ib, r);
    float* __restrict d = dr[0];
    for (int k = 1; k <= np + 1; ++k) d[k] = r[k - 1] - r[k];
    for (int k = 1; k <= np; ++k) {
      float x = expmn(-xkw[ib] * (1.0f + aw[ib] * dt[k] + bw[ib] * dt[k] * dt[k]) * 0.002f *
                      in.pa[k] * wh[k]);
      e[0][k] = x;
    }
    // e[jj] = e[jj-1] to the power mw, by mw - 1 products, four layers at a time
    {
      typedef float V4 __attribute__((vector_size(16)));
      int k = 1;
      for (; k + 3 <= np; k += 4) {
        V4 x;
        std::memcpy(&x, e[0] + k, sizeof x);
        for (int jj = 1; jj < 6; ++jj) {
          V4 y = x;
          for (int q = 1; q < mw[ib]; ++q) y = y * x;
          x = y;
          std::memcpy(e[jj] + k, &x, sizeof x);
        }
      }
      for (; k <= np; ++k) {
        float x = e[0][k];
        for (int jj = 1; jj < 6; ++jj) {
          float y = x;
          for (int q = 1; q < mw[ib]; ++q) y = y * x;
          x = y;
          e[jj][k] = x;
        }
      }
    }
    for (int k = 1; k <= np; ++k) {
      c[0][k] = expmn(-xke[ib] * wu[k]);
      if (ib == 2) {
        c[1][k] = c[0][k] * c[0][k];
        c[2][k] = c[1][k] * c[1][k];
      }
    }
    float* __restrict tau = tv[0];
    for (int k2 = 2; k2 <= np + 1; ++k2) {
      const int l = k2 - 1;
      for (int jj = 0; jj < 6; ++jj) pj[jj][l] = 1.0f;
      for (int cx = 0; cx < 3; ++cx) pc[cx][l] = 1.0f;
      if (ib == 2 || ib == 4) {
        const bool co2 = ib == 2;
        const LwTable& t = co2 ? tab.co2 : tab.o3;
        path_coords(l, k2, co2 ? s2 : s3, co2 ? sp2 : sp3, co2 ? st2 : st3, t.namount, t.w1,
                    tv[1], tv[2], dr[1], dr[2], xs);
        const PathCoords pcs{tv[1], tv[2], dr[1], dr[2], xs};
        int k0 = 1;
        for (; k0 + 3 <= l; k0 += 4) Paths4(pcs, k0).value(t, ttab + k0);
        for (int k1 = k0; k1 <= l; ++k1) ttab[k1] = value_of(pcs.at(k1), t);
      }
      const float el[6] = {e[0][l], e[1][l], e[2][l], e[3][l], e[4][l], e[5][l]};
      const float cl[3] = {c[0][l], c[1][l], c[2][l]};
      if (ib == 2)
        kdist_sweep<3, true>(l, fkw[ib], el, cl, pj[0], pj[1], pj[2], pj[3], pj[4], pj[5], pc[0],
                             pc[1], pc[2], ttab, tau);
      else if (ib == 4)
        kdist_sweep<1, true>(l, fkw[ib], el, cl, pj[0], pj[1], pj[2], pj[3], pj[4], pj[5], pc[0],
                             pc[1], pc[2], ttab, tau);
      else if (ne[ib] == 1)
        kdist_sweep<1, false>(l, fkw[ib], el, cl, pj[0], pj[1], pj[2], pj[3], pj[4], pj[5],
                              pc[0], pc[1], pc[2], ttab, tau);
      else
        kdist_sweep<0, false>(l, fkw[ib], el, cl, pj[0], pj[1], pj[2], pj[3], pj[4], pj[5],
                              pc[0], pc[1], pc[2], ttab, tau);
      new_path(l);
      add_sweep(r, d, tau, k2);
      float sc = dnc[k2], sa = dn[k2];
      if (!grey) {
        for (int k1 = 1; k1 < l; ++k1) sc += d[k1] * tau[k1];
        sc += r[l];
        sc += d[l] * tau[l];
        dnc[k2] = sc;
        continue;
      }
      for (int k1 = 1; k1 < l; ++k1) {
        sc += d[k1] * tau[k1];
        sa += d[k1] * (tau[k1] * tcl[k1]);
      }
      sc += r[l];
      sa += r[l];
      sc += d[l] * tau[l];
      sa += d[l] * (tau[l] * tcl[l]);
      dnc[k2] = sc;
      dn[k2] = sa;
    }
    for (int k1 = 1; k1 <= np; ++k1) out.dfdts[k1] -= dbs * tau[k1] * tcl[k1];
    add_surface(r, dbs);
  }

  if (!grey)
    for (int k = 1; k <= np + 1; ++k) {
      up[k] = upc[k];
      dn[k] = dnc[k];
    }
  for (int k = 1; k <= np + 1; ++k) {
    out.flx[k] = dn[k] + up[k];
    out.flc[k] = dnc[k] + upc[k];
  }
  out.sfcdown = dn[np + 1];
  ar.used = mark;
}

}  // namespace ko5
