// NSSL rate step, whole passes: every species present at one point per temperature band
// (above freezing, 265-271 K, 243-265 K, below 235 K) drives the rates of every section;
// the mass totals then sum to zero at every point (each rate a gain of one species and a
// loss of another), in every form, and the update keeps the water of each point.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"
#include "microphysics/startup.hpp"
#include "nssl_test_init.hpp"

namespace nssl = ko5::module_mp_nssl_2mom;

namespace {

void init(int ptype, int eqtset) { nssl_test_init(ptype, eqtset); }

constexpr float bands[] = {280.0f, 268.0f, 250.0f, 230.0f};
// vapour against saturation over water: subsaturated where warm (rain evaporates, snow
// and graupel melt), supersaturated over ice where cold
constexpr float sat[] = {0.9f, 1.0f, 0.95f, 0.9f};

// Four columns, one band each, three levels alike; the pass works on the middle level.
struct Storm {
  std::vector<float> block;
  nssl::NsslSlab s;
  std::unique_ptr<nssl::NsslPass> p = std::make_unique<nssl::NsslPass>();
  explicit Storm(float dtp) {
    const int nx = 4, nz = 3;
    block.assign(nssl::nssl_work_size(nx, nz, nssl::na), 0.0f);
    s = nssl::nssl_slab(block.data(), nx, nz, nssl::na);
    const bool two = nssl::ipconc >= 5;
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        const float t = bands[i - 1], rho = 0.9f;
        s.dn(i, k) = rho;
        s.pres(i, k) = 70000.0f;
        s.pqs(i, k) = 380.0f / 70000.0f;
        s.p2(i, k) = 0.9f;
        s.t0(i, k) = t;
        s.dzs(i, k) = 250.0f;
        s.wz(i, k) = 3.0f;
        s.t7(i, k) = t < 268.15f ? 5.0e5f : 0.0f;  // more nuclei than crystals
        s.an(i, k, nssl::lt) = t / 0.9f;
        s.an(i, k, nssl::lv) = sat[i - 1] * s.pqs(i, k) * nssl::tabqvs(nssl::tabindex(t));
        s.an(i, k, nssl::lc) = 1.0e-3f;
        s.an(i, k, nssl::lr) = 1.0e-3f;
        s.an(i, k, nssl::li) = 1.0e-4f;
        s.an(i, k, nssl::ls) = 1.0e-3f;
        s.an(i, k, nssl::lg) = 2.0e-3f;
        if (nssl::lhl > 1) s.an(i, k, nssl::lhl) = 2.0e-3f;
        if (two) {  // numbers and volumes per m^3, as the driver hands them over
          s.an(i, k, nssl::lnc) = 3.0e8f;
          s.an(i, k, nssl::lnr) = 3.0e3f;
          s.an(i, k, nssl::lni) = 1.0e5f;
          s.an(i, k, nssl::lns) = 1.0e4f;
          s.an(i, k, nssl::lnh) = 1.0e3f;
          s.an(i, k, nssl::lccn) = 5.0e8f;
          if (nssl::lhl > 1) s.an(i, k, nssl::lnhl) = 20.0f;
        }
        if (nssl::lvh > 1) s.an(i, k, nssl::lvh) = 2.0e-3f * rho / 700.0f;
        if (nssl::lvhl > 1) s.an(i, k, nssl::lvhl) = 2.0e-3f * rho / 850.0f;
      }
    nssl::NsslPass& q = *p;
    nssl::nssl_bind_points(q);
    q.slab = &s;
    q.nx = nx;
    q.nz = nz;
    q.dtp = dtp;
    q.dtpinv = 1.0 / dtp;
    q.vfrz = 0.523599f * nssl::dfrz * nssl::dfrz * nssl::dfrz;
    q.vshd = std::fmin(nssl::xvmx(nssl::lr), 0.523599f * nssl::dshd * nssl::dshd * nssl::dshd);
  }
  // The first pass up to its limiters; returns the gathered count.
  int rates() {
    nssl::NsslPass& q = *p;
    nssl::GatherScan sc;
    q.ngscnt = nssl::nssl_gather(s, sc, q.s.igs, q.s.kgs);
    q.r.zero();
    nssl::nssl_point_state(q);
    nssl::nssl_props_load(q);
    nssl::nssl_thermo_coefs(q);
    nssl::nssl_props_sizes(q);
    for (int sec = 5; sec <= 17; ++sec) nssl::nssl_rates_section(sec, q);
    nssl::nssl_limits(q);
    return q.ngscnt;
  }
};

}  // namespace

