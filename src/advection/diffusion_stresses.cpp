// Velocity divergence and the stresses of second-order diffusion (constant coefficient K):
//   div = du/dx + dv/dy + dw/dz
//   t11 = K rho du/dx, t22 = K rho dv/dy, t33 = K rho dw/dz,
//   t12 = K rho (du/dy + dv/dx), t13 = K rho (du/dz + dw/dx), t23 = K rho (dv/dz + dw/dy)
// K is kdiff2 (artificial diffusion) or the kinematic viscosity (dns); walls copy the inner
// value (free slip) or take the wall velocity as zero (no slip); divergences below smeps
// count as zero.
#include "advection/diffusion_stresses.hpp"

#include <cmath>

#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"

namespace ko5 {
namespace {

inline float sq(float x) { return x * x; }

}  // namespace

// Artificial diffusion wins over viscosity: kdiff2 is returned only when idiff is at least 1 and
// difforder is 2, so sixth-order diffusion still yields viscosity here.
float diff2_coefficient() {
  const ParamI& p = parami;
  return (p.idiff >= 1 && p.difforder == 2) ? paramr.kdiff2 : paramr.viscosity;
}

// Reads ua, va, wa, rho and rhof and fills divm and the six stresses, then dissten if asked. Each
// step builds on the one before: interior values, side walls, bottom and top, density factor,
// dissipation. No halo is exchanged here, so the ghost points must be filled beforehand.
void diff2def(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const State& s = m.state;
  Physics& f = m.phys;
  const float K = diff2_coefficient();
  // Stops before any array is written, since the formulas below are the Cartesian ones.
  if (p.axisymm != 0) stop_with_code(333);

  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz, smeps = r.smeps;
  const Field3 &ua = s.ua, &va = s.va, &wa = s.wa, &rho = s.rho, &rhof = s.rhof;
  // These references are const, yet the arrays behind them are written below. divm belongs to the
  // shared model state, so this call replaces the mass-flux divergence that advection may have
  // kept there.
  const Field3 &divm = s.divm, &t11 = f.t11, &t12 = f.t12, &t13 = f.t13, &t22 = f.t22,
               &t23 = f.t23, &t33 = f.t33;
  const bool ww = p.ibw == 1, we = p.ibe == 1, ws = p.ibs == 1, wn = p.ibn == 1;
  // density at the vertical edge south-west of column (i,j)
  auto r4 = [&](int i, int j, int k) {
    return 0.25f * (rho(i, j, k) + rho(i - 1, j, k) + rho(i - 1, j - 1, k) + rho(i, j - 1, k));
  };

  for (int k = 1; k <= nk; ++k) {
    // The vertical metric of column (1,1) serves the whole level, which holds only while mh varies
    // with k alone.
    const float mhk = g.mh(1, 1, k);
    // Covers one ghost row on each side. The differences and r4 therefore reach from index -1 up
    // to ni+2 for ua and nj+2 for va.
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) {
        const float dudx = (ua(i + 1, j, k) - ua(i, j, k)) * rdx * g.uh(i);
        const float dvdy = (va(i, j + 1, k) - va(i, j, k)) * rdy * g.vh(j);
        const float dwdz = (wa(i, j, k + 1) - wa(i, j, k)) * rdz * mhk;
        const float d = dudx + dvdy + dwdz;
        // Only the stored divergence is cut off at smeps; the normal stresses below use the
        // unfiltered differences.
        divm(i, j, k) = std::fabs(d) < smeps ? 0.0f : d;
        t11(i, j, k) = K * rho(i, j, k) * (ua(i + 1, j, k) - ua(i, j, k)) * rdx * g.uh(i);
        t22(i, j, k) = K * rho(i, j, k) * (va(i, j + 1, k) - va(i, j, k)) * rdy * g.vh(j);
        t33(i, j, k) = K * rho(i, j, k) * (wa(i, j, k + 1) - wa(i, j, k)) * rdz * mhk;
        t12(i, j, k) = K * r4(i, j, k) *
                       ((ua(i, j, k) - ua(i, j - 1, k)) * rdy * g.vf(j) +
                        (va(i, j, k) - va(i - 1, j, k)) * rdx * g.uf(i));
      }
    // walls: free slip copies the inner value, no slip takes the wall as zero velocity
    if (ww && p.wbc == 3)
      for (int j = 1; j <= nj + 1; ++j) t12(1, j, k) = t12(2, j, k);
    // The wall lies half a cell from va(1), so the gradient is (va - 0) / (dx/2), hence the factor
    // 2. With va = 3, rdx = 0.01 and uf = 1 it is 0.06.
    if (ww && p.wbc == 4)
      for (int j = 1; j <= nj + 1; ++j)
        t12(1, j, k) = 2.0f * K * va(1, j, k) * rdx * g.uf(1) * r4(1, j, k);
    if (we && p.ebc == 3)
      for (int j = 1; j <= nj + 1; ++j) t12(ni + 1, j, k) = t12(ni, j, k);
    // The wall is now on the far side, so the difference is 0 - va(ni) and the sign turns
    // negative.
    if (we && p.ebc == 4)
      for (int j = 1; j <= nj + 1; ++j)
        t12(ni + 1, j, k) = -2.0f * K * va(ni, j, k) * rdx * g.uf(ni + 1) * r4(ni + 1, j, k);
    // South and north come after west and east, so at a corner shared by two walls their value
    // stands. This copy takes t12(1,2), which already holds the west wall's value.
    if (ws && p.sbc == 3)
      for (int i = 1; i <= ni + 1; ++i) t12(i, 1, k) = t12(i, 2, k);
    if (ws && p.sbc == 4)
      for (int i = 1; i <= ni + 1; ++i)
        t12(i, 1, k) = 2.0f * K * ua(i, 1, k) * rdy * g.vf(1) * r4(i, 1, k);
    if (wn && p.nbc == 3)
      for (int i = 1; i <= ni + 1; ++i) t12(i, nj + 1, k) = t12(i, nj, k);
    if (wn && p.nbc == 4)
      for (int i = 1; i <= ni + 1; ++i)
        t12(i, nj + 1, k) = -2.0f * K * ua(i, nj, k) * rdy * g.vf(nj + 1) * r4(i, nj + 1, k);

    // t13 and t23 sit on w levels and need level k-1. The loop gives them levels 2 to nk; levels 1
    // and nk+1 come from the bottom and top conditions.
    if (k < 2) continue;
    const float mfk = g.mf(1, 1, k);
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        // Unlike t12, these two carry no density yet; it is multiplied in after the boundary
        // levels are set.
        t13(i, j, k) = K * ((wa(i, j, k) - wa(i - 1, j, k)) * rdx * g.uf(i) +
                            (ua(i, j, k) - ua(i, j, k - 1)) * rdz * mfk);
        t23(i, j, k) = K * ((wa(i, j, k) - wa(i, j - 1, k)) * rdy * g.vf(j) +
                            (va(i, j, k) - va(i, j, k - 1)) * rdz * mfk);
      }
    if (ww && p.wbc == 3)
      for (int j = 1; j <= nj; ++j) t13(1, j, k) = t13(2, j, k);
    if (ww && p.wbc == 4)
      for (int j = 1; j <= nj; ++j) t13(1, j, k) = 2.0f * K * wa(1, j, k) * rdx * g.uf(1);
    if (we && p.ebc == 3)
      for (int j = 1; j <= nj; ++j) t13(ni + 1, j, k) = t13(ni, j, k);
    if (we && p.ebc == 4)
      for (int j = 1; j <= nj; ++j)
        t13(ni + 1, j, k) = -2.0f * K * wa(ni, j, k) * rdx * g.uf(ni + 1);
    if (ws && p.sbc == 3)
      for (int i = 1; i <= ni; ++i) t23(i, 1, k) = t23(i, 2, k);
    if (ws && p.sbc == 4)
      for (int i = 1; i <= ni; ++i) t23(i, 1, k) = 2.0f * K * wa(i, 1, k) * rdy * g.vf(1);
    if (wn && p.nbc == 3)
      for (int i = 1; i <= ni; ++i) t23(i, nj + 1, k) = t23(i, nj, k);
    if (wn && p.nbc == 4)
      for (int i = 1; i <= ni; ++i)
        t23(i, nj + 1, k) = -2.0f * K * wa(i, nj, k) * rdy * g.vf(nj + 1);
  }

  // bottom
  const float mf1 = g.mf(1, 1, 1);
  // Must follow the side walls, because the copy from level 2 takes their values along. It also
  // needs nk of at least 2, or level 2 would not have been computed yet.
  if (p.bbc == 1) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i) t13(i, j, 1) = t13(i, j, 2);
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i) t23(i, j, 1) = t23(i, j, 2);
  } else if (p.bbc == 2) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i) t13(i, j, 1) = 2.0f * K * ua(i, j, 1) * rdz * mf1;
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i) t23(i, j, 1) = 2.0f * K * va(i, j, 1) * rdz * mf1;
  } else if (p.bbc == 3) {
    // surface drag; a calm (or undefined) wind speed counts as 0.01 m/s
    const Field2 &ust = f.ust, &u1 = f.u1, &v1 = f.v1, &s1 = f.s1;
    auto spd = [&](int i, int j) {
      const float v = s1(i, j);
      // The test is written this way round so that a NaN fails it and takes 0.01; testing v <
      // 0.01f instead would let the NaN through.
      return v >= 0.01f ? v : 0.01f;
    };
    // Drag of size ust squared along the wind, averaged from the two columns beside the u point,
    // so column 0 must be filled. For ust = 0.3, u1 = 4 and s1 = 5 one column gives 0.09 * 0.8 =
    // 0.072. K plays no part.
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i)
        t13(i, j, 1) = 0.5f * (sq(ust(i - 1, j)) * u1(i - 1, j) / spd(i - 1, j) +
                               sq(ust(i, j)) * u1(i, j) / spd(i, j));
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i)
        t23(i, j, 1) = 0.5f * (sq(ust(i, j - 1)) * v1(i, j - 1) / spd(i, j - 1) +
                               sq(ust(i, j)) * v1(i, j) / spd(i, j));
  }

  // top
  const float mft = g.mf(1, 1, nk + 1);
  if (p.tbc == 1) {
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i) t13(i, j, nk + 1) = t13(i, j, nk);
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i) t23(i, j, nk + 1) = t23(i, j, nk);
  } else if (p.tbc == 2) {
    // The lid is above the last wind level, so the half-cell gradient is 0 - ua(nk), with the
    // opposite sign to the bottom.
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni + 1; ++i) t13(i, j, nk + 1) = -2.0f * K * ua(i, j, nk) * rdz * mft;
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni; ++i) t23(i, j, nk + 1) = -2.0f * K * va(i, j, nk) * rdz * mft;
  }

  // density at the u and v points of the w levels
  for (int k = 1; k <= nk + 1; ++k)
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        // Multiplies in place, so it must run once and after every boundary copy: the copied
        // levels then get their own density rather than their neighbour's.
        t13(i, j, k) = t13(i, j, k) * (0.5f * (rhof(i - 1, j, k) + rhof(i, j, k)));
        t23(i, j, k) = t23(i, j, k) * (0.5f * (rhof(i, j - 1, k) + rhof(i, j, k)));
      }

  if (p.idiss == 1 || p.output_dissten == 1) {
    const Field3& ds = f.dissten;
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float a = g.c1(i, j, k), b = g.c2(i, j, k);
          // Sum of the four t12 corners around the column, wall values included; the 0.25 in S
          // turns it into a mean.
          const float q1 = sq(t12(i, j, k - 1)) + sq(t12(i + 1, j, k - 1)) +
                           sq(t12(i, j + 1, k - 1)) + sq(t12(i + 1, j + 1, k - 1));
          const float q2 = sq(t12(i, j, k)) + sq(t12(i + 1, j, k)) + sq(t12(i, j + 1, k)) +
                           sq(t12(i + 1, j + 1, k));
          // Dissipation on w levels: shear terms average the neighbouring faces, while a and b
          // weight the scalar levels k-1 and k for the others.
          const float S = 0.5f * (sq(t23(i, j, k)) + sq(t23(i, j + 1, k))) +
                          0.5f * (sq(t13(i, j, k)) + sq(t13(i + 1, j, k))) +
                          2.0f * (a * sq(t33(i, j, k - 1)) + b * sq(t33(i, j, k))) +
                          2.0f * (a * sq(t11(i, j, k - 1)) + b * sq(t11(i, j, k)) +
                                  a * sq(t22(i, j, k - 1)) + b * sq(t22(i, j, k))) +
                          0.25f * (a * q1 + b * q2);
          // Each squared stress holds K squared times density squared, so the division leaves K
          // times the squared gradient; K must not be zero. With K = 10, density 1 and a shear of
          // 0.02, t13 is 0.2 and the term is 0.04 / 10 = 0.004.
          ds(i, j, k) =
              S / (K * sq(rhof(i, j, k))) - 0.6666667f * K * sq(divm(i, j, k));
        }
    // At the boundary levels only t13 and t23 count, because the other stresses have no scalar
    // level beyond the boundary to average with.
    auto edge = [&](int i, int j, int k) {
      return 0.5f * (sq(t23(i, j, k)) + sq(t23(i, j + 1, k)) + sq(t13(i, j, k)) +
                     sq(t13(i + 1, j, k))) /
             (K * sq(rhof(i, j, k)));
    };
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        if (p.bbc == 3) {
          const float u = f.ust(i, j);
          // With surface drag the stress does not come from K, so dissipation follows from ust and
          // znt, which must not be zero. For ust = 0.3 and znt = 0.1 it is 0.027 / 0.04 = 0.675.
          ds(i, j, 1) = u * u * u / (0.4f * f.znt(i, j));
        } else {
          ds(i, j, 1) = edge(i, j, 1);
        }
        ds(i, j, nk + 1) = edge(i, j, nk + 1);
      }
  }
  if (p.timestats >= 1) timestat.diffu += mytime();
}

}  // namespace ko5
