// Subgrid momentum tendencies:
//   du_i/dt += (1/rho) [ d tau_i1/dx + d tau_i2/dy + d tau_i3/dz ]
// horizontal parts explicit; the vertical part as Crank-Nicolson diffusion of the step-start
// wind, (u_new - u)/dt = (1/2) d/dz (kmv rho d(u_new + u)/dz) / rho, with the boundary stresses
// explicit, plus the cross term d/dz (kmv rho dw/dx) for u and v.
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "turbulence/turb_kernels.hpp"
#include "turbulence/turb_tend.hpp"

namespace ko5 {
namespace {

using CV3 = View<const float, 3>;
using V3 = View<float, 3>;

// False only when iturb is 3 and l_inf is below tsmall. The three routines below then add their
// horizontal parts alone, and the surface and lid stresses, which enter through the vertical
// solve, are left out too.
bool vertical_mixing() { return !(parami.iturb == 3 && paramr.l_inf < paramr.tsmall); }

// Vertical part of u (di = 1) or v (dj = 1) at the face points i = 1..i1, j = 1..j1: the
// tridiagonal sweep with the surface and lid stresses tb(1), tb(nk+1), then the cross term
// from the horizontal gradient of w. Result (density-weighted) in vt; cc, dd, x work.
void face_vertical(int di, int dj, int i1, int j1, float dt, CV3 u, const Field3& tb, V3 vt,
                   V3 cc, V3 dd, V3 x, const Model& m) {
  // Needs nk >= 2, since level 1 reads level 2 and level nk reads nk - 1. With nk = 2 the middle
  // loop is empty and the two boundary rows make up the whole system.
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int nk = p.nk;
  const float rdz = r.rdz;
  const Grid& g = m.grid;
  const State& s = m.state;
  const Field3 &rho = s.rho, &rhof = s.rhof, &kmv = m.phys.kmv, &mf = g.mf, &mh = g.mh;
  // S gives sums, not means, so the four factors mf, kmv, rhof and mh in B bring 2 * 2 * 2 * 2 =
  // 16, taken out by 0.0625 = 1/16. The further 0.5 is the Crank-Nicolson half weight. Density is
  // already halved inside B.
  const float gg = dt * 0.0625f * 0.5f * rdz * rdz;
  const float q = dt * 0.5f * rdz;
  auto S = [&](const Field3& f, int i, int j, int k) { return f(i - di, j - dj, k) + f(i, j, k); };
  // face coefficient of the equation at level lev across w level fw
  auto B = [&](int i, int j, int lev, int fw) {
    // mh and rho belong to the level whose equation is built; mf, kmv and rhof belong to the w
    // level crossed. Level k has w level k below it and k + 1 above, hence B(k, k) and B(k, k + 1)
    // in the sweep.
    return S(mf, i, j, fw) * S(kmv, i, j, fw) * S(rhof, i, j, fw) * S(mh, i, j, lev) /
           (0.5f * S(rho, i, j, lev));
  };
  for (int j = 1; j <= j1; ++j) {
    KO5_COLUMNS
    for (int i = 1; i <= i1; ++i) {
      // Level 1 exchanges only across w level 2; the stress tb(1) stands for its lower face. It is
      // subtracted here and tb(nk + 1) is added at the top, because the tendency is stress above
      // minus stress below.
      const float gb = gg * B(i, j, 1, 2);
      const float den = 1.0f + gb;
      dd(i, j, 1) = (u(i, j, 1) + gb * (u(i, j, 2) - u(i, j, 1)) -
                     (S(mh, i, j, 1) / (0.5f * S(rho, i, j, 1))) * tb(i, j, 1) * q) /
                    den;
      cc(i, j, 1) = gb / den;
    }
    for (int k = 2; k <= nk - 1; ++k) {
      KO5_COLUMNS
      for (int i = 1; i <= i1; ++i) {
        // Elimination replaces x(k-1) by cc(k-1) * x(k) + dd(k-1), which gives the last term of
        // den and of dd. With a scaled weight of 1 at level 1, cc is 1/2; weights of 1 at level 2
        // then give den = 1 + 1 + 1 - 0.5 = 2.5 and cc = 0.4. While the coefficients are not
        // negative, cc stays below 1 and den at or above 1, so the sweep needs no pivoting.
        const float a = B(i, j, k, k), b = B(i, j, k, k + 1);
        const float ga = gg * a;
        const float den = 1.0f + ga + gg * b - ga * cc(i, j, k - 1);
        dd(i, j, k) =
            (u(i, j, k) + gg * (a * u(i, j, k - 1) + b * u(i, j, k + 1) - (a + b) * u(i, j, k)) +
             ga * dd(i, j, k - 1)) /
            den;
        cc(i, j, k) = gg * b / den;
      }
    }
    KO5_COLUMNS
    for (int i = 1; i <= i1; ++i) {
      // No level lies above nk, so this row gives x directly instead of a cc and dd pair, and the
      // downward substitution starts from it.
      const float ga = gg * B(i, j, nk, nk);
      x(i, j, nk) = (u(i, j, nk) + ga * (u(i, j, nk - 1) - u(i, j, nk)) +
                     (S(mh, i, j, nk) / (0.5f * S(rho, i, j, nk))) * tb(i, j, nk + 1) * q +
                     ga * dd(i, j, nk - 1)) /
                    (1.0f + ga - ga * cc(i, j, nk - 1));
    }
    for (int k = nk - 1; k >= 1; --k) {
      KO5_COLUMNS
      for (int i = 1; i <= i1; ++i) x(i, j, k) = cc(i, j, k) * x(i, j, k + 1) + dd(i, j, k);
    }
    // The density sum times 0.5 / dt is mean density over dt, so vt holds rho times the wind
    // change per unit time. The callers divide by the same mean, which recovers (x - u) / dt; dt
    // must not be zero.
    for (int k = 1; k <= nk; ++k) {
      KO5_COLUMNS
      for (int i = 1; i <= i1; ++i)
        vt(i, j, k) = (x(i, j, k) - u(i, j, k)) * S(rho, i, j, k) * (0.5f / dt);
    }
  }

  // cross term X at w levels 2..nk (0 at 1 and nk+1), into cc; with terrain w at scalar
  // levels first, into dd
  const Field3& wa = s.wa;
  // From here cc is storage for X and, with terrain, dd for wm. That works only because x is
  // complete and already turned into vt; moving this part above the back substitution would
  // destroy the coefficients. X is written up to level nk + 1.
  const V3 X = cc;
  for (int j = 1; j <= j1; ++j)
    for (int i = 1; i <= i1; ++i) X(i, j, 1) = X(i, j, nk + 1) = 0.0f;
  if (!paraml.terrain_flag) {
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= j1; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= i1; ++i) {
          const float d = di == 1 ? r.rdx * g.uf(i) : r.rdy * g.vf(j);
          X(i, j, k) = (wa(i, j, k) - wa(i - di, j - dj, k)) * d * 0.25f * S(kmv, i, j, k) *
                       S(rhof, i, j, k);
        }
      }
  } else {
    const Field2 &zmet = g.zmet, &rzmet = g.rzmet;
    const V3 wm = dd;
    // Runs one point beyond the interior on both sides because a face reads both neighbours: for u
    // these are 0 and 1 at i = 1, and ni and ni + 1 at the last face. wa must hold values there.
    for (int k = 1; k <= nk; ++k)
      for (int j = 0; j <= p.nj + 1; ++j)
        for (int i = 0; i <= p.ni + 1; ++i) wm(i, j, k) = 0.5f * (wa(i, j, k) + wa(i, j, k + 1));
    for (int k = 2; k <= nk; ++k) {
      // Distance from zmtop of the scalar levels just above (b1) and just below (b0) w level k.
      // They weight the slope correction, which is proportional to the rzmet difference and
      // vanishes where both points have equal rzmet.
      const float b1 = r.zmtop - g.sigma(k), b0 = r.zmtop - g.sigma(k - 1);
      for (int j = 1; j <= j1; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= i1; ++i) {
          const int im = i - di, jm = j - dj;
          const float d = di == 1 ? r.rdx * g.uf(i) : r.rdy * g.vf(j);
          X(i, j, k) =
              0.25f * S(kmv, i, j, k) *
              (zmet(im, jm) * rhof(im, jm, k) + zmet(i, j) * rhof(i, j, k)) * d *
              (rzmet(i, j) * wa(i, j, k) - rzmet(im, jm) * wa(im, jm, k) +
               0.5f * g.rdsigw(k) * (rzmet(i, j) - rzmet(im, jm)) *
                   (b1 * (wm(im, jm, k) + wm(i, j, k)) - b0 * (wm(im, jm, k - 1) + wm(i, j, k - 1))));
        }
      }
    }
  }
  // X is already density-weighted like vt, so no density factor is applied; the 0.5 averages mh.
  // Levels 1 and nk rely on the zeros set at w levels 1 and nk + 1.
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= j1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= i1; ++i)
        vt(i, j, k) += (X(i, j, k + 1) - X(i, j, k)) * rdz * 0.5f * S(mh, i, j, k);
    }
}

