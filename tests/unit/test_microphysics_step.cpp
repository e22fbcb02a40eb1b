// The microphysics phase of the step on a few columns: dry runs, the reflectivity flag,
// the fall speed of the warm scheme, the fall heating, the untouched points of the
// conversions, the water budget of each call, and the gas law of the state rebuilt after
// the schemes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>


#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"
#include "core/thermo.hpp"
#include "dynamics/microphysics_step.hpp"
#include "micro_fixture.hpp"
#include "microphysics/morrison/morrison.hpp"
#include "microphysics/morrison/morrison_column.hpp"
#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_column.hpp"
#include "microphysics/startup.hpp"
#include "microphysics/goddard/goddard.hpp"
#include "scratch_file.hpp"

using namespace ko5;

namespace {

constexpr float rd = 287.04f, rv = 461.5f;

struct Phase {
  Model m;
  RunState rs;
  int nx, nz;

  Phase(int ptype, int nx_ = 3, int nz_ = 8, int numq = 0) : nx(nx_), nz(nz_) {
    MicroColumns cols(nx, 1, nz, ptype == 6 ? 6 : 1, 500.0f);
    ParamI& p = parami;
    p.ptype = ptype;
    if (numq >= 6) p.numq = numq, p.nqi = 4, p.nqs = 5, p.nqg = 6;  // an ice layout
    p.td_mptend = 1;
    p.qd_vtc = 1;
    Grid& g = m.grid;
    g.ruh = std::move(cols.ruh);
    g.rvh = std::move(cols.rvh);
    g.mh = std::move(cols.mh);
    g.rmh = std::move(cols.rmh);
    g.zh = std::move(cols.zh);
    g.mf = std::move(cols.mf);
    m.work = std::move(cols.w);
    BaseState& b = m.base;
    State& s = m.state;
    for (Field3* a : {&b.th0, &b.pi0, &b.dum1, &b.dum2, &b.dum3, &b.dum4, &s.thcur, &s.ppcur,
                      &s.prs, &s.rho, &s.thten, &s.dbz})
      MicroColumns::scalar(*a, 0.0f);
    MicroColumns::moisture(s.qcur);
    MicroColumns::moisture(s.qtens);
    s.budsum.allocate({Bounds{1, nbudget}});
    s.asqsum.allocate({Bounds{1, p.numq}});
    m.phys.rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    const std::array<Bounds, 4> d = {Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke},
                                     Bounds{1, 1}};
    m.phys.tdiag.allocate(d);
    m.phys.qdiag.allocate(d);
    rs.dt = 10.0f, rs.dt8 = 10.0;
    rs.mtime = 100.0;
    rs.taptim = rs.rsttim = rs.prcltim = 1.0e6;
    // a sounding: 300 K at the ground, 6.5 K/km, scale height 8 km, 80 % humidity
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        const float z = (static_cast<float>(k) - 0.5f) * 500.0f;
        const float pr = 100000.0f * std::exp(-z / 8000.0f), t = 300.0f - 0.0065f * z;
        set_point(i, k, pr, t, 0.8f * qsat(pr, t));
      }
  }
  void set_point(int i, int k, float pr, float t, float qv) {
    BaseState& b = m.base;
    State& s = m.state;
    const float pi = std::pow(pr * 1.0e-5f, 0.28541315f);
    b.pi0(i, 1, k) = pi;
    b.th0(i, 1, k) = t / pi;
    s.prs(i, 1, k) = pr;
    s.rho(i, 1, k) = pr / ((rd + rv * qv) * t);
    s.qcur(i, 1, k, parami.nqv) = qv;
  }
  float qs(int i, int k) const {
    const float t = (m.base.th0(i, 1, k) + m.state.thcur(i, 1, k)) *
                    (m.base.pi0(i, 1, k) + m.state.ppcur(i, 1, k));
    return qsat(m.state.prs(i, 1, k), t);
  }
  void run(bool dowrite = false) { microphysics_step(rs, m, dowrite); }

  // Water of every slot weighted by the budget density (the copy of rho the phase keeps in
  // dum3, or rho before the call), kg.
  double water(const Field3& dens) const {
    const ParamI& p = parami;
    double sum = 0.0;
    for (int n = 1; n <= p.numq; ++n)
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i)
          sum += static_cast<double>(dens(i, 1, k)) * m.state.qcur(i, 1, k, n) * 1000.0 * 1000.0 *
                 500.0;
    return sum;
  }
  double asq() const {
    double s = 0.0;
    for (int n = 1; n <= parami.numq; ++n) s += m.state.asqsum(n).value();
    return s;
  }
};

