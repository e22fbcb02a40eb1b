// Second-order diffusion tendencies from the stresses of diffusion_stresses.cpp:
//   du/dt += [d(2 t11 - 2/3 K rho div)/dx + dt12/dy + dt13/dz] / rho_u   (v, w alike)
//   ds/dt += [d(Ks rho ds/dx)/dx + d(Ks rho ds/dy)/dy + d(Ks rho_f ds/dz)/dz] / rho
// with Ks = kdiff2 or viscosity/pr_num; and the implied numerical diffusion of odd-order
// momentum advection: the difference of the fifth-order upwind and sixth-order centred face
// fluxes, -|V| (s_{+2} - s_{-3} - 5 (s_{+1} - s_{-2}) + 10 (s_0 - s_{-1})) / 60, and of the
// third- and fourth-order ones, |V| (s_{+1} - s_{-2} - 3 (s_0 - s_{-1})) / 12, near the
// bottom and top.
#include "advection/diffusion_tendencies.hpp"

#include <cmath>

#include "advection/diffusion_stresses.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"

namespace ko5 {
namespace {

// The second-order diffusion has no terrain form.
void refuse_terrain(const char* name) {
  if (!paraml.terrain_flag) return;
  if (parami.myid == 0) say("  cannot use ", name, " with terrain (yet) ");
  stop_after_barrier();
}

constexpr float two_thirds = 0.6666667f;

// Work arrays of the momentum stress divergence, by role.
struct StressWork {
  const Field3& normal;  // dum1: the normal stress less its divergence part
  const Field3& ddx;     // dum2: the stress divergence along x
  const Field3& ddy;     // dum3: ... along y
  const Field3& ddz;     // dum4: ... along z
};
StressWork stress_work(const BaseState& b) { return {b.dum1, b.dum2, b.dum3, b.dum4}; }

// Normal stress 2 tii - 2/3 K rho div of the stress tii left by diff2def.
inline float normal_stress(float tii, float K, float rho, float div) {
  return 2.0f * tii - two_thirds * K * rho * div;
}

}  // namespace

void diff2u(int, Model& m) {
  refuse_terrain("diff2u");
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  const Physics& f = m.phys;
  const float K = diff2_coefficient();
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;
  const auto [normal, ddx, ddy, ddz] = stress_work(b);
  const Field3& rho = s.rho;
  for (int k = 1; k <= p.nk; ++k) {
    const float mhk = g.mh(1, 1, k);
    for (int j = 1; j <= p.nj; ++j) {
      for (int i = 0; i <= p.ni + 1; ++i)
        normal(i, j, k) = normal_stress(f.t11(i, j, k), K, rho(i, j, k), s.divm(i, j, k));
      for (int i = 1; i <= p.ni + 1; ++i) {
        ddx(i, j, k) = (normal(i, j, k) - normal(i - 1, j, k)) * rdx * g.uf(i);
        ddy(i, j, k) = (f.t12(i, j + 1, k) - f.t12(i, j, k)) * rdy * g.vh(j);
        ddz(i, j, k) = (f.t13(i, j, k + 1) - f.t13(i, j, k)) * rdz * mhk;
        s.utens(i, j, k) += (ddx(i, j, k) + ddy(i, j, k) + ddz(i, j, k)) /
                            (0.5f * (rho(i - 1, j, k) + rho(i, j, k)));
      }
    }
  }
  charge(&TimeStat::diffu);
}

void diff2v(int, Model& m) {
  refuse_terrain("diff2v");
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  const Physics& f = m.phys;
  const float K = diff2_coefficient();
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;
  const auto [normal, ddx, ddy, ddz] = stress_work(b);
  const Field3& rho = s.rho;
  for (int k = 1; k <= p.nk; ++k) {
    const float mhk = g.mh(1, 1, k);
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 1; i <= p.ni; ++i)
        normal(i, j, k) = normal_stress(f.t22(i, j, k), K, rho(i, j, k), s.divm(i, j, k));
    for (int j = 1; j <= p.nj + 1; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        ddx(i, j, k) = (f.t12(i + 1, j, k) - f.t12(i, j, k)) * rdx * g.uh(i);
        ddy(i, j, k) = (normal(i, j, k) - normal(i, j - 1, k)) * rdy * g.vf(j);
        ddz(i, j, k) = (f.t23(i, j, k + 1) - f.t23(i, j, k)) * rdz * mhk;
        s.vtens(i, j, k) += (ddx(i, j, k) + ddy(i, j, k) + ddz(i, j, k)) /
                            (0.5f * (rho(i, j - 1, k) + rho(i, j, k)));
      }
  }
  charge(&TimeStat::diffu);
}

