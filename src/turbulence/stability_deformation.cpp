// Static stability and deformation: the inputs of every subgrid closure.
//   dry:   N^2 = g dln(theta)/dz
//   moist: N^2 = g dln(theta_rho)/dz, and where condensate sits on a neighbouring level the
//          saturated form N^2 = g [A (B + dln T/dz) - dln(1 + qt)/dz] with
//          A = 1 + T dqs/dT / (qs + eps), B = g (1 + qt)(1 + qs L/(Rd T)) / (cp_m T),
//          cp_m = cp + cpv qs + cpl (qt - qs) + L dqs/dT, L = lv1 - lv2 T,
//          es = 611.2 exp(17.67 (T - T0)/(T - 29.65)) Pa
//   strain: Sij = (du_i/dx_j + du_j/dx_i)/2, density weighted, with
//           defh = 2 (S11^2 + S22^2) + 4 S12^2 ... (horizontal) and defv (vertical shear).
#include <cmath>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "turbulence/turb_kernels.hpp"

namespace ko5 {
namespace {

inline float sq(float x) { return x * x; }

// Saturated N^2 at w level k of column (i,j) from T, total water and pressure around it.
inline float nm_saturated(float tkm1, float tk, float qtm1, float qtk, float pkm1, float pk,
                          float c1, float c2, float rdzmf) {
  // Temperature, total water and pressure are first brought to the w level with the weights c1
  // (level below) and c2 (level above); every saturation quantity below is then evaluated once, at
  // that level.
  const float tw = c1 * tkm1 + c2 * tk;
  const float qtw = c1 * qtm1 + c2 * qtk;
  const float pw = c1 * pkm1 + c2 * pk;
  // At tw = to the exponent is zero and es is 611.2 Pa; with pw = 100000 Pa the next line then
  // gives qs = eps * 611.2 / 99388.8, about 0.00615 eps. The formula needs pw above es and tw away
  // from 29.65.
  const float es = 611.2f * std::exp(17.67f * (tw - to) / (tw - 29.65f));
  const float qs = eps * es / (pw - es);
  const float lv = lv1 - lv2 * tw;
  // Only es is differentiated: d ln(es)/dT = 4302.645 / (T - 29.65)^2, and the pw - es in the
  // denominator of qs is held fixed.
  const float dq = qs * 4302.645f / sq(tw - 29.65f);  // dqs/dT; 4302.645 = 17.67 (to - 29.65)
  const float A = 1.0f + tw * dq / (qs + eps);
  const float B = g * (1.0f + qtw) * (1.0f + qs * lv / (rd * tw)) /
                  (cp + cpv * qs + cpl * (qtw - qs) + lv * dq) / tw;
  // The two logarithms are differences across the layer, level k over level k - 1, so rdzmf turns
  // each into a vertical gradient. More total water above than below makes the second one positive
  // and lowers N^2. Both temperatures must be positive.
  return g * (A * (B + rdzmf * std::log(tk / tkm1)) -
                  rdzmf * std::log((1.0f + qtk) / (1.0f + qtm1)));
}

}  // namespace

// Runs on the interior columns only, with no halo. The moist branch leaves its intermediate fields
// in dum1 to dum4, so whatever those held before is lost, and calcdef overwrites dum1 and dum2
// again when there is terrain.
void calcnm(const std::array<bool, maxq>& iscloud, Model& m) {
  const ParamI& p = parami;
  const float rdz = paramr.rdz;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  const Field3& nm = m.phys.nm;

  if (p.imoist != 1) {
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i) {
          const float t1 = b.th0(i, j, k) + s.tha(i, j, k);
          const float t0 = b.th0(i, j, k - 1) + s.tha(i, j, k - 1);
          // The local g is the grid, so the gravity constant has to be written ko5::g here and in
          // the moist branch. An increase of theta with height gives a positive, stable value.
          nm(i, j, k) = std::log(t1 / t0) * ko5::g * rdz * g.mf(i, j, k);
        }
      }
  } else {
    // dum1: temperature, dum2: total water, dum3: density potential temperature,
    // dum4: cloud condensate, at scalar levels
    const Field3 &T = b.dum1, &qt = b.dum2, &thr = b.dum3, &qcl = b.dum4;
    // The scalar levels are filled completely before any w level is computed, because each w level
    // reads both k - 1 and k.
    for (int k = 1; k <= nk; ++k) {
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          // The sums below accumulate with +=, so both work arrays have to start from zero at
          // every level.
          qt(i, j, k) = 0.0f;
          qcl(i, j, k) = 0.0f;
        }
      for (int n = 1; n <= p.numq; ++n) {
        // Total water is vapour plus the species nql1..nql2, and nqs1..nqs2 only when iice is 1.
        // Other entries of qa, such as any that are not water mass, stay out of the sum.
        const bool water = n == p.nqv || (n >= p.nql1 && n <= p.nql2) ||
                           (p.iice == 1 && n >= p.nqs1 && n <= p.nqs2);
        if (water)
          for (int j = 1; j <= nj; ++j)
            for (int i = 1; i <= ni; ++i) qt(i, j, k) += s.qa(i, j, k, n);
        // The species index n counts from 1 while iscloud counts from 0, hence n - 1. This flag is
        // independent of the water test above: a species can count towards qt without counting as
        // cloud.
        if (iscloud[n - 1])
          for (int j = 1; j <= nj; ++j)
            for (int i = 1; i <= ni; ++i) qcl(i, j, k) += s.qa(i, j, k, n);
      }
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float th = b.th0(i, j, k) + s.tha(i, j, k);
          T(i, j, k) = (b.pi0(i, j, k) + s.ppi(i, j, k)) * th;
          // Vapour raises the density potential temperature and condensate lowers it. With qv =
          // 0.01 and no condensate the factor is 1.01608 / 1.01 = 1.0060; adding 0.002 of
          // condensate makes qt 0.012 and the factor 1.0040.
          thr(i, j, k) = th * (1.0f + 1.6077898f * s.qa(i, j, k, p.nqv)) / (1.0f + qt(i, j, k));
        }
    }
    for (int k = 2; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        // The unsaturated value goes into every column first; the loop after it replaces or blends
        // it where there is cloud, so the two loops cannot be swapped.
        KO5_COLUMNS
        for (int i = 1; i <= ni; ++i)
          nm(i, j, k) =
              std::log(thr(i, j, k) / thr(i, j, k - 1)) * ko5::g * rdz * g.mf(i, j, k);
        for (int i = 1; i <= ni; ++i) {
          const bool up = qcl(i, j, k) >= 1.0e-6f, dn = qcl(i, j, k - 1) >= 1.0e-6f;
          // Without enough condensate on either side the unsaturated value stands, and the
          // costlier saturated formula is skipped.
          if (!up && !dn) continue;
          const float nsat = nm_saturated(
              T(i, j, k - 1), T(i, j, k), qt(i, j, k - 1), qt(i, j, k), s.prs(i, j, k - 1),
              s.prs(i, j, k), g.c1(i, j, k), g.c2(i, j, k), rdz * g.mf(i, j, k));
          // With cloud on both sides the saturated value is used alone. At a cloud edge, where
          // only one side has it, the mean with the unsaturated value is taken: 1e-4 saturated and
          // 3e-4 unsaturated give 2e-4.
          nm(i, j, k) = (up && dn) ? nsat : 0.5f * (nsat + nm(i, j, k));
        }
      }
  }
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      // The loops above cover levels 2 to nk, where a scalar level exists on both sides; the
      // bottom and top levels are set here so that no old value remains.
      nm(i, j, 1) = 0.0f;
      nm(i, j, nk + 1) = 0.0f;
    }
  charge(&TimeStat::turb);
}