// The NSSL scheme set up (its start-up lines kept off the output) on a tile at rest.
void start_nssl_at_rest(Phase& f) {
  const int ieq = 1;
  testing::internal::CaptureStderr();
  module_mp_nssl_2mom::nssl_2mom_init(5, 0, -1, nullptr, &ieq);
  testing::internal::GetCapturedStderr();
  module_mp_nssl_2mom::allocate_nssl_work(f.m.work, 3, 5, module_mp_nssl_2mom::na);
  MicroColumns::scalar(f.m.state.wcur, 0.0f);
}

std::vector<float> values(const Field3& a) { return {a.data(), a.data() + a.size()}; }
std::vector<float> values(const Field4& a) { return {a.data(), a.data() + a.size()}; }

}  // namespace

TEST(MicrophysicsStep, DryRunTouchesNothing) {
  Phase f(1);
  parami.imoist = 0;
  f.m.state.qcur(1, 1, 3, 2) = 2.0e-3f;
  f.m.state.dbz.fill(-5.0f);
  f.m.phys.tdiag.fill(3.0f);
  f.m.phys.qdiag.fill(4.0f);
  parami.output_dbz = 1;
  parami.output_mptend = 1;
  f.rs.taptim = 0.0;  // a history output due
  const auto q = values(f.m.state.qcur), th = values(f.m.state.thcur);
  f.run(true);
  EXPECT_EQ(values(f.m.state.qcur), q);
  EXPECT_EQ(values(f.m.state.thcur), th);
  EXPECT_EQ(values(f.m.state.dbz), std::vector<float>(f.m.state.dbz.size(), -5.0f));
  EXPECT_EQ(values(f.m.phys.tdiag), std::vector<float>(f.m.phys.tdiag.size(), 3.0f));
  EXPECT_EQ(values(f.m.phys.qdiag), std::vector<float>(f.m.phys.qdiag.size(), 4.0f));
}

TEST(MicrophysicsStep, ReflectivityFlag) {
  struct Case {
    const char* what;
    int output_dbz;
    double taptim, rsttim, prcltim;
    float rstfrq, prclfrq;
    int iprcl;
    bool cflstop, dodbz;
  };
  const double far = 1.0e6, due = 110.0 + 0.5, late = 111.0;  // mtime + dt8 = 110
  const Case cases[] = {
      {"nothing due", 1, far, far, far, 3600.0f, 60.0f, 0, false, false},
      {"history due", 1, due, far, far, 3600.0f, 60.0f, 0, false, true},
      {"history beyond a tenth of a step", 1, late + 0.5, far, far, 3600.0f, 60.0f, 0, false,
       false},
      {"history due without output_dbz", 0, due, far, far, 3600.0f, 60.0f, 0, false, false},
      {"Courant stop", 1, far, far, far, 3600.0f, 60.0f, 0, true, true},
      {"restart due, rstfrq 1e-4", 1, far, due, far, 1.0e-4f, 60.0f, 0, false, false},
      {"restart due, rstfrq 2e-4", 1, far, due, far, 2.0e-4f, 60.0f, 0, false, true},
      {"restart due, rstfrq 3600", 1, far, due, far, 3600.0f, 60.0f, 0, false, true},
      {"parcels due", 1, far, far, due, 3600.0f, 60.0f, 1, false, true},
      {"parcels every step", 1, far, far, far, 3600.0f, 0.0f, 1, false, true},
      {"parcels off, prclfrq 0", 1, far, far, far, 3600.0f, 0.0f, 0, false, false},
      {"parcels not due", 1, far, far, far, 3600.0f, 60.0f, 1, false, false},
  };
  // one file per test process: copies of the tests may run side by side
  const std::string path =
      ko5::test::scratch_file("getting_dbz.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Phase f(1);
    parami.output_dbz = c.output_dbz;
    parami.iprcl = c.iprcl;
    paramr.rstfrq = c.rstfrq;
    paramr.prclfrq = c.prclfrq;
    paraml.cflstop = c.cflstop;
    paraml.doprint = true;
    f.rs.taptim = c.taptim, f.rs.rsttim = c.rsttim, f.rs.prcltim = c.prcltim;
    f.m.state.dbz.fill(-5.0f);
    std::FILE* out = std::fopen(path.c_str(), "w");
    set_print_stream(out);
    f.run();
    set_print_stream(nullptr);
    std::fclose(out);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    EXPECT_EQ(lines, c.dodbz ? std::vector<std::string>{"  Getting dbz ... "}
                             : std::vector<std::string>{});
    EXPECT_EQ(f.m.state.dbz(1, 1, 1), c.dodbz ? 0.0f : -5.0f);
    EXPECT_EQ(f.m.state.dbz(0, 1, 1), -5.0f);  // interior only
    paraml.cflstop = false;
  }
}

