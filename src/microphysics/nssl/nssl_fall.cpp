// NSSL scheme: fall speeds and mean particle sizes of gathered points; sedimentation of
// masses, numbers and graupel/hail volumes, one column of a slab at a time.
//
//   fall speed:  v(D) = a D^b (rho00/rho)^0.5  (rain: times exp(-f D)); the mass-, number-
//                and moment-weighted means follow from the gamma distribution's moments
//   mean size:   D = (6 rho q / (pi rho_x N))^(1/3) within the species' bounds
//   transport:   d(rho q)/dt = d(rho q v)/dz, upstream flux, sub-stepped so that
//                v dt < dz; what leaves level 1 reaches the ground
// Constants: rho00 = 1.225 kg m^-3 the reference density of the fall-speed laws; the drag
// coefficients cdx give graupel and hail speeds v = (4 rho_x g D / (3 cd rho))^0.5.
#include <algorithm>
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_column.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

constexpr float third = 1.0f / 3.0f;

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }

// Drag coefficient of graupel (hail = false) or hail by density rx; rule 2 of hail also
// serves options above 6.
float drag(int opt, bool hail, float rx) {
  // A larger drag coefficient means a slower fall, and the density rules lower it as particles get
  // denser. Rule 3 at rx = 485, if above dmin, gives 0.45 + 0.55 * 315 / 630 = 0.725.
  const int l = hail ? lhl : lg;
  if (opt == 1) return cdx(l);
  if (opt == 3) {
    const float dmin = hail ? hldnmn : hdnmn;
    return std::max(0.45f, std::min(1.2f, 0.45f + 0.55f * (800.0f - std::max(dmin, std::min(800.0f, rx))) / 630.0f));
  }
  if (!hail) {
    if (opt == 2)
      return std::max(0.45f, std::min(1.0f, 0.45f + 0.35f * (800.0f - std::max(500.0f, std::min(800.0f, rx))) / 300.0f));
    if (opt == 4)
      return std::max(0.45f, std::min(0.8f, 0.45f + 0.35000002f * (800.0f - std::max(500.0f, std::min(800.0f, rx))) / 300.0f));
    // The power law takes the graupel coefficient at rx = rho_qh as its anchor, so lighter graupel
    // gets less drag here, the reverse of the linear rules above.
    return cdx(lg) * std::pow(rx / rho_qh, 2.0f / 3.0f);  // 5
  }
  if (opt == 4)
    return std::max(0.45f, std::min(0.6f, 0.45f + 0.15000004f * (800.0f - std::max(500.0f, std::min(800.0f, rx))) / 300.0f));
  if (opt == 5) return cdx(lg) * std::pow(rx / rho_qh, 2.0f / 3.0f);
  // From 500 to 800 in density the coefficient runs from 0.6 down to 0.45, and densities outside
  // that range are held at its ends; 650 gives 0.525.
  return std::max(0.45f, std::min(0.6f, 0.45f + 0.15f * (800.0f - std::max(500.0f, std::min(800.0f, rx))) / 300.0f));
}

// Hail drag of the weighted speeds: options 1, 3, 4 as for the mass speed, the rest rule 2.
float drag_weighted(int opt, bool hail, float rx) {
  if (hail && !(opt == 1 || opt == 3 || opt == 4)) return drag(2, true, rx);
  return drag(opt, hail, rx);
}

// Speed law a D^b of graupel interpolated in density.
void mm_law(float rx, float& a, float& b) {
  // Table rows are 100 apart in density: rx = 320 gives 2.7, cut to 2, so j = 3. The conversion
  // cuts toward zero, so densities from 0 to just under 150 share row 1. From 850 up j is at least
  // 9, and the fixed pair is returned because row j + 1 would be needed otherwise.
  const int j = static_cast<int>((rx - 50.0f) / 100.0f) + 1;
  if (j >= 9) {
    a = 189.02f;
    b = 0.59048f;
    return;
  }
  const int jj = std::max(j, 1);
  // The weight is the distance from the row's own density over the spacing of 100. Holding it at
  // zero stops a density below the first row from extrapolating the law downward.
  const float w = jj == j ? std::max(0.0f, (rx - mmgraupvt(jj, 1)) * 0.01f) : 0.0f;
  a = mmgraupvt(jj, 2) + (mmgraupvt(jj + 1, 2) - mmgraupvt(jj, 2)) * w;
  b = mmgraupvt(jj, 3) + (mmgraupvt(jj + 1, 3) - mmgraupvt(jj, 3)) * w;
}

