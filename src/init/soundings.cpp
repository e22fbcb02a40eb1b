// The sounding step of the base state: analytic, tabulated, layered and saturated profiles,
// and the sounding file. Each branch integrates its own Exner function and leaves th0, pi0,
// the moisture, the relative humidity (base_rh) and the surface scalars.
//   hydrostatic balance  d(pi)/dz = -g / (cp thv),  pi = (p / p00)^(rd/cp),
//   so a constant th gives pi = 1 - g z / (cp th), a constant N^2 gives
//   th = th_s exp(N^2 z / g), and a given p gives pi directly.
#include <mpi.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "core/extrap.hpp"
#include "core/constants.hpp"
#include "core/point_loops.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/thermo.hpp"
#include "core/stop.hpp"
#include "init/base_state.hpp"
#include "microphysics/satadj_warm.hpp"

namespace ko5 {

namespace {

// Fills the base state with one sounding, picked by isnd in sounding_step, which hands each branch
// references into the model's own arrays. Dry profiles have closed formulas. In moist ones
// pressure needs virtual temperature, that needs vapour, and saturation needs pressure again, so
// those branches iterate, with a fixed number of passes or with a damped step and a tolerance. The
// file branch parses the text, integrates on the file's levels, interpolates to the grid and
// integrates once more there. Input errors are shared between the processes before a stop, so that
// all of them end together.
constexpr float cpo2 = 502.85f;    // cp/2
constexpr float gsq = 96.23611f;   // g*g
constexpr int isnd11_passes = 100;  // bound of the pseudo-adiabat passes

// Rows of the tabulated soundings: theta (K) and vapour (kg/kg) of levels 1..77.
constexpr float th90[table_levels] = {
    300.249f, 300.249f, 300.25f,  300.25f,  300.252f, 300.253f, 300.255f, 300.257f, 300.26f,
    300.264f, 300.268f, 300.274f, 300.281f, 300.292f, 300.433f, 300.601f, 300.817f, 300.973f,
    301.138f, 301.319f, 301.524f, 301.759f, 301.995f, 302.275f, 302.543f, 302.873f, 303.188f,
    303.551f, 303.941f, 304.335f, 304.744f, 305.238f, 305.698f, 306.203f, 306.715f, 307.256f,
    307.905f, 308.501f, 309.145f, 309.819f, 310.522f, 311.215f, 312.0f,   312.855f, 313.68f,
    314.504f, 315.426f, 316.305f, 317.178f, 318.245f, 319.185f, 320.238f, 321.329f, 322.533f,
    323.692f, 324.966f, 326.196f, 327.528f, 328.712f, 329.986f, 331.272f, 332.684f, 336.682f,
    343.071f, 349.561f, 355.828f, 362.38f,  369.156f, 375.739f, 382.609f, 389.667f, 396.844f,
    404.155f, 411.605f, 419.186f, 426.91f,  434.774f};
// Row n belongs to row n of th90. A shorter list would still compile, with zeros in the missing
// rows, so keep the count at table_levels.
constexpr float qv90[table_levels] = {
    0.0149978f,   0.0149978f,   0.0149978f,   0.0149977f,   0.0149976f,   0.0149974f,
    0.0149971f,   0.0149969f,   0.0149965f,   0.0149959f,   0.0149954f,   0.0149944f,
    0.0149936f,   0.014993f,    0.0149822f,   0.0149632f,   0.0146011f,   0.0140387f,
    0.0132799f,   0.0125316f,   0.0118407f,   0.0111717f,   0.0103819f,   0.00975294f,
    0.00901138f,  0.00843072f,  0.00773355f,  0.00715711f,  0.00655692f,  0.00599888f,
    0.00542451f,  0.00495544f,  0.0044561f,   0.00400542f,  0.00357423f,  0.00317306f,
    0.00284059f,  0.00250522f,  0.0021985f,   0.00190427f,  0.0016506f,   0.00142217f,
    0.00122721f,  0.00104474f,  0.000880697f, 0.000738652f, 0.000612248f, 0.000504919f,
    0.000411811f, 0.000334187f, 0.000266651f, 0.000211776f, 0.000165901f, 0.000129572f,
    9.85952e-05f, 7.49419e-05f, 5.55085e-05f, 4.06105e-05f, 2.95044e-05f, 2.12459e-05f,
    1.49488e-05f, 1.05985e-05f, 9.56335e-06f, 1.02431e-05f, 1.10689e-05f, 1.19638e-05f,
    1.29345e-05f, 1.39873e-05f, 1.51304e-05f, 1.64102e-05f, 1.77571e-05f, 1.91433e-05f,
    2.08105e-05f, 2.25392e-05f, 2.4417e-05f,  2.64629e-05f, 2.86043e-05f};
// Second pair of columns, used with qv91 when isnd is 91; the first row is the lowest level.
constexpr float th91[table_levels] = {
    300.681f, 300.682f, 300.683f, 300.684f, 300.686f, 300.687f, 300.689f, 300.69f,  300.693f,
    300.697f, 300.702f, 300.71f,  300.722f, 300.738f, 300.76f,  300.79f,  300.83f,  300.882f,
    300.95f,  301.036f, 301.145f, 301.283f, 301.462f, 302.1f,   302.544f, 302.854f, 303.196f,
    303.542f, 303.921f, 304.324f, 304.752f, 305.186f, 305.666f, 306.172f, 306.705f, 307.245f,
    307.915f, 308.531f, 309.176f, 309.85f,  310.553f, 311.286f, 312.05f,  312.886f, 313.711f,
    314.568f, 315.457f, 316.296f, 317.249f, 318.236f, 319.256f, 320.31f,  321.399f, 322.521f,
    323.679f, 324.872f, 326.101f, 327.353f, 328.617f, 329.892f, 331.178f, 332.496f, 336.639f,
    342.858f, 349.186f, 355.619f, 362.174f, 368.864f, 375.689f, 382.609f, 389.659f, 396.839f,
    404.151f, 411.599f, 419.183f, 426.908f, 434.774f};
constexpr float qv91[table_levels] = {
    0.014227f,    0.014227f,    0.0142248f,   0.0142222f,   0.0142191f,   0.0142154f,
    0.0142112f,   0.0142063f,   0.0141996f,   0.0141893f,   0.0141741f,   0.0141521f,
    0.0141208f,   0.0140772f,   0.0140171f,   0.0139361f,   0.013828f,    0.0136851f,
    0.0134975f,   0.0132556f,   0.0129452f,   0.0125536f,   0.012043f,    0.0102597f,
    0.00911153f,  0.00841094f,  0.00777094f,  0.00715427f,  0.0065625f,   0.00597675f,
    0.0054379f,   0.00492768f,  0.00446636f,  0.00401459f,  0.00357227f,  0.00318927f,
    0.0028556f,   0.00251077f,  0.00220334f,  0.00192317f,  0.0016692f,   0.00143518f,
    0.00122982f,  0.00104193f,  0.000882573f, 0.000740294f, 0.000613588f, 0.000506044f,
    0.000414904f, 0.000334943f, 0.000268507f, 0.000213563f, 0.000166948f, 0.000129311f,
    9.88635e-05f, 7.4532e-05f,  5.53525e-05f, 4.0574e-05f,  2.94189e-05f, 2.10893e-05f,
    1.49607e-05f, 1.04296e-05f, 9.44841e-06f, 1.01974e-05f, 1.10234e-05f, 1.19184e-05f,
    1.28889e-05f, 1.39422e-05f, 1.50852e-05f, 1.63259e-05f, 1.76734e-05f, 1.91371e-05f,
    2.07275e-05f, 2.24562e-05f, 2.43348e-05f, 2.63821e-05f, 2.86035e-05f};

// Holds references, so copying it into a branch copies no field and writes go straight to the
// model. It must not outlive the Model it was made from.
struct Arrays {
  Field3 &th0, &pi0, &prs0, &thv0, &qv0, &qc0, &qi0, &t0, &rh;
  const Field3& zh;
};

// The initialiser is positional and its members are all of type Field3, so the order here must
// match the declaration in Arrays; two swapped names would compile and silently exchange fields.
// Temperature and relative humidity come from accessors, the others are members of BaseState.
Arrays arrays(Model& m) {
  BaseState& b = m.base;
  return {b.th0, b.pi0, b.prs0, b.thv0, b.qv0, b.qc0, b.qi0, base_temperature(b), base_rh(b),
          m.grid.zh};
}

// Inverse of pi = (p/p00)^(rd/cp); pi = 1 gives p00.
float exner_to_prs(float pi) { return p00 * std::pow(pi, cpdrd); }

float extrap_sfc(const Field3& f, int i, int j) { return ground_value(ground_weights(), f, i, j); }

// Constant-stability layer: theta and Exner function at height z.
void stable_layer(float z, float zb, float thb, float pib, float bvf2, float& th, float& pi) {
  // The general formula divides by bvf2, so a nearly neutral layer takes its limit instead:
  // constant theta and an Exner function that falls linearly with height.
  if (std::fabs(bvf2) < 1.0e-6f) {
    th = thb;
    pi = pib - g * (z - zb) / (thb * cp);
  } else {
    // Both results are relative to the layer base zb, where theta is thb and the Exner function
    // pib. With bvf2 = 1.0e-4, thb = 288, pib = 1 and 1000 m above the base, x is 0.01019, th is
    // 290.95 and pi about 0.9663.
    const float x = bvf2 * (z - zb) / g;
    th = thb * std::exp(x);
    pi = pib + (gsq / (bvf2 * cp * thb)) * (std::exp(-x) - 1.0f);
  }
}

// ---------------------------------------------------------------- closed formulas
void isnd_neutral(Arrays a, BaseScalars& s) {
  every_point([&](int i, int j, int k) {
    a.th0(i, j, k) = 300.0f;
    // Linear because theta is constant: at 1000 m it gives 1 - 9810/301710, about 0.9675.
    a.pi0(i, j, k) = 1.0f - g * a.zh(i, j, k) / (cp * 300.0f);
    a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
    a.qv0(i, j, k) = 0.0f;
    a.rh(i, j, k) = 0.0f;
  });
  s.psurf = 100000.0f;
  s.tsurf = 300.0f;
  s.thsurf = 300.0f;
}

// Constant temperature of 250 K. Pressure comes first here, falling exponentially with the scale
// height rd*250/g = 7314.98 m, and the Exner function and theta follow from it. Changing the
// temperature means changing the scale height, the 250 in theta and tsurf together.
void isnd_isothermal(Arrays a, BaseScalars& s) {
  every_point([&](int i, int j, int k) {
    a.prs0(i, j, k) = p00 * std::exp(-a.zh(i, j, k) / 7314.984375f);
    a.pi0(i, j, k) = std::pow(a.prs0(i, j, k) / p00, rovcp);
    a.th0(i, j, k) = 250.0f / a.pi0(i, j, k);
    a.qv0(i, j, k) = 0.0f;
    a.rh(i, j, k) = 0.0f;
  });
  s.psurf = 100000.0f;
  s.tsurf = 250.0f;
}

// Temperature falls by 6.5 K per km from 300 K. The pressure exponent 5.2579 is g/(rd*0.0065), and
// the theta exponent is 1 minus that number times rd/cp, which is -0.50068. A new lapse rate
// therefore needs both exponents worked out again.
void isnd_lapse(Arrays a, BaseScalars& s) {
  every_point([&](int i, int j, int k) {
    a.t0(i, j, k) = 300.0f - 0.0065f * a.zh(i, j, k);
    const float x = a.t0(i, j, k) / 300.0f;
    a.prs0(i, j, k) = p00 * std::pow(x, 5.2579107f);
    a.pi0(i, j, k) = std::pow(a.prs0(i, j, k) / p00, rovcp);
    a.th0(i, j, k) = 300.0f * std::pow(x, -0.50067687f);
    a.qv0(i, j, k) = 0.0f;
    a.rh(i, j, k) = 0.0f;
  });
  s.psurf = 100000.0f;
  s.tsurf = 300.0f;
}

// Theta rises by 3.5 K per km. Integrating the hydrostatic equation over a linear theta gives a
// logarithm, with the factor g/(cp*0.0035) = 2.78697; the factor and the gradient have to change
// together.
void isnd_theta_gradient(Arrays a, BaseScalars& s) {
  every_point([&](int i, int j, int k) {
    a.th0(i, j, k) = 300.0f + 0.0035f * a.zh(i, j, k);
    a.pi0(i, j, k) = 1.0f - 2.7869713f * std::log(a.th0(i, j, k) / 300.0f);
    a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
    a.t0(i, j, k) = a.th0(i, j, k) * a.pi0(i, j, k);
    a.qv0(i, j, k) = 0.0f;
    a.rh(i, j, k) = 0.0f;
  });
  s.psurf = 100000.0f;
  s.tsurf = 300.0f;
}

// Neutral layer of 300 K up to 960 m, then theta rising by 10 K per km. The constants join the two
// parts: 0.96878594 is the lower formula at 960 m, 1 - g*960/(300*cp), and 0.97544 is g/(cp*0.01).
// Moving the 960 m limit or the gradient without them would leave a jump in pressure.
void isnd_neutral_under_stable(Arrays a) {
  const ParamI& p = parami;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i)
      for (int k = 1; k <= p.nk; ++k) {
        const float z = a.zh(i, j, k);
        if (z <= 960.0f) {
          a.th0(i, j, k) = 300.0f;
          a.pi0(i, j, k) = 1.0f - g * z / (300.0f * cp);
        } else {
          a.th0(i, j, k) = 300.0f + 0.01f * (z - 960.0f);
          a.pi0(i, j, k) = 0.96878594f - 0.97544f * std::log(a.th0(i, j, k) / 300.0f);
        }
        a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
        a.t0(i, j, k) = a.pi0(i, j, k) * a.th0(i, j, k);
        a.rh(i, j, k) = 0.0f;
        a.qv0(i, j, k) = 0.0f;
      }
  for (int k = 1; k <= p.nk; ++k) prt(k, a.zh(1, 1, k), a.th0(1, 1, k), a.prs0(1, 1, k));
}

// Fixes theta and relative humidity by height, then finds the vapour and pressure that fit them.
// The linear flag changes only the shape of theta below 12 km; both shapes reach 333 K there,
// where the upper formula starts.
void isnd_supercell(Arrays a, BaseScalars& s, bool linear) {
  const ParamI& p = parami;
  const bool moist = p.imoist == 1;
  prt("");
  prt("  WK sounding");
  // The surface is taken as saturated at 300 K and 100000 Pa. Its virtual theta closes the half
  // layer between the ground and level 1 in the integration below.
  const float qs0 = rslf(100000.0f, 300.0f);
  const float thv_sfc = 300.0f * (1.0f + reps * qs0) / (1.0f + qs0);
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      for (int k = p.kb; k <= p.ke; ++k) {
        a.rh(i, j, k) = 0.0f;
        a.qv0(i, j, k) = 0.0f;
      }
      for (int k = 1; k <= p.nk; ++k) {
        const float z = a.zh(i, j, k);
        if (z < 12000.0f) {
          // At 3000 m the ratio is 0.25: the linear form gives 308.25 K, the curved one about
          // 305.83 K, and the humidity is 1 - 0.75*0.5 = 0.625. At 12 km the humidity reaches the
          // 0.25 used above.
          a.th0(i, j, k) = linear ? 300.0f + 33.0f * (z / 12000.0f)
                                  : 300.0f + 33.0f * std::pow(z / 12000.0f, 1.25f);
          if (moist) a.rh(i, j, k) = 1.0f - 0.75f * std::pow(z / 12000.0f, 0.5f);
        } else {
          a.th0(i, j, k) = 333.0f * std::exp((z - 12000.0f) * 4.805123e-5f);
          if (moist) a.rh(i, j, k) = 0.25f;
        }
      }
      // The virtual theta loop below runs over kb..ke, so the rows next to 1..nk need a theta as
      // well.
      a.th0(i, j, 0) = a.th0(i, j, 1);
      a.th0(i, j, p.nk + 1) = a.th0(i, j, p.nk);
      // Fixed-point iteration without a convergence test. The first pass integrates with zero
      // vapour; each later one uses the vapour of the pass before, so virtual theta, pressure and
      // saturation settle together.
      for (int pass = 1; pass <= 20; ++pass) {
        for (int k = p.kb; k <= p.ke; ++k)
          a.thv0(i, j, k) = a.th0(i, j, k) * (1.0f + reps * a.qv0(i, j, k)) / (1.0f + a.qv0(i, j, k));
        a.pi0(i, j, 1) = 1.0f - g * a.zh(i, j, 1) / (cpo2 * (thv_sfc + a.thv0(i, j, 1)));
        for (int k = 2; k <= p.nk; ++k)
          a.pi0(i, j, k) = a.pi0(i, j, k - 1) - g * (a.zh(i, j, k) - a.zh(i, j, k - 1)) /
                                                    (cpo2 * (a.thv0(i, j, k) + a.thv0(i, j, k - 1)));
        for (int k = 1; k <= p.nk; ++k) a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
        for (int k = 1; k <= p.nk; ++k) {
          a.qv0(i, j, k) =
              a.rh(i, j, k) * rslf(a.prs0(i, j, k), a.th0(i, j, k) * a.pi0(i, j, k));
          // The cap of 15 g/kg is applied inside the iteration, so that the pressure is built from
          // the capped vapour too.
          if (a.qv0(i, j, k) > 0.015f) a.qv0(i, j, k) = 0.015f;
        }
      }
      // Where the cap took effect the prescribed humidity no longer holds, so it is worked out
      // again from the final vapour and pressure. In a dry run this gives zero.
      for (int k = 1; k <= p.nk; ++k)
        a.rh(i, j, k) = a.qv0(i, j, k) / rslf(a.prs0(i, j, k), a.th0(i, j, k) * a.pi0(i, j, k));
    }
  s.psurf = 100000.0f;
  s.tsurf = 300.0f * std::pow(s.psurf * rp00, rovcp);
  // With level 1 at the cap the surface takes the cap as well, as an extrapolation from the levels
  // above could give another value. Otherwise the extrapolated value of column (1,1) stands for
  // the whole surface.
  if (moist) s.qsurf = a.qv0(1, 1, 1) >= 0.015f ? 0.015f : extrap_sfc(a.qv0, 1, 1);
}