// Mean of rzmet over the four scalar points (i0..i0+1, j0..j0+1).
inline float rz4(const Field2& rz, int i0, int j0) {
  return 0.25f * (rz(i0, j0) + rz(i0 + 1, j0) + rz(i0, j0 + 1) + rz(i0 + 1, j0 + 1));
}

}  // namespace

// Adds to uten at the u faces i = 1..ni+1, so uten must hold earlier tendencies or zero. The
// stresses must be filled first, t11 also at i = 0 and ni + 1, and t12 up to j = nj + 1. Nothing
// may be kept in dum1 to dum6 across the call.
void turbu(float dt, View<const float, 3> ua, View<float, 3> uten, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const Physics& f = m.phys;
  const Field3& rho = m.state.rho;
  const Field3 &hx = b.dum1, &hy = b.dum2, &vt = b.dum3;
  const Field3 &t11 = f.t11, &t12 = f.t12;

  if (!paraml.terrain_flag) {
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i) {
          hx(i, j, k) = (t11(i, j, k) - t11(i - 1, j, k)) * rdx * g.uf(i);
          hy(i, j, k) = (t12(i, j + 1, k) - t12(i, j, k)) * rdy * g.vh(j);
        }
      }
  } else {
    const Field2 &zmetu = g.zmetu, &rzmet = g.rzmet;
    // These two fields hold stresses at w levels only until hx and hy are done; face_vertical
    // later takes the same fields as cc and dd.
    const Field3 &w11 = b.dum4, &w12 = b.dum5;
    to_w_levels(g, t11, w11, 0, ni + 1, 1, nj);
    to_w_levels(g, t12, w12, 1, ni + 1, 1, nj + 1);
    for (int k = 1; k <= nk; ++k) {
      const float a1 = r.zmtop - g.sigmaf(k + 1), a0 = r.zmtop - g.sigmaf(k);
      const float h = 0.5f * g.rdsigs(k);
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni + 1; ++i) {
          hx(i, j, k) = (t11(i, j, k) * rzmet(i, j) - t11(i - 1, j, k) * rzmet(i - 1, j)) *
                            zmetu(i, j) * rdx * g.uf(i) +
                        h * ((w11(i - 1, j, k + 1) + w11(i, j, k + 1)) * g.sigxu(i, j, k + 1) -
                             (w11(i - 1, j, k) + w11(i, j, k)) * g.sigxu(i, j, k));
          // rn belongs to the corner at j + 1 and rs to the corner at j, where the two t12 values
          // lie. Where they are equal the correction with h is zero.
          const float rn = rz4(rzmet, i - 1, j), rs = rz4(rzmet, i - 1, j - 1);
          hy(i, j, k) = zmetu(i, j) * rdy * g.vh(j) *
                        (rn * t12(i, j + 1, k) - rs * t12(i, j, k) +
                         h * (rn - rs) *
                             (a1 * (w12(i, j, k + 1) + w12(i, j + 1, k + 1)) -
                              a0 * (w12(i, j, k) + w12(i, j + 1, k))));
        }
      }
    }
  }
  for (int k = 1; k <= nk; ++k) {
    // On an edge with condition 2 and its ib flag set, the divergence normal to the edge is
    // dropped and the other direction is kept. For u the last x index is the face ni + 1, but the
    // last y index is the row nj.
    if (p.wbc == 2 && p.ibw == 1)
      for (int j = 1; j <= nj; ++j) hx(1, j, k) = 0.0f;
    if (p.ebc == 2 && p.ibe == 1)
      for (int j = 1; j <= nj; ++j) hx(ni + 1, j, k) = 0.0f;
    if (p.sbc == 2 && p.ibs == 1)
      for (int i = 1; i <= ni + 1; ++i) hy(i, 1, k) = 0.0f;
    if (p.nbc == 2 && p.ibn == 1)
      for (int i = 1; i <= ni + 1; ++i) hy(i, nj, k) = 0.0f;
  }

  const bool vert = vertical_mixing();
  // sweep coefficients, right sides and solution
  const Field3 &cc = b.dum4, &dd = b.dum5, &x = b.dum6;
  if (vert) face_vertical(1, 0, ni + 1, nj, dt, ua, f.t13, vt, cc, dd, x, m);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i) {
        // Without vertical mixing vt was not written in this call and holds leftovers of an
        // earlier use of dum3, so it must not be read.
        const float v = vert ? vt(i, j, k) : 0.0f;
        uten(i, j, k) += (hx(i, j, k) + hy(i, j, k) + v) / (0.5f * (rho(i - 1, j, k) + rho(i, j, k)));
      }
    }
  charge(&TimeStat::tmix);
}