// Mass-weighted speed of graupel or hail (steps of the two species alike).
void gh_mass_speed(int npts, GsPoints& p, bool hail) {
  const int l = hail ? lhl : lg;
  const int opt = hail ? icdxhl : icdx;
  V1 pa = hail ? p.phla : p.pgra, pb = hail ? p.phlb : p.pgrb;
  for (int i = 1; i <= npts; ++i) {
    p.pvt(i, l, 1) = 0.0f;
    // Written as a negated comparison so that a NaN mixing ratio also counts as absent; the speed
    // then keeps the zero set just before.
    if (!(p.pq(i, l) > qxmin(l))) continue;
    const float rx = p.pdens(i, l), alpha = p.pshape(i, l), d = p.xdia(i, l, 1);
    const float f = p.pvtfac(i), rho = p.prho(i);
    if (opt >= 1 && opt != 6) {
      const float cd = drag(opt, hail, rx);
      // With alpha = 0 the gamma ratio has the fixed denominator Gamma(4) = 6, so no table lookup
      // is needed. The air density enters the root directly, which is why f is not applied, and pa
      // and pb are not written on this path.
      if (alpha == 0.0f) {
        p.pvt(i, l, 1) = std::sqrt((4.0f * rx * d * grav98) / (3.0f * cd * rho)) * gf4p5 / 6.0f;
      } else {
        // The coefficient is formed at the reference density rho00; the factor f = (rho00/rho)^0.5
        // in the speed then brings it to the actual air density.
        const float a = std::sqrt(4.0f * grav98 * rx / (3.0f * cd * rho00));
        pa(i) = a;
        pb(i) = bx(l);
        p.pvt(i, l, 1) = gamtab(alpha + 4.0f + bx(l)) / gamtab(alpha + 4.0f) * std::sqrt(d) * f * a;
      }
    } else {
      // Options below 1 use the fixed power law of the species, and option 6 replaces it by one
      // interpolated in density. The pair is stored because gh_weighted reads it back for option 6
      // instead of repeating the lookup.
      float a = ax(l), b = bx(l);
      if (opt == 6) mm_law(rx, a, b);
      pa(i) = a;
      pb(i) = b;
      p.pvt(i, l, 1) = gamtab(alpha + 4.0f + b) / gamtab(alpha + 4.0f) * std::pow(d, b) * a * f;
    }
  }
}

// Number- and reflectivity-weighted speeds of graupel or hail.
void gh_weighted(int npts, GsPoints& p, bool hail, int imom) {
  const int l = hail ? lhl : lg;
  const int opt = hail ? icdxhl : icdx;
  V1 pa = hail ? p.phla : p.pgra, pb = hail ? p.phlb : p.pgrb;
  const bool cdopt = opt >= 1 && opt != 6;
  for (int i = 1; i <= npts; ++i) {
    if (!(p.pq(i, l) > qxmin(l))) {
      p.pvt(i, l, 2) = 0.0f;
      continue;
    }
    const float rx = p.pdens(i, l), alpha = p.pshape(i, l), d = p.xdia(i, l, 1);
    const float f = p.pvtfac(i), rho = p.prho(i);
    float cd = 0.0f, a = ax(l), b = bx(l);
    if (cdopt) {
      cd = drag_weighted(opt, hail, rx);
    } else if (opt == 6) {
      a = pa(i);
      b = pb(i);
    }
    // Closed form of the number-weighted mean for alpha = 0: Gamma(1.5)/Gamma(1) is sqrt(pi)/2,
    // and its square pi/4 turns the 4/3 under the root into pi/3. It is limited to imom = 1
    // because the jump to the next point would skip the reflectivity-weighted speed that imom = 2
    // needs.
    if (alpha == 0.0f && imom == 1 && cdopt) {
      p.pvt(i, l, 2) = std::sqrt(pi * rx * d * grav98 / (3.0f * cd * rho));
      continue;
    }
    // Weighting by number uses the zeroth moment, hence alpha + 1 where the mass-weighted speed
    // has alpha + 4 and the reflectivity-weighted one alpha + 7. Small particles count for more,
    // so this mean is the slowest of the three for a positive b.
    const float g = gamtab(alpha + 1.0f + b) / gamtab(alpha + 1.0f);
    float aa = a;
    if (cdopt) {
      aa = std::sqrt(4.0f * grav98 * rx / (3.0f * cd * rho00));
      p.pvt(i, l, 2) = g * std::sqrt(d) * aa * f;
    } else {
      p.pvt(i, l, 2) = g * std::pow(d, b) * aa * f;
    }
    if (imom == 2)
      p.pvt(i, l, 3) = std::pow(d, b) * aa * f * gamma(alpha + 7.0f + b) / gamma(alpha + 7.0f);
  }
}

// Sizes of two-moment snow, graupel or hail: mean volume into its bounds.
void volume_sizes(int i, GsPoints& p, int l, float qr) {
  const float rx = p.pdens(i, l);
  // The floor on the number prevents division by zero. A point with mass but no number gets a huge
  // volume, which the bounds below cut to xvmx(l).
  float v = qr / (std::max(p.cx(i, l), 1.0e-9f) * rx);
  p.xv(i, l) = v;
  p.pmass(i, l) = rx * v;
  if (v < xvmn(l) || v > xvmx(l)) {
    v = clampf(v, xvmn(l), xvmx(l));
    p.xv(i, l) = v;
    p.pmass(i, l) = rx * v;
    // Mass is kept and number gives way: after a cut the number is recomputed so that number times
    // mean mass equals qr again. This changes the gathered copy; ziegfall1d does not carry it back
    // to the column.
    p.cx(i, l) = qr / (rx * v);
  }
}

}  // namespace

