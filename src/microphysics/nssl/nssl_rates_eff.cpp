// Collection efficiencies of the NSSL rate step, point by point over one pass.
//
//   E_xy = (collision efficiency of the pair, from sizes) x (sticking factor of ice pairs:
//          exp(0.025 (T - 273.15)) for ice, exp(0.05 (T - 273.15)) for snow)
// Constants: eri0, eii0hl, eii1hl the base efficiencies; esstem1, esstem2 the temperatures
// of the snow sticking rule; ehw0, ehlw0 the caps of graupel and hail collecting droplets.
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_rates_eff.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

// Droplet radii (um) with reciprocal spacings, collector radii (um) likewise.
constexpr float cwr[8] = {2, 3, 4, 6, 8, 10, 15, 20};
// Each entry is one over the gap to the next node, for example 0.5 between 4 and 6. The last has
// no next node, and ew_interp repeats the last row there, so its value has no effect.
constexpr float rcwr[8] = {1, 1, 0.5f, 0.5f, 0.5f, 0.2f, 0.2f, 1};
constexpr float grad[6] = {100, 200, 300, 400, 600, 1000};
constexpr float rgrad[6] = {0.01f, 0.01f, 0.01f, 0.005f, 0.0025f, 1};
// ew[i][j]: droplet row i, collector column j.
constexpr float ew[8][6] = {{0.03f, 0.10f, 0.15f, 0.17f, 0.17f, 0.15f},
                            {0.07f, 0.20f, 0.31f, 0.37f, 0.40f, 0.37f},
                            {0.17f, 0.34f, 0.44f, 0.50f, 0.54f, 0.52f},
                            {0.41f, 0.58f, 0.65f, 0.70f, 0.71f, 0.74f},
                            {0.58f, 0.70f, 0.75f, 0.81f, 0.83f, 0.82f},
                            {0.69f, 0.78f, 0.83f, 0.87f, 0.88f, 0.88f},
                            {0.82f, 0.88f, 0.96f, 0.93f, 0.94f, 0.94f},
                            {0.88f, 0.92f, 0.91f, 0.96f, 0.98f, 0.98f}};

// An undefined x becomes 0, because fmax returns its other argument.
inline float clamp01(float x) { return std::fmin(1.0f, std::fmax(0.0f, x)); }

// Riming efficiency of small droplets on large ice, polynomial in droplet radius.
inline float ewpoly(float dc) {
  // Gives about 0.91 at a radius of 10 micrometres but is slightly negative at 1. Callers set the
  // efficiency to zero below a diameter of 2.4 micrometres, which removes the negative range.
  const float rc = 0.5f * dc;
  return rc * ((4.4626e14f * rc - 1.8896e10f) * rc + 262490.0f) - 0.27544f;
}

// Inertial impaction from the Stokes number of a droplet about a collector of diameter d.
inline float ewstokes(float dc, float rhoc, float vt, float visc, float d) {
  const float rc = 0.5f * dc;
  float k = rc * rc * 2.0f * rhoc * vt / (9.0f * visc * 0.5f * d);
  // The limits on k hold the result between about 0.32 and 0.77.
  k = std::fmax(1.5f, std::fmin(10.0f, k));
  return 0.55f * std::log10(2.51f * k);
}

// Returns a 1-based index, and 1 when rad lies below the first node. Nodes are in micrometres and
// rad in metres: 7e-6 against cwr gives 4, the node at 6.
inline int last_node(const float* r, int n, float rad) {
  int k = 1;
  for (int i = 1; i <= n; ++i)
    if (r[i - 1] * 1.0e-6f <= rad) k = i;
  return k;
}

}  // namespace

