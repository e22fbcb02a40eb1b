// Open lateral boundaries inside the pressure solver: the normal velocity on the boundary
// face is stepped by its stage tendency and a radiation term, and the outflow through the
// open edges can be scaled to balance the inflow over the whole domain.
#include <mpi.h>

#include <initializer_list>

#include "core/records.hpp"
#include "core/timers.hpp"
#include "parallel/openbc.hpp"

namespace ko5 {
namespace {

// Which face of an edge is the boundary face, and which is the first interior one.
struct EdgeFaces {
  int outer;   // boundary face (1 or n+1)
  int inner;   // the neighbouring face inside the domain
  int metric;  // scalar point between them
};

// The normal velocity at w levels, faces f1 and f2, into uw. Along x (faces are i
// indices, every j = 1..nj) or along y (faces are j indices, every i = 1..ni). Uses the
// velocity before any update.
template <bool Along_x>
void to_w_levels(const Grid& g, View<const float, 3> u, View<float, 3> uw, int f1, int f2) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int nk = p.nk;
  const int nn = Along_x ? p.nj : p.ni;
  for (int f : {f1, f2}) {
    auto U = [&](int n, int k) -> float { return Along_x ? u(f, n, k) : u(n, f, k); };
    auto W = [&](int n, int k) -> float& { return Along_x ? uw(f, n, k) : uw(n, f, k); };
    for (int n = 1; n <= nn; ++n) W(n, 1) = r.cgs1 * U(n, 1) + r.cgs2 * U(n, 2) + r.cgs3 * U(n, 3);
    for (int k = 2; k <= nk; ++k) {
      const float a = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
      for (int n = 1; n <= nn; ++n) W(n, k) = (1.0f - a) * U(n, k - 1) + a * U(n, k);
    }
    for (int n = 1; n <= nn; ++n)
      W(n, nk + 1) = r.cgt1 * U(n, nk) + r.cgt2 * U(n, nk - 1) + r.cgt3 * U(n, nk - 2);
  }
}

// u(outer) += step * (uten(outer) - c * du/dx) at every column of an x edge (west, east).
// The x derivative is taken at the scalar point between the faces; with terrain in the
// conservative form of the terrain-following coordinate.
void step_x_edge(const Grid& g, View<const float, 2> c, View<float, 3> vel_w, View<float, 3> u,
                 View<const float, 3> uten, float step, EdgeFaces e) {
  const ParamI& p = parami;
  const int nj = p.nj, nk = p.nk;
  const float rdx = paramr.rdx;
  const int io = e.outer, ii = e.inner, im = e.metric;
  // the face further east minus the face further west
  const int ie_ = io > ii ? io : ii, iw_ = io > ii ? ii : io;
  if (!paraml.terrain_flag) {
    const float uhm = g.uh(im);
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        u(io, j, k) = u(io, j, k) +
                      step * (uten(io, j, k) - c(j, k) * (u(ie_, j, k) - u(iw_, j, k)) * rdx * uhm);
    return;
  }
  to_w_levels<true>(g, u, vel_w, iw_, ie_);
  const float uhm = g.uh(im);
  for (int k = 1; k <= nk; ++k) {
    const float hr = 0.5f * g.rdsigs(k);
    for (int j = 1; j <= nj; ++j) {
      const float d = g.zmet(im, j) * rdx * uhm *
                          (g.rzmetu(ie_, j) * u(ie_, j, k) - g.rzmetu(iw_, j) * u(iw_, j, k)) +
                      hr * (g.sigx(im, j, k + 1) * (vel_w(iw_, j, k + 1) + vel_w(ie_, j, k + 1)) -
                            g.sigx(im, j, k) * (vel_w(iw_, j, k) + vel_w(ie_, j, k)));
      u(io, j, k) = u(io, j, k) + step * (uten(io, j, k) - c(j, k) * d);
    }
  }
}

// The same for v on a y edge (south, north).
void step_y_edge(const Grid& g, View<const float, 2> c, View<float, 3> vel_w, View<float, 3> v,
                 View<const float, 3> vten, float step, EdgeFaces e) {
  const ParamI& p = parami;
  const int ni = p.ni, nk = p.nk;
  const float rdy = paramr.rdy;
  const int jo = e.outer, ji = e.inner, jm = e.metric;
  const int jn_ = jo > ji ? jo : ji, js_ = jo > ji ? ji : jo;
  const float vhm = g.vh(jm);
  if (!paraml.terrain_flag) {
    for (int k = 1; k <= nk; ++k)
      for (int i = 1; i <= ni; ++i)
        v(i, jo, k) = v(i, jo, k) +
                      step * (vten(i, jo, k) - c(i, k) * (v(i, jn_, k) - v(i, js_, k)) * rdy * vhm);
    return;
  }
  to_w_levels<false>(g, v, vel_w, js_, jn_);
  for (int k = 1; k <= nk; ++k) {
    const float hr = 0.5f * g.rdsigs(k);
    for (int i = 1; i <= ni; ++i) {
      const float d = g.zmet(i, jm) * rdy * vhm *
                          (g.rzmetv(i, jn_) * v(i, jn_, k) - g.rzmetv(i, js_) * v(i, js_, k)) +
                      hr * (g.sigy(i, jm, k + 1) * (vel_w(i, js_, k + 1) + vel_w(i, jn_, k + 1)) -
                            g.sigy(i, jm, k) * (vel_w(i, js_, k) + vel_w(i, jn_, k)));
      v(i, jo, k) = v(i, jo, k) + step * (vten(i, jo, k) - c(i, k) * d);
    }
  }
}

// Domain-wide inflow / outflow ratio from this process's per-level sums (collective).
double outflow_ratio(View<double, 1> inflow, View<double, 1> outflow) {
  const int nk = parami.nk;
  double tin = 0.0, tout = 0.0;
  for (int k = 1; k <= nk; ++k) tin += inflow(k);
  for (int k = 1; k <= nk; ++k) tout += outflow(k);
  double gin = 0.0, gout = 0.0;
  MPI_Allreduce(&tout, &gout, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  MPI_Allreduce(&tin, &gin, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return (gin + 1.0e-20) / (gout + 1.0e-20);
}

inline void add_flux(float f, double& in, double& out, bool positive_in) {
  const float fin = positive_in ? f : -f;
  if (fin > 0.0f) in += fin;
  if (fin < 0.0f) out += -fin;
}

inline void scale_outflow(float& u, float rho, double r) {
  u = static_cast<float>(static_cast<double>(rho) * static_cast<double>(u) * r /
                         static_cast<double>(rho));
}

void zero_sums(Work& w) {
  for (int k = 1; k <= parami.nk; ++k) w.inflow(k) = 0.0, w.outflow(k) = 0.0;
}

}  // namespace

void ssopenbcw(const Grid& g, View<const float, 2> radbcw, View<float, 3> vel_w,
               View<float, 3> u, View<const float, 3> uten, float step) {
  step_x_edge(g, radbcw, vel_w, u, uten, step, EdgeFaces{1, 2, 1});
  charge(&TimeStat::bc);
}

void ssopenbce(const Grid& g, View<const float, 2> radbce, View<float, 3> vel_w,
               View<float, 3> u, View<const float, 3> uten, float step) {
  const int ni = parami.ni;
  step_x_edge(g, radbce, vel_w, u, uten, step, EdgeFaces{ni + 1, ni, ni});
  charge(&TimeStat::bc);
}

void ssopenbcs(const Grid& g, View<const float, 2> radbcs, View<float, 3> vel_w,
               View<float, 3> v, View<const float, 3> vten, float step) {
  step_y_edge(g, radbcs, vel_w, v, vten, step, EdgeFaces{1, 2, 1});
  charge(&TimeStat::bc);
}

void ssopenbcn(const Grid& g, View<const float, 2> radbcn, View<float, 3> vel_w,
               View<float, 3> v, View<const float, 3> vten, float step) {
  const int nj = parami.nj;
  step_y_edge(g, radbcn, vel_w, v, vten, step, EdgeFaces{nj + 1, nj, nj});
  charge(&TimeStat::bc);
}

void restrict_openbc_we(const Grid& g, View<const float, 3> rho0, View<float, 3> u, Work& w) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool west = p.wbc == 2 && p.ibw == 1;
  const bool east = p.ebc == 2 && p.ibe == 1;
  zero_sums(w);
  for (int k = 1; k <= nk; ++k) {
    double in = 0.0, out = 0.0;
    if (west)
      for (int j = 1; j <= nj; ++j)
        add_flux(rho0(1, j, k) * u(1, j, k) * g.rvh(j) * g.rmh(1, j, k), in, out, true);
    if (east)
      for (int j = 1; j <= nj; ++j)
        add_flux(rho0(ni, j, k) * u(ni + 1, j, k) * g.rvh(j) * g.rmh(ni, j, k), in, out, false);
    w.inflow(k) = in;
    w.outflow(k) = out;
  }
  const double r = outflow_ratio(w.inflow, w.outflow);
  for (int k = 1; k <= nk; ++k) {
    if (west)
      for (int j = 1; j <= nj; ++j)
        if (rho0(1, j, k) * u(1, j, k) < 0.0f) scale_outflow(u(1, j, k), rho0(1, j, k), r);
    if (east)
      for (int j = 1; j <= nj; ++j)
        if (rho0(ni, j, k) * u(ni + 1, j, k) > 0.0f)
          scale_outflow(u(ni + 1, j, k), rho0(ni, j, k), r);
  }
  charge(&TimeStat::bc);
}

void restrict_openbc_sn(const Grid& g, View<const float, 3> rho0, View<float, 3> v, Work& w) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const bool south = p.sbc == 2 && p.ibs == 1;
  const bool north = p.nbc == 2 && p.ibn == 1;
  zero_sums(w);
  for (int k = 1; k <= nk; ++k) {
    double in = 0.0, out = 0.0;
    if (south)
      for (int i = 1; i <= ni; ++i)
        add_flux(rho0(i, 1, k) * v(i, 1, k) * g.ruh(i) * g.rmh(i, 1, k), in, out, true);
    if (north)
      for (int i = 1; i <= ni; ++i)
        add_flux(rho0(i, nj, k) * v(i, nj + 1, k) * g.ruh(i) * g.rmh(i, nj, k), in, out, false);
    w.inflow(k) = in;
    w.outflow(k) = out;
  }
  const double r = outflow_ratio(w.inflow, w.outflow);
  for (int k = 1; k <= nk; ++k) {
    if (south)
      for (int i = 1; i <= ni; ++i)
        if (rho0(i, 1, k) * v(i, 1, k) < 0.0f) scale_outflow(v(i, 1, k), rho0(i, 1, k), r);
    if (north)
      for (int i = 1; i <= ni; ++i)
        if (rho0(i, nj, k) * v(i, nj + 1, k) > 0.0f)
          scale_outflow(v(i, nj + 1, k), rho0(i, nj, k), r);
  }
  charge(&TimeStat::bc);
}

}  // namespace ko5
