// Wall-clock of one NSSL driver call on a 64 x 64 x 40 tile of a precipitating core, per
// form, and its parts per point: sedimentation per slab point, the process rates per point
// the rate step gathered, condensation per point the nucleation step gathered.
#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_column.hpp"
#include "microphysics/startup.hpp"

namespace n = ko5::module_mp_nssl_2mom;
using ko5::Array;
using ko5::Bounds;

// Each pass of the outer loop sets up one form, allocates fresh arrays, times the driver and
// prints. The species numbering used in fill must agree with the assignments to m below it.
int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  const int reps = argc > 1 ? std::atoi(argv[1]) : 10;
  const int ni = 64, nj = 64, nk = 40;
  for (int pt : {26, 27, 28}) {
    const int e = 1;
    // Form 28 passes 0 as first argument where the others pass 5; only form 27 passes 1 as third,
    // and it is also the form with the extra hail fields.
    n::nssl_2mom_init(pt == 28 ? 0 : 5, 0, pt == 27 ? 1 : -1, nullptr, &e);
    // One extra point on each side of the tile: 0..65 in i and j, 0..41 in k.
    const Bounds bi{0, ni + 1}, bj{0, nj + 1}, bk{0, nk + 1};
    // Seventeen entries let the species keep numbers 1 to 16; entry 0 is just a placeholder.
    std::vector<Array<float, 3>> q(17);
    for (auto& a : q) a.allocate({bi, bj, bk});
    Array<float, 3> th, pii, p, w, dn, dz, dbz, rain;
    for (auto* a : {&th, &pii, &p, &w, &dn, &dz, &dbz}) a->allocate({bi, bj, bk});
    rain.allocate({bi, bj, Bounds{1, 1}});
    Array<float, 1> ruh, rvh;
    ruh.allocate({bi});
    rvh.allocate({bj});
    std::vector<float> work(n::nssl_work_size(ni, nk, n::na));
    // Called before every repeat, so each timed call starts from the same prescribed values in
    // these fields, whatever the previous call left there.
    auto fill = [&] {
      for (int k = 1; k <= nk; ++k)
        for (int j = 1; j <= nj; ++j)
          for (int i = 1; i <= ni; ++i) {
            // Height of the layer's middle: 125 m at k = 1, 9875 m at k = 40.
            const float z = 250.0f * (k - 0.5f);
            const float r = std::hypot(i - 32.0f, j - 32.0f) / 20.0f;
            // A cone of radius 20 points about (32, 32): c is 1 at the centre, 0.5 at (42, 32) and
            // 0 from 20 points outward, so much of the tile holds no condensate.
            const float c = r < 1.0f ? 1.0f - r : 0.0f;
            ruh(i) = 1.0f, rvh(j) = 1.0f;
            pii(i, j, k) = 1.0f - z * 3.3e-5f;
            th(i, j, k) = 300.0f + 0.004f * z;
            p(i, j, k) = 1.0e5f * std::pow(pii(i, j, k), 3.5f);
            // Gas law with temperature th * pii, so pii, th and p of this point must be set first.
            dn(i, j, k) = p(i, j, k) / (287.04f * th(i, j, k) * pii(i, j, k));
            dz(i, j, k) = 250.0f;
            q[1](i, j, k) = 0.012f * std::exp(-z / 3000.0f);
            for (int m = 2; m <= 6; ++m) q[m](i, j, k) = 1.0e-3f * c;
            if (pt == 27) q[7](i, j, k) = 1.0e-3f * c;
            if (pt != 28) {
              // Form 27 has hail in q[7], which moves the number concentrations up by one: they
              // start at q[8] instead of q[7].
              const int o = pt == 27 ? 1 : 0;
              q[7 + o](i, j, k) = 5.0e8f;
              q[8 + o](i, j, k) = 1.0e8f * c;
              q[9 + o](i, j, k) = 3.0e3f * c;
              q[10 + o](i, j, k) = 1.0e5f * c;
              q[11 + o](i, j, k) = 1.0e4f * c;
              q[12 + o](i, j, k) = 1.0e3f * c;
              if (pt == 27) q[14](i, j, k) = 100.0f * c;
              // Index 13 in form 26 but 15 in form 27, where the hail number takes 14.
              q[13 + 2 * o](i, j, k) = 2.0e-6f * c;
              if (pt == 27) q[16](i, j, k) = 1.2e-6f * c;
            }
          }
    };
    n::NsslMoist m;
    m.qv = q[1], m.qc = q[2], m.qr = q[3], m.qi = q[4], m.qs = q[5], m.qg = q[6];
    if (pt == 26) {
      m.cn = q[7], m.ccw = q[8], m.crw = q[9], m.cci = q[10], m.csw = q[11], m.chw = q[12];
      m.vhw = q[13];
    } else if (pt == 27) {
      m.qhl = q[7], m.cn = q[8], m.ccw = q[9], m.crw = q[10], m.cci = q[11], m.csw = q[12];
      m.chw = q[13], m.chl = q[14], m.vhw = q[15], m.vhl = q[16];
    }
    double best = 1e30, sum = 0;
    ko5::ExactSum8 train;
    // Cleared for each form, so its times and point counts cover only the repeats below.
    n::nssl_profile = n::NsslProfile{};
    n::nssl_profile.on = true;
    for (int r = 0; r < reps; ++r) {
      fill();
      // The clock starts after fill, which keeps the cost of resetting the fields out of the
      // result.
      const auto t0 = std::chrono::steady_clock::now();
      n::nssl_2mom_driver(m, th, pii, p, w, dn, dz, 6.0f, 1, rain, 1, train, ruh, rvh, 1000.0f,
                          1000.0f, dbz, 1, ni, nj, nk, work.data());
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      best = std::min(best, s);
      sum += s;
    }
    // The cost per column uses the best call: 0.04096 s over 64 x 64 = 4096 columns is 10 us.
    std::printf("ptype %d: %dx%dx%d tile, driver call best %.4f s, mean %.4f s, %.2f us per column\n",
                pt, ni, nj, nk, best, sum / reps, 1e6 * best / (ni * nj));
    const n::NsslProfile& f = n::nssl_profile;
    // The floor of 1 on the rate points prevents a division by zero when no point was gathered.
    std::printf("  sedimentation %.3f us per slab point; rates %.3f us per gathered point "
                "(%.0f points per call); ",
                1e6 * f.sed / f.sed_points, 1e6 * f.rates / std::max(1L, f.rate_points),
                double(f.rate_points) / reps);
    // With no gathered points there is nothing to divide by, so the time is given per call
    // instead.
    if (f.cond_points > 0)
      std::printf("condensation %.3f us per gathered point (%.0f per call)\n",
                  1e6 * f.cond / f.cond_points, double(f.cond_points) / reps);
    else  // the one-moment form only cleans up
      std::printf("clean-up %.2f ms per call\n", 1e3 * f.cond / reps);
    n::nssl_profile.on = false;
  }
  MPI_Finalize();
}