// Bilinear in the table, with 1-based i and j from last_node. A droplet diameter of 1.4e-5 and a
// collector diameter of 5e-4 use i = 4 and j = 2: the two columns give 0.64 and 0.70, and halfway
// between them the result is 0.67.
float ew_interp(int i, int j, float dc, float d, bool clamp) {
  const int i1 = std::min(i + 1, 8), j1 = std::min(j + 1, 6);
  float x = 0.5f * dc * 1.0e6f - cwr[i - 1];
  float y = 0.5f * d * 1.0e6f - grad[j - 1];
  // Without the clamp, sizes below the first node are extrapolated, and the result can leave the
  // range 0 to 1.
  if (clamp) {
    x = std::fmax(0.0f, x);
    y = std::fmax(0.0f, y);
  }
  const float a = ew[i - 1][j - 1], b = ew[i1 - 1][j - 1];
  const float c = ew[i - 1][j1 - 1], dd = ew[i1 - 1][j1 - 1];
  const float e1 = a + (b - a) * rcwr[i - 1] * x;
  const float e2 = c + (dd - c) * rcwr[i - 1] * x;
  return e1 + (e2 - e1) * rgrad[j - 1] * y;
}

// Each point is reset and then filled only for species above their minimum, so a zero efficiency
// tells the collection routines to skip the pair. It can also change the shared setting iehlw at
// its end.
void nssl_efficiencies(int ngs, const GsPoints& p, V1 temg, V1 temcg, NsslEff& e) {
  const bool hail = lhl > 1;
  // Graupel forms 3 and 4 override the hail choice. It is fixed before the loop, so all points of
  // a call use one form.
  const int hform = (iehw == 3 || iehw == 4) ? iehw : iehlw;
  bool hailcloud = false;
  for (int m = 1; m <= ngs; ++m) {
    const float qc = p.pq(m, lc), qr = p.pq(m, lr), qi = p.pq(m, li);
    const float qs = p.pq(m, ls), qg = p.pq(m, lg);
    const float qhl = hail ? p.pq(m, lhl) : 0.0f;
    const bool hc = qc > qxmin(lc), hr = qr > qxmin(lr), hi = qi > qxmin(li);
    const bool hs = qs > qxmin(ls), hg = qg > qxmin(lg), hh = hail && qhl > qxmin(lhl);
    const float dc = p.xdia(m, lc, 1), di1 = p.xdia(m, li, 1), di3 = p.xdia(m, li, 3);
    const float ds1 = p.xdia(m, ls, 1), ds3 = p.xdia(m, ls, 3);
    const float dr = p.xdia(m, lr, 3), dg = p.xdia(m, lg, 3);
    const float dhl = hail ? p.xdia(m, lhl, 3) : 0.0f;
    const float t = temg(m), tc = temcg(m);
    // Capping at zero keeps the sticking exponentials at or below 1; tn = -20 gives exp(-0.5),
    // about 0.61, for eii.
    const float tn = std::isnan(tc) ? 0.0f : std::fmin(tc, 0.0f);

    // reset
    e.erw[m] = e.eri[m] = e.ers[m] = 0;
    e.esw[m] = e.esi[m] = e.esicol[m] = e.esr[m] = e.ess[m] = 0;
    e.eii[m] = e.eiw[m] = 0;
    e.ehw[m] = e.ehr[m] = e.ehs[m] = e.ehscol[m] = e.ehi[m] = e.ehicol[m] = 0;
    e.ehlw[m] = e.ehlr[m] = e.ehls[m] = e.ehlscol[m] = e.ehli[m] = e.ehlicol[m] = 0;
    e.sstick[m] = 0;
    e.ismlsr[m] = e.ismlr[m] = 0;
    e.cwmasx[m] = p.pmass(m, lc);
    // 1 is a valid table index, so these stay usable where a species is absent.
    e.icwr[m] = e.igr[m] = e.igh[m] = e.ighl[m] = 1;

    // table nodes at or below the mean radii
    if (hc) e.icwr[m] = last_node(cwr, 8, 0.5f * dc);
    if (hr) e.igr[m] = last_node(grad, 6, 0.5f * dr);
    if (hg) e.igh[m] = last_node(grad, 6, 0.5f * dg);
    if (hh) e.ighl[m] = last_node(grad, 6, 0.5f * dhl);

    // cloud ice
    if (hi) {
      e.eii[m] = std::exp(0.025f * tn);
      if (t > tfrz) e.eii[m] = 1.0f;
      if (hc) {
        e.eiw[m] = (dc > 1.5e-5f && di1 > 3.0e-5f) ? 0.5f : 0.0f;
        if (t >= tfrz) e.eiw[m] = 0.0f;
      }
    }

    // rain
    if (hr && hc) {
      if (lnr > 1) {
        e.erw[m] = 1.0f;
      } else {
        float x = std::fmax(ew_interp(e.icwr[m], e.igr[m], dc, dr, true), 0.0f);
        const float rr = 0.5f * dr;
        // Ramps collection in between drop radii of 50 and 100 micrometres; at 75 the table value
        // is halved.
        if (rr < 5.0e-5f)
          x = 0.0f;
        else if (rr < 1.0e-4f)
          x = x * (rr - 5.0e-5f) / 5.0e-5f;
        e.erw[m] = x;
      }
      if (p.cx(m, lc) <= 0.0f) e.erw[m] = 0.0f;
    }
    if (hr && hs) e.ers[m] = 1.0f;
    if (hr && hi) e.eri[m] = di3 < 4.0e-5f ? 0.0f : eri0;

    // snow
    if (hs && hc) {
      e.esw[m] = 0.5f;
      // Reached only by large snow with droplets up to 15 micrometres: a 10 micrometre droplet
      // gives 0.05 + 0.1875 = 0.2375.
      if (!(dc > 1.5e-5f && ds1 > 1.0e-4f) && ds1 >= 5.0e-4f)
        e.esw[m] = std::fmin(0.5f, 0.05f + 18750.0f * dc);
    }
    if (hs && hr && t < 272.15f) {
      const float d0 = 4.0e-5f;
      const float d03 = d0 * d0 * d0;
      // Both factors fall off for sizes near 40 micrometres: snow with ds1 = 4e-5 contributes
      // exp(-1), about 0.37.
      e.esr[m] = std::exp(-d03 / p.xv(m, lr)) * std::exp(-4.0e-5f / ds1);
      if (qs < 1.0e-4f && qr < 1.0e-4f) e.ismlsr[m] = 1;
    }
    if (ipconc <= 2 && t < tfrz && qxmin(lr) < qr && qr < 1.0e-4f) e.ismlr[m] = 1;
    if (tc < 0.0f) {
      // The reset value of zero stands at tc >= 0 and at tc equal to esstem1. The ramp joins the
      // exponential without a jump only if esstem1 and esstem2 are 5 degrees apart.
      if (ipconc < 4 || tc < esstem1)
        e.ess[m] = 0.0f;
      else if (esstem1 < tc && tc < esstem2)
        e.ess[m] = std::exp(0.05f * esstem2) * (tc - esstem1) / 5.0f;
      else if (tc >= esstem2)
        e.ess[m] = std::exp(0.05f * tc);
    }
    if (hs && hi) {
      e.esicol[m] = 1.0f;
      if (ipconc < 4)
        e.esi[m] = std::exp(0.025f * tn);
      else
        e.esi[m] = tc > 0.0f ? 0.1f : std::fmin(0.1f, 0.1f * std::exp(0.1f * tc));
      if (t > tfrz) e.esi[m] = 0.0f;
    }
    if (hs) e.sstick[m] = ipconc < 4 ? std::exp(0.09f * tn) : 0.1f * std::exp(0.1f * tn);

    // graupel
    if (hg) {
      if (hc) {
        float x;
        switch (iehw) {
          case 0: x = ehw0; break;
          case 1:
          case 10: x = std::fmin(1.0f, ewpoly(dc)); break;
          case 2: x = clamp01(ew_interp(e.icwr[m], e.igh[m], dc, dg, true)); break;
          case 3: {
            // Droplets of 15 micrometres give about 0.37 and those of 30 about 0.88.
            const float r = 1.5e-5f / dc;
            x = std::fmin(1.0f, std::exp(-(r * r * r)));
            // The constant is pi/6 * (1.5e-5)^3, the volume of a 15 micrometre sphere. For volumes
            // distributed exponentially, droplets above a cutoff have a mean volume larger by just
            // that cutoff.
            e.cwmasx[m] = p.pmass(m, lc) + 1.7671458e-15f * xdn0(lc);
            break;
          }
          case 4: x = ewstokes(dc, p.pdens(m, lc), p.pvt(m, lg, 1), p.pvisc(m), dg); break;
          default: x = 1.0f;
        }
        if (dc < 2.4e-6f) x = 0.0f;
        if (!std::isnan(ehw0)) x = std::fmin(x, ehw0);
        e.ehw[m] = x;
      }
      if (hr) e.ehr[m] = 1.0f;
      if (hs && hc) {
        float c = 0.5f;
        // Linear between 40 and 150 micrometres: ds3 = 9.5e-5 gives 0.25.
        if (ds3 < 4.0e-5f)
          c = 0.0f;
        else if (ds3 < 1.5e-4f)
          c = 0.5f * (ds3 - 4.0e-5f) / 1.1e-4f;
        e.ehscol[m] = c;
        // Light graupel does not hold snow: the factor is 0 up to a density of 300, 0.5 at 450 and
        // 1 from 600.
        const float f = clamp01((p.pdens(m, lg) - 300.0f) / 300.0f);
        e.ehs[m] = std::fmin(0.5f, f * e.sstick[m]);
      }
      if (hi) {
        e.ehicol[m] = 1.0f;
        e.ehi[m] = tc > 0.0f ? 0.1f : clamp01(0.1f * std::exp(0.1f * tc));
        if (t > tfrz) e.ehi[m] = 0.0f;
      }
    }

    // hail
    if (hh) {
      if (hc) {
        // Records that hail met cloud water at some point. Only then does the line after the loop
        // overwrite iehlw, and that change outlasts the call.
        hailcloud = true;
        float x;
        switch (hform) {
          case 0: x = ehlw0; break;
          case 1:
          case 10: x = std::fmin(ehlw0, std::fmin(1.0f, ewpoly(dc))); break;
          case 2:
            // The unclamped lookup may go negative for small droplets, so clamp01 is needed here
            // before the cap.
            x = std::fmin(ehlw0, clamp01(ew_interp(e.icwr[m], e.ighl[m], dc, dhl, false)));
            break;
          case 3: {
            const float r = 1.5e-5f / dc;
            x = std::fmin(ehlw0, std::exp(-(r * r * r)));
            break;
          }
          case 4:
            x = std::fmin(ehlw0,
                          ewstokes(dc, p.pdens(m, lc), p.pvt(m, lhl, 1), p.pvisc(m), dhl));
            break;
          default: x = ehlw0;
        }
        if (dc < 2.4e-6f) x = 0.0f;
        e.ehlw[m] = std::fmin(x, ehlw0);
      }
      if (hr) e.ehlr[m] = 1.0f;
      if (hs) {
        e.ehlscol[m] = 1.0f;
        e.ehls[m] = std::fmin(0.5f, e.sstick[m]);
      }
      if (hi) {
        e.ehlicol[m] = 1.0f;
        e.ehli[m] = clamp01(eii0hl * std::exp(eii1hl * tn));
        // Above freezing hail keeps all the ice it meets, whereas the graupel value ehi is set to
        // zero there.
        if (t > tfrz) e.ehli[m] = 1.0f;
      }
    }
  }
  // the hail form follows the graupel form from here on
  if (hailcloud && hform != iehlw) iehlw = hform;
}

}  // namespace ko5::module_mp_nssl_2mom
