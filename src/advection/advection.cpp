#include "advection/advection.hpp"

#include <mpi.h>

#include <cmath>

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
  bool scalar;   // scalar tie rules of the vertical WENO set
};

// Fluxes out[i], i = i0..i1, of the faces with mass flux U(i); p + i points at s(m) of
// face i and st is the stencil step.
template <class UF>
inline void flux_row(const Scheme& c, int i0, int i1, float* KO5_R out, UF U, const float* p,
                     Idx st) {
  switch (c.rule) {
    case Rule::weno:
      if (c.pd) {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) out[i] = face::f3pd(U(i), p + i, st, c.weps);
      } else {
        KO5_COLUMNS for (int i = i0; i <= i1; ++i) out[i] = face::f3(U(i), p + i, st, c.weps);
      }
      break;
    case Rule::fifth:
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) out[i] = face::f1(U(i), p + i, st);
      break;
    case Rule::sixth:
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) out[i] = face::f2(U(i), p + i, st);
      break;
  }
}

inline float f3x(const Scheme& c, float U, const float* p, Idx st) {
  return c.pd ? face::f3pd(U, p, st, c.weps) : face::f3(U, p, st, c.weps);
}

// Vertical fluxes of one row: the field has points 1..N along k (q + i + m*sk is point m
// of column i); face m (m = 2..N) lies between points m-1 and m and goes to out[i + m*ok].
// U(i, m) is its mass flux, lo(i, m) and hi(i, m) the weights of its second-order value.
// The faces next to the ends lower the order; faces 1 and N+1 are not written.
template <class UF, class LF, class HF>
void column_faces(const Scheme& c, int N, int i0, int i1, const float* q, Idx sk,
                  float* out, Idx ok, UF U, LF lo, HF hi) {
  for (int m = 4; m <= N - 2; ++m) flux_row(c, i0, i1, out + m * ok, [&](int i) { return U(i, m); },
                                            q + m * sk, sk);
  const float e7 = c.eps7;
  auto s = [&](int i, int m) { return q[i + m * sk]; };
  float* o2 = out + 2 * ok;
  float* o3 = out + 3 * ok;
  float* oa = out + (N - 1) * ok;
  float* ob = out + N * ok;
  const float* p3 = q + 3 * sk;
  const float* pa = q + (N - 1) * sk;
  const float* pb = q + N * sk;
  const float* p2 = q + 2 * sk;
  // Both candidates are formed and one is selected, so the loops stay free of branches.
  switch (c.rule) {
    case Rule::weno:
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, 3);
        const bool up = c.scalar ? u >= 0.0f : u > 0.0f;
        const float x = face::f7(u, s(i, 2), s(i, 1), s(i, 3), e7), y = f3x(c, u, p3 + i, sk);
        o3[i] = up ? x : y;
      }
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, N - 1);
        const bool up = c.scalar ? u > 0.0f : u >= 0.0f;
        const float x = f3x(c, u, pa + i, sk);
        const float y = face::f7(u, s(i, N - 1), s(i, N), s(i, N - 2), e7);
        oa[i] = up ? x : y;
      }
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, 2);
        const float x = face::f6(u, lo(i, 2), hi(i, 2), s(i, 1), s(i, 2));
        const float y = face::f7(u, s(i, 2), s(i, 3), s(i, 1), e7);
        o2[i] = u >= 0.0f ? x : y;
      }
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, N);
        const float x = face::f7(u, s(i, N - 1), s(i, N - 2), s(i, N), e7);
        const float y = face::f6(u, lo(i, N), hi(i, N), s(i, N - 1), s(i, N));
        ob[i] = u > 0.0f ? x : y;
      }
      break;
    case Rule::fifth:
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, 3);
        const float x = face::f4(u, p3 + i, sk), y = face::f1(u, p3 + i, sk);
        o3[i] = u >= 0.0f ? x : y;
      }
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, N - 1);
        const float x = face::f1(u, pa + i, sk), y = face::f4(u, pa + i, sk);
        oa[i] = u >= 0.0f ? x : y;
      }
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, 2);
        const float x = face::f6(u, lo(i, 2), hi(i, 2), s(i, 1), s(i, 2));
        const float y = face::f4(u, p2 + i, sk);
        o2[i] = u >= 0.0f ? x : y;
      }
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) {
        const float u = U(i, N);
        const float x = face::f4(u, pb + i, sk);
        const float y = face::f6(u, lo(i, N), hi(i, N), s(i, N - 1), s(i, N));
        ob[i] = u >= 0.0f ? x : y;
      }
      break;
    case Rule::sixth:
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) o3[i] = face::f5(U(i, 3), p3 + i, sk);
      KO5_COLUMNS for (int i = i0; i <= i1; ++i) oa[i] = face::f5(U(i, N - 1), pa + i, sk);
      KO5_COLUMNS for (int i = i0; i <= i1; ++i)
        o2[i] = face::f6(U(i, 2), lo(i, 2), hi(i, 2), s(i, 1), s(i, 2));
      KO5_COLUMNS for (int i = i0; i <= i1; ++i)
        ob[i] = face::f6(U(i, N), lo(i, N), hi(i, N), s(i, N - 1), s(i, N));
      break;
  }
}