void diff2w(int, Model& m) {
  refuse_terrain("diff2w");
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  const Physics& f = m.phys;
  const float K = diff2_coefficient();
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;
  const auto [normal, ddx, ddy, ddz] = stress_work(b);
  const Field3& rho = s.rho;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        normal(i, j, k) = normal_stress(f.t33(i, j, k), K, rho(i, j, k), s.divm(i, j, k));
  for (int k = 2; k <= p.nk; ++k) {
    const float mfk = g.mf(1, 1, k);
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        ddx(i, j, k) = (f.t13(i + 1, j, k) - f.t13(i, j, k)) * rdx * g.uh(i);
        ddy(i, j, k) = (f.t23(i, j + 1, k) - f.t23(i, j, k)) * rdy * g.vh(j);
        ddz(i, j, k) = (normal(i, j, k) - normal(i, j, k - 1)) * rdz * mfk;
        s.wtens(i, j, k) += (ddx(i, j, k) + ddy(i, j, k) + ddz(i, j, k)) / s.rhof(i, j, k);
      }
  }
  charge(&TimeStat::diffu);
}

void diff2s(int mode, View<const float, 3> sf, View<float, 3> st, Model& m) {
  refuse_terrain("diff2s");
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  const float Ks = mode == 1 ? r.kdiff2 : r.viscosity / r.pr_num;
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // work arrays: the density-weighted gradient at the faces of one direction, and the flux
  // divergence along x, y and z
  const Field3 &grad = b.dum1, &ddx = b.dum2, &ddy = b.dum3, &ddz = b.dum4, &rho = s.rho,
               &rhof = s.rhof;
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj; ++j) {
      for (int i = 1; i <= ni + 1; ++i)
        grad(i, j, k) = 0.5f * (rho(i - 1, j, k) + rho(i, j, k)) * (sf(i, j, k) - sf(i - 1, j, k)) *
                      rdx * g.uf(i);
      for (int i = 1; i <= ni; ++i)
        ddx(i, j, k) = (grad(i + 1, j, k) - grad(i, j, k)) * Ks * rdx * g.uh(i);
    }
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i)
        grad(i, j, k) = 0.5f * (rho(i, j - 1, k) + rho(i, j, k)) * (sf(i, j, k) - sf(i, j - 1, k)) *
                      rdy * g.vf(j);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i)
        ddy(i, j, k) = (grad(i, j + 1, k) - grad(i, j, k)) * Ks * rdy * g.vh(j);
  }

  // vertical gradients at the w levels; mode 2 fixes the boundary values (bc_temp = 1) or
  // the boundary gradients (bc_temp = 2)
  const float mf1 = g.mf(1, 1, 1), mft = g.mf(1, 1, nk + 1);
  for (int k = 2; k <= nk; ++k) {
    const float mfk = g.mf(1, 1, k);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) grad(i, j, k) = (sf(i, j, k) - sf(i, j, k - 1)) * rdz * mfk;
  }
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      if (mode == 1) {
        grad(i, j, 1) = 0.0f;
        grad(i, j, nk + 1) = 0.0f;
      } else if (p.bc_temp == 1) {
        grad(i, j, 1) = 2.0f * (sf(i, j, 1) - r.ptc_bot) * rdz * mf1;
        grad(i, j, nk + 1) = 2.0f * (r.ptc_top - sf(i, j, nk)) * rdz * mft;
      } else {
        grad(i, j, 1) = r.ptc_bot;
        grad(i, j, nk + 1) = r.ptc_top;
      }
    }
  for (int k = 1; k <= nk; ++k) {
    const float mhk = g.mh(1, 1, k);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        ddz(i, j, k) = (rhof(i, j, k + 1) * grad(i, j, k + 1) - rhof(i, j, k) * grad(i, j, k)) *
                       Ks * rdz * mhk;
        st(i, j, k) += (ddx(i, j, k) + ddy(i, j, k) + ddz(i, j, k)) * s.rrho(i, j, k);
      }
  }
  charge(&TimeStat::diffu);
}

// ---- implied numerical diffusion of the fifth-order momentum advection