TEST(MicrophysicsStep, WarmLiquidFallsOnlyAboveOneGramPerKilogram) {
  Phase f(6, 3, 6);
  paramr.v_t = 5.0f;
  State& s = f.m.state;
  // supersaturated enough that the adjustment keeps cloud everywhere
  for (int k = 1; k <= 6; ++k)
    for (int i = 1; i <= 3; ++i) s.qcur(i, 1, k, 2) = i == 1 ? 0.001f : 0.0011f;
  f.run();
  for (int k = 1; k <= 6; ++k) {
    EXPECT_EQ(s.qtens(1, 1, k, 2), 0.0f) << k;
    EXPECT_EQ(s.qtens(2, 1, k, 2), 5.0f) << k;
  }
  EXPECT_EQ(f.m.phys.rain(1, 1, 1), 0.0f);
  EXPECT_GT(f.m.phys.rain(2, 1, 1), 0.0f);
}

TEST(MicrophysicsStep, FallHeatingSparesTheTopLevelAndSmallRates) {
  for (int ptype : {1, 6}) {
    SCOPED_TRACE(ptype);
    Phase f(ptype, 2, 6);
    parami.efall = 1;
    paramr.v_t = 5.0f;
    State& s = f.m.state;
    const int nl = ptype == 1 ? parami.nqr : parami.nqc;
    for (int k = 1; k <= 6; ++k) s.qcur(1, 1, k, nl) = 3.0e-3f;
    for (int k = 1; k <= 6; ++k) s.qcur(2, 1, k, nl) = ptype == 1 ? 1.0e-9f : 0.0f;
    std::vector<float> t0;
    for (int k = 1; k <= 6; ++k)
      t0.push_back((f.m.base.th0(1, 1, k)) * (f.m.base.pi0(1, 1, k)));
    // the fall heating leaves dum1 (the temperature) for the schemes; kessler rewrites it
    // from theta' and pi', so look at it after a warm-scheme call, and at the heating rate
    f.run();
    if (ptype == 6) {
      for (int k = 1; k <= 5; ++k) EXPECT_NE(f.m.base.dum1(1, 1, k), t0[k - 1]) << k;
      EXPECT_EQ(f.m.base.dum1(1, 1, 6), t0[5]);
      for (int k = 1; k <= 6; ++k) EXPECT_EQ(f.m.base.dum1(2, 1, k), t0[k - 1]) << k;
    }
    // level nk keeps its rate (never written), the others hold the heating
    for (int k = 1; k <= 5; ++k) EXPECT_NE(f.m.base.dum4(1, 1, k), 0.0f) << k;
    EXPECT_EQ(f.m.base.dum4(1, 1, 6), 0.0f);
  }
}