namespace {

// Strain rates without terrain, with the free-slip and no-slip walls.
void strain_flat(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy, rdz = r.rdz;
  const Grid& g = m.grid;
  const State& s = m.state;
  Physics& f = m.phys;
  const Field3 &ua = s.ua, &va = s.va, &wa = s.wa, &rho = s.rho, &rhof = s.rhof;
  const Field3 &t11 = f.t11, &t12 = f.t12, &t13 = f.t13, &t22 = f.t22, &t23 = f.t23,
               &t33 = f.t33;
  // Wall rows are written only on sides whose ib flag is 1; elsewhere the edge values come from
  // the ordinary differences with the halo.
  const bool ww = p.ibw == 1, we = p.ibe == 1, ws = p.ibs == 1, wn = p.ibn == 1;
  // The t12 points sit at cell corners, so their density is the mean of the four cells around the
  // corner.
  auto rc = [&](int i, int j, int k) {
    return 0.25f * (rho(i - 1, j - 1, k) + rho(i, j - 1, k) + rho(i - 1, j, k) + rho(i, j, k));
  };
  for (int k = 1; k <= nk; ++k) {
    // Without terrain the metric is taken from column (1,1) and used for the whole level.
    const float mhk = g.mh(1, 1, k);
    // The diagonal rates include one halo cell on each side, so ua must be valid up to ni + 2 and
    // va up to nj + 2.
    for (int j = 0; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 0; i <= ni + 1; ++i) {
        t11(i, j, k) = rho(i, j, k) * rdx * g.uh(i) * (ua(i + 1, j, k) - ua(i, j, k));
        t22(i, j, k) = rho(i, j, k) * rdy * g.vh(j) * (va(i, j + 1, k) - va(i, j, k));
        t33(i, j, k) = rho(i, j, k) * rdz * mhk * (wa(i, j, k + 1) - wa(i, j, k));
      }
    }
    // One row and one column more than the cells: deformation reads the four corners of each cell,
    // up to (ni + 1, nj + 1).
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i)
        t12(i, j, k) = 0.5f * rc(i, j, k) *
                       (rdy * g.vf(j) * (ua(i, j, k) - ua(i, j - 1, k)) +
                        rdx * g.uf(i) * (va(i, j, k) - va(i - 1, j, k)));
    }
    // walls: west, east, south, north, so that a corner keeps the south or north value
    if (ww && p.wbc == 3)
      for (int j = 1; j <= nj + 1; ++j) t12(1, j, k) = t12(2, j, k);
    // No-slip wall: the nearest wind is half a spacing from a wall at rest, so the shear is va /
    // (dx/2) = 2 va rdx, scaled by the stretching factor uf. On the east and north sides the wind
    // lies before the wall, and the sign turns negative.
    if (ww && p.wbc == 4)
      for (int j = 1; j <= nj + 1; ++j)
        t12(1, j, k) = 2.0f * va(1, j, k) * rdx * g.uf(1) * rc(1, j, k);
    if (we && p.ebc == 3)
      for (int j = 1; j <= nj + 1; ++j) t12(ni + 1, j, k) = t12(ni, j, k);
    if (we && p.ebc == 4)
      for (int j = 1; j <= nj + 1; ++j)
        t12(ni + 1, j, k) = -2.0f * va(ni, j, k) * rdx * g.uf(ni + 1) * rc(ni + 1, j, k);
    // The south and north rows also run through the corner points, so they overwrite what the west
    // and east rows put there.
    if (ws && p.sbc == 3)
      for (int i = 1; i <= ni + 1; ++i) t12(i, 1, k) = t12(i, 2, k);
    if (ws && p.sbc == 4)
      for (int i = 1; i <= ni + 1; ++i)
        t12(i, 1, k) = 2.0f * ua(i, 1, k) * rdy * g.vf(1) * rc(i, 1, k);
    if (wn && p.nbc == 3)
      for (int i = 1; i <= ni + 1; ++i) t12(i, nj + 1, k) = t12(i, nj, k);
    if (wn && p.nbc == 4)
      for (int i = 1; i <= ni + 1; ++i)
        t12(i, nj + 1, k) = -2.0f * ua(i, nj, k) * rdy * g.vf(nj + 1) * rc(i, nj + 1, k);

    // The remaining two components live on w levels and difference the wind between k - 1 and k,
    // so they start at level 2. Levels 1 and nk + 1 are left to strain_noslip_rows and gettau.
    if (k < 2) continue;
    for (int j = 1; j <= nj; ++j) {
      // One factor 0.5 belongs to the strain definition, the other to the two-column mean of rhof;
      // the same holds for t23 below.
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i)
        t13(i, j, k) = 0.5f * 0.5f * (rhof(i - 1, j, k) + rhof(i, j, k)) *
                       (rdz * 0.5f * (g.mf(i - 1, j, k) + g.mf(i, j, k)) *
                            (ua(i, j, k) - ua(i, j, k - 1)) +
                        rdx * g.uf(i) * (wa(i, j, k) - wa(i - 1, j, k)));
    }
    if (ww && p.wbc == 3)
      for (int j = 1; j <= nj; ++j) t13(1, j, k) = t13(2, j, k);
    // Same half-spacing shear as for t12, now with w falling to zero at the wall and density taken
    // at the w level.
    if (ww && p.wbc == 4)
      for (int j = 1; j <= nj; ++j)
        t13(1, j, k) = 0.5f * (rhof(0, j, k) + rhof(1, j, k)) * 2.0f * wa(1, j, k) * rdx * g.uf(1);
    if (we && p.ebc == 3)
      for (int j = 1; j <= nj; ++j) t13(ni + 1, j, k) = t13(ni, j, k);
    if (we && p.ebc == 4)
      for (int j = 1; j <= nj; ++j)
        t13(ni + 1, j, k) = -0.5f * (rhof(ni, j, k) + rhof(ni + 1, j, k)) * 2.0f *
                            wa(ni, j, k) * rdx * g.uf(ni + 1);
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        t23(i, j, k) = 0.5f * 0.5f * (rhof(i, j - 1, k) + rhof(i, j, k)) *
                       (rdz * 0.5f * (g.mf(i, j - 1, k) + g.mf(i, j, k)) *
                            (va(i, j, k) - va(i, j, k - 1)) +
                        rdy * g.vf(j) * (wa(i, j, k) - wa(i, j - 1, k)));
    }
    if (ws && p.sbc == 3)
      for (int i = 1; i <= ni; ++i) t23(i, 1, k) = t23(i, 2, k);
    if (ws && p.sbc == 4)
      for (int i = 1; i <= ni; ++i)
        t23(i, 1, k) = 0.5f * (rhof(i, 0, k) + rhof(i, 1, k)) * 2.0f * wa(i, 1, k) * rdy * g.vf(1);
    if (wn && p.nbc == 3)
      for (int i = 1; i <= ni; ++i) t23(i, nj + 1, k) = t23(i, nj, k);
    if (wn && p.nbc == 4)
      for (int i = 1; i <= ni; ++i)
        t23(i, nj + 1, k) = -0.5f * (rhof(i, nj, k) + rhof(i, nj + 1, k)) * 2.0f *
                            wa(i, nj, k) * rdy * g.vf(nj + 1);
  }
}