Rule horizontal_rule(bool weno, int order) {
  return weno ? Rule::weno : (order == 6 ? Rule::sixth : Rule::fifth);
}

// Momentum schemes: WENO-Z with a fixed small number and no shortcut.
Scheme momentum_scheme(int rkstage, bool vertical) {
  const ParamI& p = parami;
  const bool weno = p.advwenov == 1 || (p.advwenov == 2 && rkstage == 3);
  return Scheme{horizontal_rule(weno, vertical ? p.vadvordrv : p.hadvordrv), false,
                static_cast<double>(1.0e-16f), 1.0e-16f, false};
}

bool momentum_diffusion() { return parami.idiff >= 1 && parami.difforder == 6; }

}  // namespace

// ---- scalars

void advs(int rkstage, int allow_weno, int budflag, double& bud_sum, Model& m,
          View<const float, 3> sstart, View<const float, 3> scur, View<float, 3> stend,
          int pdflag, float dtrk, double weps, int dodiff6) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& st = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const View<float, 3> tendx = b.dum1, tendy = b.dum2, tendz = b.dum3, fwork = b.dum4;

  const bool weno = allow_weno == 1 && (p.advwenos == 1 || (p.advwenos == 2 && rkstage == 3));
  const bool pd = pdflag == 1;
  const Scheme hs{horizontal_rule(weno, p.hadvordrs), pd, weps, static_cast<float>(weps), true};
  const Scheme vs{horizontal_rule(weno, p.vadvordrs), pd, weps, static_cast<float>(weps), true};
  const bool diff = dodiff6 == 1;
  const float coef6 = diff ? 0.015625f * r.kdiff6 / dtrk : 0.0f;
  const bool mdiff = p.mdiff == 1;
  const Edges ed = open_edges();

  // Lateral budget: per level, the face fluxes through the owned open edges, positive into
  // the domain, times the physical face width and depth over the nominal ones.
  const bool budx = p.stat_qsrc == 1 && budflag == 1 && (p.wbc == 2 || p.ebc == 2);
  const bool budy = p.stat_qsrc == 1 && budflag == 1 && (p.sbc == 2 || p.nbc == 2);
  const double facx = static_cast<double>(dtrk * r.dy * r.dz);
  const double facy = static_cast<double>(dtrk * r.dx * r.dz);
  double budgetx = 0.0, budgety = 0.0;

  const Idx sj = scur.stride(2), sk = scur.stride(3);
  const Idx fj = fwork.stride(2), fk = fwork.stride(3);
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;

  // Horizontal step, level by level.
  for (int k = 1; k <= nk; ++k) {
    double levx = 0.0, levy = 0.0;
    // x
    for (int j = 1; j <= nj; ++j) {
      float* KO5_R F = row(fwork, j, k);
      const float* KO5_R U = row(st.flxu, j, k);
      const float* q = row(scur, j, k);
      float* KO5_R T = row(tendx, j, k);
      flux_row(hs, 1, ni + 1, F, [U](int i) { return U[i]; }, q, 1);
      const bool inw = ed.w && U[1] >= 0.0f;
      const bool ine = ed.e && U[ni + 1] <= 0.0f;
      if (inw) F[1] = F[2];
      if (ine) F[ni + 1] = F[ni];
      if (budx) {
        if (ed.w) levx += static_cast<double>(F[1]) * g.rvh(j) * g.rmh(1, j, k);
        if (ed.e) levx -= static_cast<double>(F[ni + 1]) * g.rvh(j) * g.rmh(ni, j, k);
      }
      KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + 1] - F[i]) * rdx * g.uh(i);
      if (inw) T[1] = T[1] - (U[2] - U[1]) * q[1] * rdx * g.uh(1);
      if (ine) T[ni] = T[ni] - (U[ni + 1] - U[ni]) * q[ni] * rdx * g.uh(ni);
      if (diff) {
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rr = row(st.rrho, j, k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        KO5_COLUMNS for (int i = 1; i <= ni + 1; ++i)
          F[i] = face::f8(q + i, 1, 0.5f * (rh[i] + rh[i - 1]), mdiff);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          T[i] = T[i] + (F[i + 1] - F[i]) * coef6 * rr[i] * r0[i];
      }
    }
    // y
    for (int j = 1; j <= nj + 1; ++j) {
      const float* KO5_R V = row(st.flxv, j, k);
      flux_row(hs, 1, ni, row(fwork, j, k), [V](int i) { return V[i]; }, row(scur, j, k), sj);
    }
    if (ed.s) {
      float* KO5_R F1 = row(fwork, 1, k);
      const float* KO5_R F2 = row(fwork, 2, k);
      const float* KO5_R V = row(st.flxv, 1, k);
      for (int i = 1; i <= ni; ++i)
        if (V[i] >= 0.0f) F1[i] = F2[i];
      if (budy)
        for (int i = 1; i <= ni; ++i)
          levy += static_cast<double>(F1[i]) * g.ruh(i) * g.rmh(i, 1, k);
    }
    if (ed.n) {
      float* KO5_R F1 = row(fwork, nj + 1, k);
      const float* KO5_R F2 = row(fwork, nj, k);
      const float* KO5_R V = row(st.flxv, nj + 1, k);
      for (int i = 1; i <= ni; ++i)
        if (V[i] <= 0.0f) F1[i] = F2[i];
      if (budy)
        for (int i = 1; i <= ni; ++i)
          levy -= static_cast<double>(F1[i]) * g.ruh(i) * g.rmh(i, nj, k);
    }
    for (int j = 1; j <= nj; ++j) {
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendy, j, k);
      KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + fj] - F[i]) * rdy * g.vh(j);
    }
    if (ed.s) {
      const float* KO5_R V1 = row(st.flxv, 1, k);
      const float* KO5_R V2 = row(st.flxv, 2, k);
      const float* KO5_R q = row(scur, 1, k);
      float* KO5_R T = row(tendy, 1, k);
      for (int i = 1; i <= ni; ++i)
        if (V1[i] >= 0.0f) T[i] = T[i] - (V2[i] - V1[i]) * q[i] * rdy * g.vh(1);
    }
    if (ed.n) {
      const float* KO5_R V1 = row(st.flxv, nj, k);
      const float* KO5_R V2 = row(st.flxv, nj + 1, k);
      const float* KO5_R q = row(scur, nj, k);
      float* KO5_R T = row(tendy, nj, k);
      for (int i = 1; i <= ni; ++i)
        if (V2[i] <= 0.0f) T[i] = T[i] - (V2[i] - V1[i]) * q[i] * rdy * g.vh(nj);
    }
    if (diff) {
      for (int j = 1; j <= nj + 1; ++j) {
        float* KO5_R G = row(fwork, j, k);
        const float* q = row(scur, j, k);
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rs = row(st.rho, j - 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          G[i] = face::f8(q + i, sj, 0.5f * (rh[i] + rs[i]), mdiff);
      }
      for (int j = 1; j <= nj; ++j) {
        const float* KO5_R G = row(fwork, j, k);
        float* KO5_R T = row(tendy, j, k);
        const float* KO5_R rr = row(st.rrho, j, k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          T[i] = T[i] + (G[i + fj] - G[i]) * coef6 * rr[i] * r0[i];
      }
    }
    budgetx += levx * facx;
    budgety += levy * facy;
  }

  MPI_Request rq[8] = {MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL,
                       MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL, MPI_REQUEST_NULL};
  const View<MPI_Request, 1> reqx(rq, {Bounds{1, 4}});
  const View<MPI_Request, 1> reqy(rq + 4, {Bounds{1, 4}});
  const bool pdef = p.pdscheme == 1 && pd;
  Physics& ph = m.phys;
  const View<float, 3> pdmass = ph.t33, pdx = b.dum5, pdy = b.dum6, pdwork = ph.pdwork;
  SideBuffers<Field3>& s3 = m.comm.s3;

  if (budx) bud_sum += budgetx;
  if (pdef) {
    charge(&TimeStat::advs);
    pdefx1(m, tendx, pdx, pdmass, sstart, scur, dtrk, pdwork, s3, reqx);
  }
  if (budy) bud_sum += budgety;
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
    float* out = &fwork(0, j, 0);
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
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendz, j, k);
      if (terrain) {
        const float rs = g.rdsigs(k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + fk] - F[i]) * rs;
      } else {
        const float mk = g.mh(1, 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + fk] - F[i]) * rdz * mk;
      }
    }
  }

  if (pdef) {
    charge(&TimeStat::advs);
    pdefz(m, tendz, fwork, pdmass, sstart, scur, dtrk, pdwork);
    charge(&TimeStat::advs);
    pdefx2(m, tendx, pdx, pdmass, sstart, scur, dtrk, pdwork, s3, reqx);
    pdefy2(m, tendy, pdy, pdmass, sstart, scur, dtrk, pdwork, s3, reqy);
  }

  // Assembly: flux divergence plus the field times the mass divergence gives the advective
  // form; then per unit base-state density.
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      const float* KO5_R tx = row(tendx, j, k);
      const float* KO5_R ty = row(tendy, j, k);
      const float* KO5_R tz = row(tendz, j, k);
      const float* KO5_R q = row(scur, j, k);
      const float* KO5_R dv = row(st.divm, j, k);
      float* KO5_R out = row(stend, j, k);
      if (terrain) {
        const float* KO5_R rr0 = row(b.rrho0, j, k);
        const float* KO5_R zm = &g.zmet(0, j);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          out[i] = out[i] + (tx[i] + ty[i] + tz[i] + q[i] * dv[i]) * rr0[i] * zm[i];
      } else {
        const float rr0 = b.rrho0(1, 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          out[i] = out[i] + (tx[i] + ty[i] + tz[i] + q[i] * dv[i]) * rr0;
      }
    }
  charge(&TimeStat::advs);
}

