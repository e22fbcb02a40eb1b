// Flux-form advection, per unit base-state density rho0:
//   ds/dt = -(1/rho0) [ d(U s)/dx + d(V s)/dy + d(W s)/dz - s (dU/dx + dV/dy + dW/dz) ]
// with U, V, W the mass fluxes rho u, rho v, rho w, and face values s_f from the rules of
// face_formulas.hpp: fifth-order upwind-biased, sixth-order centred, or WENO-Z. Optional
// sixth-order horizontal diffusion adds kdiff6/64/dt times the sixth difference of s along x
// and y (scaled by rho0/rho). Small numbers: weps in the WENO weights, eps7 in the limited
// second-order faces next to the boundaries.
#include "advection/advection.hpp"

#include <mpi.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "advection/face_formulas.hpp"
#include "advection/pdef.hpp"
#include "core/records.hpp"
#include "core/vectorize.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"

namespace ko5 {
namespace {

using face::Idx;
inline float* row(View<float, 3> a, int j, int k) { return &a(0, j, k); }
inline const float* row(View<const float, 3> a, int j, int k) { return &a(0, j, k); }
inline float* row(const Field3& a, int j, int k) { return &a(0, j, k); }

// Owned open lateral edges.
struct Edges {
  bool w, e, s, n;
};
Edges open_edges() {
  const ParamI& p = parami;
  return {p.wbc == 2 && p.ibw == 1, p.ebc == 2 && p.ibe == 1, p.sbc == 2 && p.ibs == 1,
          p.nbc == 2 && p.ibn == 1};
}

// Interior face rule: WENO-Z, fifth-order upwind-biased or sixth-order centred.
enum class Rule { weno, fifth, sixth };

struct Scheme {
  Rule rule;
  bool pd;       // zero-flux shortcut of WENO (scalars kept non-negative)
  double weps;   // small number of the WENO weights
  float eps7;    // small number of the limited second-order faces
  bool scalar;   // scalar tie rules of the vertical WENO set, and its empty-block test
};

// WENO faces per block of the empty-stencil test.
constexpr int kWenoBlock = 64;

// Every stencil point of faces b0..b1 (p + i - 3 st .. p + i + 2 st) below lim; a point
// that is not a number fails the test.
inline bool block_below(const float* p, Idx st, int b0, int b1, double lim) {
  bool all = true;
  if (st == 1) {
    for (int i = b0 - 3; i <= b1 + 2; ++i) all &= static_cast<double>(p[i]) < lim;
  } else {
    for (int t = -3; t <= 2; ++t)
      for (int i = b0; i <= b1; ++i) all &= static_cast<double>(p[i + t * st]) < lim;
  }
  return all;
}
// Every stencil point of faces b0..b1 is +0 (all bits clear).
inline bool block_zero(const float* p, Idx st, int b0, int b1) {
  std::uint32_t any = 0;
  if (st == 1) {
    for (int i = b0 - 3; i <= b1 + 2; ++i) any |= std::bit_cast<std::uint32_t>(p[i]);
  } else {
    for (int t = -3; t <= 2; ++t)
      for (int i = b0; i <= b1; ++i) any |= std::bit_cast<std::uint32_t>(p[i + t * st]);
  }
  return any == 0;
}

// WENO faces of a block: out[i] for the mass fluxes u[i], i = 0..n-1, p + i pointing at
// s(m) of face i. The weights' eight-byte divisions bound the cost; the AVX2 build, chosen
// at run time, does four of them at once (the same operations, so the same bits).
__attribute__((target_clones("avx2", "default"))) void weno_block(
    int n, float* KO5_R out, const float* KO5_R u, const float* p, Idx st, double weps) {
  KO5_COLUMNS for (int i = 0; i < n; ++i) out[i] = face::f3(u[i], p + i, st, weps);
}
__attribute__((target_clones("avx2", "default"))) void weno_block_pd(
    int n, float* KO5_R out, const float* KO5_R u, const float* p, Idx st, double weps) {
  KO5_COLUMNS for (int i = 0; i < n; ++i) out[i] = face::f3pd(u[i], p + i, st, weps);
}

// Fluxes out[i], i = i0..i1, of the faces with mass flux U(i); p + i points at s(m) of
// face i and st is the stencil step.
template <class UF>
inline void flux_row(const Scheme& c, int i0, int i1, float* KO5_R out, UF U, const float* p,
                     Idx st) {
  switch (c.rule) {
    case Rule::weno: {
      // Scalar blocks of faces whose stencils hold nothing (below the cut-off of the
      // non-negative fields; else +0 everywhere, where WENO gives U * 0) skip the weights.
      const double lim = c.weps < 1.0e-20 ? c.weps : 1.0e-20;
      for (int b0 = i0; b0 <= i1; b0 += kWenoBlock) {
        const int b1 = b0 + kWenoBlock - 1 < i1 ? b0 + kWenoBlock - 1 : i1;
        if (c.scalar && c.pd && block_below(p, st, b0, b1, lim)) {
          for (int i = b0; i <= b1; ++i) out[i] = 0.0f;
          continue;
        }
        if (c.scalar && !c.pd && block_zero(p, st, b0, b1)) {
          KO5_COLUMNS for (int i = b0; i <= b1; ++i) out[i] = U(i) * 0.0f;
          continue;
        }
        float ub[kWenoBlock];
        for (int i = b0; i <= b1; ++i) ub[i - b0] = U(i);
        if (c.pd)
          weno_block_pd(b1 - b0 + 1, out + b0, ub, p + b0, st, c.weps);
        else
          weno_block(b1 - b0 + 1, out + b0, ub, p + b0, st, c.weps);
      }
      break;
    }
    case Rule::fifth:
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) out[i] = face::f1(U(i), p + i, st);
      break;
    case Rule::sixth:
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) out[i] = face::f2(U(i), p + i, st);
      break;
  }
}