// Constant stability of 1.0e-4 up to 40 km and a neutral layer above. zb, thb and pib carry the
// base of the current layer up the column, and the starting values for a first level above 40 km
// are those which the switch further down would produce.
void isnd_stable_40km(Arrays a, BaseScalars& s) {
  const ParamI& p = parami;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      float zb, thb, pib, bvf2;
      if (a.zh(i, j, 1) < 40000.0f) {
        zb = 0.0f, thb = 288.0f, pib = 1.0f, bvf2 = 1.0e-4f;
      } else {
        zb = 40000.0f, thb = 432.987f, pib = -0.11258006f, bvf2 = 0.0f;
      }
      for (int k = 1; k <= p.nk; ++k) {
        a.qv0(i, j, k) = 0.0f;
        a.qc0(i, j, k) = 0.0f;
        a.rh(i, j, k) = 0.0f;
        // The layer formula fills virtual theta here, not theta; the passes below split it into
        // theta and vapour.
        stable_layer(a.zh(i, j, k), zb, thb, pib, bvf2, a.thv0(i, j, k), a.pi0(i, j, k));
        a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
        a.th0(i, j, k) = a.thv0(i, j, k);
        // rh was set to zero just above, so the vapour stays zero and th0 equals thv0 from the
        // first pass. The passes matter only for a profile with a nonzero rh; they also fill t0.
        for (int pass = 1; pass <= 20; ++pass) {
          a.t0(i, j, k) = a.th0(i, j, k) * a.pi0(i, j, k);
          a.qv0(i, j, k) = a.rh(i, j, k) * rslf(a.prs0(i, j, k), a.t0(i, j, k));
          a.th0(i, j, k) = a.thv0(i, j, k) * (1.0f + a.qv0(i, j, k) + a.qc0(i, j, k)) /
                           (1.0f + reps * a.qv0(i, j, k));
        }
        // Looks one level ahead, so the new base is in place before the first level above 40 km is
        // computed. It reads zh at nk+1, and zb < 1 lets the switch happen just once in a column.
        if (a.zh(i, j, k + 1) > 40000.0f && zb < 1.0f) {
          // Carries the base to 40 km. The factor 1.503427 is exp(1.0e-4*40000/g), 0.334853 is 1 -
          // 1/1.503427, and 0.10057 is 1.0e-4*cp. pib must be updated before thb, since it divides
          // by the old base theta.
          pib = pib - 0.334853f * gsq / (0.10057f * thb);
          thb = 1.503427f * thb;
          zb = 40000.0f;
          bvf2 = 0.0f;
        }
      }
    }
  s.psurf = 100000.0f;
  s.tsurf = 288.0f;
  s.qsurf = extrap_sfc(a.qv0, 1, 1);
}