TEST(MicrophysicsStep, ConversionsKeepPointsBelowBothThresholds) {
  // The NSSL branch on a dry tile with one cloudy point: the scheme changes only its column
  // (the cloud evaporates, some of it after falling a level), so every other point keeps
  // theta', pi', pressure and density bit for bit, even where they were not consistent with
  // each other.
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE("eqtset " + std::to_string(eqtset));
    Phase f(26, 3, 5, 13);
    parami.eqtset = eqtset;
    start_nssl_at_rest(f);
    State& s = f.m.state;
    for (int k = 1; k <= 5; ++k)
      for (int i = 1; i <= 3; ++i) {
        s.prs(i, 1, k) *= 1.001f;
        s.thcur(i, 1, k) = 0.01f * i;
        s.ppcur(i, 1, k) = 1.0e-5f * k;
      }
    s.qcur(2, 1, 2, 2) = 1.0e-3f;  // cloud water in dry air: evaporates and cools
    const float th22 = s.thcur(2, 1, 2);
    auto th = values(s.thcur), pp = values(s.ppcur), pr = values(s.prs), rh = values(s.rho);
    f.run();
    EXPECT_LT(s.thcur(2, 1, 2), th22);
    for (int k = 1; k <= 5; ++k) {  // the cloudy column may change
      const auto at = [&](const Field3& a) { return &a(2, 1, k) - a.data(); };
      th[at(s.thcur)] = s.thcur(2, 1, k);
      pp[at(s.ppcur)] = s.ppcur(2, 1, k);
      pr[at(s.prs)] = s.prs(2, 1, k);
      rh[at(s.rho)] = s.rho(2, 1, k);
    }
    EXPECT_EQ(values(s.thcur), th);
    EXPECT_EQ(values(s.ppcur), pp);
    EXPECT_EQ(values(s.prs), pr);
    EXPECT_EQ(values(s.rho), rh);
  }
}

TEST(MicrophysicsStep, MicrophysicalThetaTendencyForTheHistory) {
  Phase f(6, 2, 4);
  parami.output_mptend = 1;
  State& s = f.m.state;
  for (int k = 1; k <= 4; ++k) s.qcur(1, 1, k, 2) = 5.0e-4f;  // evaporates, cools
  const auto th = values(s.thcur);
  f.run(true);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_LT(f.m.phys.tdiag(1, 1, k, 1), 0.0f);
    EXPECT_FLOAT_EQ(f.m.phys.tdiag(1, 1, k, 1), s.thcur(1, 1, k) / 10.0f);
    EXPECT_EQ(f.m.phys.tdiag(2, 1, k, 1), 0.0f);
  }
  // without a history output due the diagnostic is left alone
  f.m.phys.tdiag.fill(9.0f);
  f.run(false);
  EXPECT_EQ(f.m.phys.tdiag(1, 1, 1, 1), 9.0f);
}

TEST(MicrophysicsStep, WaterOfEachCallChangesByTheFixMinusTheGround) {
  struct Case {
    int ptype, eqtset, pdscheme;
  };
  for (const Case& c : {Case{1, 2, 1}, Case{1, 1, 0}, Case{6, 2, 1}, Case{6, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.ptype) + " eqtset " + std::to_string(c.eqtset));
    Phase f(c.ptype, 4, 10);
    parami.eqtset = c.eqtset;
    parami.pdscheme = c.pdscheme;
    paramr.v_t = 5.0f;
    State& s = f.m.state;
    for (int k = 1; k <= 10; ++k)
      for (int i = 1; i <= 4; ++i) {
        const float qs = f.qs(i, k);
        s.qcur(i, 1, k, 1) = (k % 3 == 0 ? 1.03f : 0.9f) * qs;
        // liquid in the lowest level reaches the ground within the step
        s.qcur(i, 1, k, 2) = k > 4 || k == 1 ? 1.5e-3f * i : (k == 2 ? -1.0e-6f : 0.0f);
        if (c.ptype == 1) s.qcur(i, 1, k, 3) = k != 2 ? 8.0e-4f * i : -2.0e-7f;
      }
    Field3 dens;
    MicroColumns::scalar(dens, 0.0f);
    for (int k = 1; k <= 10; ++k)
      for (int i = 1; i <= 4; ++i) dens(i, 1, k) = s.rho(i, 1, k);
    for (int step = 0; step < 3; ++step) {
      const double before = f.water(dens), asq0 = f.asq(), train0 = s.budsum(6).value();
      f.run();
      const double after = f.water(f.m.base.dum3);
      const double expect = before + (f.asq() - asq0) - (s.budsum(6).value() - train0);
      EXPECT_NEAR(after, expect, 1.0e-6 * before) << step;
      EXPECT_GT(s.budsum(6).value() - train0, 0.0);
      for (int k = 1; k <= 10; ++k)
        for (int i = 1; i <= 4; ++i) dens(i, 1, k) = s.rho(i, 1, k);
    }
    // removing the negative values adds water; the rescaled columns keep theirs
    if (c.pdscheme == 0) EXPECT_GT(f.asq(), 1.0);
    else EXPECT_LT(std::fabs(f.asq()), 1.0e-6 * f.water(dens));
    EXPECT_GT(s.budsum(1).value(), 0.0);  // condensation
  }
}