KO5_FACE float f3x(const Scheme& c, float U, const float* p, Idx st) {
  return c.pd ? face::f3pd(U, p, st, c.weps) : face::f3(U, p, st, c.weps);
}

// Vertical fluxes of one row: the field has points 1..N along k (q + i + m*sk is point m
// of column i); face m (m = 2..N) lies between points m-1 and m. column_face writes face m
// of columns i0..i1 to o[i]. U(i, m) is its mass flux, lo(i, m) and hi(i, m) the weights of
// its second-order value. The faces next to the ends lower the order (where they coincide on
// a short column, the face nearer the upper end and then face 2 take precedence).
template <class UF, class LF, class HF>
inline void column_face(const Scheme& c, int N, int m, int i0, int i1, const float* q, Idx sk,
                        float* KO5_R o, UF U, LF lo, HF hi) {
  const float e7 = c.eps7;
  auto s = [&](int i, int mm) { return q[i + mm * sk]; };
  const float* pm = q + m * sk;
  enum { interior, f3rd, fNm1, f2nd, fN } kind =
      m == N ? fN : m == 2 ? f2nd : m == N - 1 ? fNm1 : m == 3 ? f3rd : interior;
  if (kind == interior) {
    flux_row(c, i0, i1, o, [&](int i) { return U(i, m); }, pm, sk);
    return;
  }
  // Both candidates are formed and one is selected, so the loops stay free of branches.
  switch (c.rule) {
    case Rule::weno:
      if (kind == f3rd) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, 3);
          const bool up = c.scalar ? u >= 0.0f : u > 0.0f;
          const float x = face::f7(u, s(i, 2), s(i, 1), s(i, 3), e7), y = f3x(c, u, pm + i, sk);
          o[i] = face::pick(up, x, y);
        }
      } else if (kind == fNm1) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, N - 1);
          const bool up = c.scalar ? u > 0.0f : u >= 0.0f;
          const float x = f3x(c, u, pm + i, sk);
          const float y = face::f7(u, s(i, N - 1), s(i, N), s(i, N - 2), e7);
          o[i] = face::pick(up, x, y);
        }
      } else if (kind == f2nd) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, 2);
          const float x = face::f6(u, lo(i, 2), hi(i, 2), s(i, 1), s(i, 2));
          const float y = face::f7(u, s(i, 2), s(i, 3), s(i, 1), e7);
          o[i] = face::pick(u >= 0.0f, x, y);
        }
      } else {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, N);
          const float x = face::f7(u, s(i, N - 1), s(i, N - 2), s(i, N), e7);
          const float y = face::f6(u, lo(i, N), hi(i, N), s(i, N - 1), s(i, N));
          o[i] = face::pick(u > 0.0f, x, y);
        }
      }
      break;
    case Rule::fifth:
      if (kind == f3rd) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, 3);
          const float x = face::f4(u, pm + i, sk), y = face::f1(u, pm + i, sk);
          o[i] = face::pick(u >= 0.0f, x, y);
        }
      } else if (kind == fNm1) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, N - 1);
          const float x = face::f1(u, pm + i, sk), y = face::f4(u, pm + i, sk);
          o[i] = face::pick(u >= 0.0f, x, y);
        }
      } else if (kind == f2nd) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, 2);
          const float x = face::f6(u, lo(i, 2), hi(i, 2), s(i, 1), s(i, 2));
          const float y = face::f4(u, pm + i, sk);
          o[i] = face::pick(u >= 0.0f, x, y);
        }
      } else {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
          const float u = U(i, N);
          const float x = face::f4(u, pm + i, sk);
          const float y = face::f6(u, lo(i, N), hi(i, N), s(i, N - 1), s(i, N));
          o[i] = face::pick(u >= 0.0f, x, y);
        }
      }
      break;
    case Rule::sixth:
      if (kind == f3rd || kind == fNm1) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) o[i] = face::f5(U(i, m), pm + i, sk);
      } else {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i)
          o[i] = face::f6(U(i, m), lo(i, m), hi(i, m), s(i, m - 1), s(i, m));
      }
      break;
  }
}

// Faces 2..N of the row into out[i + m*ok]; faces 1 and N+1 are not written.
template <class UF, class LF, class HF>
void column_faces(const Scheme& c, int N, int i0, int i1, const float* q, Idx sk,
                  float* out, Idx ok, UF U, LF lo, HF hi) {
  for (int m = 2; m <= N; ++m) column_face(c, N, m, i0, i1, q, sk, out + m * ok, U, lo, hi);
}

Rule horizontal_rule(bool weno, int order) {
  return weno ? Rule::weno : (order == 6 ? Rule::sixth : Rule::fifth);
}

// ---- the horizontal step of one field, shared by the scalars and the wind components

// The mean of two rows of values, a function of i.
inline auto mean(const float* KO5_R a, const float* KO5_R b) {
  return [a, b](int i) { return 0.5f * (a[i] + b[i]); };
}

// Along x on one row: the faces t0..t1+1 (F[i] lies between points i-1 and i, q + i points
// at point i, U(i) is the mass flux of face i) and the tendencies of points t0..t1; map holds
// the map factors of the points. At an inflow edge (lo: face t0, hi: face t1+1) the edge
// face takes the flux of the face inside, and the edge point gives back the field times its
// mass-flux divergence D(i): nothing is taken from outside.
template <class UF, class DF>
inline void advect_x(const Scheme& c, int t0, int t1, float* KO5_R F, float* KO5_R T,
                     const float* q, UF U, bool inlo, bool inhi, DF D, float rdx,
                     const float* KO5_R map) {
  flux_row(c, t0, t1 + 1, F, U, q, 1);
  if (inlo) F[t0] = F[t0 + 1];
  if (inhi) F[t1 + 1] = F[t1];
  KO5_COLUMNS for (int i = t0; i <= t1; ++i) T[i] = -(F[i + 1] - F[i]) * rdx * map[i];
  if (inlo) T[t0] = T[t0] - D(t0) * q[t0] * rdx * map[t0];
  if (inhi) T[t1] = T[t1] - D(t1) * q[t1] * rdx * map[t1];
}