// The scheme of turbu with x and y exchanged: v lies on faces j = 1..nj+1, t22 is needed at j = 0
// and nj + 1, and t12 up to i = ni + 1.
void turbv(float dt, View<const float, 3> va, View<float, 3> vten, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const Physics& f = m.phys;
  const Field3& rho = m.state.rho;
  const Field3 &hx = b.dum1, &hy = b.dum2, &vt = b.dum3;
  const Field3 &t22 = f.t22, &t12 = f.t12;

  if (!paraml.terrain_flag) {
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj + 1; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          hx(i, j, k) = (t12(i + 1, j, k) - t12(i, j, k)) * rdx * g.uh(i);
          hy(i, j, k) = (t22(i, j, k) - t22(i, j - 1, k)) * rdy * g.vf(j);
        }
      }
  } else {
    const Field2 &zmetv = g.zmetv, &rzmet = g.rzmet;
    const Field3 &w22 = b.dum4, &w12 = b.dum5;
    to_w_levels(g, t22, w22, 1, ni, 0, nj + 1);
    to_w_levels(g, t12, w12, 1, ni + 1, 1, nj + 1);
    for (int k = 1; k <= nk; ++k) {
      const float a1 = r.zmtop - g.sigmaf(k + 1), a0 = r.zmtop - g.sigmaf(k);
      const float h = 0.5f * g.rdsigs(k);
      for (int j = 1; j <= nj + 1; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          const float re = rz4(rzmet, i, j - 1), rw = rz4(rzmet, i - 1, j - 1);
          hx(i, j, k) = zmetv(i, j) * rdx * g.uh(i) *
                        (re * t12(i + 1, j, k) - rw * t12(i, j, k) +
                         h * (re - rw) *
                             (a1 * (w12(i, j, k + 1) + w12(i + 1, j, k + 1)) -
                              a0 * (w12(i, j, k) + w12(i + 1, j, k))));
          hy(i, j, k) = (t22(i, j, k) * rzmet(i, j) - t22(i, j - 1, k) * rzmet(i, j - 1)) *
                            zmetv(i, j) * rdy * g.vf(j) +
                        h * ((w22(i, j - 1, k + 1) + w22(i, j, k + 1)) * g.sigyv(i, j, k + 1) -
                             (w22(i, j - 1, k) + w22(i, j, k)) * g.sigyv(i, j, k));
        }
      }
    }
  }
  for (int k = 1; k <= nk; ++k) {
    if (p.wbc == 2 && p.ibw == 1)
      for (int j = 1; j <= nj + 1; ++j) hx(1, j, k) = 0.0f;
    // v is staggered in y, so the east edge is the cell ni while the north edge is the face nj +
    // 1, the reverse of turbu.
    if (p.ebc == 2 && p.ibe == 1)
      for (int j = 1; j <= nj + 1; ++j) hx(ni, j, k) = 0.0f;
    if (p.sbc == 2 && p.ibs == 1)
      for (int i = 1; i <= ni; ++i) hy(i, 1, k) = 0.0f;
    if (p.nbc == 2 && p.ibn == 1)
      for (int i = 1; i <= ni; ++i) hy(i, nj + 1, k) = 0.0f;
  }

  const bool vert = vertical_mixing();
  // sweep coefficients, right sides and solution
  const Field3 &cc = b.dum4, &dd = b.dum5, &x = b.dum6;
  if (vert) face_vertical(0, 1, ni, nj + 1, dt, va, f.t23, vt, cc, dd, x, m);
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float v = vert ? vt(i, j, k) : 0.0f;
        vten(i, j, k) += (hx(i, j, k) + hy(i, j, k) + v) / (0.5f * (rho(i, j - 1, k) + rho(i, j, k)));
      }
    }
  charge(&TimeStat::tmix);
}

