// Relative and potential vorticity at the scalar points:
//   xvort = dw/dy - dv/dz, yvort = du/dz - dw/dx, zvort = dv/dx - du/dy,
//   pv = (xvort dth/dx + yvort dth/dy + zvort dth/dz) / rho, th = th0 + th';
// at the ground with bbc = 3 the log law du/dz = ust / ((z1 + znt) karman) along the wind.
#include "io/vorticity.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/vectorize.hpp"
#include "io/calcuh.hpp"

namespace ko5 {
namespace {

// theta at the w levels (the terrain form): extrapolated to the ground and the top,
// interpolated in sigma between.
void theta_at_w_levels(const Grid& g, View<const float, 3> th, View<float, 3> thf) {
  // The end levels extrapolate from the three nearest scalar levels, so nk must be at least 3.
  // Columns 0 and ni + 1 are included because the gradients at the first and last u and v points
  // average thf over two neighbouring columns.
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  for (int j = 0; j <= nj + 1; ++j) {
    KO5_COLUMNS
    for (int i = 0; i <= ni + 1; ++i) {
      thf(i, j, 1) = r.cgs1 * th(i, j, 1) + r.cgs2 * th(i, j, 2) + r.cgs3 * th(i, j, 3);
      thf(i, j, nk + 1) =
          r.cgt1 * th(i, j, nk) + r.cgt2 * th(i, j, nk - 1) + r.cgt3 * th(i, j, nk - 2);
    }
  }
  for (int k = 2; k <= nk; ++k) {
    // Weight of the upper level k. With sigma(k-1) = 100, sigma(k) = 200, sigmaf(k) = 160 and
    // rdsigw(k) = 0.01, a is 0.6, so thf takes 0.6 of level k and 0.4 of level k - 1.
    const float a = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
    for (int j = 0; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 0; i <= ni + 1; ++i)
        thf(i, j, k) = a * th(i, j, k) + (1.0f - a) * th(i, j, k - 1);
    }
  }
}

// The lowest and highest w levels of x-vorticity (v points) by bbc and tbc.
void x_boundary_levels(const Grid& g, View<const float, 3> v, View<float, 3> xs, bool terrain) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdz = paramr.rdz;
  // On a moving grid the stored v is relative to the grid, and adding vmove gives the wind over
  // the ground that the shear needs.
  const bool moving = p.imove == 1;
  const float vmove = paramr.vmove;
  for (int j = 1; j <= nj + 1; ++j) {
    KO5_COLUMNS
    for (int i = 1; i <= ni; ++i) {
      // bbc 1 copies level 2, so the interior levels must already be in xs. bbc 2 takes the wind
      // as zero at the ground, and the factor 2 stands for the half-level distance: v = 4, rdz =
      // 0.01 and mf = 1 give -4 * 2 * 0.01 = -0.08. With other values of bbc the level keeps what
      // the caller put there, which is zero.
      if (p.bbc == 1) {
        xs(i, j, 1) = xs(i, j, 2);
      } else if (p.bbc == 2) {
        // shear against the resting ground, half a level below the lowest v
        if (terrain)
          xs(i, j, 1) = -v(i, j, 1) * 2.0f * g.rdsigw(2) * 0.5f * (g.zmet(i, j - 1) + g.zmet(i, j));
        else
          xs(i, j, 1) = -(moving ? v(i, j, 1) + vmove : v(i, j, 1)) * 2.0f * rdz * 0.5f *
                        (g.mf(i, j - 1, 1) + g.mf(i, j, 1));
      }
      // The wind is taken as zero at the top, above the highest v, so -dv/dz changes sign against
      // the ground case: v = 4 with rdz = 0.01 and mf = 1 gives +0.08.
      if (p.tbc == 1)
        xs(i, j, nk + 1) = xs(i, j, nk);
      else if (p.tbc == 2)
        xs(i, j, nk + 1) =
            v(i, j, nk) * 2.0f * rdz * 0.5f * (g.mf(i, j - 1, nk + 1) + g.mf(i, j, nk + 1));
    }
  }
}