// Sixth-order diffusion on the same row: the face fluxes with face density rf(i) into F,
// and T[i] gains inc(i, F[i+1] - F[i]).
template <class RF, class IF>
inline void diffuse_x(int t0, int t1, float* KO5_R F, float* KO5_R T, const float* q,
                      bool mdiff, RF rf, IF inc) {
  KO5_COLUMNS for (int i = t0; i <= t1 + 1; ++i) F[i] = face::f8(q + i, 1, rf(i), mdiff);
  KO5_COLUMNS for (int i = t0; i <= t1; ++i) T[i] = T[i] + inc(i, F[i + 1] - F[i]);
}

// Along y on level k: columns i0..i1, face rows t0..t1+1 and the tendencies of rows t0..t1.
// Face row j lies between rows j-1 and j of the field cur and is kept in fwork row j + fo
// of the work level kFace, which every level reuses while it is in cache.
constexpr int kFace = 1;
// The vertical faces of one row, level by level, are kept in fwork row jFace.
constexpr int jFace = 1;
// The wind steps in one pass over the levels: the horizontal tendencies of a level in level
// kTend of tendx and tendy; the vertical faces of its rows in fwork level 0 (m even) or 2
// (m odd), levels that even a one-level column has, face m+1 replacing face m-1 after that
// has served its last level.
constexpr int kTend = 1;
inline float* zface(View<float, 3> w, int j, int m) { return row(w, j, 2 * (m & 1)); }
// The tendencies of row j go to level kt of tend.
struct AlongY {
  int i0, i1, t0, t1, fo, k;
  View<float, 3> fwork, tend;
  View<const float, 3> cur;
  int kt;
  float* face(int j) const { return row(fwork, j + fo, kFace); }
  float* trow(int j) const { return row(tend, j, kt); }
};

// V(j) gives the mass flux of face row j as a function of i. The inflow edges work as along
// x; S(i, j) is the flux whose sign makes face (i, j) an inflow face and D(i, j) the
// mass-flux divergence of point (i, j).
template <class VF, class SF, class DF>
void advect_y(const AlongY& y, const Scheme& c, VF V, bool ins, bool inn, SF S, DF D,
              float rdy, const float* KO5_R map) {
  const int i0 = y.i0, i1 = y.i1, js = y.t0, jn = y.t1 + 1;
  for (int j = js; j <= jn; ++j)
    flux_row(c, i0, i1, y.face(j), V(j), row(y.cur, j, y.k), y.cur.stride(2));
  if (ins) {
    float* KO5_R F = y.face(js);
    const float* KO5_R Fin = y.face(js + 1);
    for (int i = i0; i <= i1; ++i)
      if (S(i, js) >= 0.0f) F[i] = Fin[i];
  }
  if (inn) {
    float* KO5_R F = y.face(jn);
    const float* KO5_R Fin = y.face(jn - 1);
    for (int i = i0; i <= i1; ++i)
      if (S(i, jn) <= 0.0f) F[i] = Fin[i];
  }
  for (int j = y.t0; j <= y.t1; ++j) {
    const float* KO5_R Fs = y.face(j);
    const float* KO5_R Fn = y.face(j + 1);
    float* KO5_R T = y.trow(j);
    KO5_COLUMNS for (int i = i0; i <= i1; ++i) T[i] = -(Fn[i] - Fs[i]) * rdy * map[j];
  }
  if (ins) {
    const int j = y.t0;
    const float* KO5_R q = row(y.cur, j, y.k);
    float* KO5_R T = y.trow(j);
    for (int i = i0; i <= i1; ++i)
      if (S(i, js) >= 0.0f) T[i] = T[i] - D(i, j) * q[i] * rdy * map[j];
  }
  if (inn) {
    const int j = y.t1;
    const float* KO5_R q = row(y.cur, j, y.k);
    float* KO5_R T = y.trow(j);
    for (int i = i0; i <= i1; ++i)
      if (S(i, jn) <= 0.0f) T[i] = T[i] - D(i, j) * q[i] * rdy * map[j];
  }
}

// Sixth-order diffusion along y: rf(j) gives the face densities of face row j and inc(j) the
// increments of row j, as functions of i as along x.
template <class RF, class IF>
void diffuse_y(const AlongY& y, bool mdiff, RF rf, IF inc) {
  const Idx sj = y.cur.stride(2);
  for (int j = y.t0; j <= y.t1 + 1; ++j) {
    float* KO5_R G = y.face(j);
    const float* q = row(y.cur, j, y.k);
    const auto r = rf(j);
    KO5_COLUMNS for (int i = y.i0; i <= y.i1; ++i) G[i] = face::f8(q + i, sj, r(i), mdiff);
  }
  for (int j = y.t0; j <= y.t1; ++j) {
    const float* KO5_R Gs = y.face(j);
    const float* KO5_R Gn = y.face(j + 1);
    float* KO5_R T = y.trow(j);
    const auto a = inc(j);
    KO5_COLUMNS for (int i = y.i0; i <= y.i1; ++i) T[i] = T[i] + a(i, Gn[i] - Gs[i]);
  }
}

// ---- what the wind components share

// Momentum schemes: WENO-Z with a fixed small number and no shortcut.
Scheme momentum_scheme(int rkstage, bool vertical) {
  const ParamI& p = parami;
  const bool weno = p.advwenov == 1 || (p.advwenov == 2 && rkstage == 3);
  return Scheme{horizontal_rule(weno, vertical ? p.vadvordrv : p.hadvordrv), false,
                static_cast<double>(1.0e-16f), 1.0e-16f, false};
}