// Strain rates in the terrain-following coordinate (no wall rows).
void strain_terrain(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const float rdx = r.rdx, rdy = r.rdy, zmtop = r.zmtop;
  const Grid& g = m.grid;
  const State& s = m.state;
  const BaseState& b = m.base;
  Physics& f = m.phys;
  const Field3 &ua = s.ua, &va = s.va, &wa = s.wa, &rho = s.rho, &rhof = s.rhof;
  const Field3 &t11 = f.t11, &t12 = f.t12, &t13 = f.t13, &t22 = f.t22, &t23 = f.t23,
               &t33 = f.t33;
  const Field2 &zmet = g.zmet, &rzmet = g.rzmet, &rzmetu = g.rzmetu, &rzmetv = g.rzmetv;
  // The views are const but their elements are not: dum1 and dum2 serve as work arrays for u and v
  // at w levels. They are filled to ni + 2 and nj + 2 because the diagonal rates at ni + 1 and nj
  // + 1 read one point further.
  const Field3 &uw = b.dum1, &vw = b.dum2;
  to_w_levels(g, ua, uw, 0, ni + 2, 0, nj + 2);
  to_w_levels(g, va, vw, 0, ni + 2, 0, nj + 2);
  for (int k = 1; k <= nk; ++k) {
    const float rds = g.rdsigs(k);
    for (int j = 0; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 0; i <= ni + 1; ++i) {
        // The first term is the difference along the coordinate surface of the metric-weighted
        // wind. The second is the vertical difference of slope times wind between the w levels k +
        // 1 and k; it vanishes where sigx is zero.
        t11(i, j, k) =
            rho(i, j, k) *
            (zmet(i, j) * rdx * g.uh(i) *
                 (ua(i + 1, j, k) * rzmetu(i + 1, j) - ua(i, j, k) * rzmetu(i, j)) +
             0.5f * rds *
                 (g.sigx(i, j, k + 1) * (uw(i, j, k + 1) + uw(i + 1, j, k + 1)) -
                  g.sigx(i, j, k) * (uw(i, j, k) + uw(i + 1, j, k))));
        t22(i, j, k) =
            rho(i, j, k) *
            (zmet(i, j) * rdy * g.vh(j) *
                 (va(i, j + 1, k) * rzmetv(i, j + 1) - va(i, j, k) * rzmetv(i, j)) +
             0.5f * rds *
                 (g.sigy(i, j, k + 1) * (vw(i, j, k + 1) + vw(i, j + 1, k + 1)) -
                  g.sigy(i, j, k) * (vw(i, j, k) + vw(i, j + 1, k))));
        t33(i, j, k) = rho(i, j, k) * zmet(i, j) * (wa(i, j, k + 1) - wa(i, j, k)) * rds;
      }
    }
    const float a1 = zmtop - g.sigmaf(k + 1), a0 = zmtop - g.sigmaf(k);
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i) {
        // Here the mean is taken over the products of density and zmet, not over each factor
        // separately.
        const float rzc = 0.25f * (rho(i - 1, j, k) * zmet(i - 1, j) +
                                   rho(i, j - 1, k) * zmet(i, j - 1) +
                                   rho(i - 1, j - 1, k) * zmet(i - 1, j - 1) +
                                   rho(i, j, k) * zmet(i, j));
        // The second part corrects for the change of the metric between neighbouring columns.
        // Where rzmetu is the same at j - 1 and j it drops out, leaving the plain difference of ua
        // times rzmetu. The dv term below works alike with rzmetv.
        const float du =
            rdy * g.vf(j) *
            (rzmetu(i, j) * ua(i, j, k) - rzmetu(i, j - 1) * ua(i, j - 1, k) +
             (rzmetu(i, j) - rzmetu(i, j - 1)) * 0.5f * rds *
                 ((uw(i, j - 1, k + 1) + uw(i, j, k + 1)) * a1 -
                  (uw(i, j - 1, k) + uw(i, j, k)) * a0));
        const float dv =
            rdx * g.uf(i) *
            (rzmetv(i, j) * va(i, j, k) - rzmetv(i - 1, j) * va(i - 1, j, k) +
             (rzmetv(i, j) - rzmetv(i - 1, j)) * 0.5f * rds *
                 ((vw(i - 1, j, k + 1) + vw(i, j, k + 1)) * a1 -
                  (vw(i - 1, j, k) + vw(i, j, k)) * a0));
        t12(i, j, k) = 0.5f * rzc * (du + dv);
      }
    }
  }
  // w at scalar levels, over uw
  const Field3& wc = b.dum1;
  // This overwrites uw, so it must wait until t11 and t12 are finished on all levels; that is why
  // t13 and t23 have a separate loop over k. The halo columns are needed because the loops below
  // read i - 1 and j - 1.
  for (int k = 1; k <= nk; ++k)
    for (int j = 0; j <= nj + 1; ++j)
      for (int i = 0; i <= ni + 1; ++i) wc(i, j, k) = 0.5f * (wa(i, j, k) + wa(i, j, k + 1));
  for (int k = 2; k <= nk; ++k) {
    const float rdw = g.rdsigw(k);
    const float b1 = zmtop - g.sigma(k), b0 = zmtop - g.sigma(k - 1);
    for (int j = 1; j <= nj; ++j) {
      // The three terms are the horizontal slope of w, the vertical shear of u, and the correction
      // for a changing rzmet. The leading 0.25 combines the strain factor 0.5 with the two-column
      // mean.
      KO5_COLUMNS
      for (int i = 1; i <= ni + 1; ++i)
        t13(i, j, k) =
            0.25f * (zmet(i, j) * rhof(i, j, k) + zmet(i - 1, j) * rhof(i - 1, j, k)) *
            (rdx * g.uf(i) * (rzmet(i, j) * wa(i, j, k) - rzmet(i - 1, j) * wa(i - 1, j, k)) +
             rdw * (ua(i, j, k) - ua(i, j, k - 1)) +
             rdx * g.uf(i) * (rzmet(i, j) - rzmet(i - 1, j)) * 0.5f * rdw *
                 ((wc(i, j, k) + wc(i - 1, j, k)) * b1 -
                  (wc(i, j, k - 1) + wc(i - 1, j, k - 1)) * b0));
    }
    for (int j = 1; j <= nj + 1; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i)
        t23(i, j, k) =
            0.25f * (zmet(i, j) * rhof(i, j, k) + zmet(i, j - 1) * rhof(i, j - 1, k)) *
            (rdy * g.vf(j) * (rzmet(i, j) * wa(i, j, k) - rzmet(i, j - 1) * wa(i, j - 1, k)) +
             rdw * (va(i, j, k) - va(i, j, k - 1)) +
             rdy * g.vf(j) * (rzmet(i, j) - rzmet(i, j - 1)) * 0.5f * rdw *
                 ((wc(i, j, k) + wc(i, j - 1, k)) * b1 -
                  (wc(i, j, k - 1) + wc(i, j - 1, k - 1)) * b0));
    }
  }
}