// ---- u

void advu(int rkstage, Model& m, View<const float, 3> ucur, View<float, 3> uten, float dtrk) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& st = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const View<float, 3> fwork = b.dum1, tendx = b.dum2, tendy = b.dum3, tendz = b.dum4;
  const Scheme hs = momentum_scheme(rkstage, false);
  const Scheme vs = momentum_scheme(rkstage, true);
  const bool diff = momentum_diffusion();
  const float coef6 = diff ? 0.015625f * r.kdiff6 / dtrk : 0.0f;
  const bool mdiff = p.mdiff == 1;
  const Edges ed = open_edges();
  const int i1 = p.ibw == 1 ? 2 : 1, i2 = p.ibe == 1 ? ni : ni + 1;
  const Idx sj = ucur.stride(2), sk = ucur.stride(3);
  const Idx fj = fwork.stride(2), fk = fwork.stride(3);
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;

  for (int k = 1; k <= nk; ++k) {
    // x: faces at scalar points, between u(i) and u(i+1)
    for (int j = 1; j <= nj; ++j) {
      float* KO5_R F = row(fwork, j, k);
      const float* KO5_R U = row(st.flxu, j, k);
      const float* q = row(ucur, j, k);
      float* KO5_R T = row(tendx, j, k);
      flux_row(hs, i1 - 1, i2, F, [U](int i) { return 0.5f * (U[i] + U[i + 1]); }, q + 1, 1);
      KO5_COLUMNS for (int i = i1; i <= i2; ++i) T[i] = -(F[i] - F[i - 1]) * rdx * g.uf(i);
      if (diff) {
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        KO5_COLUMNS for (int i = i1 - 1; i <= i2; ++i) F[i] = face::f8(q + i + 1, 1, rh[i], mdiff);
        KO5_COLUMNS for (int i = i1; i <= i2; ++i)
          T[i] = T[i] + coef6 * (F[i] - F[i - 1]) * ((r0[i - 1] + r0[i]) / (rh[i - 1] + rh[i]));
      }
    }
    // y: faces between u(j-1) and u(j)
    for (int j = 1; j <= nj + 1; ++j) {
      const float* KO5_R V = row(st.flxv, j, k);
      flux_row(hs, i1, i2, row(fwork, j, k), [V](int i) { return 0.5f * (V[i - 1] + V[i]); },
               row(ucur, j, k), sj);
    }
    if (ed.s) {
      float* KO5_R F = row(fwork, 1, k);
      const float* KO5_R V = row(st.flxv, 1, k);
      for (int i = i1; i <= i2; ++i)
        if (V[i - 1] + V[i] >= 0.0f) F[i] = F[i + fj];
    }
    if (ed.n) {
      float* KO5_R F = row(fwork, nj + 1, k);
      const float* KO5_R V = row(st.flxv, nj + 1, k);
      for (int i = i1; i <= i2; ++i)
        if (V[i - 1] + V[i] <= 0.0f) F[i] = F[i - fj];
    }
    for (int j = 1; j <= nj; ++j) {
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendy, j, k);
      KO5_COLUMNS for (int i = i1; i <= i2; ++i) T[i] = -(F[i + fj] - F[i]) * rdy * g.vh(j);
    }
    if (ed.s) {
      const float* KO5_R V1 = row(st.flxv, 1, k);
      const float* KO5_R V2 = row(st.flxv, 2, k);
      const float* q = row(ucur, 1, k);
      float* KO5_R T = row(tendy, 1, k);
      for (int i = i1; i <= i2; ++i)
        if (V1[i - 1] + V1[i] >= 0.0f)
          T[i] = T[i] - 0.5f * (V2[i] - V1[i] + V2[i - 1] - V1[i - 1]) * q[i] * rdy * g.vh(1);
    }
    if (ed.n) {
      const float* KO5_R V1 = row(st.flxv, nj, k);
      const float* KO5_R V2 = row(st.flxv, nj + 1, k);
      const float* q = row(ucur, nj, k);
      float* KO5_R T = row(tendy, nj, k);
      for (int i = i1; i <= i2; ++i)
        if (V2[i - 1] + V2[i] <= 0.0f)
          T[i] = T[i] - 0.5f * (V2[i] - V1[i] + V2[i - 1] - V1[i - 1]) * q[i] * rdy * g.vh(nj);
    }
    if (diff) {
      for (int j = 1; j <= nj + 1; ++j) {
        float* KO5_R G = row(fwork, j, k);
        const float* q = row(ucur, j, k);
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rs = row(st.rho, j - 1, k);
        KO5_COLUMNS for (int i = i1; i <= i2; ++i)
          G[i] = face::f8(q + i, sj, 0.25f * (rs[i - 1] + rs[i] + rh[i - 1] + rh[i]), mdiff);
      }
      for (int j = 1; j <= nj; ++j) {
        const float* KO5_R G = row(fwork, j, k);
        float* KO5_R T = row(tendy, j, k);
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        KO5_COLUMNS for (int i = i1; i <= i2; ++i)
          T[i] = T[i] + coef6 * (G[i + fj] - G[i]) * ((r0[i - 1] + r0[i]) / (rh[i - 1] + rh[i]));
      }
    }
  }

  if (p.axisymm != 0 && p.axisymm != 1) stop_with_code(55555);

  for (int j = 1; j <= nj; ++j) {
    const float* KO5_R W = &st.flxw(0, j, 0);
    const Idx wk = st.flxw.view().stride(3);
    const float* KO5_R c2 = &g.c2(0, j, 0);
    const Idx ck = g.c2.view().stride(3);
    float* out = &fwork(0, j, 0);
    auto U = [W, wk](int i, int kk) { return 0.5f * (W[i - 1 + kk * wk] + W[i + kk * wk]); };
    auto hi = [c2, ck](int i, int kk) { return 0.5f * (c2[i - 1 + kk * ck] + c2[i + kk * ck]); };
    auto lo = [hi](int i, int kk) { return 1.0f - hi(i, kk); };
    column_faces(vs, nk, i1, i2, &ucur(0, j, 0), sk, out, fk, U, lo, hi);
    for (int i = i1; i <= i2; ++i) {
      out[i + fk] = 0.0f;
      out[i + (nk + 1) * fk] = 0.0f;
    }
    for (int k = 1; k <= nk; ++k) {
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendz, j, k);
      const float* KO5_R tx = row(tendx, j, k);
      const float* KO5_R ty = row(tendy, j, k);
      const float* KO5_R q = row(ucur, j, k);
      const float* KO5_R dv = row(st.divm, j, k);
      float* KO5_R ut = row(uten, j, k);
      if (terrain) {
        const float rs = g.rdsigs(k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        const float* KO5_R zu = &g.zmetu(0, j);
        KO5_COLUMNS for (int i = i1; i <= i2; ++i) {
          T[i] = -(F[i + fk] - F[i]) * rs;
          ut[i] = ut[i] + (tx[i] + ty[i] + T[i] + q[i] * 0.5f * (dv[i - 1] + dv[i])) *
                              (zu[i] / (0.5f * (r0[i - 1] + r0[i])));
        }
      } else {
        const float mk = g.mh(1, 1, k);
        const float rr0 = b.rrho0(1, 1, k);
        KO5_COLUMNS for (int i = i1; i <= i2; ++i) {
          T[i] = -(F[i + fk] - F[i]) * rdz * mk;
          ut[i] = ut[i] + (tx[i] + ty[i] + T[i] + q[i] * 0.5f * (dv[i - 1] + dv[i])) * rr0;
        }
      }
    }
  }
  charge(&TimeStat::advu);
}