// Three stable layers meeting at 2000 m and 3000 m, with bvf2 of 1.0e-4, 4.0e-4 and 1.0e-4. zb
// tells which layer the column is in, and as in the 40 km profile the base is moved on when the
// next level lies above it.
void isnd_three_layers(Arrays a, BaseScalars& s) {
  const ParamI& p = parami;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      float zb, thb, pib, bvf2;
      if (a.zh(i, j, 1) < 2000.0f) {
        zb = 0.0f, thb = 288.0f, pib = 1.0f, bvf2 = 1.0e-4f;
      } else {
        zb = 2000.0f, thb = 293.93182f, pib = 0.93294698f, bvf2 = 4.0e-4f;
      }
      for (int k = 1; k <= p.nk; ++k) {
        stable_layer(a.zh(i, j, k), zb, thb, pib, bvf2, a.th0(i, j, k), a.pi0(i, j, k));
        a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
        a.rh(i, j, k) = 0.0f;
        a.thv0(i, j, k) = a.th0(i, j, k);
        a.qv0(i, j, k) = 0.0f;
        a.t0(i, j, k) = a.th0(i, j, k) * a.pi0(i, j, k);
        const float zn = a.zh(i, j, k + 1);
        if (zn > 2000.0f && zb < 1.0f) {
          // 1.0205966 is exp(1.0e-4*2000/g) and 0.02018094 is 1 - 1/1.0205966. From 288 K and 1
          // this gives 293.93 K and 0.93295, the values used when the first level is already above
          // 2000 m.
          pib = pib - 0.02018094f * gsq / (0.10057f * thb);
          thb = 1.0205966f * thb;
          zb = 2000.0f;
          bvf2 = 4.0e-4f;
        } else if (zn > 3000.0f && zb < 3000.0f) {
          // Same step over the 1000 m middle layer: 1.0416174 is exp(4.0e-4*1000/g) and 0.40228 is
          // 4.0e-4*cp.
          pib = pib - 0.039954603f * gsq / (0.40228f * thb);
          thb = 1.0416174f * thb;
          zb = 3000.0f;
          bvf2 = 1.0e-4f;
        }
      }
    }
  s.psurf = 100000.0f;
  s.tsurf = 288.0f;
}

// ---------------------------------------------------------------- tables and layers
void isnd_table(Arrays a, const float* th, const float* qv) {
  const ParamI& p = parami;
  for (int k = 1; k <= table_levels; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        // Table row k goes to model level k with no interpolation in height, so the table fits
        // only a grid built for it. The loop runs to table_levels whatever nk is, and the fields
        // need that many rows.
        a.th0(i, j, k) = th[k - 1];
        a.qv0(i, j, k) = qv[k - 1];
      }
  every_point([&](int i, int j, int k) {
    a.thv0(i, j, k) = a.th0(i, j, k) * (1.0f + reps * a.qv0(i, j, k)) / (1.0f + a.qv0(i, j, k));
  });
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      // the tables have no surface row: the surface value is extrapolated from levels 1..3
      const float thv_sfc = extrap_sfc(a.thv0, i, j);
      // The Exner function at the ground is 1. cpo2 times the sum of two virtual thetas is cp
      // times their mean, the form used in the other layer integrations too.
      a.pi0(i, j, 1) = 1.0f - g * a.zh(i, j, 1) / (cpo2 * (thv_sfc + a.thv0(i, j, 1)));
    }
  for (int k = 2; k <= p.nk; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i)
        a.pi0(i, j, k) = a.pi0(i, j, k - 1) - g * (a.zh(i, j, k) - a.zh(i, j, k - 1)) /
                                                  (cpo2 * (a.thv0(i, j, k) + a.thv0(i, j, k - 1)));
  for (int k = 1; k <= p.nk; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
        a.rh(i, j, k) =
            a.qv0(i, j, k) / rslf(a.prs0(i, j, k), a.th0(i, j, k) * a.pi0(i, j, k));
      }
}