// Sizes come first and speeds after, since steps 8 to 12 read the diameters and volumes left by
// steps 2 to 7. With ispc = 0 all species are handled, otherwise the one named. imom = 0 asks for
// mass-weighted speeds, 1 adds the number-weighted and 2 the reflectivity-weighted ones. Numbers
// in p.cx may be diagnosed or bounded on the way, so the points must have been filled beforehand.
void setvtz(int npts, GsPoints& p, int imom, int ispc) {
  const bool all = ispc == 0;
  auto does = [&](int l) { return all || ispc == l; };
  // 1. diameter scale of the gamma distributions of graupel and hail
  const float gsg = std::pow((dnu(lg) + 1.0f) * (dnu(lg) + 2.0f) * (dnu(lg) + 3.0f), -third);
  // Ratio of the distribution's scale diameter to the diameter of the mean volume. For dnu = 0 it
  // is 6^(-1/3), about 0.55. Without a hail species the index lhl must not be used, hence the
  // test.
  const float gsh =
      lhl > 1 ? std::pow((dnu(lhl) + 1.0f) * (dnu(lhl) + 2.0f) * (dnu(lhl) + 3.0f), -third) : 0.0f;

  // 2. cloud droplets
  if (does(lc)) {
    for (int i = 1; i <= npts; ++i) {
      p.xv(i, lc) = 0.0f;
      const float q = p.pq(i, lc);
      if (!(q > qxmin(lc))) {
        p.pmass(i, lc) = cwmasmn;
        if (ipconc < 2) p.cx(i, lc) = 0.01f;
        p.xdia(i, lc, 1) = 5.0e-6f;
        p.xdia(i, lc, 2) = 2.5e-11f;
        p.xdia(i, lc, 3) = 5.0e-6f;
        p.pvt(i, lc, 1) = 0.0f;
        continue;
      }
      const float rx = p.pdens(i, lc), qr = q * p.prho(i);
      float d = 0.0f, d2 = 0.0f;
      // Without predicted droplet number the concentration is ccn thinned with the air: at a
      // density of 0.98 it is 0.8 ccn.
      if (ipconc < 2) p.cx(i, lc) = ccn * p.prho(i) / rho00;
      const float n = p.cx(i, lc);
      if (ipconc >= 2 && n > 1.0e-9f) {
        float xm = qr / n;
        if (xm < cwmasmn || std::isnan(xm)) {
          xm = cwmasmn;
          d = cwdiamn;
          d2 = 2.4999985e-11f;
        } else if (xm > cwmasmx) {
          xm = cwmasmx;
          d = cwdiamx;
          d2 = 6.3999974e-9f;
        } else {
          d = std::pow(xm * cwc1, third);
          d2 = d * d;
        }
        p.pmass(i, lc) = xm;
        p.xv(i, lc) = xm / rx;
      } else {
        // With a usable number the mean mass is held within the volume bounds; with almost none,
        // droplets of 5e-6 m radius are assumed, whose cube is 1.25e-16. The number is then
        // recomputed so that the mass is unchanged.
        float xm;
        if (n > 0.01f)
          xm = clampf(qr / n, xvmn(lc) * rx, xvmx(lc) * rx);
        else
          xm = (4.0f * rx * pi / 3.0f) * 1.2499999e-16f;
        p.pmass(i, lc) = xm;
        p.cx(i, lc) = qr / xm;
        p.xv(i, lc) = xm / rx;
        d = std::pow(cwc1 * xm, third);
        d2 = d * d;
      }
      p.xdia(i, lc, 1) = d;
      p.xdia(i, lc, 2) = d2;
      p.xdia(i, lc, 3) = d;
      // Stokes law, 2 r^2 rho_x g / (9 mu), with 19.6 = 2 * 9.8. A droplet 1e-5 m across at
      // viscosity 1.8e-5 falls at about 0.003 m/s. ziegfall1d leaves the viscosity at zero when
      // droplets are not selected, and the test then avoids a division by zero.
      p.pvt(i, lc, 1) = p.pvisc(i) > 0.0f
                            ? (0.5f * d) * (0.5f * d) * rx * 19.6f / (9.0f * p.pvisc(i))
                            : 0.0f;
    }
  }

  // 3. cloud ice
  if (does(li)) {
    for (int i = 1; i <= npts; ++i) {
      p.pdens(i, li) = 900.0f;
      const float q = p.pq(i, li), qr = q * p.prho(i);
      const bool present = q > qxmin(li);
      if (ipconc < 1) {
        float c = p.pcni(i);
        if (cimn > 1.0f) c = std::max(c, cimn);
        if (cimx > 1.0f) c = std::min(c, cimx);
        // The two limits keep the mean crystal mass between cimasn and 1e-8 kg: for qr = 1e-5 at
        // least 1000 crystals per cubic metre are required. Without ice both limits are zero, so
        // the next line supplies a tiny positive number.
        c = std::min(std::max(c, qr / 1.0e-8f), qr / cimasn);
        p.cx(i, li) = std::max(c, 1.0e-20f);
      } else if (present) {
        p.cx(i, li) = std::min(std::max(p.cx(i, li), qr / 1.0e-8f), qr / cimasn);
      }
      if (!present) {
        p.xdia(i, li, 1) = 1.0e-7f;
        p.xdia(i, li, 2) = 1.0e-14f;
        p.xdia(i, li, 3) = 1.0e-7f;
        p.pmass(i, li) = 1.0e-13f;
        p.pvt(i, li, 1) = 0.0f;
        continue;
      }
      const float xm = qr / p.cx(i, li);
      float v;
      if (xm < cimasn || std::isnan(xm)) {
        p.pmass(i, li) = cimasn;
        v = 7.6444443e-16f;
      } else {
        p.pmass(i, li) = xm;
        v = xm / 900.0f;
      }
      // Crystals are not treated as spheres here: the diameter follows a power law of mass, so
      // 1e-10 kg gives about 7e-5 m. The volume v, which drives the fall speed, is still mass over
      // the density 900.
      const float d = 0.1871f * std::pow(p.pmass(i, li), 0.3429f);
      p.xdia(i, li, 1) = d;
      p.xdia(i, li, 2) = d * d;
      p.xdia(i, li, 3) = d;
      p.xv(i, li) = v;
      const float w = 67056.63f * p.pvtfac(i) / (gfcinu1 * std::pow(1.0f / v, 0.47166666f));
      p.pvt(i, li, 1) = gfcinu2p47 * w;
      p.pvt(i, li, 2) = gfcinu1p47 * w;
      p.pvt(i, li, 3) = gfcinu2p47 * w;
    }
  }

  // 4. rain sizes
  if (does(lr)) {
    for (int i = 1; i <= npts; ++i) {
      const float q = p.pq(i, lr), rx = p.pdens(i, lr);
      if (!(q > qxmin(lr))) {
        p.xdia(i, lr, 1) = 1.0e-9f;
        p.xdia(i, lr, 3) = 1.0e-9f;
        p.pmass(i, lr) = (pi / 6.0f) * rx * 1.0e-27f;
      } else if (ipconc < 3) {
        const float qr = q * p.prho(i);
        // For an exponential distribution with fixed intercept, qr = pi rx N0 D^4, solved here for
        // D; the number is then N0 D. With qr = 1e-3, rx = 1000 and an intercept of 8e6, D is
        // 4.5e-4 m and the number about 3570.
        const float d = std::pow(qr / (pi * rx * cno(lr)), 0.25f);
        p.xdia(i, lr, 1) = d;
        p.pmass(i, lr) = (pi / 6.0f) * rx * d * d * d;
        p.xdia(i, lr, 3) = std::pow(cwc1 * p.pmass(i, lr), third);
        p.cx(i, lr) = cno(lr) * d;
        p.xv(i, lr) = qr / (cno(lr) * d * rx);
      } else {
        const float qr = q * p.prho(i), a = p.pshape(i, lr);
        const float g3 = (1.0f + a) * (2.0f + a) * (3.0f + a);
        float v = qr / (std::max(p.cx(i, lr), 1.0e-11f) * rx);
        p.xv(i, lr) = v;
        // For imurain = 1 the bound applies to the mass-weighted diameter, (4 + a) times the scale
        // diameter, and is converted here to a mean volume. With a = 0 the factor is 6/64, so the
        // permitted mean volume is under a tenth of xvmx(lr).
        const float vmax = imurain == 1 ? xvmx(lr) * g3 / ((4.0f + a) * (4.0f + a) * (4.0f + a)) : xvmx(lr);
        if (v > vmax || v < xvmn(lr)) {
          v = v > vmax ? vmax : xvmn(lr);
          p.xv(i, lr) = v;
          p.cx(i, lr) = qr / (rx * v);
        }
        p.pmass(i, lr) = rx * v;
        p.xdia(i, lr, 3) = std::pow(cwc1 * p.pmass(i, lr), third);
        // Inverts v = (pi/6) g3 D^3, where 1.9098592 is 6/pi, to get the scale diameter of the
        // distribution. For imurain = 3 the mean-volume diameter is stored in its place, as its
        // speed polynomials take that.
        p.xdia(i, lr, 1) = imurain == 3 ? p.xdia(i, lr, 3) : std::pow(1.9098592f * v / g3, third);
      }
      p.xdia(i, lr, 2) = p.xdia(i, lr, 1) * p.xdia(i, lr, 1);
    }
  }

  // 5. snow sizes
  if (does(ls)) {
    for (int i = 1; i <= npts; ++i) {
      const float q = p.pq(i, ls), rx = p.pdens(i, ls);
      if (!(q > qxmin(ls))) {
        p.xdia(i, ls, 1) = 1.0e-9f;
        p.xdia(i, ls, 3) = 1.0e-9f;
        p.cx(i, ls) = 0.0f;
      } else if (ipconc < 4) {
        const float qr = q * p.prho(i);
        const float d = std::pow(qr / (pi * rx * p.pcnos(i)), 0.25f);
        p.xdia(i, ls, 1) = d;
        p.cx(i, ls) = p.pcnos(i) * d;
        p.xv(i, ls) = qr / (p.pcnos(i) * d * rx);
        p.xdia(i, ls, 3) = std::pow(6.0f * p.xv(i, ls) / pi, third);
      } else {
        volume_sizes(i, p, ls, q * p.prho(i));
        const float d = std::pow(6.0f * p.xv(i, ls) / pi, third);
        p.xdia(i, ls, 1) = d;
        p.xdia(i, ls, 3) = d;
      }
      p.xdia(i, ls, 2) = p.xdia(i, ls, 1) * p.xdia(i, ls, 1);
    }
  }

  // 6, 7. graupel and hail sizes
  for (int l = lg; l <= lhab; ++l) {
    if (!does(l) || (l > lg && lhl <= 1)) continue;
    const float gs = l == lg ? gsg : gsh;
    for (int i = 1; i <= npts; ++i) {
      const float q = p.pq(i, l), rx = p.pdens(i, l);
      if (!(q > qxmin(l))) {
        p.xdia(i, l, 1) = 1.0e-9f;
        p.xdia(i, l, 3) = 1.0e-9f;
      } else if (ipconc < 5) {
        const float qr = q * p.prho(i);
        const float d = std::pow(qr / (pi * rx * cno(l)), 0.25f);
        p.xdia(i, l, 1) = d;
        p.cx(i, l) = cno(l) * d;
        p.xv(i, l) = std::max(qr / (cno(l) * d * rx), xvmn(l));
        p.xdia(i, l, 3) = std::pow(6.0f * p.xv(i, l) / pi, third);
      } else {
        volume_sizes(i, p, l, q * p.prho(i));
        p.xdia(i, l, 3) = std::pow(6.0f * p.xv(i, l) / pi, third);
        p.xdia(i, l, 1) = p.xdia(i, l, 3) * gs;
      }
      p.xdia(i, l, 2) = p.xdia(i, l, 1) * p.xdia(i, l, 1);
    }
  }

  // 8. rain speeds
  if (does(lr)) {
    for (int i = 1; i <= npts; ++i) {
      if (!(p.pq(i, lr) > qxmin(lr))) {
        p.pvt(i, lr, 1) = 0.0f;
        p.pvt(i, lr, 2) = 0.0f;
        continue;
      }
      const float f = p.pvtfac(i);
      if (ipconc < 3) {
        p.pvt(i, lr, 1) = std::pow(p.xdia(i, lr, 1), 0.8f) * (vrain08 * gf4br / 6.0f) * f;
      } else if (imurain == 1) {
        const float a = p.pshape(i, lr);
        // Averaging v = 10 (1 - exp(-516.575 D)) over a gamma distribution gives powers of s. With
        // a = 0 and D = 5e-4 m, s = 1.258: the mass-weighted speed is about 6.0 f and the
        // number-weighted one about 2.1 f.
        const float s = 1.0f + 516.575f * p.xdia(i, lr, 1);
        p.pvt(i, lr, 1) = 10.0f * f * (1.0f - std::pow(s, -(a + 4.0f)));
        if (imom >= 1) {
          p.pvt(i, lr, 2) = 10.0f * f * (1.0f - std::pow(s, -(a + 1.0f)));
          p.pvt(i, lr, 3) = imom == 1 ? p.pvt(i, lr, 1) : 10.0f * f * (1.0f - std::pow(s, -(a + 7.0f)));
        } else {
          p.pvt(i, lr, 2) = p.pvt(i, lr, 1);
          p.pvt(i, lr, 3) = p.pvt(i, lr, 1);
        }
      } else if (imurain == 3) {
        // The quartic fits turn over for large drops: at d = 0.012 the mass-weighted sum would
        // already be about -5. Holding d at 0.008 m keeps the speed positive.
        const float d = std::min(p.xdia(i, lr, 3), 0.008f);
        p.pvt(i, lr, 1) = (6.0f / pi) * f *
                          (0.04771f + 3788.0f * d - 1.105e6f * d * d + 1.412e8f * d * d * d -
                           6.527e9f * d * d * d * d);
        if (imom >= 1)
          p.pvt(i, lr, 2) = f * (0.09112f + 2714.0f * d - 487200.0f * d * d +
                                 4.495e7f * d * d * d - 1.626e9f * d * d * d * d);
        if (imom >= 2)
          p.pvt(i, lr, 3) = f * (0.0911229f + 9246.494f * d - 3283992.5f * d * d +
                                 4.944093e8f * d * d * d - 2.631718e10f * d * d * d * d);
      }
    }
  }

  // 9. snow speeds
  if (does(ls)) {
    for (int i = 1; i <= npts; ++i) {
      if (!(p.pq(i, ls) > qxmin(ls))) {
        p.pvt(i, ls, 1) = 0.0f;
      } else if (ipconc < 4) {
        const float v = std::pow(p.xdia(i, ls, 1), 0.42f) * (12.42f * gf4ds / 6.0f) * p.pvtfac(i);
        p.pvt(i, ls, 1) = v;
        p.pvt(i, ls, 2) = v;
      } else {
        const float v = 7.02909f * p.pvtfac(i) * std::pow(p.xv(i, ls), 0.14f);
        p.pvt(i, ls, 1) = v;
        p.pvt(i, ls, 3) = v;
      }
    }
  }

  // 10, 11. graupel and hail mass-weighted speeds
  if (does(lg)) gh_mass_speed(npts, p, false);
  // The mass speeds must precede step 12, because gh_weighted with option 6 takes its speed law
  // from the arrays filled here.
  if (lhl > 1 && does(lhl)) gh_mass_speed(npts, p, true);

  // 12. number- and reflectivity-weighted speeds
  if (imom >= 1) {
    // This copy needs no selection test: in a call for another species ziegfall1d has set both
    // components to zero.
    for (int i = 1; i <= npts; ++i) p.pvt(i, lc, 2) = p.pvt(i, lc, 1);
    if (does(lg)) gh_weighted(npts, p, false, imom);
    if (lhl > 1 && does(lhl)) gh_weighted(npts, p, true, imom);
  }
}