// ---- v

void advv(int rkstage, Model& m, View<const float, 3> vcur, View<float, 3> vten, float dtrk) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& st = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const View<float, 3> fwork = b.dum1, tendx = b.dum2, tendy = b.dum3, tendz = b.dum4;
  const Scheme hs = momentum_scheme(rkstage, false);
  const Scheme vs = momentum_scheme(rkstage, true);
  const bool diff = momentum_diffusion();
  const float coef6 = diff ? 0.015625f * r.kdiff6 / dtrk : 0.0f;
  const bool mdiff = p.mdiff == 1;
  const Edges ed = open_edges();
  const int j1 = p.ibs == 1 ? 2 : 1, j2 = p.ibn == 1 ? nj : nj + 1;
  const Idx sj = vcur.stride(2), sk = vcur.stride(3);
  const Idx fj = fwork.stride(2), fk = fwork.stride(3);
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;

  for (int k = 1; k <= nk; ++k) {
    // x: faces between v(i-1) and v(i)
    for (int j = j1; j <= j2; ++j) {
      float* KO5_R F = row(fwork, j, k);
      const float* KO5_R U1 = row(st.flxu, j - 1, k);
      const float* KO5_R U2 = row(st.flxu, j, k);
      const float* q = row(vcur, j, k);
      float* KO5_R T = row(tendx, j, k);
      flux_row(hs, 1, ni + 1, F, [U1, U2](int i) { return 0.5f * (U1[i] + U2[i]); }, q, 1);
      const bool inw = ed.w && U1[1] + U2[1] >= 0.0f;
      const bool ine = ed.e && U1[ni + 1] + U2[ni + 1] <= 0.0f;
      if (inw) F[1] = F[2];
      if (ine) F[ni + 1] = F[ni];
      KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + 1] - F[i]) * rdx * g.uh(i);
      if (inw)
        T[1] = T[1] - 0.5f * (U2[2] - U2[1] + U1[2] - U1[1]) * q[1] * rdx * g.uh(1);
      if (ine)
        T[ni] = T[ni] -
                0.5f * (U2[ni + 1] - U2[ni] + U1[ni + 1] - U1[ni]) * q[ni] * rdx * g.uh(ni);
      if (diff) {
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rs = row(st.rho, j - 1, k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        const float* KO5_R r0s = row(b.rho0, j - 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni + 1; ++i)
          F[i] = face::f8(q + i, 1, 0.25f * (rs[i - 1] + rs[i] + rh[i - 1] + rh[i]), mdiff);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          T[i] = T[i] + coef6 * (F[i + 1] - F[i]) * ((r0s[i] + r0[i]) / (rs[i] + rh[i]));
      }
    }
    // y: faces at scalar rows, between v(j) and v(j+1)
    for (int j = j1 - 1; j <= j2; ++j) {
      const float* KO5_R V1 = row(st.flxv, j, k);
      const float* KO5_R V2 = row(st.flxv, j + 1, k);
      flux_row(hs, 1, ni, row(fwork, j, k), [V1, V2](int i) { return 0.5f * (V1[i] + V2[i]); },
               row(vcur, j + 1, k), sj);
    }
    for (int j = j1; j <= j2; ++j) {
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendy, j, k);
      KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i] - F[i - fj]) * rdy * g.vf(j);
    }
    if (diff) {
      for (int j = j1 - 1; j <= j2; ++j) {
        float* KO5_R G = row(fwork, j, k);
        const float* q = row(vcur, j + 1, k);
        const float* KO5_R rh = row(st.rho, j, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) G[i] = face::f8(q + i, sj, rh[i], mdiff);
      }
      for (int j = j1; j <= j2; ++j) {
        const float* KO5_R G = row(fwork, j, k);
        float* KO5_R T = row(tendy, j, k);
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rs = row(st.rho, j - 1, k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        const float* KO5_R r0s = row(b.rho0, j - 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          T[i] = T[i] + coef6 * (G[i] - G[i - fj]) * ((r0s[i] + r0[i]) / (rs[i] + rh[i]));
      }
    }
  }

  for (int j = j1; j <= j2; ++j) {
    const float* KO5_R W1 = &st.flxw(0, j - 1, 0);
    const float* KO5_R W2 = &st.flxw(0, j, 0);
    const Idx wk = st.flxw.view().stride(3);
    const float* KO5_R c2a = &g.c2(0, j - 1, 0);
    const float* KO5_R c2b = &g.c2(0, j, 0);
    const Idx ck = g.c2.view().stride(3);
    float* out = &fwork(0, j, 0);
    auto U = [W1, W2, wk](int i, int kk) { return 0.5f * (W1[i + kk * wk] + W2[i + kk * wk]); };
    auto hi = [c2a, c2b, ck](int i, int kk) { return 0.5f * (c2a[i + kk * ck] + c2b[i + kk * ck]); };
    auto lo = [hi](int i, int kk) { return 1.0f - hi(i, kk); };
    column_faces(vs, nk, 1, ni, &vcur(0, j, 0), sk, out, fk, U, lo, hi);
    for (int i = 1; i <= ni; ++i) {
      out[i + fk] = 0.0f;
      out[i + (nk + 1) * fk] = 0.0f;
    }
    for (int k = 1; k <= nk; ++k) {
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendz, j, k);
      const float* KO5_R tx = row(tendx, j, k);
      const float* KO5_R ty = row(tendy, j, k);
      const float* KO5_R q = row(vcur, j, k);
      const float* KO5_R dv = row(st.divm, j, k);
      const float* KO5_R dvs = row(st.divm, j - 1, k);
      float* KO5_R vt = row(vten, j, k);
      if (terrain) {
        const float rs = g.rdsigs(k);
        const float* KO5_R r0 = row(b.rho0, j, k);
        const float* KO5_R r0s = row(b.rho0, j - 1, k);
        const float* KO5_R zv = &g.zmetv(0, j);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) {
          T[i] = -(F[i + fk] - F[i]) * rs;
          vt[i] = vt[i] + (tx[i] + ty[i] + T[i] + q[i] * 0.5f * (dvs[i] + dv[i])) *
                              (zv[i] / (0.5f * (r0s[i] + r0[i])));
        }
      } else {
        const float mk = g.mh(1, 1, k);
        const float rr0 = b.rrho0(1, 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) {
          T[i] = -(F[i + fk] - F[i]) * rdz * mk;
          vt[i] = vt[i] + (tx[i] + ty[i] + T[i] + q[i] * 0.5f * (dvs[i] + dv[i])) * rr0;
        }
      }
    }
  }
  charge(&TimeStat::advv);
}

