// Subgrid transport of one scalar and of TKE:
//   ds/dt += (1/rho) [ d(rho khh ds/dx)/dx + d(rho khh ds/dy)/dy + d(rho khv ds/dz)/dz ]
// explicit down-gradient fluxes in the horizontal, Crank-Nicolson vertical diffusion with one
// tridiagonal sweep per column and the surface flux as the lower boundary.
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "turbulence/turb_kernels.hpp"
#include "turbulence/turb_tend.hpp"

namespace ko5 {
namespace {

using CV3 = View<const float, 3>;
using V3 = View<float, 3>;

// Horizontal flux divergences of s without terrain: x into dx, y into dy (fluxes in fx, fy).
void scalar_hor_flat(CV3 s, V3 dx, V3 dy, V3 fx, V3 fy, const Model& m) {
  // Flux and divergence both carry a minus sign: fx is positive where s falls along x, and dx is
  // minus the divergence of fx. dx and dy leave here density-weighted; turbs multiplies them by
  // rrho.
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  const int ni = p.ni, nj = p.nj;
  const Grid& g = m.grid;
  const Field3 &rho = m.state.rho, &khh = m.phys.khh;
  const bool ow = p.wbc == 2 && p.ibw == 1, oe = p.ebc == 2 && p.ibe == 1;
  const bool os = p.sbc == 2 && p.ibs == 1, on = p.nbc == 2 && p.ibn == 1;
  for (int k = 1; k <= p.nk; ++k) {
    for (int j = 1; j <= nj; ++j) {
      // khh sits at w levels, so its face value is a mean of four points, and density a mean of
      // two: 1/4 * 1/2 = 0.125. khh is therefore needed up to level nk + 1, and s at i = 0 and ni
      // + 1.
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i)
        fx(i, j, k) = -0.125f *
                      (khh(i - 1, j, k) + khh(i, j, k) + khh(i - 1, j, k + 1) + khh(i, j, k + 1)) *
                      (rho(i - 1, j, k) + rho(i, j, k)) * (s(i, j, k) - s(i - 1, j, k)) * rdx *
                      g.uf(i);
      // Equal fluxes on both sides of the edge cell make its dx zero. This has to stand after the
      // flux loop and before the divergence.
      if (ow) fx(1, j, k) = fx(2, j, k);
      if (oe) fx(ni + 1, j, k) = fx(ni, j, k);
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) dx(i, j, k) = -(fx(i + 1, j, k) - fx(i, j, k)) * rdx * g.uh(i);
    }
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        fy(i, j, k) = -0.125f *
                      (khh(i, j - 1, k) + khh(i, j, k) + khh(i, j - 1, k + 1) + khh(i, j, k + 1)) *
                      (rho(i, j - 1, k) + rho(i, j, k)) * (s(i, j, k) - s(i, j - 1, k)) * rdy *
                      g.vf(j);
    }
    // Copies between rows, so it waits until the j loop is through; inside that loop row 2 would
    // not be computed yet when row 1 needs it.
    if (os)
      for (int i = 1; i <= ni; ++i) fy(i, 1, k) = fy(i, 2, k);
    if (on)
      for (int i = 1; i <= ni; ++i) fy(i, nj + 1, k) = fy(i, nj, k);
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) dy(i, j, k) = -(fy(i, j + 1, k) - fy(i, j, k)) * rdy * g.vh(j);
    }
  }
}