namespace {

using Idx = std::ptrdiff_t;

// Fifth and third differences across the face between p[-st] and p[0].
inline float d5(const float* q, Idx st) {
  return q[2 * st] - q[-3 * st] - 5.0f * (q[st] - q[-2 * st]) + 10.0f * (q[0] - q[-st]);
}
inline float d3(const float* q, Idx st) {
  return q[st] - q[-2 * st] - 3.0f * (q[0] - q[-st]);
}
// The difference of the fifth-order upwind and sixth-order centred fluxes, and of the
// third-order upwind and fourth-order centred ones.
inline float f5(float V, const float* q, Idx st) {
  return -std::fabs(V) * d5(q, st) * 0.016666668f;
}
inline float f3(float V, const float* q, Idx st) {
  return std::fabs(V) * d3(q, st) * 0.083333336f;
}

// Interior vertical face n of L (1 lowest), advecting flux V: third order or nothing next
// to the bottom and top, by the direction of the flow.
inline float vertical_face(int n, int L, float V, const float* q, Idx st) {
  if (V >= 0.0f) {
    if (n == 1) return 0.0f;
    if (n == L || n == 2) return f3(V, q, st);
    return f5(V, q, st);
  }
  if (n == L) return 0.0f;
  if (n == 1 || n == L - 1) return f3(V, q, st);
  return f5(V, q, st);
}

}  // namespace

// Each routine goes up level by level: the horizontal faces of a level and the vertical
// faces below and above it are kept in planes of the work arrays (x faces in dum1, y faces
// in dum2, the vertical faces in two planes of dum3), so what a level needs stays in cache.
// A face of an order other than fifth is zero.

void impldiffu(View<const float, 3> u, View<float, 3> out, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  // face planes of the work arrays: x faces, y faces, and the vertical faces below and above
  const Field3 &fx = b.dum1, &fy = b.dum2, &fz = b.dum3;
  out.fill(0.0f);
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Idx sj = u.stride(2), sk = u.stride(3);
  const bool h5 = p.hadvordrv == 5, v5 = p.vadvordrv == 5;
  // vertical faces of level lev (1 lowest, nk + 1 top) in plane 1 + lev % 2 of fz
  auto zface = [&](int lev) {
    const int z = 1 + (lev & 1);
    const bool on = v5 && lev >= 2 && lev <= nk;
    for (int j = 1; j <= nj; ++j) {
      if (on)
        for (int i = 1; i <= ni + 1; ++i)
          fz(i, j, z) = vertical_face(lev - 1, nk - 1,
                                      0.5f * (s.flxw(i - 1, j, lev) + s.flxw(i, j, lev)),
                                      &u(i, j, lev), sk);
      else
        for (int i = 1; i <= ni + 1; ++i) fz(i, j, z) = 0.0f;
    }
  };
  for (int j = 1; j <= nj + 1; ++j)
    for (int i = 0; i <= ni + 1; ++i) fx(i, j, 1) = fy(i, j, 1) = 0.0f;
  const bool terrain = paraml.terrain_flag;
  zface(1);
  for (int k = 1; k <= nk; ++k) {
    zface(k + 1);
    if (h5) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 0; i <= ni + 1; ++i)
          fx(i, j, 1) = f5(0.5f * (s.flxu(i, j, k) + s.flxu(i + 1, j, k)), &u(i + 1, j, k), 1);
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni + 1; ++i)
          fy(i, j, 1) = f5(0.5f * (s.flxv(i - 1, j, k) + s.flxv(i, j, k)), &u(i, j, k), sj);
    }
    const int lo = 1 + (k & 1), hi = 1 + ((k + 1) & 1);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        const float B = (fx(i, j, 1) - fx(i - 1, j, 1)) * r.rdx * g.uf(i) +
                        (fy(i, j + 1, 1) - fy(i, j, 1)) * r.rdy * g.vh(j) +
                        (terrain ? (fz(i, j, hi) - fz(i, j, lo)) * g.rdsigs(k)
                                 : (fz(i, j, hi) - fz(i, j, lo)) * r.rdz * g.mh(1, 1, k));
        out(i, j, k) = terrain ? -B * g.zmetu(i, j) / (0.5f * (b.rho0(i - 1, j, k) + b.rho0(i, j, k)))
                               : -B * b.rrho0(1, 1, k);
      }
  }
  charge(&TimeStat::misc);
}