// Marches upward from row kb, which is given 300 K and an Exner function of 1, so the reference
// state belongs to that row and not to level 1. Each level needs the one below finished, hence k
// is the outer loop.
void isnd_layered(Arrays a, bool neutral_base) {
  const ParamI& p = parami;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      a.th0(i, j, p.kb) = 300.0f;
      a.pi0(i, j, p.kb) = 1.0f;
      a.prs0(i, j, p.kb) = exner_to_prs(1.0f);
      a.t0(i, j, p.kb) = 300.0f;
    }
  for (int k = p.kb + 1; k <= p.ke; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        const float z = a.zh(i, j, k);
        const float dz = z - a.zh(i, j, k - 1);
        float rate;
        // The height of the upper level picks the gradient for the whole step. With a neutral
        // base, going from 950 m to 1050 m adds 0.001*100 = 0.1 K, although half of that step lies
        // below 1000 m.
        if (neutral_base)
          rate = z <= 1000.0f ? 0.0f : (z < 10000.0f ? 0.001f : 0.01f);
        else
          rate = z < 10000.0f ? 0.001f : 0.01f;
        a.th0(i, j, k) = a.th0(i, j, k - 1) + rate * dz;
        a.pi0(i, j, k) =
            a.pi0(i, j, k - 1) - g * dz / (cpo2 * (a.th0(i, j, k - 1) + a.th0(i, j, k)));
        a.t0(i, j, k) = a.th0(i, j, k) * a.pi0(i, j, k);
        a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
      }
  every_point([&](int i, int j, int k) {
    a.qv0(i, j, k) = 0.0f;
    a.rh(i, j, k) = 0.0f;
    a.thv0(i, j, k) = a.th0(i, j, k);
  });
}

// ---------------------------------------------------------------- saturated soundings
void isnd_saturated_neutral(Arrays a, BaseScalars& s) {
  const ParamI& p = parami;
  // Written to the shared parameter record, replacing what it held, so other readers of paramr see
  // the values this sounding was built with.
  paramr.thec = 320.0f;
  paramr.qt = 0.02f;
  const float thec = paramr.thec, qt = paramr.qt;
  prt("");
  prt("  Saturated, neutrally-stable sounding");
  prt("    thec,qt=", thec, qt);
  prt("");
  // Heat capacity with the whole water content counted as liquid.
  const float cpm = cp + cpl * qt;
  // Gives the temperature at which saturated air has the equivalent potential temperature thec. It
  // is the relation of getthe with opt = 1 solved for the leading t; t is also inside the
  // exponential, so callers have to iterate.
  auto target = [&](float prs, float t, float qv) {
    return thec * std::pow((prs / (1.0f + qv / eps)) / p00, rd / cpm) /
           std::exp((lv1 - lv2 * t) * qv / (cpm * t));
  };
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      a.prs0(i, j, 1) = 100000.0f;
      float t = thec, qv = qt;
      for (int pass = 1; pass <= 20; ++pass) {
        const float thv = t * std::pow(p00 / a.prs0(i, j, 1), rovcp) * (1.0f + reps * qv) /
                          (1.0f + qt);
        // Level 1 starts from a guess of 100000 Pa and is improved in each pass, with the virtual
        // theta of level 1 standing for the whole layer down to the ground.
        a.pi0(i, j, 1) = 1.0f - g * a.zh(i, j, 1) / (cp * thv);
        a.prs0(i, j, 1) = exner_to_prs(a.pi0(i, j, 1));
        qv = rslf(a.prs0(i, j, 1), t);
        const float tt = target(a.prs0(i, j, 1), t, qv);
        // Only 0.3 of the correction is taken, because vapour rises steeply with temperature and a
        // full step could overshoot. A correction of 2 K moves t by 0.6 K.
        t = t + 0.3f * (tt - t);
      }
      a.t0(i, j, 1) = t;
      a.th0(i, j, 1) = t / a.pi0(i, j, 1);
      a.rh(i, j, 1) = 1.0f;
      a.qv0(i, j, 1) = rslf(a.prs0(i, j, 1), t);

      for (int k = 2; k <= p.nk; ++k) {
        const float thp = a.th0(i, j, k - 1), qvp = a.qv0(i, j, k - 1);
        const float thvp = thp * (1.0f + reps * qvp);
        const float dz = a.zh(i, j, k) - a.zh(i, j, k - 1);
        float th = thp;
        // First guess only, with the theta of the level below and no moisture; the loop replaces
        // it.
        a.pi0(i, j, k) = a.pi0(i, j, k - 1) - g * dz / (cp * thp);
        qv = qvp;
        float tt = 0, tht = 0;
        for (int n = 1;; ++n) {
          const float tk = th * a.pi0(i, j, k);
          // Uses the mean virtual theta of the two levels. Both are divided by 1 + qt, so the
          // weight of the condensate counts, not just that of the vapour. thvp was formed without
          // that divisor, which is why it appears here.
          a.pi0(i, j, k) = a.pi0(i, j, k - 1) -
                           g * dz / (0.5f * (thvp / (1.0f + qt) + th * (1.0f + reps * qv) /
                                                                      (1.0f + qt)) *
                                     cp);
          a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
          qv = rslf(a.prs0(i, j, k), tk);
          tt = target(a.prs0(i, j, k), tk, qv);
          tht = tt / a.pi0(i, j, k);
          if (n > 50) prt(n, tht);
          // The test compares the theta just solved for with the guess that led to it. Passes
          // after the 50th are printed, and the run stops if the hundredth has not converged.
          if (std::fabs(tht - th) <= 1.0e-4f) break;
          if (n > 99) {
            prt("  stuck in loop!");
            stopko5();
          }
          th = th + 0.3f * (tht - th);
        }
        a.t0(i, j, k) = tt;
        a.th0(i, j, k) = tht;
        a.qv0(i, j, k) = rslf(a.prs0(i, j, k), a.pi0(i, j, k) * tht);
        a.rh(i, j, k) = 1.0f;
      }
      // Total water is the same at every level, so liquid is what the vapour leaves: with qv0 =
      // 0.015 and qt = 0.02 it is 0.005.
      for (int k = 1; k <= p.nk; ++k) a.qc0(i, j, k) = qt - a.qv0(i, j, k);
    }
  s.psurf = 100000.0f;
  s.tsurf = extrap_sfc(a.t0, 1, 1);
  s.qsurf = extrap_sfc(a.qv0, 1, 1);
}

