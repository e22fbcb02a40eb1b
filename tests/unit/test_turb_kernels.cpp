// Stability, deformation, the three eddy-viscosity closures and the subgrid stresses on small
// one-process boxes: known values of a shear and of a calm start, the wall, open-edge,
// no-slip and surface-layer rows, the caps and the switches of the separate-length scheme.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "turb_fixture.hpp"
#include "turbulence/turb_kernels.hpp"

using namespace ko5;

namespace {

// Relative error, for instance 0.01 for 1.01 against 1. The denominator is floored at 1e-30, so an
// expected zero passes only with a result that is practically zero, and a non-number becomes 1e30,
// which exceeds every bound used here.
double rel(double got, double want) {
  const double e = std::fabs(got - want) / std::max(1e-30, std::fabs(want));
  return std::isnan(e) ? 1e30 : e;
}

// Wall-damped grid length of the TKE and Smagorinsky closures at w level k (uniform grid).
float grid_length(float lw0, int k, float g) {
  // Height of w level k is (k - 1) dz, plus 0.1 m so that the length stays above zero at the
  // ground. The inverse squares are added, so the shorter of the two lengths dominates: near the
  // ground the wall length, higher up the grid length g.
  const float lw = lw0 * ((k - 1) * paramr.dz + 0.1f);
  return 1.0f / std::sqrt(1.0f / (lw * lw) + 1.0f / (g * g));
}

// Wall-damped grid length of the TKE closure at level 4, where the table checks.
float tke_grid_length() {
  // 1.0e8 is dx dy dz = 1000 * 1000 * 100 of the default box, so g is about 464 m before the wall
  // damping.
  return grid_length(0.4f * paramr.rcs, 4, std::pow(1.0e8f, 0.33333334f));
}

// A start of uniform TKE e and N^2 n2.
std::function<void(TurbBox&)> tke_and_nm(float e, float n2) {
  // Captures by value because the returned function runs long after this call has ended. N^2 is
  // written straight into the field, so these cases do not call calcnm, which would replace it.
  return [e, n2](TurbBox& b) {
    b.m.state.tkea.fill(e);
    b.m.phys.nm.fill(n2);
  };
}

}  // namespace

// ---- calcnm

TEST(Calcnm, DryMoistSaturatedAndHalfCloudyLevels) {
  // columns i = 1: no condensate; 2: cloud water 1e-6 at every level; 3: only at level 3
  TurbBox b(3, 1, 8, [](ParamI& p, ParamR&) {
    p.imoist = 1, p.numq = 2, p.nqv = 1, p.nqc = 2, p.nql1 = p.nql2 = 2, p.iice = 0;
  });
  b.rs.iscloud[1] = true;
  State& s = b.m.state;
  BaseState& bs = b.m.base;
  const float dz = paramr.dz;
  // The loops include the ghost levels 0 and nk + 1 = 9, so that every difference between
  // neighbouring levels has defined values on both sides.
  for (int k = 0; k <= 9; ++k)
    for (int i = 1; i <= 3; ++i) {
      const float z = (k - 0.5f) * dz;
      s.tha(i, 1, k) = 0.004f * z;
      bs.pi0(i, 1, k) = 1.0f - 3.0e-5f * z;
      s.prs(i, 1, k) = 100000.0f - 11.0f * z;
      s.qa(i, 1, k, 1) = 0.012f - 1.0e-6f * z;
      s.qa(i, 1, k, 2) = (i == 2 || (i == 3 && k == 3)) ? 1.0e-6f : 0.0f;
    }
  calcnm(b.rs.iscloud, b.m);
  const Field3& nm = b.m.phys.nm;
  // Expected N^2 in double precision at w level k, which lies between the scalar levels k - 1 and
  // k. The dry form takes the logarithmic gradient of the density potential temperature; the
  // saturated form works from temperature and total water averaged to the w level.
  auto col = [&](int i, int k, bool sat) {
    const double th1 = bs.th0(i, 1, k) + s.tha(i, 1, k), th0 = bs.th0(i, 1, k - 1) + s.tha(i, 1, k - 1);
    auto thr = [&](int kk, double th) {
      return th * (1 + 1.6077898 * s.qa(i, 1, kk, 1)) / (1 + s.qa(i, 1, kk, 1) + s.qa(i, 1, kk, 2));
    };
    const double dry = std::log(thr(k, th1) / thr(k - 1, th0)) * 9.81 / dz;
    if (!sat) return dry;
    const double T1 = bs.pi0(i, 1, k) * th1, T0 = bs.pi0(i, 1, k - 1) * th0;
    const double q1 = s.qa(i, 1, k, 1) + s.qa(i, 1, k, 2), q0 = s.qa(i, 1, k - 1, 1) + s.qa(i, 1, k - 1, 2);
    const double tw = 0.5 * (T0 + T1), qtw = 0.5 * (q0 + q1), pw = 0.5 * (s.prs(i, 1, k - 1) + s.prs(i, 1, k));
    const double es = 611.2 * std::exp(17.67 * (tw - 273.15) / (tw - 29.65));
    const double qs = 0.62197185 * es / (pw - es);
    // dq is the change of qs with temperature, taken as qs times the derivative of the exponent in
    // es. That derivative leaves 17.67 * (273.15 - 29.65) = 4302.645 over the squared denominator.
    const double lv = 3134708.0 - 2320.0 * tw, dq = qs * 4302.645 / ((tw - 29.65) * (tw - 29.65));
    const double A = 1 + tw * dq / (qs + 0.62197185);
    const double B = 9.81 * (1 + qtw) * (1 + qs * lv / (287.04 * tw)) /
                     (1005.7 + 1870.0 * qs + 4190.0 * (qtw - qs) + lv * dq) / tw;
    return 9.81 * (A * (B + std::log(T1 / T0) / dz) - std::log((1 + q1) / (1 + q0)) / dz);
  };
  for (int k = 2; k <= 8; ++k) {
    SCOPED_TRACE("w level " + std::to_string(k));
    EXPECT_LT(rel(nm(1, 1, k), col(1, k, false)), 2e-4);
    EXPECT_LT(rel(nm(2, 1, k), col(2, k, true)), 3e-3);
    // Cloud at scalar level 3 alone touches two w levels: 3, between scalar levels 2 and 3, and 4,
    // between 3 and 4. Each has one cloudy and one clear side and so takes the mean of the
    // saturated and the dry value.
    const bool half = k == 3 || k == 4;
    const double want3 = half ? 0.5 * (col(3, k, true) + col(3, k, false)) : col(3, k, false);
    EXPECT_LT(rel(nm(3, 1, k), want3), 3e-3);
  }
  for (int i = 1; i <= 3; ++i) {
    // The bottom and top w levels, 1 and nk + 1 = 9, have no scalar level pair inside the domain
    // and must hold zero.
    EXPECT_EQ(nm(i, 1, 1), 0.0f);
    EXPECT_EQ(nm(i, 1, 9), 0.0f);
  }
  // the saturated value is much smaller than the dry one in this moist-neutral-ish column
  EXPECT_NE(nm(2, 1, 5), nm(1, 1, 5));
}