// Goddard with the fall heating: the scheme and its adjustment warm a supersaturated,
// rainy column; the heating of the falling rain must be added to that warmed air, not to the
// temperature before the scheme. Compared with the same column without the fall heating,
// every level below the top is warmer by exactly dt times the heating rate (the top level
// not at all), the vapour is the same, and no point is more saturated than without it. An
// isothermal 285 K column: no ice, and the rain heats (9.81 q vt / cv > 0) at every level.
TEST(MicrophysicsStep, GoddardFallHeatingStartsFromTheAdjustedAir) {
  const int nx = 2, nz = 8;
  struct Out {
    std::vector<float> t, qv, sat, rate;
    std::vector<double> gas, exner;  // gas law and Exner function, 1 when they hold
  };
  for (int eqtset : {2, 1}) {
    SCOPED_TRACE("eqtset " + std::to_string(eqtset));
    auto run = [&](int efall) {
      Phase f(2, nx, nz, 6);
      ParamI& p = parami;
      p.eqtset = eqtset, p.efall = efall, p.ihail = 0, p.iautoc = 1, p.pdscheme = 1;
      p.nql1 = 2, p.nql2 = 3, p.nqs1 = 4, p.nqs2 = 6, p.iice = 1;
      consat();
      consat2(f.rs.dt);
      State& s = f.m.state;
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i) {
          const float z = (static_cast<float>(k) - 0.5f) * 500.0f, t = 285.0f;
          const float pr = 100000.0f * std::exp(-z / 8000.0f);
          f.set_point(i, k, pr, t, 1.04f * rslf(pr, t));
          s.qcur(i, 1, k, p.nqc) = 2.0e-4f;
          s.qcur(i, 1, k, p.nqr) = i == 1 ? 2.0e-3f : 0.0f;  // column 2: no rain, no heating
        }
      f.run();
      Out o;
      for (int k = 1; k <= nz; ++k)
        for (int i = 1; i <= nx; ++i) {
          const float t = (f.m.base.th0(i, 1, k) + s.thcur(i, 1, k)) *
                          (f.m.base.pi0(i, 1, k) + s.ppcur(i, 1, k));
          o.t.push_back(t);
          o.qv.push_back(s.qcur(i, 1, k, p.nqv));
          o.sat.push_back(s.qcur(i, 1, k, p.nqv) / rslf(s.prs(i, 1, k), t));
          o.rate.push_back(f.m.base.dum4(i, 1, k));
          // rd 287.04, rv 461.5, cp 1005.7 from the textbook
          const double pr = s.prs(i, 1, k), qv = s.qcur(i, 1, k, p.nqv);
          o.gas.push_back(s.rho(i, 1, k) * static_cast<double>(t) * (287.04 + 461.5 * qv) / pr);
          o.exner.push_back((f.m.base.pi0(i, 1, k) + static_cast<double>(s.ppcur(i, 1, k))) /
                            std::pow(pr * 1.0e-5, 287.04 / 1005.7));
        }
      return o;
    };
    const Out cold = run(0), hot = run(1);
    const float dt = 10.0f;
    for (int k = 1; k <= nz; ++k) {
      SCOPED_TRACE(k);
      const std::size_t n = static_cast<std::size_t>((k - 1) * nx);  // the rainy column
      EXPECT_EQ(hot.qv[n], cold.qv[n]);
      EXPECT_GT(cold.t[n], 285.1f);  // the adjustment condensed and warmed
      if (k < nz) {
        EXPECT_GT(hot.rate[n], 1.0e-5f);
        EXPECT_NEAR(hot.t[n] - cold.t[n], dt * hot.rate[n], 3.0e-5f + 1.0e-3f * dt * hot.rate[n]);
        // the heated air at constant density: pressure and pi' rebuilt by the gas law
        // (largest gaps measured 1.3e-7 and 3e-8)
        EXPECT_NEAR(hot.gas[n], 1.0, 1e-6);
        EXPECT_NEAR(hot.exner[n], 1.0, 1e-6);
      } else {
        EXPECT_EQ(hot.t[n], cold.t[n]);
      }
      // the adjustment saturates at the pressure it starts from (at constant density the
      // pressure then rises with its warming, leaving about 0.1 % at the new pressure)
      EXPECT_LE(hot.sat[n], cold.sat[n] + 1.0e-6f);
      EXPECT_LT(cold.sat[n], 1.002f);
      // the dry column is the same with and without the fall heating
      EXPECT_EQ(hot.t[n + 1], cold.t[n + 1]);
      EXPECT_EQ(hot.sat[n + 1], cold.sat[n + 1]);
    }
  }
}