// Saturated column with a fixed 5 g/kg of condensate and a prescribed moist stability nm2. Each
// level is found from a finished state below it by integrating temperature with a moist lapse rate
// and pressure with the virtual theta, repeated until theta settles. The lapse rate has two forms,
// chosen by eqtset, and ice enters only when iice is 1.
void isnd_saturated_condensate(Arrays a, BaseScalars& s) {
  const ParamI& p = parami;
  const bool ice = p.iice == 1;
  const bool eqt2 = p.eqtset == 2;
  const FreezingRange fr = freezing_range();
  constexpr float qc_fix = 0.005f;
  prt("  isnd = 10");
  every_point([&](int i, int j, int k) {
    a.rh(i, j, k) = 1.0f;
    a.qc0(i, j, k) = qc_fix;
  });
  prt("");
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      const bool col11 = i == 1 && j == 1;
      const float p_sfc = 100000.0f, t_sfc = 288.0f;
      s.psurf = 100000.0f;
      s.tsurf = 288.0f;
      const float qv_sfc = a.rh(i, j, 1) * rslf(p_sfc, t_sfc);
      const float qt_sfc = qv_sfc + qc_fix;
      const float thv_sfc = 288.0f * (1.0f + reps * qv_sfc) / (1.0f + qv_sfc + qc_fix);
      float nm2 = 0.0f;

      // level 1: from the surface, over liquid
      float d1 = 0;
      {
        a.qv0(i, j, 1) = qv_sfc;
        a.qc0(i, j, 1) = qc_fix;
        float th = 288.0f, thlast = 288.0f, thnew = 0;
        const float z1 = a.zh(i, j, 1);
        int n = 1;
        for (;;) {
          a.th0(i, j, 1) = th;
          a.thv0(i, j, 1) = th * (1.0f + reps * a.qv0(i, j, 1)) /
                            (1.0f + a.qv0(i, j, 1) + a.qc0(i, j, 1));
          a.pi0(i, j, 1) = 1.0f - g * z1 / (cpo2 * (a.thv0(i, j, 1) + thv_sfc));
          a.prs0(i, j, 1) = exner_to_prs(a.pi0(i, j, 1));
          a.t0(i, j, 1) = th * a.pi0(i, j, 1);
          a.qv0(i, j, 1) = a.rh(i, j, 1) * rslf(a.prs0(i, j, 1), a.t0(i, j, 1));
          a.qc0(i, j, 1) = qc_fix;
          // Lapse rate and saturation slope are evaluated at the mean of the surface and level 1,
          // which makes the step centred; that mean depends on the answer, hence the loop.
          const float tbar = (a.t0(i, j, 1) + t_sfc) / 2.0f;
          const float qvbar = (a.qv0(i, j, 1) + qv_sfc) / 2.0f;
          const float qtbar = qvbar + qc_fix;
          const float lv = lv1 - lv2 * tbar;
          // Relative change of saturation vapour with temperature over liquid; 4302.645 is
          // 17.67*243.5, the product written out in the liquid part of the ice case.
          d1 = 4302.645f / ((tbar - 29.65f) * (tbar - 29.65f));
          const float dqs = qvbar * d1;
          float gam;
          if (eqt2)
            gam = g * (1.0f + qtbar) * (1.0f + qvbar * lv / (rd * tbar)) /
                  (cp + cpv * qvbar + cpl * qc_fix + lv * dqs);
          else
            gam = g * (1.0f + qtbar) * (rd / (rd + rv * qvbar) + qvbar * lv / (rd * tbar)) /
                  (cp + (1.0f + reps * qvbar) * lv * qvbar * d1);
          // Part of d(ln T)/dz that comes from the stability and from the change of total water
          // with height. The logarithm is a difference over the whole layer, so it is divided by
          // the depth, which must not be zero. With nm2 = 0 and equal total water it vanishes and
          // only the lapse rate gam is left.
          const float aa = (nm2 / g + std::log((1.0f + a.qv0(i, j, 1) + qc_fix) / (1.0f + qt_sfc)) / z1) /
                           (1.0f + dqs * tbar / (qvbar + eps));
          const float tnew = t_sfc * std::exp((aa - gam / tbar) * z1);
          thnew = tnew / a.pi0(i, j, 1);
          n = n + 1;
          if (n > 180) prt(n, thnew);
          if (std::fabs(thnew - thlast) <= 1.0e-4f) break;
          if (n > 199) {
            prt("  stuck in loop (111)!");
            stopko5();
          }
          // Damped step from the last guess. The test above compares thnew with that guess, so
          // stopping means the solution agrees with its own input, not merely that the steps have
          // become small.
          th = thlast + 0.3f * (thnew - thlast);
          thlast = th;
        }
        // Recomputes temperature and vapour from the final theta, since those in the loop belong
        // to the guess before it.
        a.th0(i, j, 1) = thnew;
        a.prs0(i, j, 1) = exner_to_prs(a.pi0(i, j, 1));
        a.t0(i, j, 1) = thnew * a.pi0(i, j, 1);
        a.qv0(i, j, 1) = a.rh(i, j, 1) * rslf(a.prs0(i, j, 1), a.t0(i, j, 1));
        a.qc0(i, j, 1) = qc_fix;
        if (col11) prt(1, n, a.th0(i, j, 1), a.prs0(i, j, 1));
      }

      struct Level {
        float pi, th, thv, qv, qc, qi, t, qt;
      };
      // moisture of level k from its temperature and pressure; returns the liquid fraction
      auto moisture = [&](int k) {
        float w = 1.0f;
        if (!ice) {
          a.qv0(i, j, k) = a.rh(i, j, k) * rslf(a.prs0(i, j, k), a.t0(i, j, k));
          a.qc0(i, j, k) = qc_fix;
        } else {
          // Condensate is divided by the liquid fraction and its sum stays at 0.005: a fraction of
          // 0.75 gives 0.00375 liquid and 0.00125 ice. The vapour is the same weighted mean of
          // saturation over liquid and over ice.
          w = liquid_fraction(a.t0(i, j, k), fr);
          a.qc0(i, j, k) = qc_fix * w;
          a.qi0(i, j, k) = qc_fix * (1.0f - w);
          a.qv0(i, j, k) = w * a.rh(i, j, k) * rslf(a.prs0(i, j, k), a.t0(i, j, k)) +
                           (1.0f - w) * a.rh(i, j, k) * rsif(a.prs0(i, j, k), a.t0(i, j, k));
        }
        return w;
      };
      // Solves row k at a distance dz above the state b. b is taken by value of its fields, not as
      // a row number, so it may describe row k itself, which this function overwrites from its
      // first line on.
      auto integrate = [&](int k, const Level& b, float dz, float nm2l) {
        a.th0(i, j, k) = b.th;
        a.qv0(i, j, k) = b.qv;
        a.qc0(i, j, k) = b.qc;
        a.qi0(i, j, k) = b.qi;
        a.thv0(i, j, k) = b.thv;
        float th = b.th, thlast = b.th, thnew = 0, w = 1.0f;
        int n = 0;
        for (;;) {
          a.th0(i, j, k) = th;
          a.thv0(i, j, k) = th * (1.0f + reps * a.qv0(i, j, k)) /
                            (1.0f + a.qv0(i, j, k) + a.qc0(i, j, k) + a.qi0(i, j, k));
          a.pi0(i, j, k) = b.pi - g * dz / (cpo2 * (a.thv0(i, j, k) + b.thv));
          a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
          a.t0(i, j, k) = th * a.pi0(i, j, k);
          const float pbar = (a.prs0(i, j, k - 1) + a.prs0(i, j, k)) / 2.0f;
          const float tbar = (a.t0(i, j, k) + b.t) / 2.0f;
          moisture(k);
          const float qtk = a.qv0(i, j, k) + a.qc0(i, j, k) + a.qi0(i, j, k);
          const float qcbar = (b.qc + a.qc0(i, j, k)) / 2.0f;
          const float qtbar = (b.qt + qtk) / 2.0f;
          float qsbar, dqs, lv, c;
          if (!ice) {
            qsbar = a.rh(i, j, k) * rslf(pbar, tbar);
            dqs = 4302.645f * qsbar / ((tbar - 29.65f) * (tbar - 29.65f));
            lv = lv1 - lv2 * tbar;
            c = cp + cpv * qsbar + cpl * qcbar;
          } else {
            const float wbar = liquid_fraction(tbar, fr);
            const float qlbar = a.rh(i, j, k) * rslf(pbar, tbar);
            const float qibar = a.rh(i, j, k) * rsif(pbar, tbar);
            qsbar = wbar * qlbar + (1.0f - wbar) * qibar;
            // Slope of the mixed saturation with temperature, liquid and ice parts weighted like
            // the vapour itself, each with the constants of its own saturation formula.
            dqs = wbar * qlbar * 17.67f * 243.5f / ((tbar - 29.65f) * (tbar - 29.65f)) +
                  (1.0f - wbar) * qibar * 21.874557f * 265.49f / ((tbar - 7.66f) * (tbar - 7.66f));
            // Between t_hom and t_frz the liquid share changes with temperature too, and with it
            // the saturation value, so the slope gets a further term there.
            if (tbar > fr.t_hom && tbar < fr.t_frz) dqs += (qlbar - qibar) * fr.r_frz_hom;
            lv = wbar * (lv1 - lv2 * tbar) + (1.0f - wbar) * (ls1 - ls2 * tbar);
            // What is left of the mean total water after liquid and vapour is ice, and gets the
            // heat capacity of ice.
            c = cp + cpv * qsbar + cpl * qcbar + cpi * (qtbar - qcbar - qsbar);
          }
          float gam;
          if (eqt2)
            gam = g * (1.0f + qtbar) * (1.0f + qsbar * lv / (rd * tbar)) / (c + lv * dqs);
          else
            gam = g * (1.0f + qtbar) * (rd / (rd + rv * qsbar) + qsbar * lv / (rd * tbar)) /
                  (cp + (1.0f + reps * qsbar) * lv * qsbar * d1);
          const float aa = (nm2l / g + std::log((1.0f + qtk) / (1.0f + b.qt)) / dz) /
                           (1.0f + dqs * tbar / (qsbar + eps));
          // Temperature follows the exponential of the mean gradient over dz, starting from the
          // state below, so it stays positive whatever the step.
          const float tnew = b.t * std::exp((aa - gam / tbar) * dz);
          thnew = tnew / a.pi0(i, j, k);
          n = n + 1;
          if (n > 180) prt(n, tnew, b.t, dz);
          if (std::fabs(thnew - thlast) <= 1.0e-4f) break;
          if (n > 199) {
            prt("  stuck in loop (333)!");
            stopko5();
          }
          th = thlast + 0.3f * (thnew - thlast);
          thlast = th;
        }
        // Makes the row consistent with the final theta, vapour and phases included. The level
        // above starts from these values.
        a.th0(i, j, k) = thnew;
        a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
        a.t0(i, j, k) = thnew * a.pi0(i, j, k);
        w = moisture(k);
        if (col11) prt(k, n, a.t0(i, j, k), w, 1.0f - w);
      };
      // Returns a copy, which is what lets a row be start and target of the same integration. It
      // reads qi0 of level 1, which this function does not set, so that must hold its value
      // beforehand.
      auto level = [&](int k) {
        return Level{a.pi0(i, j, k), a.th0(i, j, k), a.thv0(i, j, k), a.qv0(i, j, k),
                     a.qc0(i, j, k), a.qi0(i, j, k), a.t0(i, j, k),
                     a.qv0(i, j, k) + a.qc0(i, j, k) + a.qi0(i, j, k)};
      };
      constexpr float ztrop = 111700.0f;
      for (int k = 2; k <= p.nk; ++k) {
        const float zk = a.zh(i, j, k), zkm = a.zh(i, j, k - 1);
        // The layer which crosses ztrop is done in two parts: first up to ztrop with zero
        // stability, leaving that state in row k, then from there to zk with the new one. The test
        // on nm2 makes this happen once per column.
        if (nm2 == 0.0f && zk > ztrop && zkm < ztrop) {
          integrate(k, level(k - 1), ztrop - zkm, 0.0f);
          nm2 = 4.0e-4f;
          integrate(k, level(k), zk - ztrop, nm2);
        } else {
          integrate(k, level(k - 1), zk - zkm, nm2);
        }
      }
    }
  prt("");
  s.qsurf = extrap_sfc(a.qv0, 1, 1);
}

