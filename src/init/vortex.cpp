// Axisymmetric vortex in gradient-wind and hydrostatic balance, computed on a radial grid
// east of the domain centre and interpolated onto the model grid.
#include <cmath>
#include <vector>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/thermo.hpp"
#include "core/stop.hpp"
#include "init/base_state.hpp"
#include "init/perturbations.hpp"
#include "init/pressure_density.hpp"
#include "parallel/bc.hpp"
#include "platform/random.hpp"

namespace ko5 {
namespace {

// A radial field over n = 1..nx, k = 0..nk+1.
struct Radial {
  // Radii are 1-based but levels start at 0, and the levels of one radius lie next to each other:
  // with nk = 40, nk2 is 42 and element (2, 0) is a[42].
  int nk2;
  std::vector<float> a;
  Radial(int nx, int nk) : nk2(nk + 2), a(static_cast<std::size_t>(nx) * (nk + 2), 0.0f) {}
  float& operator()(int n, int k) { return a[static_cast<std::size_t>(n - 1) * nk2 + k]; }
};

void refuse(const char* why) {
  prt("");
  prt(why);
  prt("");
  prt(" ... stopping inside init3d ... ");
  prt("");
  stop_after_barrier();
}

// Index n >= 2 of the first table radius at or beyond d, and the weight within the
// interval n-1..n; stops the run when the table ends first.
int locate(float d, const std::vector<float>& r, int ii, float rmax, float xc, float& w) {
  // Starting at 2 keeps n-1 inside the table; a d below r[1] then gives a negative weight, which
  // extrapolates inward. With r = 500, 1500 m, d = 1200 gives n = 2 and w = 0.7, while d = 0 gives
  // w = -0.5.
  int n = 2;
  while (n <= ii && r[static_cast<std::size_t>(n)] < d) ++n;
  if (n > ii) {
    say("");
    say(" ii,nref = ", n, ii);
    say(" rr      = ", d, rmax, xc);
    say(" rref    = ", r[static_cast<std::size_t>(ii)], r[static_cast<std::size_t>(ii)] - d);
    say("");
    stopko5();
  }
  const float r0 = r[static_cast<std::size_t>(n - 1)], r1 = r[static_cast<std::size_t>(n)];
  w = (d - r0) / (r1 - r0);
  return n;
}

float clipped_distance(float x, float y, float xc, float yc, float rmax) {
  float d = std::sqrt((x - xc) * (x - xc) + (y - yc) * (y - yc));
  // The cap is the distance of the easternmost scalar point, which the radius table reaches, so
  // the domain corners take the profile value found there.
  if (d > rmax - xc) d = rmax - xc;
  return d;
}

float lerp8(float a0, float a1, float w) {
  return static_cast<float>(static_cast<double>(a0) +
                            (static_cast<double>(a1) - static_cast<double>(a0)) * w);
}

}  // namespace

// Fixes the tangential wind vt first, then iterates moisture, Exner perturbation pp and theta
// perturbation tp until they fit it, and finally interpolates the radial profiles to each grid
// point by its distance from the centre.
void balanced_vortex(Model& m) {
  const ParamI& p = parami;
  const int nx = p.nx, nk = p.nk;
  Radial vt(nx, nk), pp(nx, nk), tp(nx, nk), thv(nx, nk), qv(nx, nk);
  std::vector<float> r(static_cast<std::size_t>(nx) + 1, 0.0f);

  if (p.ibalance != 0) refuse(" Please use ibalance = 0 with iinit=7");
  // The radial solve takes its heights and base state from column (1,1) alone, which can stand for
  // the whole domain only over flat ground.
  if (paraml.terrain_flag) refuse(" iinit=7 is not setup for use with terrain");

  const Grid& g = m.grid;
  BaseState& b = m.base;
  State& s = m.state;
  const int ii = nx / 2 + 1;
  const float xc = g.xfglob(ii);
  const float yc = g.yfglob(p.ny / 2 + 1);
  const float rmax = 0.5f * (g.xfglob(nx) + g.xfglob(nx + 1));
  // The centre is a cell face, so r[1] is half a cell and the divisions by r below never meet
  // zero.
  for (int n = 1; n <= ii; ++n)
    r[static_cast<std::size_t>(n)] = 0.5f * (g.xfglob(ii + n - 1) + g.xfglob(ii + n)) - xc;

  const float fcor = paramr.fcor;
  for (int k = 1; k <= nk; ++k) {
    const float z = g.zh(1, 1, k);
    for (int n = 1; n <= ii; ++n) {
      const float rr = r[static_cast<std::size_t>(n)];
      float v = 0.0f;
      if (rr < 412500.0f) {
        // At 412500 m this ratio is 1/3 and its cube 0.037037, so bb falls to zero at the cut-off
        // and the wind ends there without a jump.
        const float a = static_cast<float>(165000.0 / (static_cast<double>(rr) + 82500.0));
        const double q = static_cast<double>(rr) / 82500.0;
        const double bb = 225.0 * q * q * static_cast<double>(a * (a * a) - 0.037037041f);
        const float f1 = 0.25f * fcor * fcor * rr * rr;
        // This is the positive root of v*v + fcor*rr*v = bb. With fcor = 0 and rr = 82500, bb is
        // about 216.7 and v about 14.7 m/s.
        v = static_cast<float>(std::sqrt(static_cast<double>(f1) + bb) -
                               static_cast<double>(rr * (0.5f * fcor)));
      }
      vt(n, k) = z < 20000.0f ? v * (20000.0f - z) / 20000.0f : 0.0f;
    }
  }

  std::vector<float> rh(static_cast<std::size_t>(nk) + 1, 0.0f);
  for (int k = 1; k <= nk; ++k) {
    // Relative humidity is kept from the base state, so in each pass the vapour follows the
    // changed temperature and pressure.
    rh[static_cast<std::size_t>(k)] =
        b.qv0(1, 1, k) / rslf(b.prs0(1, 1, k), b.th0(1, 1, k) * b.pi0(1, 1, k));
    base_rh(b)(1, 1, k) = rh[static_cast<std::size_t>(k)];
  }

  const float rdz = paramr.rdz;
  // The pass count is fixed, with no convergence test; the printed values at the innermost radius
  // show how the solution settles.
  for (int pass = 1; pass <= 20; ++pass) {
    for (int k = 1; k <= nk; ++k) {
      const float th0 = b.th0(1, 1, k), pi0 = b.pi0(1, 1, k);
      for (int n = 1; n <= ii; ++n) {
        if (p.imoist == 1) {
          const float pr = p00 * std::pow(pi0 + pp(n, k), 3.50369f);
          const float t = (th0 + tp(n, k)) * (pi0 + pp(n, k));
          qv(n, k) = rh[static_cast<std::size_t>(k)] * rslf(pr, t);
        }
        thv(n, k) = (th0 + tp(n, k)) * (1.0f + 1.60779f * qv(n, k)) / (1.0f + qv(n, k));
      }
    }
    for (int k = 1; k <= nk; ++k) {
      // The outermost radius is the reference with no perturbation, and the trapezoidal
      // integration runs inward from it. As r0 - r1 is negative, a positive wind lowers pp towards
      // the centre.
      pp(ii, k) = 0.0f;
      for (int n = ii - 1; n >= 1; --n) {
        const float r0 = r[static_cast<std::size_t>(n)], r1 = r[static_cast<std::size_t>(n + 1)];
        const float v0 = vt(n, k), v1 = vt(n + 1, k);
        pp(n, k) = pp(n + 1, k) + (fcor * (v1 + v0) + (v0 * v0 / r0 + v1 * v1 / r1)) * 0.5f *
                                      (r0 - r1) / (502.85f * (thv(n + 1, k) + thv(n, k)));
      }
    }
    for (int n = 1; n <= ii; ++n) {
      pp(n, 0) = pp(n, 1);
      // The copy makes the upper difference zero at k = nk, so thv(n, nk+1), which is never set,
      // has no effect there.
      pp(n, nk + 1) = pp(n, nk);
    }
    for (int n = 1; n <= ii; ++n)
      for (int k = 1; k <= nk; ++k) {
        float d;
        if (k == 1) {
          // The lowest level has no level below it to difference with, so it uses the one-sided
          // difference to level 2.
          d = 502.85f * (thv(n, 1) + thv(n, 2)) * (pp(n, 2) - pp(n, 1)) * rdz * g.mf(1, 1, 2);
        } else {
          d = 0.5f * (502.85f * (thv(n, k + 1) + thv(n, k)) * (pp(n, k + 1) - pp(n, k)) * rdz *
                          g.mf(1, 1, k + 1) +
                      502.85f * (thv(n, k) + thv(n, k - 1)) * (pp(n, k) - pp(n, k - 1)) * rdz *
                          g.mf(1, 1, k));
        }
        const float thv0 = b.thv0(1, 1, k);
        // Hydrostatic balance turns the vertical acceleration d into virtual theta: d = 0.0981
        // with thv0 = 300 gives 303 K. The next line removes the vapour factor with the same qv
        // that thv used.
        const float thvnew = thv0 + d * thv0 / 9.81f;
        tp(n, k) = thvnew * (1.0f + qv(n, k)) / (1.0f + 1.60779f * qv(n, k)) - b.th0(1, 1, k);
      }
    prt("", pass, tp(1, 1), qv(1, 1), pp(1, 1));
  }

  for (int j = 1; j <= p.nj + 1; ++j)
    for (int i = 1; i <= p.ni + 1; ++i) {
      float w;
      float d = clipped_distance(g.xh(i), g.yh(j), xc, yc, rmax);
      int n = locate(d, r, ii, rmax, xc, w);
      for (int k = 1; k <= nk; ++k) {
        s.ppi(i, j, k) = lerp8(pp(n - 1, k), pp(n, k), w);
        s.tha(i, j, k) = lerp8(tp(n - 1, k), tp(n, k), w);
        if (p.imoist == 1) s.qa(i, j, k, p.nqv) = lerp8(qv(n - 1, k), qv(n, k), w);
      }
      d = clipped_distance(g.xf(i), g.yh(j), xc, yc, rmax);
      n = locate(d, r, ii, rmax, xc, w);
      double angle = std::atan2(static_cast<double>(g.yh(j) - yc), static_cast<double>(g.xf(i) - xc));
      // Positive vt turns counterclockwise: due north of the centre the angle is pi/2 and u is
      // -vt. Each component uses the distance and angle of its own staggered point.
      for (int k = 1; k <= nk; ++k)
        s.ua(i, j, k) = static_cast<float>(-static_cast<double>(lerp8(vt(n - 1, k), vt(n, k), w)) *
                                           std::sin(angle));
      d = clipped_distance(g.xh(i), g.yf(j), xc, yc, rmax);
      n = locate(d, r, ii, rmax, xc, w);
      angle = std::atan2(static_cast<double>(g.yf(j) - yc), static_cast<double>(g.xh(i) - xc));
      for (int k = 1; k <= nk; ++k)
        s.va(i, j, k) =
            static_cast<float>(static_cast<double>(lerp8(vt(n - 1, k), vt(n, k), w)) * std::cos(angle));
    }

  bcu(s.ua);
  bcv(s.va);
  bcs(s.ppi);
  bcs(s.tha);
  calcprs(b.pi0, s.prs, s.ppi);

  if (nx > 3 && p.ny > 3)
    for (int k = 1; k <= nk; ++k)
      for (int jg = 1; jg <= p.ny; ++jg)
        for (int ig = 1; ig <= nx; ++ig) {
          // The number is drawn before the ownership test, so processes that start the generator
          // alike stay in step and give a shared halo point the same value.
          const float rn = random_number();
          const int il = ig - (p.myi - 1) * p.ni, jl = jg - (p.myj - 1) * p.nj;
          if (il < p.ib || il > p.ie || jl < p.jb || jl > p.je) continue;
          // Only points at least 0.1 K warm are changed, and by at most 0.1 K for numbers between
          // 0 and 1.
          if (s.tha(il, jl, k) >= 0.1f) s.tha(il, jl, k) = s.tha(il, jl, k) + 0.1f * (2.0f * rn - 1.0f);
        }
}

}  // namespace ko5