// c is the largest speed over layer depth, so c dt is the number of layers crossed in one step.
// Both rules keep the crossing per sub-step below one layer: c dt = 2 gives 3 sub-steps either
// way, and 1.5 gives 3 for dt above 20 but 2 otherwise. The 0.301 makes 0.7 round up to 2
// sub-steps.
int fall_substeps(float c, float dt) {
  const float cdt = c * dt;
  if (cdt < 0.7f) return 1;
  if (dt > 20.0f) return std::max(static_cast<int>(cdt / 0.7f) + 1, 2);
  return static_cast<int>(cdt + 0.301f) + 1;
}

// r = 1 is for mixing ratios: the flux is multiplied by air density and the matching rdz divides
// it out again. r = 0 is for quantities per volume. The fluxes are all formed before x changes, so
// the whole column moves on its old values.
void fallout1d(NsslSlab& s, int ix, float dts, float f, V2 v, V2 x, int r, float& sfc) {
  const int nz = s.nz;
  for (int k = 1; k <= nz; ++k) {
    s.flux(k) = v(k, ix) * x(ix, k);
    if (r == 1) s.flux(k) = s.flux(k) * s.db(ix, k);
  }
  // Nothing enters through the top of the column.
  s.flux(nz + 1) = 0.0f;
  // Must come before the update, as it takes the amount in level 1 that is leaving during this
  // sub-step. Since f is dts/dt, the sum over the sub-steps is an average over the full step.
  sfc = sfc + x(ix, 1) * v(1, ix) * f;
  for (int k = 1; k <= nz; ++k)
    x(ix, k) = x(ix, k) + dts * (s.flux(k + 1) - s.flux(k)) * s.rdz(ix, k, r);
}