// ---- w and the other w-level field

void advw(int rkstage, Model& m, View<const float, 3> wcur, View<float, 3> wten, float dtrk) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& st = m.state;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool terrain = paraml.terrain_flag;
  const View<float, 3> fwork = b.dum1, tendx = b.dum2, tendy = b.dum3, tendz = b.dum4;
  const Scheme hs = momentum_scheme(rkstage, false);
  const Scheme vs = momentum_scheme(rkstage, true);
  const bool diff = momentum_diffusion();
  const float coef6 = diff ? 0.015625f * r.kdiff6 / dtrk : 0.0f;
  const bool mdiff = p.mdiff == 1;
  const Edges ed = open_edges();
  const Idx sj = wcur.stride(2), sk = wcur.stride(3);
  const Idx fj = fwork.stride(2), fk = fwork.stride(3);
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;

  for (int k = 2; k <= nk; ++k) {
    // x: faces between w(i-1) and w(i)
    for (int j = 1; j <= nj; ++j) {
      float* KO5_R F = row(fwork, j, k);
      const float* KO5_R Ul = row(st.flxu, j, k - 1);
      const float* KO5_R Uk = row(st.flxu, j, k);
      const float* KO5_R c1 = &g.c1(0, j, k);
      const float* KO5_R c2 = &g.c2(0, j, k);
      const float* q = row(wcur, j, k);
      float* KO5_R T = row(tendx, j, k);
      auto U = [Ul, Uk, c2](int i) {
        const float c2x = 0.5f * (c2[i - 1] + c2[i]);
        return c2x * Uk[i] + (1.0f - c2x) * Ul[i];
      };
      flux_row(hs, 1, ni + 1, F, U, q, 1);
      const bool inw = ed.w && U(1) >= 0.0f;
      const bool ine = ed.e && U(ni + 1) <= 0.0f;
      if (inw) F[1] = F[2];
      if (ine) F[ni + 1] = F[ni];
      KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + 1] - F[i]) * rdx * g.uh(i);
      if (inw)
        T[1] = T[1] - (c2[1] * (Uk[2] - Uk[1]) + c1[1] * (Ul[2] - Ul[1])) * q[1] * rdx * g.uh(1);
      if (ine)
        T[ni] = T[ni] - (c2[ni] * (Uk[ni + 1] - Uk[ni]) + c1[ni] * (Ul[ni + 1] - Ul[ni])) *
                            q[ni] * rdx * g.uh(ni);
      if (diff) {
        const float* KO5_R rl = row(st.rho, j, k - 1);
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rf0 = row(b.rhof0, j, k);
        KO5_COLUMNS for (int i = 1; i <= ni + 1; ++i) {
          const float c2x = 0.5f * (c2[i - 1] + c2[i]);
          const float rf =
              0.5f * ((1.0f - c2x) * (rl[i - 1] + rl[i]) + c2x * (rh[i - 1] + rh[i]));
          F[i] = face::f8(q + i, 1, rf, mdiff);
        }
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          T[i] = T[i] + coef6 * (F[i + 1] - F[i]) * (rf0[i] / (0.5f * (rl[i] + rh[i])));
      }
    }
    // y: faces between w(j-1) and w(j)
    const Idx cj = g.c2.view().stride(2);
    for (int j = 1; j <= nj + 1; ++j) {
      const float* KO5_R Vl = row(st.flxv, j, k - 1);
      const float* KO5_R Vk = row(st.flxv, j, k);
      const float* KO5_R c2 = &g.c2(0, j, k);
      auto U = [Vl, Vk, c2, cj](int i) {
        const float c2y = 0.5f * (c2[i - cj] + c2[i]);
        return c2y * Vk[i] + (1.0f - c2y) * Vl[i];
      };
      flux_row(hs, 1, ni, row(fwork, j, k), U, row(wcur, j, k), sj);
    }
    auto Vface = [&](int i, int j) {
      const float c2y = 0.5f * (g.c2(i, j - 1, k) + g.c2(i, j, k));
      return c2y * st.flxv(i, j, k) + (1.0f - c2y) * st.flxv(i, j, k - 1);
    };
    if (ed.s) {
      float* KO5_R F = row(fwork, 1, k);
      for (int i = 1; i <= ni; ++i)
        if (Vface(i, 1) >= 0.0f) F[i] = F[i + fj];
    }
    if (ed.n) {
      float* KO5_R F = row(fwork, nj + 1, k);
      for (int i = 1; i <= ni; ++i)
        if (Vface(i, nj + 1) <= 0.0f) F[i] = F[i - fj];
    }
    for (int j = 1; j <= nj; ++j) {
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendy, j, k);
      KO5_COLUMNS for (int i = 1; i <= ni; ++i) T[i] = -(F[i + fj] - F[i]) * rdy * g.vh(j);
    }
    if (ed.s) {
      float* KO5_R T = row(tendy, 1, k);
      for (int i = 1; i <= ni; ++i)
        if (Vface(i, 1) >= 0.0f)
          T[i] = T[i] - (g.c2(i, 1, k) * (st.flxv(i, 2, k) - st.flxv(i, 1, k)) +
                         g.c1(i, 1, k) * (st.flxv(i, 2, k - 1) - st.flxv(i, 1, k - 1))) *
                            wcur(i, 1, k) * rdy * g.vh(1);
    }
    if (ed.n) {
      float* KO5_R T = row(tendy, nj, k);
      for (int i = 1; i <= ni; ++i)
        if (Vface(i, nj + 1) <= 0.0f)
          T[i] = T[i] - (g.c2(i, nj, k) * (st.flxv(i, nj + 1, k) - st.flxv(i, nj, k)) +
                         g.c1(i, nj, k) * (st.flxv(i, nj + 1, k - 1) - st.flxv(i, nj, k - 1))) *
                            wcur(i, nj, k) * rdy * g.vh(nj);
    }
    if (diff) {
      for (int j = 1; j <= nj + 1; ++j) {
        float* KO5_R G = row(fwork, j, k);
        const float* q = row(wcur, j, k);
        const float* KO5_R c2 = &g.c2(0, j, k);
        const float* KO5_R c2s = &g.c2(0, j - 1, k);
        const float* KO5_R rl = row(st.rho, j, k - 1);
        const float* KO5_R rls = row(st.rho, j - 1, k - 1);
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rhs = row(st.rho, j - 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) {
          const float c2y = 0.5f * (c2s[i] + c2[i]);
          const float rf = 0.5f * ((1.0f - c2y) * (rls[i] + rl[i]) + c2y * (rhs[i] + rh[i]));
          G[i] = face::f8(q + i, sj, rf, mdiff);
        }
      }
      for (int j = 1; j <= nj; ++j) {
        const float* KO5_R G = row(fwork, j, k);
        float* KO5_R T = row(tendy, j, k);
        const float* KO5_R rl = row(st.rho, j, k - 1);
        const float* KO5_R rh = row(st.rho, j, k);
        const float* KO5_R rf0 = row(b.rhof0, j, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i)
          T[i] = T[i] + coef6 * (G[i + fj] - G[i]) * (rf0[i] / (0.5f * (rl[i] + rh[i])));
      }
    }
  }

  // Vertical: the face between w(s) and w(s+1) is point pair (m-1, m) with m = s+1 of the
  // nk+1 w levels; its flux goes to fwork level m.
  for (int j = 1; j <= nj; ++j) {
    const float* KO5_R W = &st.flxw(0, j, 0);
    const Idx wk = st.flxw.view().stride(3);
    float* out = &fwork(0, j, 0);
    auto U = [W, wk](int i, int mm) { return 0.5f * (W[i + (mm - 1) * wk] + W[i + mm * wk]); };
    auto half = [](int, int) { return 0.5f; };
    column_faces(vs, nk + 1, 1, ni, &wcur(0, j, 0), sk, out, fk, U, half, half);
    for (int k = 2; k <= nk; ++k) {
      const float* KO5_R F = row(fwork, j, k);
      float* KO5_R T = row(tendz, j, k);
      const float* KO5_R tx = row(tendx, j, k);
      const float* KO5_R ty = row(tendy, j, k);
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
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) {
          T[i] = -(F[i + fk] - F[i]) * rs;
          wt[i] = wt[i] + (tx[i] + ty[i] + T[i] + q[i] * (c1[i] * dl[i] + c2[i] * dk[i])) *
                              (rrf[i] * zm[i]);
        }
      } else {
        const float mk = g.mf(1, 1, k);
        const float c1 = g.c1(1, 1, k), c2 = g.c2(1, 1, k);
        const float rrf = b.rrhof0(1, 1, k);
        KO5_COLUMNS for (int i = 1; i <= ni; ++i) {
          T[i] = -(F[i + fk] - F[i]) * rdz * mk;
          wt[i] = wt[i] + (tx[i] + ty[i] + T[i] + q[i] * (c1 * dl[i] + c2 * dk[i])) * rrf;
        }
      }
    }
  }
  charge(&TimeStat::advw);
}

}  // namespace ko5