// The same in the terrain-following coordinate; w is work space for the fields at w levels.
void scalar_hor_terrain(CV3 s, V3 dx, V3 dy, V3 fx, V3 fy, V3 w, const Model& m) {
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Grid& g = m.grid;
  const Field3 &rho = m.state.rho, &khh = m.phys.khh;
  const Field2 &zmet = g.zmet, &rzmet = g.rzmet, &rzmetu = g.rzmetu, &rzmetv = g.rzmetv;
  // w serves three times: for s here, then for fx, then for fy. The range starts at 0 and ends one
  // point beyond the interior because the fluxes at the outer faces read those points.
  to_w_levels(g, s, w, 0, ni + 1, 0, nj + 1);
  for (int k = 1; k <= nk; ++k) {
    for (int j = 1; j <= nj; ++j) {
      // The gradient has two parts: the change of rzmet * s along the coordinate surface, and a
      // vertical difference of s weighted by the slope sigxu, which corrects for that surface not
      // being level. Where sigxu is zero the second part drops out.
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i)
        fx(i, j, k) =
            -0.125f *
            (khh(i - 1, j, k) + khh(i, j, k) + khh(i - 1, j, k + 1) + khh(i, j, k + 1)) *
            (zmet(i - 1, j) * rho(i - 1, j, k) + zmet(i, j) * rho(i, j, k)) *
            (rzmetu(i, j) * 0.5f * g.rdsigs(k) *
                 ((w(i - 1, j, k + 1) + w(i, j, k + 1)) * g.sigxu(i, j, k + 1) -
                  (w(i - 1, j, k) + w(i, j, k)) * g.sigxu(i, j, k)) +
             (rzmet(i, j) * s(i, j, k) - rzmet(i - 1, j) * s(i - 1, j, k)) * rdx * g.uf(i));
    }
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        fy(i, j, k) =
            -0.125f *
            (khh(i, j - 1, k) + khh(i, j, k) + khh(i, j - 1, k + 1) + khh(i, j, k + 1)) *
            (zmet(i, j - 1) * rho(i, j - 1, k) + zmet(i, j) * rho(i, j, k)) *
            (rzmetv(i, j) * 0.5f * g.rdsigs(k) *
                 ((w(i, j - 1, k + 1) + w(i, j, k + 1)) * g.sigyv(i, j, k + 1) -
                  (w(i, j - 1, k) + w(i, j, k)) * g.sigyv(i, j, k)) +
             (rzmet(i, j) * s(i, j, k) - rzmet(i, j - 1) * s(i, j - 1, k)) * rdy * g.vf(j));
    }
  }
  // x: fluxes at w levels, then the divergence
  to_w_levels(g, fx, w, 1, ni + 1, 1, nj);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        dx(i, j, k) = -(fx(i + 1, j, k) * rzmetu(i + 1, j) - fx(i, j, k) * rzmetu(i, j)) *
                          zmet(i, j) * rdx * g.uh(i) -
                      0.5f * g.rdsigs(k) *
                          ((w(i, j, k + 1) + w(i + 1, j, k + 1)) * g.sigx(i, j, k + 1) -
                           (w(i, j, k) + w(i + 1, j, k)) * g.sigx(i, j, k));
    }
  // Overwrites fx at w levels, so dx has to be complete by now. Both fluxes had to be computed
  // earlier, while w still held s.
  to_w_levels(g, fy, w, 1, ni, 1, nj + 1);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        dy(i, j, k) = -(fy(i, j + 1, k) * rzmetv(i, j + 1) - fy(i, j, k) * rzmetv(i, j)) *
                          zmet(i, j) * rdy * g.vh(j) -
                      0.5f * g.rdsigs(k) *
                          ((w(i, j, k + 1) + w(i, j + 1, k + 1)) * g.sigy(i, j, k + 1) -
                           (w(i, j, k) + w(i, j + 1, k)) * g.sigy(i, j, k));
    }
  // open edges: no horizontal divergence in the edge cells
  for (int k = 1; k <= nk; ++k) {
    // Copying a face flux as in the flat case would not give zero in general, because of the
    // metric factors and the slope term, so the divergence itself is cleared.
    if (p.wbc == 2 && p.ibw == 1)
      for (int j = 1; j <= nj; ++j) dx(1, j, k) = 0.0f;
    if (p.ebc == 2 && p.ibe == 1)
      for (int j = 1; j <= nj; ++j) dx(ni, j, k) = 0.0f;
    if (p.sbc == 2 && p.ibs == 1)
      for (int i = 1; i <= ni; ++i) dy(i, 1, k) = 0.0f;
    if (p.nbc == 2 && p.ibn == 1)
      for (int i = 1; i <= ni; ++i) dy(i, nj, k) = 0.0f;
  }
}

}  // namespace