// The same for y-vorticity (u points).
void y_boundary_levels(const Grid& g, View<const float, 3> u, View<float, 3> ys, bool terrain) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdz = paramr.rdz;
  const bool moving = p.imove == 1;
  const float umove = paramr.umove;
  for (int j = 1; j <= nj; ++j) {
    KO5_COLUMNS
    for (int i = 1; i <= ni + 1; ++i) {
      // Signs are opposite to those in x_boundary_levels because this component holds +du/dz: u =
      // 5 with rdz = 0.01 and mf = 1 gives +0.1 at the ground and -0.1 at the top.
      if (p.bbc == 1) {
        ys(i, j, 1) = ys(i, j, 2);
      } else if (p.bbc == 2) {
        if (terrain)
          ys(i, j, 1) = u(i, j, 1) * 2.0f * g.rdsigw(2) * 0.5f * (g.zmet(i - 1, j) + g.zmet(i, j));
        else
          ys(i, j, 1) = (moving ? u(i, j, 1) + umove : u(i, j, 1)) * 2.0f * rdz * 0.5f *
                        (g.mf(i - 1, j, 1) + g.mf(i, j, 1));
      }
      if (p.tbc == 1) {
        ys(i, j, nk + 1) = ys(i, j, nk);
      } else if (p.tbc == 2) {
        if (terrain)
          ys(i, j, nk + 1) =
              -u(i, j, nk) * 2.0f * g.rdsigw(nk) * 0.5f * (g.zmet(i - 1, j) + g.zmet(i, j));
        else
          ys(i, j, nk + 1) =
              -u(i, j, nk) * 2.0f * rdz * 0.5f * (g.mf(i - 1, j, nk + 1) + g.mf(i, j, nk + 1));
      }
    }
  }
}

}  // namespace