// Gathers the levels holding the selected species into packed points, lets setvtz find sizes and
// speeds, and scatters the speeds to vfall through klev. Levels not gathered keep the speeds they
// had, so a caller that wants zeros there must clear vfall first.
void ziegfall1d(NsslSlab& s, int ix, int ifallopt, int filter) {
  const int nz = s.nz;
  GsPoints& p = s.pts;
  auto in = [&](int l) { return filter == 0 || filter == l; };
  // levels that hold any falling species, from the bottom up (every level may be taken)
  int npts = 0;
  for (int k = 1; k <= nz; ++k) {
    bool any = false;
    for (int l = lc; l <= lhab; ++l)
      if (in(l) && s.an(ix, k, l) > qxmin(l)) any = true;
    if (any) s.klev(++npts) = static_cast<float>(k);
  }
  if (npts == 0) return;
  for (int n = 1; n <= npts; ++n) {
    const int k = static_cast<int>(s.klev(n));
    p.prho(n) = s.db(ix, k);
    p.pvtfac(n) = s.dbfac(ix, k);
    const float t = s.t0(ix, k);
    p.pvisc(n) = 0.0f;
    // Sutherland's law for the viscosity of air: about 1.72e-5 at 273.16 K. It is needed by
    // droplets alone, and zero tells setvtz that it was not computed.
    if (in(lc)) p.pvisc(n) = 1.832e-5f * (416.16f / (t + 120.0f)) * std::pow(t / 296.0f, 1.5f);
    p.pcni(n) = ipconc == 0 ? s.t7(ix, k) : 0.0f;
    p.pcnos(n) = cno(ls);
    for (int l = lc; l <= 8; ++l) {
      float q = 0.0f;
      if (l <= lhab && in(l)) {
        q = s.an(ix, k, l);
        if (!(q > 0.0f)) q = 0.0f;  // negative or NaN
      }
      p.pq(n, l) = q;
      float c = 0.0f;
      // A number is taken from the column where it is predicted at this ipconc; otherwise it stays
      // zero and setvtz diagnoses one.
      if (l <= lhab && in(l) && ln(l) > 0 && ipconc >= ipc(l)) {
        c = s.an(ix, k, ln(l));
        if (!(c > 0.0f)) c = 0.0f;
      }
      p.cx(n, l) = c;
      p.pdens(n, l) = l <= lhab ? xdn0(l) : 0.0f;
      p.pshape(n, l) = 0.0f;
      for (int m = 1; m <= 3; ++m) p.pvt(n, l, m) = 0.0f;
    }
    if (ldovol == 1 && (filter == 0 || filter > 4)) {
      for (int l = lg; l <= lhab; ++l) {
        if (lvol(l) <= 0) continue;
        const float vol = std::max(s.an(ix, k, lvol(l)), 0.0f);
        const float q = p.pq(n, l), rho = p.prho(n);
        // The volume must exceed what the threshold mass would fill at density 1000; below that
        // the ratio is unreliable and the default density stays. With rho = 1, q = 1e-3 and a
        // volume of 2e-6 the density is 500, then held within the species' bounds.
        if (vol > 0.001f * rho * qxmin(l) && q > qxmin(l))
          p.pdens(n, l) = clampf(rho * q / vol, xdnmn(l), xdnmx(l));
      }
    }
    p.pshape(n, lg) = dnu(lg);
    if (lhl > 1) p.pshape(n, lhl) = dnu(lhl);
    // With imurain = 1 the rain shape is zero, so the powers in setvtz become 4, 1 and 7.
    p.pshape(n, lr) = imurain == 3 ? xnu(lr) : 0.0f;
  }
  setvtz(npts, p, ifallopt, filter);
  for (int l = lc; l <= lhab; ++l) {
    if (!in(l)) continue;
    for (int n = 1; n <= npts; ++n) {
      const int k = static_cast<int>(s.klev(n));
      float vm = p.pvt(n, l, 1), vn = p.pvt(n, l, 2), vz = p.pvt(n, l, 3);
      // Larger particles dominate the higher moments, so the speeds should rise from number to
      // mass to reflectivity. A violation is mended by raising the later ones: vm = 3, vn = 4, vz
      // = 0 becomes 4, 4, 4. A zero vz otherwise means not computed and is left alone.
      if (vn > vm) {
        vm = vn;
        vz = std::max(vn, vz);
      } else if (vm > vz && vz > 0.0f) {
        vz = vm;
      }
      if (vm > 150.0f || vn > 150.0f || vz > 150.0f) {
        vm = std::min(vm, 150.0f);
        vn = std::min(vn, 150.0f);
        vz = std::min(vz, 150.0f);
      }
      s.vfall(k, ix, 1, l) = vm;
      s.vfall(k, ix, 2, l) = vn;
      s.vfall(k, ix, 3, l) = ifallopt > 1 ? vz : 0.0f;
    }
  }
}