// Adds to stend at scalar levels 1..nk. sfcflux counts only when flag is 1, dosfcflx is true and
// the vertical part is on. The call uses dum1 to dum5 as scratch and, with the vertical part on,
// overwrites state.dbz.
void turbs(int flag, float dt, bool dosfcflx, View<const float, 2> sfcflux,
           View<const float, 3> s, View<float, 3> stend, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& st = m.state;
  const Field3 &rho = st.rho, &rrho = st.rrho, &rhof = st.rhof, &khv = m.phys.khv;
  // cc and dd first carry the horizontal fluxes, and vt the w level work with terrain; they are
  // free again when the sweep starts. x must offer levels 0 and nk + 1 as well.
  const Field3 &dxs = b.dum1, &dys = b.dum2, &vt = b.dum3, &cc = b.dum4, &dd = b.dum5,
               &x = st.dbz;
  const auto kface = scalar_face_coefficients(b);
  const Field3 &lo = kface.below, &up = kface.above;

  if (paraml.terrain_flag)
    scalar_hor_terrain(s, dxs, dys, cc, dd, vt, m);
  else
    scalar_hor_flat(s, dxs, dys, cc, dd, m);

  // The same test as vertical_mixing() in turb_momentum.cpp; the two have to change together.
  const bool vertical = !(p.iturb == 3 && r.l_inf < r.tsmall);
  if (vertical) {
    const float rdz = r.rdz;
    const float eg = dt * 0.5f * rdz * rdz;
    const bool sfc = flag == 1 && dosfcflx;
    for (int j = 1; j <= nj; ++j) {
      // boundary fluxes: x(0) bottom, x(nk+1) top
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        float fb = 0.0f, ft = 0.0f;
        // With bcturbs 2 the boundary fluxes equal the old-time flux across the nearest interior w
        // level; otherwise they are zero. A given surface flux then replaces fb, scaled by rhof to
        // be density-weighted like the gradient flux, and leaves ft as it is.
        if (p.bcturbs == 2) {
          fb = -(s(i, j, 2) - s(i, j, 1)) * khv(i, j, 2) * rdz * g.mf(i, j, 2) * rhof(i, j, 2);
          ft = -(s(i, j, nk) - s(i, j, nk - 1)) * khv(i, j, nk) * rdz * g.mf(i, j, nk) *
               rhof(i, j, nk);
        }
        if (sfc) fb = sfcflux(i, j) * rhof(i, j, 1);
        x(i, j, 0) = fb;
        x(i, j, nk + 1) = ft;
      }
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float egu = eg * up(i, j, 1);
        const float den = 1.0f + egu;
        // A flux counts positive upward, so it enters level 1 with a plus and leaves level nk with
        // a minus. With fb = 0.1, dt = 10, rdz = 0.01 and mh = rrho = 1 the right side gains 0.1 *
        // 10 * 0.01 = 0.01 before the division by den.
        dd(i, j, 1) = (s(i, j, 1) + egu * (s(i, j, 2) - s(i, j, 1)) +
                       x(i, j, 0) * dt * rdz * g.mh(i, j, 1) * rrho(i, j, 1)) /
                      den;
        cc(i, j, 1) = egu / den;
      }
      for (int k = 2; k <= nk - 1; ++k) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          // Level k uses cc and dd of level k - 1, so k must ascend; points along i do not depend
          // on one another.
          const float egl = eg * lo(i, j, k), egu = eg * up(i, j, k);
          const float den = 1.0f + egl + egu - egl * cc(i, j, k - 1);
          dd(i, j, k) = (s(i, j, k) +
                         eg * (up(i, j, k) * (s(i, j, k + 1) - s(i, j, k)) -
                               lo(i, j, k) * (s(i, j, k) - s(i, j, k - 1))) +
                         egl * dd(i, j, k - 1)) /
                        den;
          cc(i, j, k) = egu / den;
        }
      }
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float egl = eg * lo(i, j, nk);
        x(i, j, nk) = (s(i, j, nk) - egl * (s(i, j, nk) - s(i, j, nk - 1)) -
                       x(i, j, nk + 1) * dt * rdz * g.mh(i, j, nk) * rrho(i, j, nk) +
                       egl * dd(i, j, nk - 1)) /
                      (1.0f + egl - egl * cc(i, j, nk - 1));
      }
      // A uniform profile with zero boundary fluxes must come out unchanged. For nk = 2, s = 3 and
      // scaled weights of 0.5: dd(1) = 3 / 1.5 = 2 and cc(1) = 1/3, then x(2) = (3 + 0.5 * 2) /
      // (1.5 - 0.5 / 3) = 3 and x(1) = 1/3 * 3 + 2 = 3.
      for (int k = nk - 1; k >= 1; --k) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) x(i, j, k) = cc(i, j, k) * x(i, j, k + 1) + dd(i, j, k);
      }
      // Weighted by rho so that it can share the factor rrho with dxs and dys below. dt must not
      // be zero.
      for (int k = 1; k <= nk; ++k) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) vt(i, j, k) = (x(i, j, k) - s(i, j, k)) * rho(i, j, k) / dt;
      }
    }
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          stend(i, j, k) += (dxs(i, j, k) + dys(i, j, k) + vt(i, j, k)) * rrho(i, j, k);
      }
  } else {
    // vt is left out here because it holds no tendency: with terrain it still contains fy at w
    // levels.
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          stend(i, j, k) += (dxs(i, j, k) + dys(i, j, k) + 0.0f) * rrho(i, j, k);
      }
  }
  charge(&TimeStat::tmix);
}