void impldiffv(View<const float, 3> v, View<float, 3> out, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  // face planes of the work arrays: x faces, y faces, and the vertical faces below and above
  const Field3 &fx = b.dum1, &fy = b.dum2, &fz = b.dum3;
  out.fill(0.0f);
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Idx sj = v.stride(2), sk = v.stride(3);
  const bool h5 = p.hadvordrv == 5, v5 = p.vadvordrv == 5;
  auto zface = [&](int lev) {
    const int z = 1 + (lev & 1);
    const bool on = v5 && lev >= 2 && lev <= nk;
    for (int j = 1; j <= nj + 1; ++j) {
      if (on)
        for (int i = 1; i <= ni; ++i)
          fz(i, j, z) = vertical_face(lev - 1, nk - 1,
                                      0.5f * (s.flxw(i, j - 1, lev) + s.flxw(i, j, lev)),
                                      &v(i, j, lev), sk);
      else
        for (int i = 1; i <= ni; ++i) fz(i, j, z) = 0.0f;
    }
  };
  for (int j = 0; j <= nj + 1; ++j)
    for (int i = 1; i <= ni + 1; ++i) fx(i, j, 1) = fy(i, j, 1) = 0.0f;
  const bool terrain = paraml.terrain_flag;
  zface(1);
  for (int k = 1; k <= nk; ++k) {
    zface(k + 1);
    if (h5) {
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni + 1; ++i)
          fx(i, j, 1) = f5(0.5f * (s.flxu(i, j - 1, k) + s.flxu(i, j, k)), &v(i, j, k), 1);
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 1; i <= ni; ++i)
          fy(i, j, 1) = f5(0.5f * (s.flxv(i, j, k) + s.flxv(i, j + 1, k)), &v(i, j + 1, k), sj);
    }
    const int lo = 1 + (k & 1), hi = 1 + ((k + 1) & 1);
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float B = (fx(i + 1, j, 1) - fx(i, j, 1)) * r.rdx * g.uh(i) +
                        (fy(i, j, 1) - fy(i, j - 1, 1)) * r.rdy * g.vf(j) +
                        (terrain ? (fz(i, j, hi) - fz(i, j, lo)) * g.rdsigs(k)
                                 : (fz(i, j, hi) - fz(i, j, lo)) * r.rdz * g.mh(1, 1, k));
        out(i, j, k) = terrain ? -B * g.zmetv(i, j) / (0.5f * (b.rho0(i, j - 1, k) + b.rho0(i, j, k)))
                               : -B * b.rrho0(1, 1, k);
      }
  }
  charge(&TimeStat::misc);
}

void impldiffw(View<const float, 3> w, View<float, 3> out, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  // face planes of the work arrays: x faces, y faces, and the vertical faces below and above
  const Field3 &fx = b.dum1, &fy = b.dum2, &fz = b.dum3, &c2 = g.c2;
  out.fill(0.0f);
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Idx sj = w.stride(2), sk = w.stride(3);
  const bool h5 = p.hadvordrv == 5, v5 = p.vadvordrv == 5;
  // vertical faces of level lev (1..nk, between w levels lev and lev + 1)
  auto zface = [&](int lev) {
    const int z = 1 + (lev & 1);
    for (int j = 1; j <= nj; ++j) {
      if (v5)
        for (int i = 1; i <= ni; ++i)
          fz(i, j, z) = vertical_face(lev, nk, 0.5f * (s.flxw(i, j, lev) + s.flxw(i, j, lev + 1)),
                                      &w(i, j, lev + 1), sk);
      else
        for (int i = 1; i <= ni; ++i) fz(i, j, z) = 0.0f;
    }
  };
  for (int j = 1; j <= nj + 1; ++j)
    for (int i = 1; i <= ni + 1; ++i) fx(i, j, 1) = fy(i, j, 1) = 0.0f;
  const bool terrain = paraml.terrain_flag;
  zface(1);
  for (int k = 2; k <= nk; ++k) {
    zface(k);
    if (h5)
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni + 1; ++i) {
          const float cx = 0.5f * (c2(i - 1, j, k) + c2(i, j, k));
          fx(i, j, 1) =
              f5((1.0f - cx) * s.flxu(i, j, k - 1) + cx * s.flxu(i, j, k), &w(i, j, k), 1);
          const float cy = 0.5f * (c2(i, j - 1, k) + c2(i, j, k));
          fy(i, j, 1) =
              f5((1.0f - cy) * s.flxv(i, j, k - 1) + cy * s.flxv(i, j, k), &w(i, j, k), sj);
        }
    const int up = 1 + (k & 1), dn = 1 + ((k - 1) & 1);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float B = (fx(i + 1, j, 1) - fx(i, j, 1)) * r.rdx * g.uh(i) +
                        (fy(i, j + 1, 1) - fy(i, j, 1)) * r.rdy * g.vh(j) +
                        (terrain ? (fz(i, j, up) - fz(i, j, dn)) * g.rdsigw(k)
                                 : (fz(i, j, up) - fz(i, j, dn)) * r.rdz * g.mf(1, 1, k));
        out(i, j, k) = terrain ? -B * g.zmet(i, j) * b.rrhof0(i, j, k) : -B * b.rrhof0(1, 1, k);
      }
  }
  charge(&TimeStat::misc);
}

}  // namespace ko5
