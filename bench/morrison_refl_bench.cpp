// Cost of the Morrison 10-cm reflectivity per column: a dry column, a column of rain under
// snow and graupel with a melting layer of nmelt levels (100 backscatter calls per species
// and level), and the whole reflectivity step of an ni x nj x nk subdomain where a share of
// the columns melts.
//   ko5_morrison_refl_bench [nk nmelt ni nj melting_share repeats]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "microphysics/morrison/morrison.hpp"

using namespace ko5::module_mp_graupel;

namespace {

struct Column {
  std::vector<float> qv, qr, qs, qg, t, p, dbz, nr, ns, ng, rho;
  Column(int nk, int nmelt)
      : qv(nk, 0.0f),
        qr(nk, 0.0f),
        qs(nk, 0.0f),
        qg(nk, 0.0f),
        t(nk, 250.0f),
        p(nk, 50000.0f),
        dbz(nk),
        nr(nk, 0.0f),
        ns(nk, 0.0f),
        ng(nk, 0.0f),
        rho(nk, 1.0f) {
    if (nmelt <= 0) return;
    const int k0 = nmelt;  // melting level (0-based index of the first cold level)
    for (int k = 0; k < nk; ++k) {
      if (k < k0) {
        const float f = 1.0f - 0.9f * float(k0 - k) / float(k0 + 1);  // ice left
        t[k] = 276.0f, qr[k] = 1.0e-3f, nr[k] = 1.0e4f;
        qs[k] = 1.0e-3f * f, ns[k] = 1.0e4f, qg[k] = 5.0e-4f * f, ng[k] = 1.0e3f;
      } else if (k < k0 + 10) {
        qs[k] = 1.0e-3f, ns[k] = 1.0e4f, qg[k] = 5.0e-4f, ng[k] = 1.0e3f;
      }
    }
  }
  void run(int nk) {
    const int kb = 1, i = 1, j = 1;
    calc_refl10cm(qv.data(), qr.data(), qs.data(), qg.data(), t.data(), p.data(), dbz.data(), kb,
                  nk, i, j, nr.data(), ns.data(), ng.data(), rho.data());
  }
};

double seconds_per_call(Column& c, int nk, int repeats) {
  c.run(nk);  // the work arrays grow once
  const auto t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < repeats; ++n) c.run(nk);
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count() / repeats;
}

}  // namespace

int main(int argc, char** argv) {
  const int nk = argc > 1 ? std::atoi(argv[1]) : 40;
  const int nmelt = argc > 2 ? std::atoi(argv[2]) : 8;
  const int ni = argc > 3 ? std::atoi(argv[3]) : 64;
  const int nj = argc > 4 ? std::atoi(argv[4]) : 64;
  const double share = argc > 5 ? std::atof(argv[5]) : 0.1;
  const int repeats = argc > 6 ? std::atoi(argv[6]) : 2000;
  int inum = 0;
  graupel_init(0, inum, 250.0f);
  Column dry(nk, 0), wet(nk, nmelt);
  const double t_dry = seconds_per_call(dry, nk, repeats);
  const double t_wet = seconds_per_call(wet, nk, repeats / 10 + 1);
  const double t_step = ni * nj * ((1.0 - share) * t_dry + share * t_wet);
  std::printf("nk %d, melting levels %d\n", nk, nmelt);
  std::printf("dry column          %10.3f us\n", 1e6 * t_dry);
  std::printf("melting column      %10.3f us  (%.3f us per melting level)\n", 1e6 * t_wet,
              1e6 * (t_wet - t_dry) / nmelt);
  std::printf("reflectivity step   %10.3f ms  (%d x %d columns, %.0f %% melting)\n", 1e3 * t_step,
              ni, nj, 100.0 * share);
  return 0;
}