TEST(Calcnm, MoistLayerWithUniformDensityThetaIsNeutral) {
  TurbBox b(2, 2, 6, [](ParamI& p, ParamR&) {
    p.imoist = 1, p.numq = 1, p.nqv = 1, p.nql1 = 1, p.nql2 = 0, p.iice = 0;
  });
  State& s = b.m.state;
  // Target density potential temperature. It has to lie above every theta checked, which reaches
  // 303 K at level 6, so that x stays above 1 and the vapour below is positive.
  const float c = 305.0f;
  TurbBox::each(s.tha, [&](int i, int j, int k) {
    const float th = 300.0f + 0.5f * k;
    s.tha(i, j, k) = th - 300.0f;
    const float x = c / th;
    // Solves th (1 + 1.6077898 q) / (1 + q) = c for q. At level 1, th = 300.5 gives x = 1.01498
    // and q of about 0.0253; at level 6, th = 303 needs only about 0.011.
    s.qa(i, j, k, 1) = (x - 1.0f) / (1.6077898f - x);
  });
  calcnm(b.rs.iscloud, b.m);
  // Theta alone rises by 0.5 K per 100 m, which would give N^2 of about 1.6e-4. The bound is
  // nearly a thousand times smaller, so it holds only if the vapour term cancels the theta term.
  for (int k = 2; k <= 6; ++k) EXPECT_LT(std::fabs(b.m.phys.nm(1, 1, k)), 2e-7f) << k;
}

// ---- calcdef

struct DefCase {
  std::string name;
  // Handed to the TurbBox constructor to change the configuration; left empty where the defaults
  // serve.
  std::function<void(ParamI&, ParamR&)> set;
  std::function<void(TurbBox&)> fill;
  std::function<void(TurbBox&)> check;
};