// The energy of the falling liquid of the warm scheme (fixed fall speed v_t above 1 g/kg):
// into the ground, erain = dx dy sum(v_t dt rho q (cpl T - L0)) over the lowest level with
// L0 = lv(T) + cpl T - cpv T extrapolated to 0 K = 2.501e6 + (4190 - 1870) 273.15; and the
// heating of the air it falls through, ((T(k+1) - T(k)) cpl / dz + g) q v_t / cvm with cvm =
// cv + cvv qv + cpl q (closed forms in 8 bytes, cpl = 4190, cv = 718.66, cvv = 1408.5,
// g = 9.81). 4-byte rounding of the temperature differences (1e-5 of them): largest
// relative gap measured 4e-10 (erain), 5e-6 (heating); tolerance 2e-5 and 2e-4 (a 10 %
// change of cpl moves the heating by 16 %, of L0 the energy by 17 %).
TEST(MicrophysicsStep, EnergyOfTheFallingWarmLiquid) {
  Phase f(6, 2, 6);
  parami.efall = 1;
  paramr.v_t = 5.0f;
  State& s = f.m.state;
  const BaseState& b = f.m.base;
  const double q = 2.0e-3, vt = 5.0, dt = 10.0, cpl = 4190.0;
  std::vector<double> t, qv;
  for (int k = 1; k <= 6; ++k) {
    s.qcur(1, 1, k, 2) = static_cast<float>(q);
    t.push_back(static_cast<double>(b.th0(1, 1, k)) * b.pi0(1, 1, k));
    qv.push_back(s.qcur(1, 1, k, 1));
  }
  const double rho1 = s.rho(1, 1, 1);
  f.run();
  const double l0 = 2.501e6 + (cpl - 1870.0) * 273.15;
  const double erain = 1000.0 * 1000.0 * vt * dt * rho1 * q * (cpl * t[0] - l0);
  EXPECT_NEAR(s.budsum(7).value(), erain, 2e-5 * std::fabs(erain));
  for (int k = 1; k <= 5; ++k) {
    const double cvm = 718.66 + 1408.5 * qv[k - 1] + cpl * q;
    const double heat = ((t[k] - t[k - 1]) * cpl / 500.0 + 9.81) * q * vt / cvm;
    EXPECT_NEAR(b.dum4(1, 1, k), heat, 2e-4 * std::fabs(heat)) << k;
    EXPECT_EQ(b.dum4(2, 1, k), 0.0f) << k;  // no liquid, no heating
  }
}