// No-slip bottom (bbc = 2) and lid (tbc = 2): the density-weighted shear against the
// resting boundary, twice the nearest wind over the distance to it (ground-relative
// under a moving domain), at every stress point gettau reads.
void strain_noslip_rows(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const Grid& g = m.grid;
  const State& s = m.state;
  const Field3 &ua = s.ua, &va = s.va, &rhof = s.rhof, &mf = g.mf;
  const Field3 &t13 = m.phys.t13, &t23 = m.phys.t23;
  const float um = p.imove == 1 ? r.umove : 0.0f, vm = p.imove == 1 ? r.vmove : 0.0f;
  const float rdz = r.rdz;
  const bool terrain = paraml.terrain_flag;
  // Writes one boundary row at w level kw from the wind at scalar level ks. The sign is +1 at the
  // bottom, where the wind lies above the surface, and -1 at the lid. Flat, with wind 10, no
  // domain motion, mf = 1 and rdz = 0.01, su is 0.2, giving +0.2 times rhof below and -0.2 times
  // rhof above.
  auto row = [&](int kw, int ks, float sign) {
    // The boundary row borrows the spacing of the nearest interior w level, 2 or nk.
    const float rds = terrain ? g.rdsigw(ks == 1 ? 2 : nk) : 0.0f;
    for (int j = 1; j <= nj + 1; ++j)
      for (int i = 1; i <= ni + 1; ++i) {
        float su, sv;
        if (terrain) {
          su = ua(i, j, ks) * 2.0f * rds * 0.5f * (g.zmet(i - 1, j) + g.zmet(i, j));
          sv = va(i, j, ks) * 2.0f * rds * 0.5f * (g.zmet(i, j - 1) + g.zmet(i, j));
        } else {
          su = (ua(i, j, ks) + um) * 2.0f * rdz * 0.5f * (mf(i - 1, j, kw) + mf(i, j, kw));
          sv = (va(i, j, ks) + vm) * 2.0f * rdz * 0.5f * (mf(i, j - 1, kw) + mf(i, j, kw));
        }
        // This holds the full shear without the strain factor 0.5, so gettau multiplies these rows
        // by the mean of kmv, while the interior gets the sum of two values.
        t13(i, j, kw) = 0.5f * (rhof(i - 1, j, kw) + rhof(i, j, kw)) * (sign * su);
        t23(i, j, kw) = 0.5f * (rhof(i, j - 1, kw) + rhof(i, j, kw)) * (sign * sv);
      }
  };
  if (p.bbc == 2) row(1, 1, 1.0f);
  if (p.tbc == 2) row(nk + 1, nk, -1.0f);
}