TEST(NsslBudget, MassTotalsSumToZeroAtEveryPoint) {
  for (int ptype : {26, 27, 28})
    for (int eqtset : {1, 2})
      for (float dtp : {2.0f, 10.0f, 30.0f}) {  // the longer steps make the limiters act
        SCOPED_TRACE("ptype " + std::to_string(ptype) + " eqtset " + std::to_string(eqtset) +
                     " dt " + std::to_string(dtp));
        init(ptype, eqtset);
        Storm st(dtp);
        ASSERT_EQ(st.rates(), 12);
        const nssl::NsslRates& r = st.p->r;
        for (int m = 1; m <= 12; ++m) {
          const double tot[] = {r.pqwvi[m], r.pqwvd[m], r.pqcwi[m], r.pqcwd[m], r.pqcii[m],
                                r.pqcid[m], r.pqrwi[m], r.pqrwd[m], r.pqswi[m], r.pqswd[m],
                                r.pqhwi[m], r.pqhwd[m], r.pqhli[m], r.pqhld[m]};
          double sum = 0, size = 0;
          for (double v : tot) sum += v, size += std::fabs(v);
          EXPECT_GT(size, 0.0) << m;
          // each total a float sum of a few dozen rates
          EXPECT_LE(std::fabs(sum), 1e-6 * size) << "point " << m << " (band of "
                                                  << bands[st.p->s.igs[m] - 1] << " K)";
        }
      }
  init(26, 1);
}

TEST(NsslBudget, EveryBandDrivesItsRates) {
  // which rates each band turns on: the sum over the levels of a band, by name
  init(27, 1);
  Storm st(2.0f);
  ASSERT_EQ(st.rates(), 12);
  const nssl::NsslRates& r = st.p->r;
  auto band = [&](const float* v, int b) {
    double a = 0;
    for (int m = 1; m <= 12; ++m)
      if (st.p->s.igs[m] == b + 1) a += std::fabs(v[m]);
    return a;
  };
  struct Row {
    const char* name;
    const float* v;
    bool on[4];  // 280, 268, 250, 230 K
  } rows[] = {
      {"qrcev (rain evaporation; none at water saturation)", r.qrcev, {true, false, true, true}},
      {"qsmlr (snow melting)", r.qsmlr, {true, false, false, false}},
      {"qhmlr (graupel melting)", r.qhmlr, {true, false, false, false}},
      {"qhlmlr (hail melting)", r.qhlmlr, {true, false, false, false}},
      {"qhshr (graupel shedding)", r.qhshr, {true, false, false, false}},
      {"qracw (rain collecting droplets)", r.qracw, {true, true, true, true}},
      {"qrcnw (autoconversion, above 237.15 K)", r.qrcnw, {true, true, true, false}},
      {"qhacw (graupel riming)", r.qhacw, {true, true, true, true}},
      {"qhlacw (hail riming)", r.qhlacw, {true, true, true, true}},
      {"qsacw (snow riming)", r.qsacw, {true, true, true, true}},
      {"qidpv (deposition on ice)", r.qidpv, {false, true, true, true}},
      {"qsdpv (deposition on snow)", r.qsdpv, {false, true, true, true}},
      {"qiint (primary nucleation)", r.qiint, {false, true, true, true}},
      {"qsplg (rime splinters)", r.qsplg, {false, true, false, false}},
      {"qrfrz (rain freezing)", r.qrfrz, {false, true, true, true}},
      {"qhacr (graupel freezing rain it collects)", r.qhacr, {false, true, true, true}},
      {"qhcns (snow into graupel)", r.qhcns, {false, true, true, true}},
      {"qscnvi (ice into snow after deposition)", r.qscnvi, {false, true, true, true}},
  };
  for (const Row& row : rows)
    for (int b = 0; b < 4; ++b)
      EXPECT_EQ(band(row.v, b) > 0.0, row.on[b]) << row.name << " at " << bands[b] << " K";
  init(26, 1);
}