// One stage's step of a wind component: u and v (advect_uv) or w (advect_w).
struct WindStep {
  const Grid& g;
  const BaseState& b;
  const State& st;
  int ni, nj, nk;
  bool terrain;
  float rdx, rdy, rdz;
  Scheme hs, vs;  // horizontal and vertical face rules
  bool diff, mdiff;
  float coef6;
  Edges ed;
  View<float, 3> fwork, tendx, tendy;

  WindStep(int rkstage, const Model& m, float dtrk)
      : g(m.grid), b(m.base), st(m.state), ni(parami.ni), nj(parami.nj), nk(parami.nk),
        terrain(paraml.terrain_flag), rdx(paramr.rdx), rdy(paramr.rdy), rdz(paramr.rdz),
        hs(momentum_scheme(rkstage, false)), vs(momentum_scheme(rkstage, true)),
        diff(parami.idiff >= 1 && parami.difforder == 6), mdiff(parami.mdiff == 1),
        coef6(diff ? 0.015625f * paramr.kdiff6 / dtrk : 0.0f), ed(open_edges()),
        fwork(b.dum1), tendx(b.dum2), tendy(b.dum3) {}
  void advect_uv(int dir, View<const float, 3> cur, View<float, 3> ten) const;
  void advect_w(View<const float, 3> cur, View<float, 3> ten) const;
};

// Level k of row j of a wind component: the vertical flux divergence dz(Fa - Fb) of the
// faces above and below and the two horizontal ones plus the field times the mass
// divergence, term(i), times fac(i), added to the tendency out.
template <class ZF, class AF, class FF>
inline void add_wind(int i0, int i1, const float* KO5_R Fb, const float* KO5_R Fa,
                     const float* KO5_R tx, const float* KO5_R ty, float* KO5_R out, ZF dz,
                     AF term, FF fac) {
  KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
    const float tz = dz(Fa[i] - Fb[i]);
    out[i] = out[i] + (tx[i] + ty[i] + tz + term(i)) * fac(i);
  }
}

