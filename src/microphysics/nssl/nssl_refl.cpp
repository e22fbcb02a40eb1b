// NSSL scheme: equivalent radar reflectivity (dBZ) from the Rayleigh sums of rain, snow,
// graupel and hail; ice enters with the dielectric factor 0.224 relative to water.
//
//   Z_x = G(alpha_x) k6 (rho q_x)^2 / N_x   (times 0.224 for dry ice; wet snow weighs its
//         water 0.776 + 0.224 of the total),  G(a) = (4+a)(5+a)(6+a)/((1+a)(2+a)(3+a))
//   dBZ = max(0, 10 log10(sum_x Z_x)), Z in mm^6 m^-3
// Constants: k6 = (6/(1000 pi))^2, Z per squared water mass.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_column.hpp"
#include "platform/free_format.hpp"

namespace ko5::module_mp_nssl_2mom {

// Sums the Z of rain, snow, graupel and hail at each point of the nx by nz slab, converts the sum
// to dBZ and stores it in dbzs, with Z itself kept in gtmp. ipconc decides whether a species is
// sized from a fixed intercept or from its own number, and the threshold differs between species.
// The routine also changes its input: a hail number that implies a size out of range is replaced
// in an. Suspicious values are reported but do not stop the loop.
void radardd02(NsslSlab& s) {
  const int nx = s.nx, nz = s.nz;
  V3 an = s.an;
  for (int kz = 1; kz <= nz; ++kz)
    for (int ix = 1; ix <= nx; ++ix) {
      const float rho = s.dn(ix, kz), t = s.t0(ix, kz);
      const float qr = an(ix, kz, lr), qs = an(ix, kz, ls), qg = an(ix, kz, lg);
      const float qhl = lhl > 1 ? an(ix, kz, lhl) : 0.0f;
      const float cr = lnr > 0 ? an(ix, kz, lnr) : 0.0f;
      const float cs = lns > 0 ? an(ix, kz, lns) : 0.0f;
      float cg = lnh > 0 ? an(ix, kz, lnh) : 0.0f;
      const float chl = lnhl > 0 ? an(ix, kz, lnhl) : 0.0f;
      const float vg = lvh > 0 ? an(ix, kz, lvh) : 0.0f;
      const float vhl = lvhl > 0 ? an(ix, kz, lvhl) : 0.0f;
      float z = 0.0f, dbz = 0.0f;
      float zr = 0.0f, zs = 0.0f, zg = 0.0f, zhl = 0.0f, dadh = 0.0f, dadhl = 0.0f;
      float xvh = 0.0f, dia = 0.0f;

      // rain
      if (qr >= qxmin(lr)) {
        if (ipconc <= 2) {
          const float a = std::pow(rho / (3141.5928f * cno(lr)), 0.25f) * std::pow(qr, 0.25f);
          // Sixth moment of an exponential distribution, 720 N0 a^7, with 1e18 turning m^6 into
          // mm^6. For rho = 1, qr = 0.001 and an intercept of 8e6, a is 0.45 mm and Z about 2.0e4,
          // or 43 dBZ.
          zr = 7.2e20f * cno(lr) * std::pow(a, 7.0f);
          dia = a;
        } else if (cr > 0.001f) {
          if (imurain == 3) {
            const float v = rho * qr / (1000.0f * cr);
            zr = 4.3200002e18f * cr * v * v / 0.19999999f;
          } else {
            // The 20 is G(0) = 4*5*6/(1*2*3). With rho = 1, qr = 0.001 and cr = 1000, Z is about
            // 7.3e4, or 48.6 dBZ; halving the number at the same mass doubles Z.
            zr = 20.0f * (rho * qr) * (rho * qr) / cr * 1.0e18f * k6;
          }
        }
        z = z + zr;
      }

      // snow
      if (qs >= qxmin(ls)) {
        float n0s = cno(ls);
        if (ipconc > 4) {
          const float v = rho * qs / (100.0f * std::max(cs, 0.001f));
          float u;
          if (v < 5.2359896e-13f) u = 2.8814754e-15f;
          else if (v > 5.2359894e-7f) u = 2.881476e-7f;
          else u = 100.0f * v * std::pow(v / pi, 1.0f / 3.0f);
          n0s = rho * qs / u;
        }
        if (ipconc <= 3) {
          const float a = std::pow(rho / (314.15927f * n0s), 0.25f) * std::pow(qs, 0.25f);
          // The same 720 N0 a^7, rewritten with a^4 = rho q / (pi density N0). The constant is
          // 720/pi^2 times 0.224 times 1e18, and dividing by 1000 turns the ice into its water
          // mass. Graupel uses this form too.
          if (a > 0.0f) zs = qs * qs * (rho / 1000.0f) * (rho / 1000.0f) * 1.6340801e19f / n0s / a;
        } else {
          float qw = 0.0f;
          // Above 274.16 K rain that is scarcer than the snow counts as water held by the melting
          // snow, up to half the snow mass: qr = 0.0008 with qs = 0.001 gives qw = 0.0005. The
          // rain keeps its own Z as well.
          if (t > 274.16f && qxmin(ls) < qr && qr < qs) qw = std::min(qr, 0.5f * qs);
          if (cs > 1.0e-7f) {
            if (qw > qxmin(ls))
              zs = rho * rho * (qs + qw) * (0.776f * qw + 0.224f * (qs + qw)) * 4.3200002e18f /
                   (0.19999999e6f * cs);
            else
              zs = rho * rho * (0.811f * qw + 0.189f * qs) * qs * 1.1281414e18f * gsnow1 *
                   gsnow73 / (gsnow53 * gsnow53 * 840889.0f * cs);
          }
        }
        z = z + zs;
      }

      // graupel
      float hwdn = rho_qh;
      // Graupel density is mass over volume where the volume is predicted: rho = 1, qg = 0.002 and
      // vg = 4e-6 give 500 kg m^-3, also the value used when no volume is present. The
      // number-based branch below repeats this with a floor of 100 instead of hdnmn.
      if (lvh >= 2) hwdn = vg > 0.0f ? std::min(std::max(rho * qg / vg, hdnmn), 900.0f) : 500.0f;
      const float n0g = cno(lg);
      if (qg >= qxmin(lg)) {
        if (ipconc <= 4) {
          const float a = std::pow(rho / (pi * hwdn * n0g), 0.25f) * std::pow(qg, 0.25f);
          dadh = a;
          if (a > 0.0f) zg = qg * qg * (rho / 1000.0f) * (rho / 1000.0f) * 1.6340801e19f / n0g / a;
        } else if (cg > 1.0e-6f) {
          hwdn = rho_qh;
          if (lvh >= 2) hwdn = vg > 0.0f ? std::min(std::max(rho * qg / vg, 100.0f), 900.0f) : 500.0f;
          float vm = rho * qg / (std::max(cg, 0.001f) * hwdn);
          // Holding the mean volume in range means recomputing the number, so that number times
          // volume times density still equals the graupel mass. Density cancels out of zg unless
          // this limit acts. The corrected cg stays local, unlike the hail number.
          if (vm < xvhmn || vm > xvhmx) {
            vm = std::min(std::max(vm, xvhmn), xvhmx);
            cg = rho * qg / (vm * hwdn);
          }
          xvh = vm;
          zg = 0.224f * qg * rho * rho * gfac(alphah) * qg / cg * 1.0e18f * k6;
        }
        z = z + zg;
      }

      // hail
      if (lhl > 1 && qhl >= qxmin(lhl)) {
        float dl = rho_qhl;
        if (lvhl >= 2) dl = vhl > 0.0f ? std::min(std::max(rho * qhl / vhl, 300.0f), 900.0f) : 900.0f;
        if (chl > 0.0f) {
          float c = chl;
          float vm = qhl * rho / (std::max(chl, 1.0e-9f) * dl);
          // The limits are the volumes of spheres 0.3 mm and 40 mm across.
          if (vm < 1.4137176e-11f || vm > 3.3510332e-5f) {
            vm = std::min(std::max(vm, 1.4137176e-11f), 3.3510332e-5f);
            c = qhl * rho / (vm * dl);
            // Stored back so that later readers of an see the number that fits the limited size;
            // the hail mass is untouched.
            an(ix, kz, lnhl) = c;
          }
          zhl = rho * rho * gfac(alphahl) * 0.224f * qhl * qhl / c * 2.24e17f * k6;
          z = z + zhl;
        }
      }

      // Set only by the fixed-intercept rain branch, otherwise zero.
      s.gtmp(ix, kz, 1) = dia;
      s.gtmp(ix, kz, 2) = z;
      if (z > 0.0f) {
        // Z below 1 would give negative dBZ and is raised to 0, so weak echo and no echo look
        // alike in dbzs; gtmp keeps the difference.
        dbz = std::max(0.0f, 10.0f * std::log10(z));
      } else {
        dbz = 0.0f;
        if (qg > 0.001f) {
          errline("radardbz: qr,qh,qhl = ", qr, qg, qhl);
          errline("radardbz: dtmps,dtmph,dadh,dadhl,dtmphl = ", zs, zg, dadh, dadhl, zhl);
        }
      }
      // Written as a negated comparison so that a NaN in z is caught too, which would otherwise
      // have passed as 0 dBZ. The second test corresponds to Z above 1e19.
      if (!(z < 1.0e30f) || dbz > 190.0f) {
        errline("ix,jy,kz = ", ix, 1, kz);
        errline("dbz = ", dbz);
        errline("db, zhdryc = ", rho, (rho / 1000.0f) * (rho / 1000.0f) * 1.6340801e19f / n0g);
        errline("Hail intercept: ", n0g, ipconc, 0);
        errline("Hail,snow q: ", qg, qs);
        errline("graupel density hwdn = ", hwdn);
        errline("rain q: ", qr);
        errline("ice q: ", an(ix, kz, li));
        if (lhl > 1) errline("Hail (lhl): ", qhl);
        if (ipconc > 2) errline("rain c: ", cr);
        if (ipconc > 4) {
          errline("Hail,snow c: ", cg, cs);
          if (lhl > 1) errline("Hail (lnhl): ", chl);
        }
        errline("chw,xvh = ", cg, xvh);
        errline("dtmps,dtmph,dadh,dadhl,dtmphl = ", zs, zg, dadh, dadhl, zhl);
        errline("dtmpr = ", zr);
        errline("gtmp = ", s.gtmp(ix, kz, 1), s.gtmp(ix, kz, 2));
        // Despite its wording the message ends nothing, and the value is still stored below.
        if (!(dbz > -100.0f && dbz < 200.0f)) errline("dbz out of bounds! STOP!");
      }
      s.dbzs(ix, kz) = dbz;
    }
  std::fflush(stderr);
}

}  // namespace ko5::module_mp_nssl_2mom