// Clears the halo and the boundary levels too, so no edge or no-slip row survives.
void zero_stress(const Field3& a) {
  const ParamI& p = parami;
  for (int k = 0; k <= p.nk + 1; ++k)
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 0; i <= p.ni + 1; ++i) a(i, j, k) = 0.0f;
}

// Reads the rates while they are still strains; gettau later turns the same arrays into stresses.
// Only levels 2 to nk are written.
void deformation(Model& m) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const Physics& f = m.phys;
  const Field3& rhof = m.state.rhof;
  const Field3 &t11 = f.t11, &t12 = f.t12, &t13 = f.t13, &t22 = f.t22, &t23 = f.t23,
               &t33 = f.t33;
  for (int k = 2; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= p.ni; ++i) {
        const float c1 = g.c1(i, j, k), c2 = g.c2(i, j, k), rr = rhof(i, j, k);
        // Squares are averaged rather than the rates themselves, so neighbouring rates of opposite
        // sign do not cancel. c1 and c2 then weight the scalar levels below and above.
        const float d1 = sq(t11(i, j, k - 1)) + sq(t22(i, j, k - 1)) + sq(t33(i, j, k - 1));
        const float d2 = sq(t11(i, j, k)) + sq(t22(i, j, k)) + sq(t33(i, j, k));
        const float e1 = sq(t12(i, j, k - 1)) + sq(t12(i + 1, j, k - 1)) +
                         sq(t12(i, j + 1, k - 1)) + sq(t12(i + 1, j + 1, k - 1));
        const float e2 = sq(t12(i, j, k)) + sq(t12(i + 1, j, k)) + sq(t12(i, j + 1, k)) +
                         sq(t12(i + 1, j + 1, k));
        // The factor 0.25 turns the corner sums into means. Dividing by the squared density
        // removes the weighting that each rate carries.
        f.defh(i, j, k) =
            (2.0f * (c1 * d1 + c2 * d2) + 4.0f * 0.25f * (c1 * e1 + c2 * e2)) / (rr * rr);
        // A shear du/dz of 0.01 alone gives S13 = 0.005, and 4 * 0.005^2 = 1e-4, the square of the
        // shear.
        f.defv(i, j, k) = 4.0f *
                          (0.5f * (sq(t13(i, j, k)) + sq(t13(i + 1, j, k))) +
                           0.5f * (sq(t23(i, j, k)) + sq(t23(i, j + 1, k)))) /
                          (rr * rr);
      }
    }
}

}  // namespace