TEST(Calcdef, TableOfFormsEdgesAndBoundaryRows) {
  const float a = 0.01f, U = 3.0f;
  auto shear = [a](TurbBox& b) {
    // Linear in height at the scalar levels, so du/dz equals a at every interior w level: 1 m/s
    // between neighbours over 100 m is 0.01 per second.
    TurbBox::fill(b.m.state.ua, [&](int, int, int k) { return a * (k - 0.5f) * paramr.dz; });
  };
  // Serves both no-slip bottom cases. At rest the wall sees 3 m/s; with umove = -3 the
  // ground-relative wind is 3 - 3 = 0 and the bottom stress must vanish.
  auto uniform_u = [U](TurbBox& b) { b.m.state.ua.fill(U); };
  auto random_uv = [](TurbBox& b) {
    // Varies in all three directions with different phases, so two neighbouring rows agree only
    // where one was copied from the other, not because the wind is uniform there.
    TurbBox::fill(b.m.state.ua, [](int i, int j, int k) { return std::sin(0.7f * i + 1.3f * j + 0.3f * k); });
    TurbBox::fill(b.m.state.va, [](int i, int j, int k) { return std::cos(0.5f * i - 0.9f * j + 0.2f * k); });
    TurbBox::fill(b.m.state.wa, [](int i, int j, int k) { return 0.1f * std::sin(0.4f * i * j + k); });
  };
  const std::vector<DefCase> cases = {
      {"shear gives defv = a^2, defh = 0 and t13 = rho*a/2", {}, shear,
       [a](TurbBox& b) {
         const Physics& f = b.m.phys;
         for (int k = 2; k <= b.nk; ++k) {
           // defv is the full du/dz squared, 1e-4, whereas t13 keeps half the gradient. The box
           // density is 1, so rho drops out of the expected numbers.
           EXPECT_LT(rel(f.defv(2, 2, k), a * a), 1e-4) << k;
           EXPECT_EQ(f.defh(2, 2, k), 0.0f);
           EXPECT_LT(rel(f.t13(3, 2, k), 0.5 * a), 1e-4);
         }
       }},
      {"horizontal shear u = a y gives defh = a^2, defv = 0 and t12 = rho*a/2", {},
       [a](TurbBox& b) {
         // With dy = 1000 m the wind grows by 10 m/s per row, the same 0.01 per second as the
         // vertical shear case, but now it must show in defh and leave defv at zero.
         TurbBox::fill(b.m.state.ua, [&](int, int j, int) { return a * (j - 0.5f) * paramr.dy; });
       },
       [a](TurbBox& b) {
         const Physics& f = b.m.phys;
         for (int k = 2; k <= b.nk; ++k) {
           // S12 = du/dy at the four corners: defh = 2 (S11^2 + S22^2 + S33^2) + S12^2
           EXPECT_LT(rel(f.defh(2, 2, k), a * a), 1e-4) << k;
           EXPECT_EQ(f.defv(2, 2, k), 0.0f);
           EXPECT_LT(rel(f.t12(2, 2, k), 0.5 * a), 1e-4);
         }
       }},
      {"no-slip west and east walls oppose the wall-parallel wind",
       [](ParamI& p, ParamR&) { p.wbc = p.ebc = 4; }, [](TurbBox& b) { b.m.state.va.fill(2.0f); },
       [](TurbBox& b) {
         const Physics& f = b.m.phys;
         // The wall lies half a cell from the first v point, so 2 m/s falls to zero over 500 m:
         // 0.004 per second. The sign turns at the east wall because the wind there decreases
         // towards larger i.
         EXPECT_FLOAT_EQ(f.t12(1, 2, 3), 2.0f * 2.0f * paramr.rdx);
         EXPECT_FLOAT_EQ(f.t12(b.ni + 1, 2, 3), -2.0f * 2.0f * paramr.rdx);
         EXPECT_EQ(f.t12(2, 2, 3), 0.0f);
       }},
      {"no-slip walls on four sides: each wall-parallel wind against the wall half a cell off",
       [](ParamI& p, ParamR&) { p.wbc = p.ebc = p.sbc = p.nbc = 4; },
       [](TurbBox& b) {
         b.m.state.ua.fill(3.0f), b.m.state.va.fill(2.0f);
         // Gives w = 0.6 m/s at level 3, the factor that appears in the t13 and t23 wall values
         // below. Three different wind speeds show which component reached which stress.
         TurbBox::fill(b.m.state.wa, [](int, int, int k) { return 0.2f * k; });
       },
       [](TurbBox& b) {
         const Physics& f = b.m.phys;
         const float rho = b.m.state.rhof(2, 2, 3), rdx = paramr.rdx, rdy = paramr.rdy;
         const int ni = b.ni, nj = b.nj;
         // rho * (wall-parallel wind) / (dx / 2), signed by the side
         EXPECT_FLOAT_EQ(f.t12(1, 2, 3), rho * 2.0f * 2.0f * rdx);
         EXPECT_FLOAT_EQ(f.t12(ni + 1, 2, 3), -rho * 2.0f * 2.0f * rdx);
         EXPECT_FLOAT_EQ(f.t12(2, 1, 3), rho * 2.0f * 3.0f * rdy);
         EXPECT_FLOAT_EQ(f.t12(2, nj + 1, 3), -rho * 2.0f * 3.0f * rdy);
         EXPECT_FLOAT_EQ(f.t13(1, 2, 3), rho * 2.0f * 0.6f * rdx);
         EXPECT_FLOAT_EQ(f.t13(ni + 1, 2, 3), -rho * 2.0f * 0.6f * rdx);
         EXPECT_FLOAT_EQ(f.t23(2, 1, 3), rho * 2.0f * 0.6f * rdy);
         EXPECT_FLOAT_EQ(f.t23(2, nj + 1, 3), -rho * 2.0f * 0.6f * rdy);
       }},
      {"free-slip walls copy the first interior value", {}, random_uv,
       [](TurbBox& b) {
         const Physics& f = b.m.phys;
         // The ranges run through the corner points: with the next line, the north-west corner has
         // to agree with its neighbour in x and with its neighbour in y.
         for (int j = 1; j <= b.nj + 1; ++j) EXPECT_EQ(f.t12(1, j, 2), f.t12(2, j, 2));
         for (int i = 1; i <= b.ni + 1; ++i) EXPECT_EQ(f.t12(i, b.nj + 1, 2), f.t12(i, b.nj, 2));
         for (int j = 1; j <= b.nj; ++j) EXPECT_EQ(f.t13(b.ni + 1, j, 3), f.t13(b.ni, j, 3));
         for (int i = 1; i <= b.ni; ++i) EXPECT_EQ(f.t23(i, 1, 3), f.t23(i, 2, 3));
       }},
      {"open edges copy t11, t22, t12 and take corners from the diagonal",
       [](ParamI& p, ParamR&) { p.wbc = p.ebc = p.sbc = p.nbc = 2; }, random_uv,
       [](TurbBox& b) {
         const Physics& f = b.m.phys;
         const int ni = b.ni, nj = b.nj;
         // t11 and t22 sit at cell centres, so their edge copies go into the ghost cells 0 and nj
         // + 1. t12 sits at cell corners, so its edge values are the rows 1, ni + 1 and nj + 1
         // themselves.
         for (int j = 0; j <= nj + 1; ++j) EXPECT_EQ(f.t11(0, j, 2), f.t11(1, j, 2));
         for (int i = 0; i <= ni + 1; ++i) EXPECT_EQ(f.t22(i, nj + 1, 2), f.t22(i, nj, 2));
         EXPECT_EQ(f.t12(1, 1, 2), f.t12(2, 2, 2));
         EXPECT_EQ(f.t12(ni + 1, 1, 2), f.t12(ni, 2, 2));
         EXPECT_EQ(f.t12(1, nj + 1, 2), f.t12(2, nj, 2));
         EXPECT_EQ(f.t12(ni + 1, nj + 1, 2), f.t12(ni, nj, 2));
         EXPECT_EQ(f.t12(3, 1, 2), f.t12(3, 2, 2));
       }},
      {"no-slip bottom and lid: shear against the resting boundary",
       [](ParamI& p, ParamR&) { p.bbc = 2, p.tbc = 2; }, uniform_u,
       [U](TurbBox& b) {
         const Physics& f = b.m.phys;
         for (int j = 1; j <= b.nj + 1; ++j)
           for (int i = 1; i <= b.ni + 1; ++i) {
             // The resting boundary is half a level away: 3 m/s over 50 m gives 0.06 per second.
             // The same wind gives the opposite sign at the lid, where it has to fall to zero
             // upwards.
             EXPECT_FLOAT_EQ(f.t13(i, j, 1), 2.0f * U * paramr.rdz);
             EXPECT_FLOAT_EQ(f.t13(i, j, b.nk + 1), -2.0f * U * paramr.rdz);
             EXPECT_EQ(f.t23(i, j, 1), 0.0f);
           }
       }},
      {"no-slip bottom under a moving domain is ground-relative",
       [U](ParamI& p, ParamR& r) { p.bbc = 2, p.imove = 1, r.umove = -U; }, uniform_u,
       [](TurbBox& b) { EXPECT_EQ(b.m.phys.t13(2, 2, 1), 0.0f); }},
      {"separate lengths all zero: no horizontal strain, even in the halo",
       [](ParamI& p, ParamR& r) { p.iturb = 3, r.l_h = r.lhref1 = r.lhref2 = 0.0f; }, random_uv,
       [](TurbBox& b) {
         const Physics& f = b.m.phys;
         // Whole arrays are compared, halo and ghost levels included, because the skipped strain
         // has to leave zeros there too. ASSERT ends the case at the first nonzero point instead
         // of reporting each one.
         for (const Field3* t : {&f.t11, &f.t12, &f.t22, &f.t33})
           for (int k = 0; k <= b.nk + 1; ++k)
             for (int j = 0; j <= b.nj + 1; ++j)
               for (int i = 0; i <= b.ni + 1; ++i) ASSERT_EQ((*t)(i, j, k), 0.0f);
         // Shows that only the horizontal part was switched off: the vertical strain still comes
         // from the same wind.
         EXPECT_NE(f.t13(2, 2, 3), 0.0f);
       }},
      {"separate lengths with l_inf = 0: no vertical strain",
       [](ParamI& p, ParamR& r) { p.iturb = 3, r.l_inf = 0.0f; }, random_uv,
       [](TurbBox& b) {
         const Physics& f = b.m.phys;
         // Mirror image of the case before: with l_inf = 0 the column of t13 and t23 stays zero
         // from ghost level to ghost level, while t11 is still computed.
         for (int k = 0; k <= b.nk + 1; ++k) {
           ASSERT_EQ(f.t13(2, 2, k), 0.0f);
           ASSERT_EQ(f.t23(2, 2, k), 0.0f);
         }
         EXPECT_NE(f.t11(2, 2, 3), 0.0f);
       }},
  };
  for (const DefCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The box comes first because the fill functions read grid spacings such as paramr.dz, which
    // must already hold this case's configuration. calcdef then reads the filled winds, and check
    // looks at the strains it left.
    TurbBox b(4, 3, 6, c.set);
    c.fill(b);
    calcdef(b.m);
    c.check(b);
  }
}