namespace {

// Horizontal divergence of t13, t23 at the interior w levels: x into dum1, y into dum2.
void w_horizontal(Model& m) {
  // Only levels 2..nk are filled. With terrain, u13 and v23 at scalar levels 1 and nk also read
  // the stresses at w levels 1 and nk + 1, so those must be set beforehand.
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const Physics& f = m.phys;
  const Field3 &hx = b.dum1, &hy = b.dum2;
  const Field3 &t13 = f.t13, &t23 = f.t23;

  if (!paraml.terrain_flag) {
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          hx(i, j, k) = (t13(i + 1, j, k) - t13(i, j, k)) * rdx * g.uh(i);
          hy(i, j, k) = (t23(i, j + 1, k) - t23(i, j, k)) * rdy * g.vh(j);
        }
      }
  } else {
    const Field2 &zmet = g.zmet, &rzmetu = g.rzmetu, &rzmetv = g.rzmetv;
    // mean of t13 (t23) over the two faces and the two w levels around scalar level k
    auto u13 = [&](int i, int j, int k) {
      return 0.25f * (t13(i, j, k) + t13(i + 1, j, k) + t13(i, j, k + 1) + t13(i + 1, j, k + 1));
    };
    auto v23 = [&](int i, int j, int k) {
      return 0.25f * (t23(i, j, k) + t23(i, j + 1, k) + t23(i, j, k + 1) + t23(i, j + 1, k + 1));
    };
    for (int k = 2; k <= nk; ++k) {
      const float b1 = r.zmtop - g.sigma(k), b0 = r.zmtop - g.sigma(k - 1);
      const float rw = g.rdsigw(k);
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          hx(i, j, k) = zmet(i, j) * rdx * g.uh(i) *
                        (t13(i + 1, j, k) * rzmetu(i + 1, j) - t13(i, j, k) * rzmetu(i, j) +
                         rw * (rzmetu(i + 1, j) - rzmetu(i, j)) *
                             (b1 * u13(i, j, k) - b0 * u13(i, j, k - 1)));
          hy(i, j, k) = zmet(i, j) * rdy * g.vh(j) *
                        (t23(i, j + 1, k) * rzmetv(i, j + 1) - t23(i, j, k) * rzmetv(i, j) +
                         rw * (rzmetv(i, j + 1) - rzmetv(i, j)) *
                             (b1 * v23(i, j, k) - b0 * v23(i, j, k - 1)));
        }
      }
    }
  }
  for (int k = 2; k <= nk; ++k) {
    if (p.wbc == 2 && p.ibw == 1)
      for (int j = 1; j <= nj; ++j) hx(1, j, k) = 0.0f;
    if (p.ebc == 2 && p.ibe == 1)
      for (int j = 1; j <= nj; ++j) hx(ni, j, k) = 0.0f;
    if (p.sbc == 2 && p.ibs == 1)
      for (int i = 1; i <= ni; ++i) hy(i, 1, k) = 0.0f;
    if (p.nbc == 2 && p.ibn == 1)
      for (int i = 1; i <= ni; ++i) hy(i, nj, k) = 0.0f;
  }

}