void strain_open_edges(Physics& f) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj;
  const bool ow = p.wbc == 2 && p.ibw == 1, oe = p.ebc == 2 && p.ibe == 1;
  const bool os = p.sbc == 2 && p.ibs == 1, on = p.nbc == 2 && p.ibn == 1;
  // Tests the boundary types alone; the flags above also require the matching side to be owned.
  if (!(p.wbc == 2 || p.ebc == 2 || p.sbc == 2 || p.nbc == 2)) return;
  const Field3 &t11 = f.t11, &t12 = f.t12, &t22 = f.t22;
  for (int k = 1; k <= p.nk; ++k) {
    // t11 is copied into the halo column outside the edge, whereas t12 lies on the edge itself and
    // takes the value one point inside.
    if (ow) {
      for (int j = 0; j <= nj + 1; ++j) t11(0, j, k) = t11(1, j, k);
      for (int j = 1; j <= nj + 1; ++j) t12(1, j, k) = t12(2, j, k);
    }
    if (oe) {
      for (int j = 0; j <= nj + 1; ++j) t11(ni + 1, j, k) = t11(ni, j, k);
      for (int j = 1; j <= nj + 1; ++j) t12(ni + 1, j, k) = t12(ni, j, k);
    }
    if (os) {
      for (int i = 0; i <= ni + 1; ++i) t22(i, 0, k) = t22(i, 1, k);
      for (int i = 1; i <= ni + 1; ++i) t12(i, 1, k) = t12(i, 2, k);
    }
    if (on) {
      for (int i = 0; i <= ni + 1; ++i) t22(i, nj + 1, k) = t22(i, nj, k);
      for (int i = 1; i <= ni + 1; ++i) t12(i, nj + 1, k) = t12(i, nj, k);
    }
    if (ow && os) t12(1, 1, k) = t12(2, 2, k);
    if (oe && os) t12(ni + 1, 1, k) = t12(ni, 2, k);
    if (ow && on) t12(1, nj + 1, k) = t12(2, nj, k);
    if (oe && on) t12(ni + 1, nj + 1, k) = t12(ni, nj, k);
  }
}