TEST(Calcdef, TerrainFormWithFlatGroundEqualsTheFlatForm) {
  auto fill = [](TurbBox& b) {
    TurbBox::fill(b.m.state.ua, [](int i, int j, int k) { return std::sin(0.7f * i + 1.3f * j + 0.3f * k); });
    TurbBox::fill(b.m.state.va, [](int i, int j, int k) { return std::cos(0.5f * i - 0.9f * j + 0.2f * k); });
    TurbBox::fill(b.m.state.wa, [](int i, int j, int k) { return 0.1f * std::sin(0.4f * i * j + k); });
  };
  // the configuration records are global: one box at a time
  std::vector<std::vector<float>> want;
  // Copies the results into plain vectors so that they outlive the flat box, which has to be gone
  // before the terrain box is built. Only points 2 and 3 of the 4 by 4 box are taken, clear of the
  // wall rows.
  auto take = [](const Physics& f) {
    std::vector<std::vector<float>> v(6);
    for (int k = 2; k <= 6; ++k)
      for (int j = 2; j <= 3; ++j)
        for (int i = 2; i <= 3; ++i) {
          v[0].push_back(f.t11(i, j, k)), v[1].push_back(f.t12(i, j, k));
          v[2].push_back(f.t13(i, j, k)), v[3].push_back(f.t23(i, j, k));
          v[4].push_back(f.defh(i, j, k)), v[5].push_back(f.defv(i, j, k));
        }
    return v;
  };
  {
    TurbBox flat(4, 4, 6);
    fill(flat);
    calcdef(flat.m);
    want = take(flat.m.phys);
  }
  // The last argument selects the terrain form. The ground height stays flat, so the extra metric
  // terms should add nothing.
  TurbBox terr(4, 4, 6, {}, true);
  fill(terr);
  calcdef(terr.m);
  const auto got = take(terr.m.phys);
  // Guards against comparing two sets of zeros: at least one t11 value must be clearly above the
  // 1e-9 absolute tolerance used below.
  double big = 0.0;
  for (float x : want[0]) big = std::max(big, double(std::fabs(x)));
  ASSERT_GT(big, 1e-5);
  for (int c = 0; c < 6; ++c)
    for (std::size_t n = 0; n < want[c].size(); ++n)
      EXPECT_NEAR(got[c][n], want[c][n], 1e-6 * std::fabs(want[c][n]) + 1e-9) << c << " " << n;
}

// ---- closures

TEST(Closures, CalmStartGivesTheFloorViscosityOfTheGridLength) {
  for (int tconfig : {1, 2}) {
    SCOPED_TRACE("tconfig " + std::to_string(tconfig));
    TurbBox b(3, 3, 6, [tconfig](ParamI& p, ParamR&) { p.tconfig = tconfig; });
    tkekm(5, b.rs.dt, b.m);
    const Physics& f = b.m.phys;
    // Undamped length: with one length for all directions it is the cube root of dx dy dz, about
    // 464 m; with separate lengths the vertical one is dz = 100 m.
    const float g = tconfig == 1 ? std::pow(1000.0f * 1000.0f * 100.0f, 0.33333334f) : 100.0f;
    for (int k = 2; k <= 6; ++k) {
      const float l = grid_length(0.4f * paramr.rcs, k, g);
      // km = 0.1 sqrt(e) l with the TKE raised to its floor of 1e-6, so 0.1 * 0.001 * l = 1e-4 l.
      // The heat coefficient is three times that.
      EXPECT_LT(rel(f.kmv(2, 2, k), 1e-4 * l), 1e-5) << k;
      EXPECT_LT(rel(f.khv(2, 2, k), 3e-4 * l), 1e-5);
      // With separate lengths the horizontal one is sqrt(dx dy) = 1000 m and has no wall damping,
      // so it is the same at every level.
      const float h = tconfig == 1 ? l : 1000.0f;
      EXPECT_LT(rel(f.kmh(2, 2, k), 1e-4 * h), 1e-5);
      EXPECT_LT(rel(f.khh(2, 2, k), 3e-4 * h), 1e-5);
    }
    for (const Field3* c : {&f.kmh, &f.kmv, &f.khh, &f.khv}) {
      // Without a surface layer nothing is prescribed at the boundary levels 1 and nk + 1 = 7, and
      // the coefficients stay zero there.
      EXPECT_EQ((*c)(2, 2, 1), 0.0f);
      EXPECT_EQ((*c)(2, 2, 7), 0.0f);
    }
  }
}