// u (dir 0) or v (dir 1). The component lies between two scalar points, the one before,
// (i-1, j) for u or (i, j-1) for v, and (i, j); its control volume takes the mean of their
// mass fluxes, densities and mass divergences. Along its own direction the faces lie at the
// scalar points; across it, at the corners of four scalar points, where the edges of open
// sides are inflow edges. The points on owned edges of its own direction are left out.
void WindStep::advect_uv(int dir, View<const float, 3> cur, View<float, 3> ten) const {
  const ParamI& p = parami;
  const int du = dir == 0 ? 1 : 0, dv = 1 - du;
  const int i0 = du == 1 && p.ibw == 1 ? 2 : 1, i1 = du == 0 ? ni : (p.ibe == 1 ? ni : ni + 1);
  const int j0 = dv == 1 && p.ibs == 1 ? 2 : 1, j1 = dv == 0 ? nj : (p.ibn == 1 ? nj : nj + 1);
  const Idx sk = cur.stride(3);
  // the scalar point before the component's point (i, j)
  auto prev = [du, dv](const Field3& a, int j, int k) { return &a(-du, j - dv, k); };
  // mass-flux divergence of the point from the faces of s and h here and next
  auto divergence = [](const float* KO5_R s, const float* KO5_R sn, const float* KO5_R h,
                       const float* KO5_R hn) {
    return [=](int i) { return 0.5f * (hn[i] - h[i] + sn[i] - s[i]); };
  };
  // face density at the corners of four scalar points
  auto corner = [](const float* KO5_R rs, const float* KO5_R rh) {
    return [rs, rh](int i) { return 0.25f * (rs[i - 1] + rs[i] + rh[i - 1] + rh[i]); };
  };
  // diffusion increment of point (i, j)
  auto dinc = [&](int j, int k) {
    const float* KO5_R rs = prev(st.rho, j, k);
    const float* KO5_R rh = row(st.rho, j, k);
    const float* KO5_R r0s = prev(b.rho0, j, k);
    const float* KO5_R r0 = row(b.rho0, j, k);
    return [rs, rh, r0s, r0, c = coef6](int i, float d) {
      return c * d * ((r0s[i] + r0[i]) / (rs[i] + rh[i]));
    };
  };

  // Horizontal step of level k, the tendencies into work level kTend of tendx and tendy.
  auto horizontal = [&](int k) {
    // x: faces at scalar points (u; kept one place to the left) or at corners (v)
    for (int j = j0; j <= j1; ++j) {
      float* KO5_R F = row(fwork, j, kFace) - du;
      float* KO5_R T = row(tendx, j, kTend);
      const float* KO5_R Us = prev(st.flxu, j, k);
      const float* KO5_R Uh = row(st.flxu, j, k);
      const float* q = row(cur, j, k);
      const bool cross = du == 0;
      advect_x(hs, i0, i1, F, T, q, mean(Us, Uh), cross && ed.w && Us[1] + Uh[1] >= 0.0f,
               cross && ed.e && Us[ni + 1] + Uh[ni + 1] <= 0.0f, divergence(Us, Us + 1, Uh, Uh + 1),
               rdx, du == 1 ? &g.uf(0) : &g.uh(0));
      if (!diff) continue;
      const float* KO5_R rs = prev(st.rho, j, k);
      if (du == 1)
        diffuse_x(
            i0, i1, F, T, q, mdiff, [rs](int i) { return rs[i]; }, dinc(j, k));
      else
        diffuse_x(i0, i1, F, T, q, mdiff, corner(rs, row(st.rho, j, k)), dinc(j, k));
    }
    // y: faces at corners (u) or at scalar rows (v; face row j kept in row j-1)
    const AlongY y{i0, i1, j0, j1, -dv, k, fwork, tendy, cur, kTend};
    auto V = [&](int j) { return mean(prev(st.flxv, j, k), row(st.flxv, j, k)); };
    advect_y(
        y, hs, V, dv == 0 && ed.s, dv == 0 && ed.n,
        [&](int i, int j) { return prev(st.flxv, j, k)[i] + row(st.flxv, j, k)[i]; },
        [&](int i, int j) {
          return divergence(prev(st.flxv, j, k), prev(st.flxv, j + 1, k), row(st.flxv, j, k),
                            row(st.flxv, j + 1, k))(i);
        },
        rdy, dv == 1 ? &g.vf(0) : &g.vh(0));
    if (diff) {
      auto inc = [&](int j) { return dinc(j, k); };
      if (dv == 1)
        diffuse_y(
            y, mdiff,
            [&](int j) {
              const float* KO5_R rs = prev(st.rho, j, k);
              return [rs](int i) { return rs[i]; };
            },
            inc);
      else
        diffuse_y(
            y, mdiff, [&](int j) { return corner(row(st.rho, j - 1, k), row(st.rho, j, k)); }, inc);
    }
  };

  // Vertical face m of row j (between levels m-1 and m) into o; faces 1 and nk+1 carry
  // nothing.
  const Idx wk = st.flxw.view().stride(3);
  const Idx ck = g.c2.view().stride(3);
  auto vface = [&](int j, int m, float* KO5_R o) {
    if (m <= 1 || m > nk) {
      for (int i = i0; i <= i1; ++i) o[i] = 0.0f;
      return;
    }
    const float* KO5_R Ws = prev(st.flxw, j, 0);
    const float* KO5_R Wh = &st.flxw(0, j, 0);
    const float* KO5_R c2s = prev(g.c2, j, 0);
    const float* KO5_R c2h = &g.c2(0, j, 0);
    auto U = [Ws, Wh, wk](int i, int kk) { return 0.5f * (Ws[i + kk * wk] + Wh[i + kk * wk]); };
    auto hi = [c2s, c2h, ck](int i, int kk) {
      return 0.5f * (c2s[i + kk * ck] + c2h[i + kk * ck]);
    };
    auto lo = [hi](int i, int kk) { return 1.0f - hi(i, kk); };
    column_face(vs, nk, m, i0, i1, &cur(0, j, 0), sk, o, U, lo, hi);
  };

  const Field2& zmet = du == 1 ? g.zmetu : g.zmetv;
  for (int k = 1; k <= nk; ++k) {
    horizontal(k);
    for (int j = j0; j <= j1; ++j) {
      if (k == 1) vface(j, 1, zface(fwork, j, 1));
      float* KO5_R Fa = zface(fwork, j, k + 1);
      vface(j, k + 1, Fa);
      const float* KO5_R Fb = zface(fwork, j, k);
      const float* KO5_R q = row(cur, j, k);
      const float* KO5_R ds = prev(st.divm, j, k);
      const float* KO5_R dh = row(st.divm, j, k);
      auto term = [q, ds, dh](int i) { return q[i] * 0.5f * (ds[i] + dh[i]); };
      const float* KO5_R tx = row(tendx, j, kTend);
      const float* KO5_R ty = row(tendy, j, kTend);
      float* KO5_R out_t = row(ten, j, k);
      if (terrain) {
        const float rs = g.rdsigs(k);
        const float* KO5_R r0s = prev(b.rho0, j, k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        const float* KO5_R zm = &zmet(0, j);
        add_wind(
            i0, i1, Fb, Fa, tx, ty, out_t, [rs](float d) { return -d * rs; }, term,
            [zm, r0s, r0](int i) { return zm[i] / (0.5f * (r0s[i] + r0[i])); });
      } else {
        const float mk = g.mh(1, 1, k);
        const float rr0 = b.rrho0(1, 1, k);
        add_wind(
            i0, i1, Fb, Fa, tx, ty, out_t, [dz = rdz, mk](float d) { return -d * dz * mk; }, term,
            [rr0](int) { return rr0; });
      }
    }
  }
}

// Between the scalar levels k-1 and k the mass fluxes, densities and mass divergences take
// the vertical interpolation weights c1, c2 of level k.
void WindStep::advect_w(View<const float, 3> wcur, View<float, 3> wten) const {
  const Idx sk = wcur.stride(3);
  // Face values between the point before (s) and the point (h) along x or y: the c2 of the
  // face is the mean of theirs; l and k name levels k-1 and k.
  auto flux = [](const float* KO5_R c2s, const float* KO5_R c2h, const float* KO5_R Ul,
                 const float* KO5_R Uk) {
    return [=](int i) {
      const float c2 = 0.5f * (c2s[i] + c2h[i]);
      return c2 * Uk[i] + (1.0f - c2) * Ul[i];
    };
  };
  auto density = [](const float* KO5_R c2s, const float* KO5_R c2h, const float* KO5_R rls,
                    const float* KO5_R rl, const float* KO5_R rks, const float* KO5_R rk) {
    return [=](int i) {
      const float c2 = 0.5f * (c2s[i] + c2h[i]);
      return 0.5f * ((1.0f - c2) * (rls[i] + rl[i]) + c2 * (rks[i] + rk[i]));
    };
  };
  // mass-flux divergence of the point from its faces here and next (n) at levels k-1, k
  auto divergence = [](const float* KO5_R c1, const float* KO5_R c2, const float* KO5_R Ul,
                       const float* KO5_R Uln, const float* KO5_R Uk, const float* KO5_R Ukn) {
    return [=](int i) { return c2[i] * (Ukn[i] - Uk[i]) + c1[i] * (Uln[i] - Ul[i]); };
  };
  // diffusion increment of point (i, j)
  auto dinc = [&](int j, int k) {
    const float* KO5_R rl = row(st.rho, j, k - 1);
    const float* KO5_R rh = row(st.rho, j, k);
    const float* KO5_R rf0 = row(b.rhof0, j, k);
    return [rl, rh, rf0, c = coef6](int i, float d) {
      return c * d * (rf0[i] / (0.5f * (rl[i] + rh[i])));
    };
  };

  // Horizontal step of level k, the tendencies into work level kTend of tendx and tendy.
  auto horizontal = [&](int k) {
    // x: faces between w(i-1) and w(i)
    for (int j = 1; j <= nj; ++j) {
      float* KO5_R F = row(fwork, j, kFace);
      float* KO5_R T = row(tendx, j, kTend);
      const float* KO5_R Ul = row(st.flxu, j, k - 1);
      const float* KO5_R Uk = row(st.flxu, j, k);
      const float* KO5_R c2 = &g.c2(0, j, k);
      const float* q = row(wcur, j, k);
      const auto U = flux(c2 - 1, c2, Ul, Uk);
      advect_x(hs, 1, ni, F, T, q, U, ed.w && U(1) >= 0.0f, ed.e && U(ni + 1) <= 0.0f,
               divergence(&g.c1(0, j, k), c2, Ul, Ul + 1, Uk, Uk + 1), rdx, &g.uh(0));
      if (diff) {
        const float* KO5_R rl = row(st.rho, j, k - 1);
        const float* KO5_R rk = row(st.rho, j, k);
        diffuse_x(1, ni, F, T, q, mdiff, density(c2 - 1, c2, rl - 1, rl, rk - 1, rk), dinc(j, k));
      }
    }
    // y: faces between w(j-1) and w(j)
    const AlongY y{1, ni, 1, nj, 0, k, fwork, tendy, wcur, kTend};
    auto V = [&](int j) {
      return flux(&g.c2(0, j - 1, k), &g.c2(0, j, k), row(st.flxv, j, k - 1), row(st.flxv, j, k));
    };
    advect_y(
        y, hs, V, ed.s, ed.n, [&](int i, int j) { return V(j)(i); },
        [&](int i, int j) {
          return divergence(&g.c1(0, j, k), &g.c2(0, j, k), row(st.flxv, j, k - 1),
                            row(st.flxv, j + 1, k - 1), row(st.flxv, j, k),
                            row(st.flxv, j + 1, k))(i);
        },
        rdy, &g.vh(0));
    if (diff)
      diffuse_y(
          y, mdiff,
          [&](int j) {
            return density(&g.c2(0, j - 1, k), &g.c2(0, j, k), row(st.rho, j - 1, k - 1),
                           row(st.rho, j, k - 1), row(st.rho, j - 1, k), row(st.rho, j, k));
          },
          [&](int j) { return dinc(j, k); });
  };

  // Vertical: the face between w(s) and w(s+1) is point pair (m-1, m) with m = s+1 of the
  // nk+1 w levels; face m of row j into o.
  const Idx wk = st.flxw.view().stride(3);
  auto vface = [&](int j, int m, float* KO5_R o) {
    const float* KO5_R W = &st.flxw(0, j, 0);
    auto U = [W, wk](int i, int mm) { return 0.5f * (W[i + (mm - 1) * wk] + W[i + mm * wk]); };
    auto half = [](int, int) { return 0.5f; };
    column_face(vs, nk + 1, m, 1, ni, &wcur(0, j, 0), sk, o, U, half, half);
  };

  for (int k = 2; k <= nk; ++k) {
    horizontal(k);
    for (int j = 1; j <= nj; ++j) {
      if (k == 2) vface(j, 2, zface(fwork, j, 2));
      float* KO5_R Fa = zface(fwork, j, k + 1);
      vface(j, k + 1, Fa);
      const float* KO5_R Fb = zface(fwork, j, k);
      const float* KO5_R tx = row(tendx, j, kTend);
      const float* KO5_R ty = row(tendy, j, kTend);
      const float* KO5_R q = row(wcur, j, k);
      const float* KO5_R dl = row(st.divm, j, k - 1);
      const float* KO5_R dk = row(st.divm, j, k);
      float* KO5_R wt = row(wten, j, k);
      if (terrain) {
        const float rs = g.rdsigw(k);
        const float* KO5_R c1 = &g.c1(0, j, k);
        const float* KO5_R c2 = &g.c2(0, j, k);
        const float* KO5_R rrf = row(b.rrhof0, j, k);
        const float* KO5_R zm = &g.zmet(0, j);
        add_wind(
            1, ni, Fb, Fa, tx, ty, wt, [rs](float d) { return -d * rs; },
            [q, c1, c2, dl, dk](int i) { return q[i] * (c1[i] * dl[i] + c2[i] * dk[i]); },
            [rrf, zm](int i) { return rrf[i] * zm[i]; });
      } else {
        const float mk = g.mf(1, 1, k);
        const float c1 = g.c1(1, 1, k), c2 = g.c2(1, 1, k);
        const float rrf = b.rrhof0(1, 1, k);
        add_wind(
            1, ni, Fb, Fa, tx, ty, wt, [dz = rdz, mk](float d) { return -d * dz * mk; },
            [q, c1, c2, dl, dk](int i) { return q[i] * (c1 * dl[i] + c2 * dk[i]); },
            [rrf](int) { return rrf; });
      }
    }
  }
}

}  // namespace