// TKE lives at w levels and is treated at 2..nk, from tkea into tketens. Unlike turbs, this
// routine has no test that skips the vertical part. dum1 to dum5 and state.dbz serve as work
// space.
void turbt(float dt, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz, zmtop = r.zmtop;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& st = m.state;
  const Field3 &rho = st.rho, &rhof = st.rhof, &kmh = m.phys.kmh, &kmv = m.phys.kmv;
  const Field3 &e = st.tkea, &tten = st.tketens;
  const Field3 &dxs = b.dum1, &dys = b.dum2, &w3 = b.dum3, &fx = b.dum4, &fy = b.dum5,
               &x = st.dbz;
  const bool ow = p.wbc == 2 && p.ibw == 1, oe = p.ebc == 2 && p.ibe == 1;
  const bool os = p.sbc == 2 && p.ibs == 1, on = p.nbc == 2 && p.ibn == 1;

  if (!paraml.terrain_flag) {
    for (int k = 2; k <= nk; ++k) {
      for (int j = 1; j <= nj; ++j) {
        // The rhof pair is halved but the kmh pair stays a sum, so the diffusivity is twice the
        // mean kmh: 10 on both sides of the face acts as 20. The terrain fluxes and the kmv pairs
        // in the boundary fluxes follow the same rule.
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i)
          fx(i, j, k) = -0.5f * (rhof(i - 1, j, k) + rhof(i, j, k)) *
                        (kmh(i - 1, j, k) + kmh(i, j, k)) * (e(i, j, k) - e(i - 1, j, k)) * rdx *
                        g.uf(i);
        if (ow) fx(1, j, k) = fx(2, j, k);
        if (oe) fx(ni + 1, j, k) = fx(ni, j, k);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          dxs(i, j, k) = -(fx(i + 1, j, k) - fx(i, j, k)) * rdx * g.uh(i);
      }
      for (int j = 1; j <= nj + 1; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          fy(i, j, k) = -0.5f * (rhof(i, j - 1, k) + rhof(i, j, k)) *
                        (kmh(i, j - 1, k) + kmh(i, j, k)) * (e(i, j, k) - e(i, j - 1, k)) * rdy *
                        g.vf(j);
      }
      if (os)
        for (int i = 1; i <= ni; ++i) fy(i, 1, k) = fy(i, 2, k);
      if (on)
        for (int i = 1; i <= ni; ++i) fy(i, nj + 1, k) = fy(i, nj, k);
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          dys(i, j, k) = -(fy(i, j + 1, k) - fy(i, j, k)) * rdy * g.vh(j);
      }
    }
  } else {
    const Field2 &zmet = g.zmet, &rzmet = g.rzmet, &rzmetu = g.rzmetu, &rzmetv = g.rzmetv;
    // TKE at scalar levels
    for (int k = 1; k <= nk; ++k)
      for (int j = 0; j <= nj + 1; ++j)
        for (int i = 0; i <= ni + 1; ++i) w3(i, j, k) = 0.5f * (e(i, j, k) + e(i, j, k + 1));
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        // The loops below fill only levels 2..nk, yet averaging to scalar levels 1 and nk reads w
        // levels 1 and nk + 1. With zeros there, w3 at level 1 is 0.5 * fx(2).
        fx(i, j, 1) = fx(i, j, nk + 1) = 0.0f;
        fy(i, j, 1) = fy(i, j, nk + 1) = 0.0f;
      }
    for (int k = 2; k <= nk; ++k) {
      // b1 and b0 weight TKE at the scalar levels above and below w level k to correct for tilted
      // coordinate surfaces; the correction vanishes where neighbouring rzmet values are equal.
      const float b1 = zmtop - g.sigma(k), b0 = zmtop - g.sigma(k - 1);
      const float h = 0.5f * g.rdsigw(k);
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i)
          fx(i, j, k) = -0.5f * (zmet(i - 1, j) * rhof(i - 1, j, k) + zmet(i, j) * rhof(i, j, k)) *
                        (kmh(i - 1, j, k) + kmh(i, j, k)) * rdx * g.uf(i) *
                        (rzmet(i, j) * e(i, j, k) - rzmet(i - 1, j) * e(i - 1, j, k) +
                         h * (rzmet(i, j) - rzmet(i - 1, j)) *
                             (b1 * (w3(i - 1, j, k) + w3(i, j, k)) -
                              b0 * (w3(i - 1, j, k - 1) + w3(i, j, k - 1))));
      }
      for (int j = 1; j <= nj + 1; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          fy(i, j, k) = -0.5f * (zmet(i, j - 1) * rhof(i, j - 1, k) + zmet(i, j) * rhof(i, j, k)) *
                        (kmh(i, j - 1, k) + kmh(i, j, k)) * rdy * g.vf(j) *
                        (rzmet(i, j) * e(i, j, k) - rzmet(i, j - 1) * e(i, j - 1, k) +
                         h * (rzmet(i, j) - rzmet(i, j - 1)) *
                             (b1 * (w3(i, j - 1, k) + w3(i, j, k)) -
                              b0 * (w3(i, j - 1, k - 1) + w3(i, j, k - 1))));
      }
    }
    // fluxes averaged to scalar levels, then the divergences
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni + 1; ++i) w3(i, j, k) = 0.5f * (fx(i, j, k) + fx(i, j, k + 1));
    // w3 now holds the x flux and takes the y flux after this loop, so dxs must be finished first.
    // fy had to be computed before w3 lost the TKE.
    for (int k = 2; k <= nk; ++k) {
      const float b1 = zmtop - g.sigma(k), b0 = zmtop - g.sigma(k - 1);
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          dxs(i, j, k) = -(fx(i + 1, j, k) * rzmetu(i + 1, j) - fx(i, j, k) * rzmetu(i, j)) *
                             zmet(i, j) * rdx * g.uh(i) -
                         zmet(i, j) * 0.5f * g.rdsigw(k) * (rzmetu(i + 1, j) - rzmetu(i, j)) *
                             rdx * g.uh(i) *
                             (b1 * (w3(i, j, k) + w3(i + 1, j, k)) -
                              b0 * (w3(i, j, k - 1) + w3(i + 1, j, k - 1)));
      }
    }
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj + 1; ++j)
        for (int i = 1; i <= ni; ++i) w3(i, j, k) = 0.5f * (fy(i, j, k) + fy(i, j, k + 1));
    for (int k = 2; k <= nk; ++k) {
      const float b1 = zmtop - g.sigma(k), b0 = zmtop - g.sigma(k - 1);
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          dys(i, j, k) = -(fy(i, j + 1, k) * rzmetv(i, j + 1) - fy(i, j, k) * rzmetv(i, j)) *
                             zmet(i, j) * rdy * g.vh(j) -
                         zmet(i, j) * 0.5f * g.rdsigw(k) * (rzmetv(i, j + 1) - rzmetv(i, j)) *
                             rdy * g.vh(j) *
                             (b1 * (w3(i, j, k) + w3(i, j + 1, k)) -
                              b0 * (w3(i, j, k - 1) + w3(i, j + 1, k - 1)));
      }
    }
    for (int k = 2; k <= nk; ++k) {
      if (ow)
        for (int j = 1; j <= nj; ++j) dxs(1, j, k) = 0.0f;
      if (oe)
        for (int j = 1; j <= nj; ++j) dxs(ni, j, k) = 0.0f;
      if (os)
        for (int i = 1; i <= ni; ++i) dys(i, 1, k) = 0.0f;
      if (on)
        for (int i = 1; i <= ni; ++i) dys(i, nj, k) = 0.0f;
    }
  }

  // vertical: implicit coefficients with kmh, explicit boundary fluxes with kmv
  auto bottom = [&](int i, int j) {
    // Flux through scalar level 1, between w levels 1 and 2, hence mh and rho at the scalar level.
    // TKE and kmv at w level 1 must be set before the call.
    const float fb = -(e(i, j, 2) - e(i, j, 1)) * (kmv(i, j, 1) + kmv(i, j, 2)) * rdz *
                     g.mh(i, j, 1) * rho(i, j, 1);
    // Plus here and minus in top, because an upward flux feeds w level 2 and drains level nk. The
    // factor dt turns it into a change over the step.
    return (g.mf(i, j, 2) / rhof(i, j, 2)) * fb * dt * rdz;
  };
  auto top = [&](int i, int j) {
    const float ft = -(e(i, j, nk + 1) - e(i, j, nk)) * (kmv(i, j, nk) + kmv(i, j, nk + 1)) *
                     rdz * g.mh(i, j, nk) * rho(i, j, nk);
    return -((g.mf(i, j, nk) / rhof(i, j, nk)) * ft * dt * rdz);
  };
  // fx and fy go in as work space for the sweep, so their fluxes must be used up by now; dxs and
  // dys supply the horizontal part.
  w_level_diffusion(dt, m, e, tten, dxs, dys, fx, fy, x, bottom, top);
  charge(&TimeStat::tmix);
}

}  // namespace ko5