// Rises from a saturated surface, 3 K colder than tsk0, with constant equivalent potential
// temperature up to 15 km, and has a constant stability above. Condensate is dropped: it is left
// out of virtual theta and qc0 is zero. Humidity is 1 throughout, which is why a run without
// moisture is refused.
void isnd_pseudo_adiabat(Arrays a, BaseScalars& s) {
  const ParamI& p = parami;
  if (p.imoist == 0) {
    prt("");
    prt("  isnd=11 requires imoist=1");
    prt("");
    prt("  stopping model ...");
    prt("");
    stop_after_barrier();  // every process makes this check: rank 0's lines first
  }
  constexpr int opt = 2;
  s.psurf = 101510.0f;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      const bool col11 = i == 1 && j == 1;
      const float pi_sfc = std::pow(s.psurf * rp00, rovcp);
      const float th_sfc = (paramr.tsk0 - 3.0f) / pi_sfc;
      float t_sfc = pi_sfc * th_sfc;
      s.tsurf = t_sfc;
      const float p_sfc = exner_to_prs(pi_sfc);
      float qv_sfc = rslf(p_sfc, t_sfc);
      const float qt_sfc = qv_sfc;
      const float thv_sfc = th_sfc * (1.0f + reps * qv_sfc) / (1.0f + qv_sfc);
      const float the_sfc = getthe(opt, p_sfc, t_sfc, qv_sfc, qt_sfc);
      if (col11) {
        prt("  p_sfc,t_sfc,qv_sfc = ", p_sfc, t_sfc, qv_sfc);
        prt("  the_sfc,qt_sfc = ", the_sfc, qt_sfc);
      }
      // Round trip through the inverse, starting at the answer: it should hand back the same
      // temperature and vapour, and the second print lets that be seen.
      revthe(opt, the_sfc, p_sfc, qt_sfc, t_sfc, qv_sfc);
      if (col11) prt("  p_sfc,t_sfc,qv_sfc = ", p_sfc, t_sfc, qv_sfc);
      // Running state of the last finished level. The lambda below captures these by reference, so
      // each call starts from the newest values.
      float zp = 0.0f, pip = pi_sfc, thvp = thv_sfc, tp = t_sfc;
      bool have15 = false;
      float pi15 = 0, thv15 = 0;

      // the saturated state at height z from the running values below it
      auto saturated = [&](float z, float& pi, float& pr, float& t, float& th, float& thv,
                           float& qv) {
        t = tp;
        float tlast = tp;
        thv = thvp;
        // Pressure and temperature depend on each other through thv, so they are recomputed in
        // turn until t changes by no more than 1.0e-4 K. revthe takes t as its first guess, so
        // later passes start close to the solution.
        for (int n = 1;; ++n) {
          pi = pip - g * (z - zp) / (cpo2 * (thv + thvp));
          pr = exner_to_prs(pi);
          revthe(opt, the_sfc, pr, qt_sfc, t, qv);
          th = t / pi;
          thv = th * (1.0f + reps * qv) / (1.0f + qv);
          if (std::fabs(t - tlast) <= 1.0e-4f) return;
          if (n >= isnd11_passes) {
            say("");
            say("  isnd = 11: the saturated layer does not converge below z = ", z);
            say("  passes, t, tlast = ", n, t, tlast);
            say("");
            say("  stopping model ...");
            say("");
            stopko5();
          }
          tlast = t;
        }
      };
      for (int k = 1; k <= p.nk; ++k) {
        const float z = a.zh(i, j, k);
        float pi, pr, t, th, thv, qv;
        if (z <= 15000.0f) {
          saturated(z, pi, pr, t, th, thv, qv);
          zp = z;
          pip = pi;
          thvp = thv;
          tp = t;
        } else {
          // The state at 15 km is needed once per column. It is found at the first level above,
          // while the running values still belong to the last level at or below 15 km, or to the
          // surface if there is none.
          if (!have15) {
            float pr15, t15, th15, qv15;
            saturated(15000.0f, pi15, pr15, t15, th15, thv15, qv15);
            have15 = true;
          }
          // The formula of stable_layer with a stability of 4.0e-4, applied to virtual theta;
          // 0.40228 is 4.0e-4*cp. One kilometre above the base x is 0.0408 and thv has grown by
          // about 4.2 percent.
          const float x = 4.0e-4f * (z - 15000.0f) / g;
          thv = thv15 * std::exp(x);
          pi = pi15 + (gsq / (0.40228f * thv15)) * (std::exp(-x) - 1.0f);
          pr = exner_to_prs(pi);
          th = thv;
          t = 0, qv = 0;
          // thv and pressure are already fixed, so this only separates theta from the saturation
          // vapour, which itself depends on theta. The first guess takes all of thv as theta.
          for (int pass = 1; pass <= 20; ++pass) {
            t = pi * th;
            qv = rslf(pr, t);
            th = thv * (1.0f + qv) / (1.0f + reps * qv);
          }
        }
        a.prs0(i, j, k) = pr;
        a.pi0(i, j, k) = pi;
        a.t0(i, j, k) = t;
        a.th0(i, j, k) = th;
        a.thv0(i, j, k) = thv;
        a.rh(i, j, k) = 1.0f;
        a.qv0(i, j, k) = qv;
        a.qc0(i, j, k) = 0.0f;
      }
    }
  s.qsurf = extrap_sfc(a.qv0, 1, 1);
}

// ---------------------------------------------------------------- the sounding file
bool read_numbers(const std::string& line, std::vector<double>& out) {
  out.clear();
  std::string tok;
  auto flush = [&]() {
    // Separators in a row end no number, so "1,,2" gives two values and not a missing one between
    // them.
    if (tok.empty()) return true;
    // strtod does not know the exponent letter d: 1.5d3 is read as 1.5e3, that is 1500.
    for (char& c : tok)
      if (c == 'd' || c == 'D') c = 'e';
    char* end = nullptr;
    const double v = std::strtod(tok.c_str(), &end);
    // The whole token has to be a number; 12abc makes the line unreadable instead of passing as
    // 12.
    if (end == tok.c_str() || *end != '\0') return false;
    out.push_back(v);
    tok.clear();
    return true;
  };
  for (char c : line) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\r') {
      if (!flush()) return false;
    } else {
      tok += c;
    }
  }
  return flush();
}

// "" when the leading values of a line, named by names, are finite 4-byte reals; otherwise
// what is wrong with the first that is not.
std::string not_finite(int lineno, const std::vector<double>& v,
                       std::initializer_list<const char*> names) {
  // Reads one value per name without a bounds check, so the caller has to test the length of v
  // first.
  std::size_t n = 0;
  for (const char* name : names) {
    const double x = v[n++];
    const std::string at =
        "  input_sounding: line " + std::to_string(lineno) + " has " + name + " = ";
    // strtod accepts nan and inf as numbers, so these have to be caught here. The second test
    // finds values such as 1e39, finite in double but not in float.
    if (!std::isfinite(x)) return at + free_value(x) + ", not a finite number";
    if (!std::isfinite(static_cast<float>(x)))
      return at + free_value(x) + ", beyond the range of a 4-byte real";
  }
  return "";
}