TEST(Closures, TableOfTkeCases) {
  struct Case {
    std::string name;
    std::function<void(ParamI&, ParamR&)> set;
    std::function<void(TurbBox&)> fill;
    std::function<void(TurbBox&)> check;
  };
  // With dx = 1000 m and dt = 2 s this is 62500 m^2/s. The cases with unequal spacings keep the
  // shorter side at 1000 m, so the same number holds for them.
  const float cap = 0.125f * 1000.0f * 1000.0f / 2.0f;
  const std::vector<Case> cases = {
      {"large TKE: horizontal coefficients capped at 0.125 dx^2/dt, vertical not", {},
       [](TurbBox& b) { b.m.state.tkea.fill(1.0e8f); },
       [cap](TurbBox& b) {
         // sqrt(1.0e8) = 1.0e4, so the uncapped km is 1000 l and passes 62500 as soon as l exceeds
         // 62.5 m. That kmv is greater than the cap confirms that the cap was really needed.
         EXPECT_EQ(b.m.phys.kmh(2, 2, 4), cap);
         EXPECT_EQ(b.m.phys.khh(2, 2, 4), cap);
         EXPECT_GT(b.m.phys.kmv(2, 2, 4), cap);
       }},
      // unequal spacings: only the cap of the shorter direction binds
      {"large TKE, dy = 1.5 dx: the x cap 0.125 dx^2/dt binds",
       [](ParamI&, ParamR& r) { r.dy = 1500.0f; }, [](TurbBox& b) { b.m.state.tkea.fill(1.0e8f); },
       [cap](TurbBox& b) {
         // The y cap would be 0.125 * 1500^2 / 2 = 140625, so the result tells which spacing was
         // used.
         EXPECT_EQ(b.m.phys.kmh(2, 2, 4), cap);
         EXPECT_EQ(b.m.phys.khh(2, 2, 4), cap);
       }},
      {"large TKE, dx = 1.5 dy: the y cap 0.125 dy^2/dt binds",
       [](ParamI&, ParamR& r) { r.dx = 1500.0f; }, [](TurbBox& b) { b.m.state.tkea.fill(1.0e8f); },
       [cap](TurbBox& b) {
         EXPECT_EQ(b.m.phys.kmh(2, 2, 4), cap);
         EXPECT_EQ(b.m.phys.khh(2, 2, 4), cap);
       }},
      {"stable layer: l = 0.8165 sqrt(e/N^2), Prandtl factor 1 + 2 l/g", {},
       tke_and_nm(0.01f, 1.0e-4f),
       [](TurbBox& b) {
         // sqrt(0.01 / 1.0e-4) = 10, so l is 8.165 m, far below the grid length. In the products
         // below, the first 0.1 is the coefficient and the second is sqrt(e).
         const float l = 0.8165f * std::sqrt(0.01f / 1.0e-4f);
         const float g = tke_grid_length();
         EXPECT_LT(rel(b.m.phys.kmv(2, 2, 4), 0.1 * 0.1 * l), 1e-5);
         EXPECT_LT(rel(b.m.phys.khv(2, 2, 4), 0.1 * 0.1 * l * (1 + 2 * l / g)), 1e-5);
       }},
      {"stable layer with TKE below 0.001 keeps the grid length", {},
       tke_and_nm(0.0005f, 1.0e-4f),
       [](TurbBox& b) {
         // The stable length would be 0.8165 * sqrt(5), about 1.8 m. Below a TKE of 0.001 it is
         // not applied, and the much larger damped grid length remains.
         const float g = tke_grid_length();
         EXPECT_LT(rel(b.m.phys.kmv(2, 2, 4), 0.1 * std::sqrt(0.0005) * g), 1e-5);
       }},
      // just across the thresholds: TKE 1e-6 (floor), 0.001 (stable length) and N^2 1e-6
      {"TKE 1.05e-6 is kept above the floor", {},
       [](TurbBox& b) { b.m.state.tkea.fill(1.05e-6f); },
       [](TurbBox& b) {
         // Only 5 % above the floor, which moves sqrt(e) and therefore km by about 2.5 %. The
         // bound of 1e-5 easily tells this from the floored value.
         const float g = tke_grid_length();
         EXPECT_LT(rel(b.m.phys.kmv(2, 2, 4), 0.1 * std::sqrt(1.05e-6) * g), 1e-5);
       }},
      {"stable layer with TKE 0.00105 takes the stable length", {},
       tke_and_nm(0.00105f, 1.0e-4f),
       [](TurbBox& b) {
         // 0.8165 * sqrt(10.5) is about 2.65 m; just past the TKE threshold, the short length
         // takes over at once with no gradual blend.
         const double l = 0.8165 * std::sqrt(0.00105 / 1.0e-4);
         EXPECT_LT(rel(b.m.phys.kmv(2, 2, 4), 0.1 * std::sqrt(0.00105) * l), 1e-5);
       }},
      {"N^2 1.05e-6 is stable: stable length and Prandtl factor", {},
       tke_and_nm(0.01f, 1.05e-6f),
       [](TurbBox& b) {
         // About 79.7 m, still shorter than the grid length, so both the length and the Prandtl
         // factor show that the stable branch was taken.
         const double l = 0.8165 * std::sqrt(0.01 / 1.05e-6);
         const float g = tke_grid_length();
         EXPECT_LT(rel(b.m.phys.kmv(2, 2, 4), 0.1 * 0.1 * l), 1e-5);
         EXPECT_LT(rel(b.m.phys.khv(2, 2, 4), 0.1 * 0.1 * l * (1 + 2 * l / g)), 1e-5);
       }},
      {"stable layer, large TKE: the grid length and Prandtl factor 3", {},
       tke_and_nm(100.0f, 1.0e-4f),
       [](TurbBox& b) {
         // The stable length would be 0.8165 * 1000 = 816.5 m, longer than the grid length allows.
         // l is therefore limited to g, and the factor 1 + 2 l/g reaches its upper value of 3.
         const float g = tke_grid_length();
         EXPECT_LT(rel(b.m.phys.kmv(2, 2, 4), 0.1 * 10.0 * g), 1e-5);
         EXPECT_LT(rel(b.m.phys.khv(2, 2, 4), 3.0 * 0.1 * 10.0 * g), 1e-5);
       }},
      {"very stable layer: the length floored at 1e-6 of the grid length", {},
       tke_and_nm(0.001f, 1.0e5f),
       [](TurbBox& b) {
         // The stable length is 0.8165 * sqrt(1.0e-8), about 8.2e-5 m, and the floor of 1e-6 g
         // replaces it. The result also shows that a TKE of 0.001 itself already takes the stable
         // branch, since the grid length would give a million times more.
         const float g = tke_grid_length();
         EXPECT_LT(rel(b.m.phys.kmv(2, 2, 4), 0.1 * std::sqrt(0.001) * 1e-6 * g), 1e-5);
       }},
      {"non-number TKE is floored", {},
       [](TurbBox& b) { b.m.state.tkea.fill(std::nanf("")); },
       [](TurbBox& b) {
         // A NaN compares false with everything, so a floor must be written so that this outcome
         // selects the floor value. Both the viscosity and the dissipation depend on it.
         EXPECT_TRUE(std::isfinite(b.m.phys.kmv(2, 2, 4)));
         EXPECT_GT(b.m.phys.dissten(2, 2, 4), 0.0f);
       }},
      {"surface layer: TKE and viscosity of the first level from ust",
       [](ParamI& p, ParamR&) { p.bbc = 3; },
       [](TurbBox& b) { b.m.phys.ust.fill(0.3f); },
       [](TurbBox& b) {
         // 0.09 is ust squared, which makes e1 about 0.286. tkekm writes this into tkea itself, so
         // the call changes the state as well as the coefficients.
         const float e1 = (0.17841241f / 0.1f) * (0.17841241f / 0.1f) * 0.09f;
         EXPECT_LT(rel(b.m.state.tkea(2, 2, 1), e1), 1e-6);
         EXPECT_LT(rel(b.m.phys.kmh(2, 2, 1), 0.4 * 0.3 * 0.1), 1e-6);
         EXPECT_EQ(b.m.phys.kmv(2, 2, 1), b.m.phys.kmh(2, 2, 1));
         EXPECT_LT(rel(b.m.phys.khv(2, 2, 1), 3.0 * 0.4 * 0.3 * 0.1), 1e-5);
         EXPECT_EQ(b.m.phys.kmh(0, 2, 1), b.m.phys.kmh(1, 2, 1));  // wall ghost by mirror
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurbBox b(3, 3, 6, c.set);
    c.fill(b);
    tkekm(5, b.rs.dt, b.m);
    c.check(b);
  }
}

TEST(Closures, SmagorinskyOfAUniformShear) {
  const float a = 0.02f;
  for (int tconfig : {1, 2}) {
    SCOPED_TRACE("tconfig " + std::to_string(tconfig));
    TurbBox b(3, 3, 6, [tconfig](ParamI& p, ParamR&) { p.iturb = 2, p.tconfig = tconfig; });
    TurbBox::fill(b.m.state.ua, [&](int, int, int k) { return a * (k - 0.5f) * paramr.dz; });
    // turbsmag reads nm, defh and defv, so calcnm and calcdef have to run before it on the same
    // winds.
    calcnm(b.rs.iscloud, b.m);
    calcdef(b.m);
    turbsmag(5, b.rs.dt, b.m);
    const Physics& f = b.m.phys;
    for (int k = 2; k <= 6; ++k) {
      const float g = tconfig == 1 ? std::pow(1.0e8f, 0.33333334f) : 100.0f;
      const float l = grid_length(0.4f * 5.5555553f, k, g);
      EXPECT_LT(rel(f.defv(2, 2, k), a * a), 1e-4);
      // With separate lengths at level 3, lw is about 444.7 m and g is 100 m, giving l of about
      // 97.6 m and km = 0.0324 * l^2 * 0.02, about 6.17.
      EXPECT_LT(rel(f.kmv(2, 2, k), (0.18 * l) * (0.18 * l) * a), 1e-4) << k;
      EXPECT_EQ(f.khv(2, 2, k), 3.0f * f.kmv(2, 2, k));
      if (tconfig == 2) {
        // This wind has no horizontal deformation, yet the coefficient does not vanish: the rate
        // is floored at 1e-5 per second, and 180^2 * 1e-5 = 0.324.
        EXPECT_LT(rel(f.kmh(2, 2, k), 180.0 * 180.0 * 1e-5), 1e-5);
      }
    }
  }
}

// Smagorinsky coefficients of a given deformation and N^2 (dz = 100 m, dt = 2 s, level 3):
// km = (0.18 l)^2 sqrt(S^2 - 3 N^2), kh = 3 km, l the wall-damped grid length with
// 0.4/0.18 (z + z0); the horizontal ones capped at 0.125 dx^2/dt and 0.125 dy^2/dt. N^2 is
// half of S^2 / 3, so a 10 % change of the 3 moves km by 5 %; unequal spacings let each cap
// bind alone; the dissipation km^3 / (0.18 l)^4 and the surface-layer km = 0.4 z0 ust with
// ust = 0.3 m/s. Bound 1e-5 relative (1e-4 for the dissipation, a cube over a fourth power;
// 4-byte rounding of the lengths).
TEST(Closures, SmagorinskyOfAGivenDeformationAndStability) {
  struct Row {
    const char* name;
    int tconfig;
    float dx, dy, defh, defv, nm;
    double kmh, kmv;  // < 0: computed here from the closed form
  };
  // For the first row at level 3, l^2 is about 103100 and S^2 - 3 N^2 = 3e-4 - 1.5e-4, so km is
  // about 3340 * 0.01225 = 40.9, far below the cap.
  const Row rows[] = {
      {"one length, stable", 1, 1000.0f, 1000.0f, 1.0e-4f, 2.0e-4f, 5.0e-5f, -1, -1},
      {"two lengths, stable", 2, 1000.0f, 1000.0f, 1.0e-4f, 2.0e-4f, 3.0e-5f, -1, -1},
      {"strong deformation, dy = 1.5 dx: x cap", 1, 1000.0f, 1500.0f, 1.0e6f, 1.0e6f, 0.0f,
       0.125 * 1000.0 * 1000.0 / 2.0, 0.125 * 1000.0 * 1000.0 / 2.0},
      {"strong deformation, dx = 1.5 dy: y cap", 1, 1500.0f, 1000.0f, 1.0e6f, 1.0e6f, 0.0f,
       0.125 * 1000.0 * 1000.0 / 2.0, 0.125 * 1000.0 * 1000.0 / 2.0},
      {"two lengths, strong horizontal deformation, dx = 1.5 dy", 2, 1500.0f, 1000.0f, 1.0e6f,
       1.0e-4f, 0.0f, 0.125 * 1000.0 * 1000.0 / 2.0, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TurbBox b(3, 3, 6, [&](ParamI& p, ParamR& q) {
      p.iturb = 2, p.tconfig = r.tconfig, q.dx = r.dx, q.dy = r.dy, p.idiss = 1, p.bbc = 3;
    });
    // Deformation and N^2 are set directly; running calcdef or calcnm here would overwrite them
    // with values from the winds.
    b.m.phys.defh.fill(r.defh), b.m.phys.defv.fill(r.defv), b.m.phys.nm.fill(r.nm);
    b.m.phys.ust.fill(0.3f), b.m.phys.dissten.fill(0.0f);
    turbsmag(5, b.rs.dt, b.m);
    // Height of w level 3, two layers up, plus the 0.1 m roughness length. The points checked
    // below must stay at level 3 to match it.
    const double z = 2 * 100.0 + 0.1, lw = 0.4 / 0.18 * z;
    auto damped = [lw](double g) { return 1.0 / std::sqrt(1.0 / (lw * lw) + 1.0 / (g * g)); };
    double kmh = r.kmh, kmv = r.kmv;
    if (r.tconfig == 1 && kmv < 0) {
      const double l = damped(std::cbrt(double(r.dx) * r.dy * 100.0));
      kmh = kmv = std::pow(0.18 * l, 2) * std::sqrt(double(r.defh) + r.defv - 3.0 * r.nm);
    }
    // Each coefficient is worked out by itself, so a row can give the capped horizontal value and
    // still leave the vertical one to the closed form, as the last row does.
    if (r.tconfig == 2) {
      if (kmh < 0) kmh = std::pow(0.18, 2) * r.dx * r.dy * std::sqrt(double(r.defh));
      if (kmv < 0) kmv = std::pow(0.18 * damped(100.0), 2) * std::sqrt(double(r.defv) - 3.0 * r.nm);
    }
    // Caps grow with the square of the spacing, so the shorter side decides. It is 1000 m in every
    // row, which gives 62500.
    const double cap = 0.125 * std::pow(std::min(r.dx, r.dy), 2) / 2.0;
    const Physics& f = b.m.phys;
    EXPECT_LT(rel(f.kmh(2, 2, 3), kmh), 1e-5);
    EXPECT_LT(rel(f.kmv(2, 2, 3), kmv), 1e-5);
    // The heat coefficient is capped again after the tripling: 40.9 becomes about 122.7, but 62500
    // stays 62500. The vertical one below has no such limit and may be three times a capped kmv.
    EXPECT_LT(rel(f.khh(2, 2, 3), std::min(3.0 * kmh, cap)), 1e-5);
    EXPECT_LT(rel(f.khv(2, 2, 3), 3.0 * kmv), 1e-5);
    // dissipation km^3 / (0.18 l)^4 of each length
    const double lv = r.tconfig == 1 ? damped(std::cbrt(double(r.dx) * r.dy * 100.0)) : damped(100.0);
    double eps = std::pow(kmv, 3) / std::pow(0.18 * lv, 4);
    // Separate lengths add a second, horizontal share, with sqrt(dx dy) as its undamped length.
    // With one length there is a single share only.
    if (r.tconfig == 2) eps += std::pow(kmh, 3) / std::pow(0.18 * std::sqrt(double(r.dx) * r.dy), 4);
    EXPECT_LT(rel(f.dissten(2, 2, 3), eps), 1e-4);
    // surface layer: km = 0.4 z0 ust, kh = 3 km
    EXPECT_LT(rel(f.kmv(2, 2, 1), 0.4 * 0.1 * 0.3), 1e-6);
    EXPECT_LT(rel(f.khv(2, 2, 1), 3.0 * 0.4 * 0.1 * 0.3), 1e-6);
    // Only the one-length form ties the horizontal surface values to the vertical ones.
    if (r.tconfig == 1) {
      EXPECT_EQ(f.kmh(2, 2, 1), f.kmv(2, 2, 1));
      EXPECT_LT(rel(f.khh(2, 2, 1), 3.0 * 0.4 * 0.1 * 0.3), 1e-6);
    }
  }
}

TEST(Closures, SeparateLengthsOverWaterAndTheSliceCaps) {
  struct Row {
    float psfc, xland, want, zs = 0.0f;  // water below 1 m of ground height only
  };
  // Over water the length follows surface pressure linearly, 100 m at 101500 Pa and 1000 m at
  // 90000 Pa, and continues beyond: 78500 Pa is another 11500 Pa lower and gives 1900 m. Land, or
  // ground above 1 m, takes l_h = 300 m whatever the pressure.
  for (const Row& r : {Row{101500.0f, 2.0f, 100.0f}, Row{90000.0f, 2.0f, 1000.0f},
                       Row{101500.0f, 1.0f, 300.0f}, Row{78500.0f, 2.0f, 1900.0f},
                       Row{90000.0f, 2.0f, 1000.0f, 0.95f}, Row{90000.0f, 2.0f, 300.0f, 1.05f}}) {
    SCOPED_TRACE(std::to_string(r.psfc) + " Pa, xland " + std::to_string(r.xland));
    TurbBox b(3, 3, 6, [](ParamI& p, ParamR& q) { p.iturb = 3, p.tconfig = 2, q.l_h = 300.0f; });
    b.m.phys.psfc.fill(r.psfc);
    b.m.phys.xland.fill(r.xland);
    b.m.grid.zs.fill(r.zs);
    b.m.phys.defh.fill(1.0e-4f);
    turbparam(5, b.rs.dt, b.m);
    const Physics& f = b.m.phys;
    EXPECT_LT(rel(f.tlh(2, 2), r.want), 1e-5);
    // sqrt(1.0e-4) = 0.01, so 1900 m gives 36100, still under the cap of 62500. A longer length
    // would test the cap instead.
    EXPECT_LT(rel(f.kmh(2, 2, 3), r.want * r.want * 0.01), 1e-5);
    // The lowest level is extrapolated linearly from the two above it.
    EXPECT_EQ(f.kmh(2, 2, 1), 2.0f * f.kmh(2, 2, 2) - f.kmh(2, 2, 3));
  }
  // l_inf = 0: vertical coefficients untouched; y-z slice: caps 1000 dx^2/dt, 0.25 dy^2/dt,
  // the y one binding for dx = 10 dy, the x one for dx = dy / 100; in 3-D 0.125 dx^2/dt and
  // 0.125 dy^2/dt, each binding alone on unequal spacings
  struct Slice {
    bool slice;
    float dx, dy, cap;
  };
  // In the slice rows the competing caps are 125000 in y against 5e10 in x, then 50000 in x
  // against 125000 in y. The 3-D rows both give 62500.
  for (const Slice& c : {Slice{true, 10000.0f, 1000.0f, 0.25f * 1000.0f * 1000.0f / 2.0f},
                         Slice{true, 10.0f, 1000.0f, 1000.0f * 10.0f * 10.0f / 2.0f},
                         Slice{false, 1000.0f, 1500.0f, 0.125f * 1000.0f * 1000.0f / 2.0f},
                         Slice{false, 1500.0f, 1000.0f, 0.125f * 1000.0f * 1000.0f / 2.0f}}) {
    SCOPED_TRACE((c.slice ? "slice dx " : "3-D dx ") + std::to_string(c.dx));
    TurbBox b(3, 3, 6, [&](ParamI& p, ParamR& q) {
      p.iturb = 3, p.tconfig = 2, q.l_inf = 0.0f, q.dx = c.dx, q.dy = c.dy;
    });
    // Set after construction, so the fields keep their three columns while the configuration
    // describes a one-column slice.
    if (c.slice) parami.nx = 1;
    // A marker value that no formula here would produce; finding it again shows that kmv was not
    // written.
    b.m.phys.kmv.fill(7.0f);
    b.m.phys.defh.fill(1.0e6f);
    turbparam(5, b.rs.dt, b.m);
    EXPECT_EQ(b.m.phys.kmv(2, 2, 3), 7.0f);
    EXPECT_EQ(b.m.phys.khv(2, 2, 3), 0.0f);
    EXPECT_EQ(b.m.phys.kmh(2, 2, 3), c.cap);
  }
}

// Separate lengths with a vertical length l_inf = 75 m (dz = 100 m, z0 = 0.1 m, ust =
// 0.3 m/s, land, l_h = 100 m): kmv = l^2 sqrt(S_v^2 - N^2) with 1/l^2 = 1/lw^2 + 1/l_inf^2,
// lw = 0.4 (z + z0); khv = kmv; kmh = l_h^2 sqrt(S_h^2); the dissipation kmh^3 / l_h^4 +
// kmv^3 / l^4; the surface layer kmv = khv = 0.4 z0 ust. Written from these formulas; bound
// 1e-5 relative (1e-4 for the dissipation), 4-byte rounding.
TEST(Closures, SeparateLengthsVerticalCoefficientsDissipationAndSurface) {
  struct Row {
    float defv, nm;
  };
  // One stable and one unstable row: S_v^2 - N^2 is 1.5e-4 and 1.2e-3. N^2 enters with factor 1
  // here, not 3 as in the Smagorinsky closure.
  for (const Row& r : {Row{2.0e-4f, 5.0e-5f}, Row{1.0e-3f, -2.0e-4f}}) {
    SCOPED_TRACE("N^2 " + std::to_string(r.nm));
    TurbBox b(3, 3, 6, [](ParamI& p, ParamR&) { p.iturb = 3, p.tconfig = 2, p.idiss = 1, p.bbc = 3; });
    Physics& f = b.m.phys;
    // xland = 1 marks land, so the horizontal length is l_h and does not depend on surface
    // pressure.
    f.xland.fill(1.0f), f.ust.fill(0.3f), f.dissten.fill(0.0f);
    f.defh.fill(1.0e-4f), f.defv.fill(r.defv), f.nm.fill(r.nm);
    turbparam(5, b.rs.dt, b.m);
    const double kmh = 100.0 * 100.0 * 1.0e-2;
    for (int k = 2; k <= 6; ++k) {
      const double lw = 0.4 * ((k - 1) * 100.0 + 0.1);
      // At level 3, lw = 80.04 m joins with 75 m to give l of about 54.7 m, and in the stable row
      // kmv is about 2995 * 0.01225 = 36.7.
      const double l = 1.0 / std::sqrt(1.0 / (lw * lw) + 1.0 / (75.0 * 75.0));
      const double kmv = l * l * std::sqrt(double(r.defv) - r.nm);
      EXPECT_LT(rel(f.kmv(2, 2, k), kmv), 1e-5) << k;
      EXPECT_EQ(f.khv(2, 2, k), f.kmv(2, 2, k));
      EXPECT_LT(rel(f.kmh(2, 2, k), kmh), 1e-5);
      // The horizontal share is 100^3 / 100^4 = 0.01 at every level; only the vertical share
      // changes with height.
      EXPECT_LT(rel(f.dissten(2, 2, k), std::pow(kmh, 3) / std::pow(100.0, 4) +
                                            std::pow(kmv, 3) / std::pow(l, 4)),
                1e-4);
    }
    EXPECT_LT(rel(f.kmv(2, 2, 1), 0.4 * 0.1 * 0.3), 1e-6);
    EXPECT_EQ(f.khv(2, 2, 1), f.kmv(2, 2, 1));
  }
}

// ---- gettau

TEST(Gettau, TableOfBottomTopAndWallRows) {
  struct Case {
    std::string name;
    std::function<void(ParamI&, ParamR&)> set;
    std::function<void(TurbBox&)> fill;
    std::function<void(TurbBox&)> check;
  };
  const float K = 5.0f, U = 4.0f;
  // The same K everywhere makes the averaging of the coefficients to the stress points drop out,
  // so each stress is just K times a velocity gradient.
  auto consts = [K](TurbBox& b) {
    b.m.phys.kmh.fill(K);
    b.m.phys.kmv.fill(K);
    TurbBox::fill(b.m.state.ua, [](int i, int j, int k) { return std::sin(0.7f * i + 1.3f * j + 0.3f * k); });
    TurbBox::fill(b.m.state.va, [](int i, int j, int k) { return std::cos(0.5f * i - 0.9f * j + 0.2f * k); });
    TurbBox::fill(b.m.state.wa, [](int i, int j, int k) { return 0.3f * std::sin(0.4f * i + 0.8f * j - 0.6f * k); });
  };
  const std::vector<Case> cases = {
      {"constant K: t11 = 2K rho S11 everywhere, free slip copies w level 2 and nk", {}, consts,
       [K](TurbBox& b) {
         const Physics& f = b.m.phys;
         for (int j = 0; j <= b.nj + 1; ++j)
           for (int i = 0; i <= b.ni + 1; ++i) {
             const float s11 = paramr.rdx * (b.m.state.ua(i + 1, j, 3) - b.m.state.ua(i, j, 3));
             ASSERT_FLOAT_EQ(f.t11(i, j, 3), 2.0f * K * s11);
           }
         // the other components: K (du_i/dx_j + du_j/dx_i), t33 = 2 K dw/dz
         const State& s = b.m.state;
         // rdx also stands in for the y spacing below, which is valid because dx = dy in this box.
         const double rdx = paramr.rdx, rdz = paramr.rdz;
         for (int i = 2; i <= b.ni; ++i) {  // i = 1 takes the wall copy
           const int j = 2, k = 3;
           // calcdef leaves half of this sum in t12, and gettau multiplies it by 2 K, so the plain
           // sum of gradients times K remains.
           const double t12 = K * (rdx * (s.ua(i, j, k) - s.ua(i, j - 1, k)) +
                                   rdx * (s.va(i, j, k) - s.va(i - 1, j, k)));
           const double t13 = K * (rdz * (s.ua(i, j, k) - s.ua(i, j, k - 1)) +
                                   rdx * (s.wa(i, j, k) - s.wa(i - 1, j, k)));
           const double t23 = K * (rdz * (s.va(i, j, k) - s.va(i, j, k - 1)) +
                                   rdx * (s.wa(i, j, k) - s.wa(i, j - 1, k)));
           const double t33 = 2.0 * K * rdz * (s.wa(i, j, k + 1) - s.wa(i, j, k));
           EXPECT_NEAR(f.t12(i, j, k), t12, 1e-5 * std::fabs(t12) + 1e-9) << i;
           EXPECT_NEAR(f.t13(i, j, k), t13, 1e-5 * std::fabs(t13) + 1e-9) << i;
           EXPECT_NEAR(f.t23(i, j, k), t23, 1e-5 * std::fabs(t23) + 1e-9) << i;
           EXPECT_NEAR(f.t33(i, j, k), t33, 1e-5 * std::fabs(t33) + 1e-9) << i;
         }
         EXPECT_EQ(f.t13(2, 2, 1), f.t13(2, 2, 2));
         EXPECT_EQ(f.t23(2, 2, b.nk + 1), f.t23(2, 2, b.nk));
         EXPECT_EQ(f.t12(1, 2, 3), f.t12(2, 2, 3));
       }},
      {"surface layer, uniform x wind: t13(1) = rho ust^2, t23(1) = 0",
       [](ParamI& p, ParamR&) { p.bbc = 3; },
       [U](TurbBox& b) {
         // The stress is rho ust^2 shared out by u1 / s1. Equal component and speed give a share
         // of 1, hence 0.5^2 = 0.25.
         b.m.phys.u1.fill(U), b.m.phys.s1.fill(U), b.m.phys.ust.fill(0.5f);
       },
       [](TurbBox& b) {
         EXPECT_FLOAT_EQ(b.m.phys.t13(2, 2, 1), 0.25f);
         EXPECT_EQ(b.m.phys.t23(2, 2, 1), 0.0f);
       }},
      // either side of the 0.01 m/s floor of the speed: t23(1) = rho ust^2 v1 / max(s1, 0.01)
      {"surface layer, y wind 0.0105 m/s: t23(1) = rho ust^2",
       [](ParamI& p, ParamR&) { p.bbc = 3; },
       [](TurbBox& b) { b.m.phys.v1.fill(0.0105f), b.m.phys.s1.fill(0.0105f), b.m.phys.ust.fill(0.5f); },
       [](TurbBox& b) { EXPECT_FLOAT_EQ(b.m.phys.t23(2, 2, 1), 0.25f); }},
      {"surface layer, y wind 0.005 m/s: t23(1) = rho ust^2 v1 / 0.01",
       [](ParamI& p, ParamR&) { p.bbc = 3; },
       [](TurbBox& b) { b.m.phys.v1.fill(0.005f), b.m.phys.s1.fill(0.005f), b.m.phys.ust.fill(0.5f); },
       [](TurbBox& b) { EXPECT_FLOAT_EQ(b.m.phys.t23(2, 2, 1), 0.125f); }},
      {"surface layer, calm: no stress and no division by zero",
       [](ParamI& p, ParamR&) { p.bbc = 3; },
       [](TurbBox& b) { b.m.phys.ust.fill(0.5f), b.m.phys.s1.fill(std::nanf("")); },
       [](TurbBox& b) { EXPECT_EQ(b.m.phys.t13(2, 2, 1), 0.0f); }},
      {"no-slip bottom and lid: rho kmv(2) du/dz against the resting boundary",
       [](ParamI& p, ParamR&) { p.bbc = 2, p.tbc = 2; },
       [K, U](TurbBox& b) { b.m.phys.kmv.fill(K), b.m.state.ua.fill(U), b.m.state.va.fill(-0.5f * U); },
       [K, U](TurbBox& b) {
         // 4 m/s over half a level of 50 m times K = 5 gives 0.4. The y wind is -2 m/s, so t23 has
         // half the size and the opposite sign, and the lid reverses both.
         EXPECT_FLOAT_EQ(b.m.phys.t13(2, 2, 1), K * 2.0f * U * paramr.rdz);
         EXPECT_FLOAT_EQ(b.m.phys.t13(2, 2, b.nk + 1), -K * 2.0f * U * paramr.rdz);
         EXPECT_FLOAT_EQ(b.m.phys.t23(2, 2, 1), -K * U * paramr.rdz);
         EXPECT_FLOAT_EQ(b.m.phys.t23(2, 2, b.nk + 1), K * U * paramr.rdz);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurbBox b(4, 3, 6, c.set);
    c.fill(b);
    // gettau turns the strains left by calcdef into stresses in the same arrays, so it must follow
    // calcdef and run once. No closure is called, so the fill functions supply the coefficients
    // and surface fields.
    calcdef(b.m);
    gettau(b.m);
    c.check(b);
  }
}