void to_w_levels(const Grid& g, View<const float, 3> a, View<float, 3> w, int i0, int i1,
                 int j0, int j1) {
  const ParamR& r = paramr;
  const int nk = parami.nk;
  for (int j = j0; j <= j1; ++j)
    for (int i = i0; i <= i1; ++i) {
      // Three scalar levels are read at each end, so nk must be at least 3. The input and output
      // must be different arrays, since level 1 is written before the loop below reads a at level
      // 1.
      w(i, j, 1) = r.cgs1 * a(i, j, 1) + r.cgs2 * a(i, j, 2) + r.cgs3 * a(i, j, 3);
      w(i, j, nk + 1) = r.cgt1 * a(i, j, nk) + r.cgt2 * a(i, j, nk - 1) + r.cgt3 * a(i, j, nk - 2);
    }
  for (int k = 2; k <= nk; ++k) {
    // f is the weight of the upper level: 0 when the w level coincides with sigma(k - 1), and 0.5
    // when it lies midway.
    const float f = (g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k);
    for (int j = j0; j <= j1; ++j) {
      KO5_COLUMNS
      for (int i = i0; i <= i1; ++i) w(i, j, k) = a(i, j, k - 1) * (1.0f - f) + a(i, j, k) * f;
    }
  }
}

void calcdef(Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  Physics& f = m.phys;
  if (paraml.terrain_flag)
    strain_terrain(m);
  else
    strain_flat(m);
  // The edge rows must be in place before deformation, which reads t12 on the edges.
  strain_open_edges(f);
  if (p.bbc == 2 || p.tbc == 2) strain_noslip_rows(m);
  if (p.iturb == 3) {
    // The negated test also holds when none of the three compares as greater, non-numbers
    // included. t33 is cleared with the horizontal rates because it enters defh and is multiplied
    // by kmh in gettau.
    if (!(r.l_h > 1.0e-12f || r.lhref1 > 1.0e-12f || r.lhref2 > 1.0e-12f))
      for (const Field3* a : {&f.t11, &f.t12, &f.t22, &f.t33}) zero_stress(*a);
    // Clearing these two makes defv zero and also wipes the no-slip rows just written; with bbc =
    // 3 gettau still sets the bottom stress from ust.
    if (r.l_inf < r.tsmall) {
      zero_stress(f.t13);
      zero_stress(f.t23);
    }
  }
  deformation(m);
  charge(&TimeStat::turb);
}

}  // namespace ko5