// Each process reads the file itself. Errors found by one are agreed on with the others before
// stopping, and after that the steps are the same everywhere up to the interpolation to the local
// columns.
void isnd_file(Model& m, Arrays a, BaseScalars& s) {
  const ParamI& p = parami;
  const bool moist = p.imoist == 1;
  prt("");
  prt(" Reading sounding from external file, input_sounding");
  prt("");

  SoundingFile f;
  {
    std::ifstream in("input_sounding");
    if (!in) {
      f.error = "  input_sounding: the file cannot be opened";
    } else {
      std::stringstream ss;
      ss << in.rdbuf();
      f = parse_sounding(ss.str());
    }
  }
  if (f.have_sfc) prt(" p_sfc, th_sfc, qv_sfc = ", f.p_sfc, f.th_sfc, f.qv_sfc);
  // Collective call: every process must reach it, also those without an error, or the others wait.
  // Of the failing processes the lowest rank gives the message.
  const int bad = first_failing_rank(!f.error.empty());
  if (bad >= 0) {
    if (p.myid == bad) {
      say("");
      say(f.error);
      say("");
      say("  stopping model ...");
      say("");
    }
    stop_after_barrier();
  }

  float p_sfc = f.p_sfc, th_sfc = f.th_sfc, qv_sfc = f.qv_sfc;
  if (p.imoist == 0) qv_sfc = 0.0f;
  // Pressure is multiplied by 100 and vapour divided by 1000: 1000 and 14 in the file become
  // 100000 Pa and 0.014 kg/kg.
  p_sfc = 100.0f * p_sfc;
  qv_sfc = qv_sfc / 1000.0f;
  const float pi_sfc = std::pow(p_sfc / p00, rovcp);

  // One more than the levels in the file, for the surface. The parser guarantees three of them, so
  // nsnd is at least 4, which the wind extrapolation below relies on.
  const int nsnd = static_cast<int>(f.z.size()) + 1;
  // profiles, element 1 the surface
  std::vector<float> zsnd(nsnd + 1), thsnd(nsnd + 1), qvsnd(nsnd + 1), usnd(nsnd + 1),
      vsnd(nsnd + 1), thvsnd(nsnd + 1), pisnd(nsnd + 1), prssnd(nsnd + 1), tmpsnd(nsnd + 1),
      rhsnd(nsnd + 1);
  zsnd[1] = 0.0f;
  thsnd[1] = th_sfc;
  qvsnd[1] = qv_sfc;
  s.psurf = p_sfc;
  s.tsurf = pi_sfc * th_sfc;
  s.qsurf = qv_sfc;
  const float thv_sfc = th_sfc * (1.0f + reps * qv_sfc) / (1.0f + qv_sfc);
  for (int n = 2; n <= nsnd; ++n) {
    zsnd[n] = f.z[n - 2];
    thsnd[n] = f.th[n - 2];
    qvsnd[n] = f.qv[n - 2] / 1000.0f;
    usnd[n] = f.u[n - 2];
    vsnd[n] = f.v[n - 2];
  }
  prt("  Found ", nsnd, "  levels (including surface)");
  prt("");
  // Must come before the virtual theta is formed, so that a dry run has no trace of vapour in its
  // pressure.
  if (!moist)
    for (int n = 1; n <= nsnd; ++n) qvsnd[n] = 0.0f;
  // The file has no wind at the surface, so it is extrapolated from the three levels above with
  // weights that add up to 1. Winds of 2, 4 and 6 give 3.5 - 4 + 1.5 = 1.
  usnd[1] = 1.75f * usnd[2] - usnd[3] + 0.25f * usnd[4];
  vsnd[1] = 1.75f * vsnd[2] - vsnd[3] + 0.25f * vsnd[4];
  for (int n = 1; n <= nsnd; ++n)
    thvsnd[n] = thsnd[n] * (1.0f + reps * qvsnd[n]) / (1.0f + qvsnd[n]);
  pisnd[1] = pi_sfc;
  for (int n = 2; n <= nsnd; ++n)
    pisnd[n] = pisnd[n - 1] - g * (zsnd[n] - zsnd[n - 1]) / (cpo2 * (thvsnd[n] + thvsnd[n - 1]));
  for (int n = 1; n <= nsnd; ++n) {
    prssnd[n] = exner_to_prs(pisnd[n]);
    tmpsnd[n] = pisnd[n] * thsnd[n];
  }
  for (int n = 1; n <= nsnd; ++n) {
    if (moist) {
      // Replaces a vanishing vapour by 1 percent of saturation. Pressure was integrated before
      // this change; that does no harm to the balance, as it is integrated again on the model
      // levels.
      if (qvsnd[n] < 1.0e-12f) {
        prt("  Qv is too small.  Setting rh to 1%.  k,zsnd=", n, zsnd[n]);
        qvsnd[n] = 0.01f * rslf(prssnd[n], thsnd[n] * pisnd[n]);
      }
      rhsnd[n] = qvsnd[n] / rslf(prssnd[n], tmpsnd[n]);
    } else {
      rhsnd[n] = 0.0f;
    }
  }
  prt("");
  prt("    k,z,th,qv:");
  for (int n = 1; n <= nsnd; ++n) prt(n, zsnd[n], thsnd[n], 1000.0f * qvsnd[n]);
  prt("");
  prt("    k,u,v:");
  for (int n = 1; n <= nsnd; ++n) prt(n, usnd[n], vsnd[n]);
  prt("");
  prt("");
  prt("interpolating sounding to grid: ");
  prt("");

  // every column must lie below the top of the sounding
  int fi = 0, fj = 0;
  bool high = false;
  for (int j = p.jb; j <= p.je && !high; ++j)
    for (int i = p.ib; i <= p.ie && !high; ++i)
      if (a.zh(i, j, p.nk) > zsnd[nsnd]) high = true, fi = i, fj = j;
  // The search is local, but the stop is common: one process with a column too high ends the run
  // for all.
  if (first_failing_rank(high) >= 0) {
    if (high) {
      prt("zmax of sounding < zmax of grid!");
      prt("zmax of sounding = ", zsnd[nsnd]);
      prt("zmax of grid  = ", a.zh(fi, fj, p.nk));
    }
    stop_after_barrier();
  }

  auto interp = [](const std::vector<float>& v, int kk, float w) {
    return v[kk - 1] + w * (v[kk] - v[kk - 1]);
  };
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      for (int k = 1; k <= p.nk; ++k) {
        const float z = a.zh(i, j, k);
        // Finds the pair of sounding levels around z, starting with the surface and the first
        // level. Heights increase strictly, so the divisor is not zero, and the check above keeps
        // z at or below the last level, so w does not exceed 1.
        int kk = 2;
        while (kk < nsnd && zsnd[kk] < z) ++kk;
        const float w = (z - zsnd[kk - 1]) / (zsnd[kk] - zsnd[kk - 1]);
        // u and v lie between two columns, so their heights are the mean of both; the first column
        // has no neighbour and uses its own. The level pair is still that of z, so over sloping
        // ground the wind may be extrapolated a little beyond it.
        const float zu = 0.5f * (a.zh(i == p.ib ? p.ib : i - 1, j, k) + z);
        const float zv = 0.5f * (a.zh(i, j == p.jb ? p.jb : j - 1, k) + z);
        const float dzs = zsnd[kk] - zsnd[kk - 1];
        m.base.u0(i, j, k) = usnd[kk - 1] + (usnd[kk] - usnd[kk - 1]) * (zu - zsnd[kk - 1]) / dzs;
        m.base.v0(i, j, k) = vsnd[kk - 1] + (vsnd[kk] - vsnd[kk - 1]) * (zv - zsnd[kk - 1]) / dzs;
        a.th0(i, j, k) = interp(thsnd, kk, w);
        a.qv0(i, j, k) = interp(qvsnd, kk, w);
        a.prs0(i, j, k) = interp(prssnd, kk, w);
        a.t0(i, j, k) = interp(tmpsnd, kk, w);
        a.rh(i, j, k) = interp(rhsnd, kk, w);
        if (i == 1 && j == 1) prt("       ", zsnd[kk - 1], z, zsnd[kk], w);
      }
      if (i == 1 && j == 1) prt("");
      // Relative humidity is the quantity that is kept: vapour is rebuilt from it and replaces the
      // interpolated value. Interpolating vapour and temperature separately could give air above
      // saturation between two saturated levels.
      for (int k = 1; k <= p.nk; ++k)
        a.qv0(i, j, k) = a.rh(i, j, k) * rslf(a.prs0(i, j, k), a.t0(i, j, k));
      for (int k = 1; k <= p.nk; ++k)
        a.thv0(i, j, k) = a.th0(i, j, k) * (1.0f + reps * a.qv0(i, j, k)) / (1.0f + a.qv0(i, j, k));
      // The interpolated pressure is not in exact balance on the model levels, so the Exner
      // function is integrated again on them from the surface of the file, and prs0 is replaced to
      // match.
      a.pi0(i, j, 1) = pi_sfc - g * a.zh(i, j, 1) / (cpo2 * (thv_sfc + a.thv0(i, j, 1)));
      for (int k = 2; k <= p.nk; ++k)
        a.pi0(i, j, k) = a.pi0(i, j, k - 1) - g * (a.zh(i, j, k) - a.zh(i, j, k - 1)) /
                                                  (cpo2 * (a.thv0(i, j, k) + a.thv0(i, j, k - 1)));
      for (int k = 1; k <= p.nk; ++k) a.prs0(i, j, k) = exner_to_prs(a.pi0(i, j, k));
      // The new pressure shifts saturation slightly, so the humidity is brought in line with the
      // final vapour. A dry run keeps its zeros.
      if (moist)
        for (int k = 1; k <= p.nk; ++k)
          a.rh(i, j, k) =
              a.qv0(i, j, k) / rslf(a.prs0(i, j, k), a.th0(i, j, k) * a.pi0(i, j, k));
    }
}

}  // namespace