// The three components share work, so the order is fixed: each one is averaged to the scalar
// points, and its pv term added, before work is filled again. The output and scratch arrays must
// therefore not overlap. The winds and tha are read beyond the interior, so their ghost points
// must be filled before the call.
void calcvort(const Model& m, View<float, 3> xvort, View<float, 3> yvort, View<float, 3> zvort,
              View<float, 3> work, View<float, 3> aux1, View<float, 3> aux2, View<float, 3> pv,
              View<float, 3> theta) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const View<const float, 3> u = m.state.ua, v = m.state.va, w = m.state.wa;
  const View<const float, 3> th0 = m.base.th0, tha = m.state.tha;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz, zmtop = r.zmtop;
  const bool terrain = paraml.terrain_flag;
  const bool dopv = p.output_pv == 1;
  const View<float, 3> wm = aux1, thf = aux2;  // the terrain form's auxiliary fields

  // The x and y terms are added with +=, so pv has to start from zero.
  if (dopv)
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) pv(i, j, k) = 0.0f;

  if (terrain) {
    // w averaged to the scalar levels, so that the slope terms below can take its difference
    // across a w level.
    for (int k = 1; k <= nk; ++k)
      for (int j = 0; j <= nj + 1; ++j) {
        KO5_COLUMNS
        for (int i = 0; i <= ni + 1; ++i) wm(i, j, k) = 0.5f * (w(i, j, k) + w(i, j, k + 1));
      }
  }
  if (terrain || dopv) {
    // The range includes the ghost columns 0 and ni + 1, since the gradient at u point 1 reads
    // theta(0) and the one at ni + 1 reads theta(ni + 1); j works the same way.
    for (int k = 1; k <= nk; ++k)
      for (int j = 0; j <= nj + 1; ++j) {
        KO5_COLUMNS
        for (int i = 0; i <= ni + 1; ++i) theta(i, j, k) = th0(i, j, k) + tha(i, j, k);
      }
  }
  if (terrain) theta_at_w_levels(g, theta, thf);

  // x-vorticity dw/dy - dv/dz at v points on w levels
  work.fill(0.0f);
  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj + 1; ++j) {
      if (terrain) {
        // zt and zb are the distances of the two scalar levels below zmtop. They scale the slope
        // term, which turns the difference along a sigma surface into one at constant height. The
        // term fades towards zmtop and vanishes where rzmet is the same in both columns.
        const float rdw = g.rdsigw(k), zt = zmtop - g.sigma(k), zb = zmtop - g.sigma(k - 1);
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          work(i, j, k) =
              0.5f * (g.zmet(i, j) + g.zmet(i, j - 1)) *
              (g.vf(j) * rdy * (g.rzmet(i, j) * w(i, j, k) - g.rzmet(i, j - 1) * w(i, j - 1, k)) -
               rdw * (v(i, j, k) - v(i, j, k - 1)) +
               0.5f * rdw *
                   ((wm(i, j, k) + wm(i, j - 1, k)) * zt -
                    (wm(i, j, k - 1) + wm(i, j - 1, k - 1)) * zb) *
                   (g.rzmet(i, j) - g.rzmet(i, j - 1)) * rdy * g.vf(j));
      } else {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          work(i, j, k) =
              g.vf(j) * rdy * (w(i, j, k) - w(i, j - 1, k)) -
              0.5f * (g.mf(i, j - 1, k) + g.mf(i, j, k)) * rdz * (v(i, j, k) - v(i, j, k - 1));
      }
    }
  // Must follow the interior loop, because bbc 1 and tbc 1 copy levels 2 and nk.
  x_boundary_levels(g, v, work, terrain);
  // Mean of the four staggered values around the scalar point, two v points on two w levels, which
  // is why work is needed up to nj + 1 and nk + 1. Values 0.010, 0.012, 0.014 and 0.016 give
  // 0.013.
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        xvort(i, j, k) =
            0.25f * (work(i, j, k) + work(i, j + 1, k) + work(i, j, k + 1) + work(i, j + 1, k + 1));
    }

  // the x term of pv: the theta gradient at u points, at constant height with terrain
  if (dopv) {
    // work can take the theta gradient now, since xvort already holds the finished component.
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        if (terrain) {
          const float rds = g.rdsigs(k);
          KO5_COLUMNS
          for (int i = 1; i <= ni + 1; ++i)
            work(i, j, k) =
                (theta(i, j, k) * g.rzmet(i, j) - theta(i - 1, j, k) * g.rzmet(i - 1, j)) *
                    g.zmetu(i, j) * rdx * g.uf(i) +
                0.5f * rds *
                    ((thf(i, j, k + 1) + thf(i - 1, j, k + 1)) * g.sigxu(i, j, k + 1) -
                     (thf(i, j, k) + thf(i - 1, j, k)) * g.sigxu(i, j, k));
        } else {
          // Theta of 300 and 301 in neighbouring columns, with rdx = 0.01 and uf = 1, gives a
          // gradient of 0.01.
          KO5_COLUMNS
          for (int i = 1; i <= ni + 1; ++i)
            work(i, j, k) = (theta(i, j, k) - theta(i - 1, j, k)) * rdx * g.uf(i);
        }
        // The gradients at the two u points of the cell are averaged first and then multiplied by
        // the vorticity at the scalar point. Only i + 1 of the same row is read, so this can run
        // inside the j loop.
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          pv(i, j, k) += 0.5f * (work(i, j, k) + work(i + 1, j, k)) * xvort(i, j, k);
      }
  }

  // y-vorticity du/dz - dw/dx at u points on w levels
  work.fill(0.0f);
  for (int k = 2; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      if (terrain) {
        // Same slope correction as for x-vorticity, but subtracted, because dw/dx enters this
        // component with a minus sign.
        const float rdw = g.rdsigw(k), zt = zmtop - g.sigma(k), zb = zmtop - g.sigma(k - 1);
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i)
          work(i, j, k) =
              0.5f * (g.zmet(i, j) + g.zmet(i - 1, j)) *
              (rdw * (u(i, j, k) - u(i, j, k - 1)) -
               g.uf(i) * rdx * (g.rzmet(i, j) * w(i, j, k) - g.rzmet(i - 1, j) * w(i - 1, j, k)) -
               g.uf(i) * rdx * (g.rzmet(i, j) - g.rzmet(i - 1, j)) * 0.5f * rdw *
                   ((wm(i, j, k) + wm(i - 1, j, k)) * zt -
                    (wm(i, j, k - 1) + wm(i - 1, j, k - 1)) * zb));
      } else {
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i)
          work(i, j, k) =
              0.5f * (g.mf(i - 1, j, k) + g.mf(i, j, k)) * rdz * (u(i, j, k) - u(i, j, k - 1)) -
              g.uf(i) * rdx * (w(i, j, k) - w(i - 1, j, k));
      }
    }
  // Levels 1 and nk + 1 come last here too, as they may copy the interior levels next to them.
  y_boundary_levels(g, u, work, terrain);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        yvort(i, j, k) =
            0.25f * (work(i, j, k) + work(i + 1, j, k) + work(i, j, k + 1) + work(i + 1, j, k + 1));
    }

  // the y term of pv (v points)
  if (dopv) {
    for (int k = 1; k <= nk; ++k) {
      const float rds = g.rdsigs(k);
      for (int j = 1; j <= nj + 1; ++j) {
        if (terrain) {
          KO5_COLUMNS
          for (int i = 1; i <= ni; ++i)
            work(i, j, k) =
                (theta(i, j, k) * g.rzmet(i, j) - theta(i, j - 1, k) * g.rzmet(i, j - 1)) *
                    g.zmetv(i, j) * rdy * g.vf(j) +
                0.5f * rds *
                    ((thf(i, j, k + 1) + thf(i, j - 1, k + 1)) * g.sigyv(i, j, k + 1) -
                     (thf(i, j, k) + thf(i, j - 1, k)) * g.sigyv(i, j, k));
        } else {
          KO5_COLUMNS
          for (int i = 1; i <= ni; ++i)
            work(i, j, k) = (theta(i, j, k) - theta(i, j - 1, k)) * rdy * g.vf(j);
        }
      }
      // A separate loop, because the average reads row j + 1, so all rows of work at this level
      // must be complete first.
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          pv(i, j, k) += 0.5f * (work(i, j, k) + work(i, j + 1, k)) * yvort(i, j, k);
      }
    }
  }

  // z-vorticity dv/dx - du/dy at the cell corners; with terrain u and v at the w levels
  // take the place of the auxiliary fields
  work.fill(0.0f);
  // From here on aux1 and aux2 no longer hold wm and thf, whose last use is the y term above. The
  // z term of pv reads only theta.
  corner_vorticity(g.uf, g.vf, u, v, work, aux1, aux2, g.zs, g.rzmetu, g.rzmetv, g.rdsigw, g.sigma,
                   g.rdsigs, g.sigmaf);
  // Here the mean is horizontal, over the four corners of the cell on one scalar level.
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        zvort(i, j, k) =
            0.25f * (work(i, j, k) + work(i + 1, j, k) + work(i, j + 1, k) + work(i + 1, j + 1, k));
    }

  // the z term of pv (w levels, one-sided at the ground and the top), then the density
  if (dopv) {
    const View<const float, 3> mh = g.mh, mf = g.mf, rrho = m.state.rrho;
    const float dgs1 = r.dgs1, dgs2 = r.dgs2, dgs3 = r.dgs3;
    const float dgt1 = r.dgt1, dgt2 = r.dgt2, dgt3 = r.dgt3;
    // Vertical theta gradient at w level k, for k = 1 to nk + 1. The first and last levels have a
    // scalar level on one side only, so they use three-point one-sided weights, which again need
    // nk of at least 3.
    auto gz = [&](int i, int j, int k) {
      if (k == 1)
        return (dgs1 * theta(i, j, 1) + dgs2 * theta(i, j, 2) + dgs3 * theta(i, j, 3)) * rdz *
               mh(i, j, 1);
      if (k == nk + 1)
        return (dgt1 * theta(i, j, nk) + dgt2 * theta(i, j, nk - 1) + dgt3 * theta(i, j, nk - 2)) *
               rdz * mh(i, j, nk);
      return (theta(i, j, k) - theta(i, j, k - 1)) * rdz * mf(i, j, k);
    };
    // On the right-hand side pv is still the sum of the x and y terms, and rrho scales all three
    // together. With a mean gradient of 0.004, zvort = 0.01, a sum of 1e-5 and rrho = 0.8, the
    // result is (4e-5 + 1e-5) * 0.8 = 4e-5.
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i)
          pv(i, j, k) = (0.5f * (gz(i, j, k) + gz(i, j, k + 1)) * zvort(i, j, k) + pv(i, j, k)) *
                        rrho(i, j, k);
  }

  // the log law at the lowest level with surface stress
  if (p.bbc == 3) {
    const Physics& f = m.phys;
    // Replaces the averaged x and y components at level 1 only; zvort is left as it is.
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float s1 = f.s1(i, j);
        // The floor keeps the division defined in calm air. A comparison with NaN is false, so a
        // NaN speed also takes 0.01.
        const float s = s1 > 0.01f ? s1 : 0.01f;  // also for a NaN speed
        const float fac = f.ust(i, j) / ((g.zh(i, j, 1) + f.znt(i, j)) * karman);
        // u1 / s and v1 / s split the shear along the wind direction. For u1 = 3, v1 = 4, s1 = 5
        // and fac = 0.1, xvort is -0.08 and yvort is 0.06, with the signs of -dv/dz and du/dz.
        xvort(i, j, 1) = -(f.v1(i, j) / s) * fac;
        yvort(i, j, 1) = (f.u1(i, j) / s) * fac;
      }
  }
}

}  // namespace ko5