namespace {

// Particle density of the moment: rain 1000, graupel/hail from their volume or dflt.
float moment_density(const NsslSlab& s, int ix, int k, int l, float dflt) {
  if (l == lr) return 1000.0f;
  const float rho = s.db(ix, k), q = s.an(ix, k, l);
  if (lvol(l) > 0 && s.an(ix, k, lvol(l)) > 0.0f)
    return std::min(std::max(rho * q / s.an(ix, k, lvol(l)), hdnmn), 900.0f);
  return dflt;
}

// Number held so that the mean volume lies within the species' bounds.
float bounded_number(float rq, float n, float dens, int l) {
  const float v = rq / (n * dens);
  // Beyond a bound the number is the one that gives exactly the bounding volume for the same mass:
  // too few particles are increased, too many reduced.
  if (v > xvmx(l)) return rq / (xvmx(l) * dens);
  if (v < xvmn(l)) return rq / (xvmn(l) * dens);
  return n;
}

// Reflectivity moment of a species with number n at level k.
float zmoment(const NsslSlab& s, int ix, int k, int l, float n, float dens) {
  const float rq = s.db(ix, k) * s.an(ix, k, l);
  // The bounded number serves this estimate alone; the column's own number is not changed. At
  // fixed mass the moment varies as 1/n, so a number that is too small would inflate it.
  const float nc = bounded_number(rq, n, dens, l);
  if (l == lr && imurain == 3) {
    const float x = rq / (1000.0f * nc);
    return 4.32f * nc * x * x / 0.2f;
  }
  return gfac(dnu(l)) * rq * rq / nc * k6;
}

// Corrects the number after its own fall. Falling more slowly than mass, number can lag behind and
// leave a few oversized particles. gnum holds the number carried at the mass speed and hmom the
// moment carried at its own speed; both must have been moved before this call. The number is
// raised or left, not lowered.
void number_limiter(NsslSlab& s, int ix, int l, bool zspecies) {
  const int nz = s.nz, nl = ln(l);
  const bool zlim = (infall == 3 || infall == 4) && zspecies;
  auto half = [&](int k) {
    const float n = s.an(ix, k, nl);
    // With n = 100 and gnum = 300 the result is 200; if gnum is the smaller, n stays.
    s.an(ix, k, nl) = std::max(n, (n + s.gnum(ix, k)) * 0.5f);
  };
  auto up = [&](int k) { s.an(ix, k, nl) = std::max(s.an(ix, k, nl), s.gnum(ix, k)); };
  for (int k = 1; k <= nz; ++k) {
    if (zlim) {
      const float zf = s.hmom(ix, k), u = s.umom(ix, k, l);
      const float rq = s.db(ix, k) * s.an(ix, k, l);
      float& n = s.an(ix, k, nl);
      if (l == lr && imurain == 3) {
        const float x = rq / (1000.0f * n);
        const float zc = 4.32f * n * x * x / 0.2f;
        if (zf > 0.0f && zc > zf && zc > 0.0f && zf > u) {
          const float r = rq / 1000.0f;
          // Solves the moment formula for the number that reproduces zf at the present mass. It is
          // used when mass and number imply more reflectivity than arrived and the moment here has
          // grown. Choice 3 accepts this number as it is, choice 4 caps it at gnum.
          const float nzz = 4.32f * r * r / (0.2f * zf);
          n = infall == 3 ? std::max(n, nzz) : std::max(n, std::min(nzz, s.gnum(ix, k)));
        } else {
          n = std::max(n, s.gnum(ix, k));
        }
      } else if (l != lr || imurain == 1) {
        if (!(zf > 0.0f)) continue;
        const float dens = moment_density(s, ix, k, l, rho_qh);
        const float nc = bounded_number(rq, n, dens, l);
        const float g = gfac(dnu(l));
        const double zc = static_cast<double>(g) * (static_cast<double>(rq) * rq) / nc *
                          3.6475624e-6;
        if (zc > zf && zc > 0.0 && zf > u) {
          // The same inversion for the diameter distributions, from g rq^2 k6 / n = zf.
          const float nzz = g * rq * rq / (zf / k6);
          n = infall == 3 ? std::max(n, nzz) : std::max(n, std::min(nzz, s.gnum(ix, k)));
        } else {
          n = std::max(n, s.gnum(ix, k));
        }
      }
      continue;
    }
    const bool gh = l >= lg;
    if (l == lr) {
      if (irfall == 5) half(k);
      else if (irfall != 0) up(k);
    } else if (infall == 5 && gh) {
      half(k);
    } else {
      up(k);
    }
  }
}

}  // namespace