// The first line that is not blank is the surface, the later ones are levels; numbers beyond the
// needed ones are ignored. The first fault ends the reading with f.error set, and what was read
// before stays in f, so a caller must look at error before using the levels.
SoundingFile parse_sounding(const std::string& text, int maxlev) {
  SoundingFile f;
  std::istringstream in(text);
  std::string line;
  std::vector<double> v;
  bool& have_sfc = f.have_sfc;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (!read_numbers(line, v)) {
      f.error = "  input_sounding: line " + std::to_string(lineno) + " cannot be read";
      return f;
    }
    if (v.empty()) continue;  // blank line
    if (!have_sfc) {
      if (v.size() < 3) {
        f.error = "  input_sounding: the surface line needs p_sfc, th_sfc and qv_sfc";
        return f;
      }
      f.error = not_finite(lineno, v, {"p_sfc", "th_sfc", "qv_sfc"});
      if (!f.error.empty()) return f;
      f.p_sfc = static_cast<float>(v[0]);
      f.th_sfc = static_cast<float>(v[1]);
      f.qv_sfc = static_cast<float>(v[2]);
      have_sfc = true;
      continue;
    }
    // Further levels are left out without an error, and since reading ends here the rest of the
    // file is not checked either.
    if (static_cast<int>(f.z.size()) >= maxlev) break;
    if (v.size() < 5) {
      f.error = "  input_sounding: line " + std::to_string(lineno) +
                " needs z, theta, qv, u and v";
      return f;
    }
    f.error = not_finite(lineno, v, {"z", "theta", "qv", "u", "v"});
    if (!f.error.empty()) return f;
    const float z = static_cast<float>(v[0]);
    const float zlast = f.z.empty() ? 0.0f : f.z.back();
    // The first level is compared with 0, the height of the surface. Equal heights are refused as
    // well, because the interpolation divides by their difference.
    if (!(z > zlast)) {
      f.error = "  input_sounding: heights must increase upward; line " +
                std::to_string(lineno) + " has z = " + free_value(z) + " after z = " +
                free_value(zlast);
      return f;
    }
    f.z.push_back(z);
    f.th.push_back(static_cast<float>(v[1]));
    f.qv.push_back(static_cast<float>(v[2]));
    f.u.push_back(static_cast<float>(v[3]));
    f.v.push_back(static_cast<float>(v[4]));
  }
  // These checks need the whole text, so they come last; the three levels are what the
  // extrapolation of the surface wind uses.
  if (!have_sfc) {
    f.error = "  input_sounding: the file is empty";
  } else if (f.z.size() < 3) {
    f.error = "  input_sounding: at least three levels above the surface are needed, found " +
              std::to_string(f.z.size());
  }
  return f;
}

// A process without a failure enters INT_MAX, so the minimum is the lowest failing rank, or
// INT_MAX if there is none. If ranks 2 and 5 fail, each process gets 2. It is collective over
// MPI_COMM_WORLD and has to be called by all at the same place.
int first_failing_rank(bool failed) {
  int mine = failed ? parami.myid : INT_MAX, first = INT_MAX;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return first == INT_MAX ? -1 : first;
}

// Equivalent potential temperature. opt = 1 uses the pressure of the dry air and a heat capacity
// including all water qt; opt = 2 is an empirical formula in full pressure and ignores qt. It uses
// t as the condensation temperature, which fits saturated air. Another opt gives 0, with which
// revthe could not converge for ordinary values.
float getthe(int opt, float p, float t, float qv, float qt) {
  if (opt == 1) {
    const float cpm = cp + cpl * qt;
    return t * std::pow(p00 / (p / (1.0f + reps * qv)), rd / cpm) *
           std::exp((lv1 - lv2 * t) * qv / (cpm * t));
  }
  if (opt == 2)
    return t * std::pow(p00 / p, 0.2854f * (1.0f - 0.28f * qv)) *
           std::exp((3376.0f / t - 2.54f) * qv * (1.0f + 0.81f * qv));
  return 0.0f;
}

// Inverts getthe for saturated air. On entry t is the first guess, on return the solution, while
// qv is output only. The guess thus affects the number of passes, and a poor one can use up the
// limit of 50, which stops the run.
void revthe(int opt, float the, float p, float qt, float& t, float& qv) {
  float dt = 0.0f;
  for (int n = 1;; ++n) {
    t = t + dt;
    qv = rslf(p, t);
    const float thec = getthe(opt, p, t, qv, qt);
    const float err = the - thec;
    if (n >= 40) say(n, p, the, thec);
    if (std::fabs(err) <= 1.0e-4f) return;
    if (n >= 50) {
      say("n exceeded 50!");
      say("n=", n);
      stopko5();
    }
    // Equivalent potential temperature of saturated air rises by more than 1 K per kelvin, so the
    // full error would be too large a step. An error of 2 K gives a step of 0.6 K.
    dt = 0.3f * err;
    // Second way out, for a step too small to matter. It accepts errors up to about 3.3e-4 K, and
    // t is returned without that last step, so t and qv still belong together.
    if (std::fabs(dt) < 1.0e-4f) return;
  }
}

// The branches differ in what they need: some take no BaseScalars, and the file branch also gets
// the Model because it writes the winds u0 and v0, which Arrays does not hold.
void sounding_step(Model& m, BaseScalars& s) {
  Arrays a = arrays(m);
  switch (parami.isnd) {
    case 1: isnd_neutral(a, s); break;
    case 2: isnd_isothermal(a, s); break;
    case 3: isnd_lapse(a, s); break;
    case 4: isnd_saturated_neutral(a, s); break;
    case 5: isnd_supercell(a, s, false); break;
    // Has no break: it relies on stop_after_barrier not returning, otherwise control would fall
    // into the file branch.
    case 6:
      prt("");
      prt(" isnd = 6 code has been removed (for now)");
      prt("");
      stop_after_barrier();
    case 7: isnd_file(m, a, s); break;
    case 8: isnd_theta_gradient(a, s); break;
    case 9: isnd_stable_40km(a, s); break;
    case 10: isnd_saturated_condensate(a, s); break;
    case 11: isnd_pseudo_adiabat(a, s); break;
    case 12: isnd_neutral_under_stable(a); break;
    case 13: isnd_three_layers(a, s); break;
    case 20: isnd_supercell(a, s, true); break;
    case 90: isnd_table(a, th90, qv90); break;
    case 91: isnd_table(a, th91, qv91); break;
    case 98: isnd_layered(a, true); break;
    case 99: isnd_layered(a, false); break;
    default: break;  // refused before the sounding step
  }
}

}  // namespace ko5