// ---- scalars

void advs(int rkstage, const AdvsOptions& opt, ExactSum8& bud_sum, Model& m,
          View<const float, 3> sstart, View<const float, 3> scur, View<float, 3> stend,
          float dtrk, double weps) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& st = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const View<float, 3> tendx = b.dum1, tendy = b.dum2, tendz = b.dum3, fwork = b.dum4;

  const bool weno = opt.allow_weno == 1 && (p.advwenos == 1 || (p.advwenos == 2 && rkstage == 3));
  const bool pd = opt.pdflag == 1;
  const Scheme hs{horizontal_rule(weno, p.hadvordrs), pd, weps, static_cast<float>(weps), true};
  const Scheme vs{horizontal_rule(weno, p.vadvordrs), pd, weps, static_cast<float>(weps), true};
  const bool diff = opt.dodiff6 == 1;
  const float coef6 = diff ? 0.015625f * r.kdiff6 / dtrk : 0.0f;
  const bool mdiff = p.mdiff == 1;
  const Edges ed = open_edges();
  const bool pdef = p.pdscheme == 1 && pd;

  // Lateral budget: the face fluxes through the owned open edges, positive into the
  // domain, times the physical face width and depth over the nominal ones, face by face.
  const bool budx = p.stat_qsrc == 1 && opt.budflag == 1 && (p.wbc == 2 || p.ebc == 2);
  const bool budy = p.stat_qsrc == 1 && opt.budflag == 1 && (p.sbc == 2 || p.nbc == 2);
  const double facx = static_cast<double>(dtrk * r.dy * r.dz);
  const double facy = static_cast<double>(dtrk * r.dx * r.dz);

  const Idx sk = scur.stride(3), fk = fwork.stride(3);
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;
  // diffusion increment of point (i, j)
  auto dinc = [&](int j, int k) {
    const float* KO5_R rr = row(st.rrho, j, k);
    const float* KO5_R r0 = row(b.rho0, j, k);
    return [=](int i, float d) { return d * coef6 * rr[i] * r0[i]; };
  };

  // Horizontal step of level k, the tendencies into level kt of tendx and tendy.
  auto horizontal = [&](int k, int kt) {
    // x
    for (int j = 1; j <= nj; ++j) {
      float* KO5_R F = row(fwork, j, kFace);
      float* KO5_R T = row(tendx, j, kt);
      const float* KO5_R U = row(st.flxu, j, k);
      const float* q = row(scur, j, k);
      advect_x(
          hs, 1, ni, F, T, q, [U](int i) { return U[i]; }, ed.w && U[1] >= 0.0f,
          ed.e && U[ni + 1] <= 0.0f, [U](int i) { return U[i + 1] - U[i]; }, rdx, &g.uh(0));
      if (budx) {
        if (ed.w) bud_sum.add(static_cast<double>(F[1]) * g.rvh(j) * g.rmh(1, j, k) * facx);
        if (ed.e)
          bud_sum.add(-(static_cast<double>(F[ni + 1]) * g.rvh(j) * g.rmh(ni, j, k) * facx));
      }
      if (diff) {
        const float* KO5_R rh = row(st.rho, j, k);
        diffuse_x(1, ni, F, T, q, mdiff, mean(rh, rh - 1), dinc(j, k));
      }
    }
    // y
    const AlongY y{1, ni, 1, nj, 0, k, fwork, tendy, scur, kt};
    const Field3& fv = st.flxv;
    advect_y(
        y, hs,
        [&](int j) {
          const float* KO5_R V = row(fv, j, k);
          return [V](int i) { return V[i]; };
        },
        ed.s, ed.n, [&](int i, int j) { return fv(i, j, k); },
        [&](int i, int j) { return fv(i, j + 1, k) - fv(i, j, k); }, rdy, &g.vh(0));
    if (budy) {
      if (ed.s) {
        const float* KO5_R F = y.face(1);
        for (int i = 1; i <= ni; ++i)
          bud_sum.add(static_cast<double>(F[i]) * g.ruh(i) * g.rmh(i, 1, k) * facy);
      }
      if (ed.n) {
        const float* KO5_R F = y.face(nj + 1);
        for (int i = 1; i <= ni; ++i)
          bud_sum.add(-(static_cast<double>(F[i]) * g.ruh(i) * g.rmh(i, nj, k) * facy));
      }
    }
    if (diff)
      diffuse_y(
          y, mdiff, [&](int j) { return mean(row(st.rho, j, k), row(st.rho, j - 1, k)); },
          [&](int j) { return dinc(j, k); });
  };

  // Assembly of point row (j, k) with its vertical divergence tz(i) and the horizontal ones
  // of level kt of tendx and tendy: flux divergence plus the field times the mass divergence
  // gives the advective form; then per unit base-state density.
  auto assemble = [&](int j, int k, int kt, auto tz) {
    const float* KO5_R tx = row(tendx, j, kt);
    const float* KO5_R ty = row(tendy, j, kt);
    const float* KO5_R q = row(scur, j, k);
    const float* KO5_R dv = row(st.divm, j, k);
    float* KO5_R out = row(stend, j, k);
    if (terrain) {
      const float* KO5_R rr0 = row(b.rrho0, j, k);
      const float* KO5_R zm = &g.zmet(0, j);
      KO5_COLUMNS for (int i = 1; i <= ni; ++i)
        out[i] = out[i] + (tx[i] + ty[i] + tz(i) + q[i] * dv[i]) * rr0[i] * zm[i];
    } else {
      const float rr0 = b.rrho0(1, 1, k);
      KO5_COLUMNS for (int i = 1; i <= ni; ++i)
        out[i] = out[i] + (tx[i] + ty[i] + tz(i) + q[i] * dv[i]) * rr0;
    }
  };

  if (!pdef && nk >= 2) {
    // Without the correction one pass over the levels: the horizontal tendencies of level k
    // in work level kTend, the vertical faces k and k+1 of each row in work levels 2 and 3
    // (face m in level 2 + m mod 2), face k+1 formed after face k has served level k-1.
    auto slab = [&](int j, int mm) { return row(fwork, j, 2 + (mm & 1)); };
    auto vface = [&](int j, int mm, float* KO5_R o) {
      if (mm <= 1 || mm > nk) {
        for (int i = 1; i <= ni; ++i) o[i] = 0.0f;
        return;
      }
      const float* KO5_R W = &st.flxw(0, j, 0);
      const Idx wk = st.flxw.view().stride(3);
      auto U = [W, wk](int i, int kk) { return W[i + kk * wk]; };
      if (terrain) {
        const float* c1 = &g.c1(0, j, 0);
        const float* c2 = &g.c2(0, j, 0);
        const Idx ck = g.c1.view().stride(3);
        column_face(vs, nk, mm, 1, ni, &scur(0, j, 0), sk, o, U,
                    [c1, ck](int i, int kk) { return c1[i + kk * ck]; },
                    [c2, ck](int i, int kk) { return c2[i + kk * ck]; });
      } else {
        column_face(vs, nk, mm, 1, ni, &scur(0, j, 0), sk, o, U,
                    [&g](int, int kk) { return g.c1(1, 1, kk); },
                    [&g](int, int kk) { return g.c2(1, 1, kk); });
      }
    };
    for (int k = 1; k <= nk; ++k) {
      horizontal(k, kTend);
      for (int j = 1; j <= nj; ++j) {
        if (k == 1) vface(j, 1, slab(j, 1));
        vface(j, k + 1, slab(j, k + 1));
        const float* KO5_R Fb = slab(j, k);
        const float* KO5_R Fa = slab(j, k + 1);
        if (terrain) {
          const float rs = g.rdsigs(k);
          assemble(j, k, kTend, [Fa, Fb, rs](int i) { return -(Fa[i] - Fb[i]) * rs; });
        } else {
          const float mk = g.mh(1, 1, k);
          assemble(j, k, kTend, [Fa, Fb, rdz, mk](int i) { return -(Fa[i] - Fb[i]) * rdz * mk; });
        }
      }
    }
    charge(&TimeStat::advs);
    return;
  }

  for (int k = 1; k <= nk; ++k) horizontal(k, k);

  MPI_Request rq[8] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL,
                       MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL};
  const View<MPI_Request, 1> reqx(rq, {Bounds{1, 4}});
  const View<MPI_Request, 1> reqy(rq + 4, {Bounds{1, 4}});
  Physics& ph = m.phys;
  const View<float, 3> pdmass = ph.t33, pdx = b.dum5, pdy = b.dum6, pdwork = ph.pdwork;
  SideBuffers<Field3>& s3 = m.comm.s3;

  if (pdef) {
    charge(&TimeStat::advs);
    pdefx1(m, tendx, pdx, pdmass, sstart, scur, dtrk, pdwork, s3, reqx);
  }
  if (pdef) {
    charge(&TimeStat::advs);
    pdefy1(m, tendy, pdy, pdmass, sstart, scur, dtrk, pdwork, s3, reqy);
  }

  // Vertical step, row by row.
  for (int j = 1; j <= nj; ++j) {
    const float* KO5_R W = &st.flxw(0, j, 0);
    const Idx wk = st.flxw.view().stride(3);
    const float* c1 = &g.c1(0, j, 0);
    const float* c2 = &g.c2(0, j, 0);
    const Idx ck = g.c1.view().stride(3);
    // The vertical faces of a row stay in work row jFace unless the correction needs them.
    const int jf = pdef ? j : jFace;
    float* out = &fwork(0, jf, 0);
    auto U = [W, wk](int i, int kk) { return W[i + kk * wk]; };
    if (terrain) {
      column_faces(vs, nk, 1, ni, &scur(0, j, 0), sk, out, fk, U,
                   [c1, ck](int i, int kk) { return c1[i + kk * ck]; },
                   [c2, ck](int i, int kk) { return c2[i + kk * ck]; });
    } else {
      column_faces(vs, nk, 1, ni, &scur(0, j, 0), sk, out, fk, U,
                   [&g](int, int kk) { return g.c1(1, 1, kk); },
                   [&g](int, int kk) { return g.c2(1, 1, kk); });
    }
    for (int i = 1; i <= ni; ++i) {
      out[i + fk] = 0.0f;
      out[i + (nk + 1) * fk] = 0.0f;
    }
    for (int k = 1; k <= nk; ++k) {
      const float* KO5_R F = row(fwork, jf, k);
      float* KO5_R T = row(tendz, j, k);
      if (terrain) {
        const float rs = g.rdsigs(k);
        if (pdef) {
          KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + fk] - F[i]) * rs;
        } else {
          assemble(j, k, k, [F, fk, rs](int i) { return -(F[i + fk] - F[i]) * rs; });
        }
      } else {
        const float mk = g.mh(1, 1, k);
        if (pdef) {
          KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + fk] - F[i]) * rdz * mk;
        } else {
          assemble(j, k, k, [F, fk, rdz, mk](int i) { return -(F[i + fk] - F[i]) * rdz * mk; });
        }
      }
    }
  }

  if (pdef) {
    charge(&TimeStat::advs);
    pdefz(m, tendz, fwork, pdmass, sstart, scur, dtrk, pdwork);
    charge(&TimeStat::advs);
    pdefx2(m, tendx, pdx, pdmass, sstart, scur, dtrk, pdwork, s3, reqx);
    pdefy2(m, tendy, pdy, pdmass, sstart, scur, dtrk, pdwork, s3, reqy);
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        const float* KO5_R tz = row(tendz, j, k);
        assemble(j, k, k, [tz](int i) { return tz[i]; });
      }
  }
  charge(&TimeStat::advs);
}

// ---- the wind components

void advu(int rkstage, Model& m, View<const float, 3> ucur, View<float, 3> uten, float dtrk) {
  if (parami.axisymm != 0 && parami.axisymm != 1) stop_with_code(55555);
  WindStep(rkstage, m, dtrk).advect_uv(0, ucur, uten);
  charge(&TimeStat::advu);
}

void advv(int rkstage, Model& m, View<const float, 3> vcur, View<float, 3> vten, float dtrk) {
  WindStep(rkstage, m, dtrk).advect_uv(1, vcur, vten);
  charge(&TimeStat::advv);
}

// w and the other w-level field
void advw(int rkstage, Model& m, View<const float, 3> wcur, View<float, 3> wten, float dtrk) {
  WindStep(rkstage, m, dtrk).advect_w(wcur, wten);
  charge(&TimeStat::advw);
}

}  // namespace ko5
