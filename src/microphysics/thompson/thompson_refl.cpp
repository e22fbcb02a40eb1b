// 10-cm radar reflectivity of a column: Ze = sum of the sixth moments of rain, snow (moment
// relations) and graupel (diagnosed intercept), ice scaled by its dielectric factor relative
// to water (k_w = |K_w|^2 = 0.934), dBZ = 10 log10(Ze 1e18); below the melting level soaked
// snow and graupel scatter as mixed water-ice particles (lambda^4 / (pi^5 k_w) sigma_b).
#include <cmath>
#include <string_view>
#include <vector>

#include "microphysics/radar_optics.hpp"
#include "microphysics/thompson/thompson_column.hpp"

namespace ko5::module_mp_thompson {

// Turns the rain, snow and graupel of one column into reflectivity in dBZ. radar_init has to run
// before calc_refl10cm, because the soaked-particle branch reads the constants, mixing strings,
// size bins and Simpson weights it sets. calc_refl10cm makes several passes over the levels:
// contents and rain sizes, snow moments, graupel intercept from the top down, melting level, dry
// reflectivities, then soaked values that replace dry ones. The passes hand results on through rw,
// which is shared between calls, so calls must not overlap.
std::complex<double> m_w_0, m_i_0;
double k_w = 0, pi5 = 0, lamda4 = 0;
Vec1<double, 51> simpson;
Vec1<double, 50> xxds, xdts, xxdg, xdtg;
Vec1<double, 51> xxdx;
char mixingrulestring_s[20], mixingrulestring_g[20], matrixstring_s[20], matrixstring_g[20],
    inclusionstring_s[20], inclusionstring_g[20], hoststring_s[20], hoststring_g[20],
    hostmatrixstring_s[20], hostmatrixstring_g[20], hostinclusionstring_s[20],
    hostinclusionstring_g[20];
char radar_debug[256];

namespace {

using radar_optics::set_string;

// Passes the addresses of pi5 and lamda4, so the context is useful only once radar_init has filled
// them.
radar_optics::Context optics() { return {radar_debug, sizeof radar_debug, &pi5, &lamda4}; }

// The length is fixed at 20, so the view also covers whatever follows the text instead of stopping
// at a terminator.
std::string_view str20(const char (&s)[20]) { return std::string_view(s, 20); }

using Str20 = char[20];

// Backscatter of a soaked particle of mass x and melted fraction f (nine tenths of the
// meltwater outside), mixed as its species' strings say.
double soaked_back(const radar_optics::Context& ctx, double x, float ocm, float obm, double f,
                   double lambda, const Str20& rule, const Str20& matrix, const Str20& inclusion,
                   const Str20& host, const Str20& hostmatrix, const Str20& hostinclusion) {
  double c_back = 0.0;
  radar_optics::rayleigh_soak_wetgraupel(ctx, x, static_cast<double>(ocm),
                                         static_cast<double>(obm), f, 0.9, m_w_0, m_i_0, lambda,
                                         c_back, str20(rule), str20(matrix), str20(inclusion),
                                         str20(host), str20(hostmatrix), str20(hostinclusion));
  return c_back;
}

// Holds the melted fraction within 0.05 and 0.99. NaN is tested first because both comparisons are
// false for it and it would be returned as is. A level with more content than the reference gives
// a negative fraction, which becomes 0.05.
inline float clamp_melt(float f) {
  if (std::isnan(f)) return 0.99f;
  if (f < 0.05f) return 0.05f;
  if (f > 0.99f) return 0.99f;
  return f;
}

// Per-level work, grown once to the column length.
struct ReflWork {
  std::vector<float> rr, nrv, rs, rg, mvd_r, smob, smoc, smoz;
  std::vector<double> lamr, n0r, lamg, n0g, ze_r, ze_s, ze_g;
  std::vector<char> l_qr, l_qs, l_qg;
  // The length of rr stands for all the arrays, so they must grow together. When nothing grows,
  // values of the previous call remain; lamr and n0r are not reset at rainless levels and may be
  // read only where l_qr is set.
  void size(std::size_t n) {
    if (rr.size() >= n) return;
    for (auto* v : {&rr, &nrv, &rs, &rg, &mvd_r, &smob, &smoc, &smoz}) v->assign(n, 0.0f);
    for (auto* v : {&lamr, &n0r, &lamg, &n0g, &ze_r, &ze_s, &ze_g}) v->assign(n, 0.0);
    for (auto* v : {&l_qr, &l_qs, &l_qg}) v->assign(n, 0);
  }
};
ReflWork rw;

}  // namespace

void radar_init() {
  m_w_0 = std::complex<double>(9.0387087f, -1.3879001f);
  m_i_0 = std::complex<double>(1.7856091532918947, -0.00013484690984178136);
  const float p = 3.14159f;
  // The product is formed in 4-byte arithmetic and widened afterwards; a double p would change pi5
  // and with it the soaked reflectivities.
  pi5 = static_cast<double>(p * p * p * p * p);
  // The wavelength in metres, which must stay equal to lambda in calc_refl10cm.
  const double lam = 0.1f;
  lamda4 = lam * lam * lam * lam;
  k_w = 0.9341686509841877;

  radar_optics::simpson_weights(simpson);

  set_string(mixingrulestring_s, "maxwellgarnett");
  set_string(hoststring_s, "air");
  set_string(matrixstring_s, "water");
  set_string(inclusionstring_s, "spheroidal");
  set_string(hostmatrixstring_s, "icewater");
  set_string(hostinclusionstring_s, "spheroidal");
  set_string(mixingrulestring_g, "maxwellgarnett");
  set_string(hoststring_g, "air");
  set_string(matrixstring_g, "water");
  set_string(inclusionstring_g, "spheroidal");
  set_string(hostmatrixstring_g, "icewater");
  set_string(hostinclusionstring_g, "spheroidal");

  radar_optics::log_bins(1.0e-4, 0.02, xxdx, xxds, xdts);
  radar_optics::log_bins(1.0e-4, 0.05, xxdx, xxdg, xdtg);
}

void calc_refl10cm(const float* /*qv*/, const float* /*qc*/, const float* qr, const float* nr,
                   const float* qs, const float* qg, const float* t, const float* /*p*/,
                   const float* rho, float* dbz, int kbot, int ktop, int /*i*/, int /*j*/) {
  if (ktop < kbot) return;
  // Arrays are indexed by the level itself, so their length follows ktop and not the number of
  // levels.
  rw.size(static_cast<std::size_t>(ktop) + 2);
  for (int k = kbot; k <= ktop; ++k) dbz[k] = -35.0f;

  for (int k = kbot; k <= ktop; ++k) {
    if (qr[k] > 1.0e-12f) {
      rw.rr[k] = qr[k] * rho[k];
      // The floor on number keeps the slope lamr above zero, so the diameter 3.672 / lamr stays
      // finite. A slope of 3672 per metre gives 1 mm.
      rw.nrv[k] = std::max(1.0e-6f, nr[k] * rho[k]);
      const float lamr = std::pow(am_r * crg(3) * org2 * rw.nrv[k] / rw.rr[k], obmr);
      rw.lamr[k] = lamr;
      rw.n0r[k] = static_cast<double>(rw.nrv[k] * org2) *
                  std::pow(static_cast<double>(lamr), static_cast<double>(cre(2)));
      rw.mvd_r[k] = 3.672f / lamr;
      rw.l_qr[k] = 1;
    } else {
      rw.rr[k] = 1.0e-12f;
      rw.nrv[k] = 1.0e-12f;
      rw.mvd_r[k] = 50.0e-6f;
      rw.l_qr[k] = 0;
    }
    rw.l_qs[k] = qs[k] > 1.0e-6f;
    rw.rs[k] = rw.l_qs[k] ? qs[k] * rho[k] : 1.0e-12f;
    rw.l_qg[k] = qg[k] > 1.0e-6f;
    rw.rg[k] = rw.l_qg[k] ? qg[k] * rho[k] : 1.0e-12f;
  }

  for (int k = kbot; k <= ktop; ++k) {
    // Snow at or above freezing uses the moment relations at -0.1 C; a level at +2 C is treated
    // the same way.
    const float tc0 = std::min(-0.1f, t[k] - T_0);
    rw.smob[k] = rw.rs[k] * oams;
    rw.smoc[k] = snow_moment(cse(1), tc0, rw.smob[k]);
    rw.smoz[k] = snow_moment(cse(3), tc0, rw.smob[k]);
  }

  // graupel intercept from rain size and graupel content, never increasing downward
  double n0min = 3.0e6;
  const float gslope = std::pow(cgg(3) * ogg2 * ogg1, obmg);
  for (int k = ktop; k >= kbot; --k) {
    float s = 0.01f;
    // Only supercooled rain with drops above 100 um changes s. The formula gives 0.01 at 100 um,
    // so it joins the default without a jump, and 1.01 at 1 mm.
    if (t[k] < 270.65f && rw.l_qr[k] && rw.mvd_r[k] > 100.0e-6f)
      s = std::log10(rw.mvd_r[k]) + 4.01f;
    // The floor of 5e-5 keeps y just above zero, about 0.009. With s = 0.01 that gives z near 6.42
    // and an intercept near 2.65e6; 1 g of graupel per cubic metre gives y = 1.31 and about 2.6e5.
    const float y = std::log10(std::max(5.0e-5f, rw.rg[k])) + 4.31f;
    const float z = 3.1f + 100.0f / (300.0f * s * y / (10.0f / s + 1.0f + 0.25f * y) + 30.0f +
                                     10.0f * y);
    double n0 = std::pow(10.0f, z);
    // Without this test a NaN would pass through std::min and leave std::max as 1e4, not 3e6.
    if (std::isnan(n0)) n0 = 3.0e6;
    n0 = std::max(1.0e4, std::min(n0, 3.0e6));
    // The running minimum carries the levels above into this one, including those without graupel,
    // so the loop has to run from ktop down.
    n0min = std::min(n0min, n0);
    const double lame = std::pow(static_cast<double>(am_g) * n0min * static_cast<double>(cgg(1)) /
                                     static_cast<double>(rw.rg[k]),
                                 static_cast<double>(oge1));
    rw.lamg[k] = lame * static_cast<double>(gslope);
    rw.n0g[k] = n0min / (static_cast<double>(cgg(2)) * lame) *
                std::pow(rw.lamg[k], static_cast<double>(cge(2)));
  }

  // melting level: the first level from the top above freezing with rain under snow or
  // graupel
  int k0 = 0;
  // Starts one below the top because the test reads level k + 1.
  for (int k = ktop - 1; k >= kbot; --k) {
    if (t[k] > T_0 && rw.l_qr[k] && (rw.l_qs[k + 1] || rw.l_qg[k + 1])) {
      // k0 is the level just above the melting one and serves as the unmelted reference: melting
      // first found at level 6 gives k0 = 7, and levels 6 down to kbot are then soaked.
      k0 = std::max(k + 1, kbot);
      break;
    }
  }

  for (int k = kbot; k <= ktop; ++k) {
    // The three floors keep the logarithm finite: an empty level sums to 3e-22, which comes out
    // near -35.2 dBZ.
    rw.ze_r[k] = rw.ze_s[k] = rw.ze_g[k] = 1.0e-22;
    if (rw.l_qr[k])
      rw.ze_r[k] = static_cast<double>(crg(4)) * rw.n0r[k] *
                   std::pow(1.0 / rw.lamr[k], static_cast<double>(cre(4)));
    if (rw.l_qs[k]) rw.ze_s[k] = static_cast<double>(4.0573793e-9f * rw.smoz[k]);
    if (rw.l_qg[k])
      rw.ze_g[k] = static_cast<double>(0.058409664f * cgg(4)) * rw.n0g[k] *
                   std::pow(1.0 / rw.lamg[k], static_cast<double>(cge(4)));
  }

  // soaked snow and graupel below the melting level; rain keeps its dry value
  if (k0 >= kbot + 1) {
    const radar_optics::Context ctx = optics();
    const double lambda = 0.1f;
    const double zfac = lamda4 / (pi5 * k_w);
    for (int k = k0 - 1; k >= kbot; --k) {
      if (rw.l_qs[k] && rw.l_qs[k0]) {
        // The melted fraction is the share of content lost since k0: 0.8 against 1.0 there gives
        // 0.2. Snow missing at either level leaves the dry value in place.
        const double fs = clamp_melt(1.0f - rw.rs[k] / rw.rs[k0]);
        const float m0 = rw.smob[k] / rw.smoc[k];
        const float mrat = rw.smob[k] * m0 * m0 * m0;
        double eta = 0.0;
        for (int n = 1; n <= 50; ++n) {
          const double d = xxds(n);
          const double x = static_cast<double>(am_s) * d * d;
          const double c_back = soaked_back(
              ctx, x, ocms, obms, fs, lambda, mixingrulestring_s, matrixstring_s,
              inclusionstring_s, hoststring_s, hostmatrixstring_s, hostinclusionstring_s);
          const double md = static_cast<double>(m0) * d;
          // Snow number per size, an exponential plus a gamma-like term in the scaled diameter md,
          // with both scales taken from this level's moments.
          const double f = static_cast<double>(mrat) *
                           (490.6 * std::exp(-20.78 * md) +
                            17.46 * std::pow(md, 0.6357) * std::exp(-3.29 * md));
          eta = eta + f * c_back * simpson(n) * xdts(n);
        }
        // Replaces the dry value instead of adding to it, otherwise the same snow would count
        // twice.
        rw.ze_s[k] = zfac * eta;
      }
      if (rw.l_qg[k] && rw.l_qg[k0]) {
        const double fg = clamp_melt(1.0f - rw.rg[k] / rw.rg[k0]);
        double eta = 0.0;
        for (int n = 1; n <= 50; ++n) {
          const double d = xxdg(n);
          const double x = static_cast<double>(am_g) * d * d * d;
          const double c_back = soaked_back(
              ctx, x, ocmg, obmg, fg, lambda, mixingrulestring_g, matrixstring_g,
              inclusionstring_g, hoststring_g, hostmatrixstring_g, hostinclusionstring_g);
          // Unlike snow, graupel uses a single exponential with this level's own intercept and
          // slope; the Simpson weight and bin width turn the sum into an integral over diameter.
          eta = eta + rw.n0g[k] * std::exp(-rw.lamg[k] * d) * c_back * simpson(n) * xdtg(n);
        }
        rw.ze_g[k] = zfac * eta;
      }
    }
  }

  for (int k = kbot; k <= ktop; ++k)
    dbz[k] = static_cast<float>(10.0 * std::log10((rw.ze_r[k] + rw.ze_s[k] + rw.ze_g[k]) * 1.0e18));
}

}  // namespace ko5::module_mp_thompson