void sediment1d(float dt, NsslSlab& s, int ifallopt) {
  const int nx = s.nx, nz = s.nz;
  // ziegfall1d writes speeds at gathered levels alone, so values from an earlier call would
  // otherwise remain in empty ones.
  s.vfall.fill(0.0f);
  for (int k = 1; k <= nz; ++k)
    for (int ix = 1; ix <= nx; ++ix) {
      const float rho = s.dn(ix, k);
      s.db(ix, k) = rho;
      s.dbi(ix, k) = 1.0f / rho;
      s.dbfac(ix, k) = std::sqrt(rho00 / rho);
      s.rdz(ix, k, 0) = s.rdzs(ix, k);
      s.rdz(ix, k, 1) = s.rdzs(ix, k) * s.dbi(ix, k);
    }
  for (int ix = 1; ix <= nx; ++ix) {
    ziegfall1d(s, ix, ifallopt, 0);
    for (int l = lc; l <= lhab; ++l) {
      // The fastest of the three moments at any level sets the sub-steps, since all of them are
      // moved with the same dts. Zero means that the species is absent or at rest in this column.
      float c = 0.0f;
      for (int m = 1; m <= 3; ++m)
        for (int k = 1; k <= nz; ++k) c = std::max(c, s.vfall(k, ix, m, l) * s.rdzs(ix, k));
      if (c == 0.0f) continue;
      const int nsub = fall_substeps(c, dt);
      const float dts = dt / static_cast<float>(nsub), f = dts / dt;
      const bool hasnum = ln(l) > 0;
      // species whose number follows the fall of its reflectivity moment
      const bool zsp = (infall == 3 || infall == 4) && l > lc && hasnum &&
                       (l >= lg || (l == lr && infall == irfall));
      const bool zmom = zsp && !(l == lr && imurain != 1 && imurain != 3);
      for (int it = 1; it <= nsub; ++it) {
        // The first pass uses the speeds from the call for all species above; later passes
        // recompute them for this species from the column already partly fallen.
        if (it > 1) ziegfall1d(s, ix, ifallopt, l);
        if (zsp) {
          // The moment is taken before the mass falls, as it needs mass and number of the same
          // instant. number_limiter later compares it with the transported moment to see whether a
          // level gained.
          for (int k = 1; k <= nz; ++k) {
            const float q = s.an(ix, k, l), n = s.an(ix, k, ln(l));
            s.umom(ix, k, l) = 0.0f;
            if (zmom && q > qxmin(l) && n > 1.0e-15f)
              s.umom(ix, k, l) = zmoment(s, ix, k, l, n, moment_density(s, ix, k, l, xdn0(l)));
          }
        }
        fallout1d(s, ix, dts, f, s.vfall.slab(l).slab(1), s.an.slab(l), 1, s.xfall(ix, l));
        // Volume falls at the mass-weighted speed too, so that the density derived from mass over
        // volume moves along with the particles.
        if (ldovol == 1 && l > lr && lvol(l) > 0)
          fallout1d(s, ix, dts, f, s.vfall.slab(l).slab(1), s.an.slab(lvol(l)), 0,
                    s.xfall(ix, lvol(l)));
        if (!(ipconc > 0 && ipconc >= ipc(l) && hasnum)) continue;
        const int nl = ln(l);
        const bool copy = (infall > 1 || (infall == 0 && l <= ls)) && lz(l) <= 0;
        // The copies must be made before the number itself falls, because gnum repeats that fall
        // from the same start at the mass speed.
        if (copy)
          for (int k = 1; k <= nz; ++k) {
            s.gnum(ix, k) = s.an(ix, k, nl);
            if (zsp) s.hmom(ix, k) = s.umom(ix, k, l);
          }
        fallout1d(s, ix, dts, f, s.vfall.slab(l).slab(infall == 1 ? 1 : 2), s.an.slab(nl), 0,
                  s.xfall(ix, nl));
        if (infall > 1 && (l == lr || (l >= li && l <= lhab))) {
          // Collects the ground amounts of the trial transports, which are discarded: the arrays
          // moved here serve the limiter and are not part of the column's budget.
          float dummy = 0.0f;
          if (zsp) fallout1d(s, ix, dts, f, s.vfall.slab(l).slab(3), s.hmom, 0, dummy);
          fallout1d(s, ix, dts, f, s.vfall.slab(l).slab(1), s.gnum, 0, dummy);
          number_limiter(s, ix, l, zsp);
        }
      }
    }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