// After the NSSL call the changed points hold a state that obeys the gas law with the
// scheme's new theta: at eqtset 2 the density is kept and the pressure and pi' follow,
// p = rho T (rd + rv qv), pi = (p / 1e5)^(rd / cp); at eqtset 1 pi' is kept and the density
// follows. The constants are the textbook ones (rd 287.04, rv 461.5, cp 1005.7), not the
// code's; the cloudy column is moist enough (qv 10-18 g/kg) that a 10 % change of rv moves
// the gas law by 1.5e-3 or more. Largest gaps measured: 1.7e-7 in the gas law, 3e-8 in pi.
TEST(MicrophysicsStep, StateRebuiltFromTheNewThetaObeysTheGasLaw) {
  const double rdx = 287.04, rvx = 461.5, cpx = 1005.7;
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE("eqtset " + std::to_string(eqtset));
    Phase f(26, 3, 5, 13);
    parami.eqtset = eqtset;
    start_nssl_at_rest(f);
    State& s = f.m.state;
    const BaseState& b = f.m.base;
    for (int k = 1; k <= 5; ++k) s.qcur(2, 1, k, 2) = 2.0e-3f;  // cloud in sub-saturated air
    std::vector<float> pp0, th0;
    for (int k = 1; k <= 5; ++k) pp0.push_back(s.ppcur(2, 1, k)), th0.push_back(s.thcur(2, 1, k));
    f.run();
    for (int k = 1; k <= 5; ++k) {
      SCOPED_TRACE(k);
      ASSERT_NE(s.thcur(2, 1, k), th0[k - 1]);  // the cloud evaporated and cooled the air
      const double pi = static_cast<double>(b.pi0(2, 1, k)) + s.ppcur(2, 1, k);
      const double t = (static_cast<double>(b.th0(2, 1, k)) + s.thcur(2, 1, k)) * pi;
      const double qv = s.qcur(2, 1, k, 1), p = s.prs(2, 1, k), rho = s.rho(2, 1, k);
      EXPECT_NEAR(rho * t * (rdx + rvx * qv) / p, 1.0, 2e-6);
      if (eqtset == 2) EXPECT_NEAR(pi / std::pow(p * 1.0e-5, rdx / cpx), 1.0, 1e-6);
      else EXPECT_EQ(s.ppcur(2, 1, k), pp0[k - 1]);
    }
  }
}

// The same for the new temperature and vapour of the Morrison scheme: at eqtset 2 at
// constant density (pressure and pi' follow), at eqtset 1 at constant pressure (the density
// follows), at every point of a cloudy, rainy column (qv 6-17 g/kg, so a 10 % change of rv
// moves the gas law by 1e-3 or more). Largest gaps measured: 1.5e-7 and 4e-8.
TEST(MicrophysicsStep, StateRebuiltFromTheNewTemperatureObeysTheGasLaw) {
  const double rdx = 287.04, rvx = 461.5, cpx = 1005.7;
  const int nx = 3, nz = 8;
  for (int eqtset : {1, 2}) {
    SCOPED_TRACE("eqtset " + std::to_string(eqtset));
    Phase f(5, nx, nz, 10);
    ParamI& p = parami;
    p.eqtset = eqtset;
    p.nql1 = 2, p.nql2 = 3, p.nqs1 = 4, p.nqs2 = 6, p.nnc1 = 7, p.nnc2 = 10;
    p.pdscheme = 1, p.radopt = 0, p.efall = 0, p.output_dbz = 0;
    int inum = 0;
    module_mp_graupel::graupel_init(0, inum, 250.0f);
    f.m.work.mgcol.allocate({Bounds{0, nz}, Bounds{1, module_mp_graupel::mg_ncols}});
    MicroColumns::wlevel(f.m.state.wcur, 0.0f);
    f.m.phys.rain.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{1, 1}});
    State& s = f.m.state;
    const BaseState& b = f.m.base;
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        s.qcur(i, 1, k, 1) *= k % 3 == 0 ? 1.28f : 1.0f;  // some supersaturated levels
        s.qcur(i, 1, k, 2) = k > 2 ? 5.0e-4f * i : 0.0f;
        s.qcur(i, 1, k, 3) = 1.0e-3f * i;
        s.qcur(i, 1, k, 9) = 1.0e3f;
      }
    const std::vector<float> th = values(s.thcur);
    f.run();
    int changed = 0;
    for (int k = 1; k <= nz; ++k)
      for (int i = 1; i <= nx; ++i) {
        SCOPED_TRACE(testing::Message() << i << " " << k);
        if (s.thcur(i, 1, k) != th[&s.thcur(i, 1, k) - s.thcur.data()]) ++changed;
        const double pi = static_cast<double>(b.pi0(i, 1, k)) + s.ppcur(i, 1, k);
        const double t = (static_cast<double>(b.th0(i, 1, k)) + s.thcur(i, 1, k)) * pi;
        const double pr = s.prs(i, 1, k), qv = s.qcur(i, 1, k, 1);
        EXPECT_NEAR(s.rho(i, 1, k) * t * (rdx + rvx * qv) / pr, 1.0, 1e-6);
        EXPECT_NEAR(pi / std::pow(pr * 1.0e-5, rdx / cpx), 1.0, 1e-6);
      }
    EXPECT_GT(changed, nx * nz / 2);
  }
}