// Vertical part, implicit with kmh and the stresses t33 at the lowest and highest levels
// explicit, and the result with the horizontal part of dum1, dum2.
void w_vertical(float dt, View<const float, 3> wa, View<float, 3> wten, Model& m) {
  const int nk = parami.nk;
  const float rdz = paramr.rdz;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const Field3 &rhof = m.state.rhof, &t33 = m.phys.t33;
  auto bottom = [&](int i, int j) {
    // w level 2 is the lowest one treated and scalar level 1 lies directly below it, so t33(1)
    // enters with a minus, as the lower side of the stress difference; top uses t33(nk) with a
    // plus. The factor dt makes this a change of w over the step, not a tendency.
    return -((g.mf(i, j, 2) / rhof(i, j, 2)) * t33(i, j, 1) * dt * rdz);
  };
  auto top = [&](int i, int j) {
    return (g.mf(i, j, nk) / rhof(i, j, nk)) * t33(i, j, nk) * dt * rdz;
  };
  // horizontal parts from w_horizontal; sweep coefficients, right sides and solution
  const Field3 &hx = b.dum1, &hy = b.dum2, &cc = b.dum4, &dd = b.dum5, &x = b.dum6;
  w_level_diffusion(dt, m, wa, wten, hx, hy, cc, dd, x, bottom, top);
}

}  // namespace

void turbw(float dt, View<const float, 3> wa, View<float, 3> wten, Model& m) {
  const int ni = parami.ni, nj = parami.nj, nk = parami.nk;
  const Field3 &hx = m.base.dum1, &hy = m.base.dum2, &rhof = m.state.rhof;
  // Must come first, as both branches read the dum1 and dum2 it leaves.
  w_horizontal(m);
  if (vertical_mixing()) {
    w_vertical(dt, wa, wten, m);
  } else {
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          wten(i, j, k) += (hx(i, j, k) + hy(i, j, k) + 0.0f) / rhof(i, j, k);
      }
  }
  charge(&TimeStat::tmix);
}

}  // namespace ko5
