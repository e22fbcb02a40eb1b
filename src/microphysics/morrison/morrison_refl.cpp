// Radar reflectivity of the two-moment ice scheme at 10 cm, Z = sum of n0 G(7) / lam^7 of
// rain and |K|^2 / |K_w|^2 weighted dry ice species (Rayleigh scattering): the radar constants, the
// refractive indices of water and ice, and the column reflectivity with a melting layer of soaked
// snow and graupel below the melting level.
#include <cmath>
#include <complex>
#include <vector>

#include "core/constants.hpp"
#include "microphysics/morrison/morrison.hpp"
#include "microphysics/radar_optics.hpp"

namespace ko5::module_mp_graupel {

namespace {

// written only by melting_bins and radar_init
MgRadar radar_store{};

}  // namespace

// Read-only view of the store. radar_init and melting_bins must both have run before calc_refl10cm
// meets a melting layer, which needs the bins, the weights and the refractive indices.
const MgRadar& mgr = radar_store;

namespace {

using cplx = std::complex<double>;

using ko5::pi;

using radar_optics::set_string;

// The context carries the addresses of pi5 and lamda4, not copies, together with the message
// buffer and its size.
radar_optics::Context optics() { return {mp_debug, sizeof mp_debug, &mgr.pi5, &mgr.lamda4}; }

// Optics settings of a melting particle, the same for snow and graupel: the Maxwell Garnett
// rule, a water matrix with spheroidal inclusions, nested in an air host with an ice-water
// matrix and spheroidal inclusions.
void melting_optics(char (&rule)[20], char (&host)[20], char (&matrix)[20], char (&incl)[20],
                    char (&hostmatrix)[20], char (&hostincl)[20]) {
  // The reference-to-array parameters accept only buffers of exactly 20 characters, so a change of
  // length in MgRadar has to be made here too.
  set_string(rule, "maxwellgarnett");
  set_string(host, "air");
  set_string(matrix, "water");
  set_string(incl, "spheroidal");
  set_string(hostmatrix, "icewater");
  set_string(hostincl, "spheroidal");
}

float pow4(float x) {
  const float x2 = x * x;
  return x2 * x2;
}

double pow7(double x) {
  const double x2 = x * x;
  const double x3 = x2 * x;
  return (x2 * x2) * x3;
}

// Per-level work of calc_refl10cm, grown once to the column length.
struct ReflWork {
  std::vector<float> rr, rs, rg, nr_v, ns_v, ng_v, lamr, lams, lamg, ze_r, ze_s, ze_g;
  std::vector<double> ilamr, ilams, ilamg, n0_r, n0_s, n0_g;
  std::vector<char> l_qr, l_qs, l_qg;
  void size(std::size_t n) {
    // All the vectors grow together, so the length of rr stands for the rest. Nothing is cleared
    // when the space suffices: values of an earlier column remain, and calc_refl10cm has to write
    // a level before it reads it.
    if (rr.size() >= n) return;
    for (auto* v : {&rr, &rs, &rg, &nr_v, &ns_v, &ng_v, &lamr, &lams, &lamg, &ze_r, &ze_s, &ze_g})
      v->assign(n, 0.0f);
    for (auto* v : {&ilamr, &ilams, &ilamg, &n0_r, &n0_s, &n0_g}) v->assign(n, 0.0);
    for (auto* v : {&l_qr, &l_qs, &l_qg}) v->assign(n, 0);
  }
};
// One instance serves every call of calc_refl10cm, so two calls must not run at the same time.
ReflWork rw;

// Slope and intercept of snow or graupel (cons, d the mass constant and exponent); the
// intercept is per volume where the slope is limited.
void ice_slope(float cons, float d, float lammin, float lammax, float content, float number,
               float rho, float& lam, double& ilam, double& n0) {
  // The content must be above zero, which the floors in calc_refl10cm provide. For snow, cons1 is
  // about 314; 1000 particles and 1e-3 kg per m3 give the cube root of 3.14e8, about 680 per m,
  // inside the limits of 500 and 1e5.
  lam = std::pow(cons * number / content, 1.0f / d);
  if (lam < lammin) {
    lam = lammin;
    // With the slope fixed, the intercept is taken from the mass instead of the number, so the
    // content is kept and the count gives way. The fourth power is d + 1 and holds only for d = 3,
    // as set up for snow and graupel. With 100 particles in 1e-3 kg per m3 the slope would be
    // about 315; it is raised to 500 and n0 becomes about 2.0e5.
    n0 = content * pow4(lam) / cons;
  } else if (lam > lammax) {
    lam = lammax;
    n0 = content * pow4(lam) / cons;
  } else {
    n0 = number * lam / rho;
  }
  ilam = 1.0f / lam;
}

// Melting-layer reflectivity of snow or graupel at one level: soaked particles integrated
// over the bins with the Simpson weights.
float melting_ze(float rhox, float dx, double n0, float lam, const Vec1<double, 100>& dd,
                 const Vec1<double, 100>& dt, double fmelt, std::string_view rule,
                 std::string_view host, std::string_view matrix, std::string_view incl,
                 std::string_view hostmatrix, std::string_view hostincl) {
  const radar_optics::Context ctx = optics();
  const float am = pi * rhox / 6.0f;
  // Inverts the mass law: the diameter is a_geo times x to the power b_geo. At density 100, a 1 mm
  // particle weighs 5.24e-8 kg, and 0.267 times its cube root returns 1 mm. The cube of d in the
  // loop agrees with this only while dx is 3.
  const double a_geo = std::pow(1.0f / am, 1.0f / dx);
  const double b_geo = 1.0f / dx;
  // Has to stay equal to the wavelength in radar_init, from which lamda4 and both refractive
  // indices are made.
  const double lambda = 0.1f;
  double eta = 0.0;
  for (int n = 1; n <= 100; ++n) {
    const double d = dd(n);
    const double x = d * d * d * static_cast<double>(am);
    double c_back = 0.0;
    // The callee takes matrix and inclusion before host, whereas melting_ze takes host first. All
    // are string views, so the compiler does not notice a swap.
    radar_optics::rayleigh_soak_wetgraupel(ctx, x, a_geo, b_geo, fmelt, 0.7, mgr.m_w_0, mgr.m_i_0,
                                           lambda, c_back, rule, matrix, incl, host, hostmatrix,
                                           hostincl);
    // One term of the size integral: exponential number density times backscatter, with Simpson
    // weight and bin width.
    eta = eta + n0 * std::exp(-static_cast<double>(lam) * d) * c_back * mgr.simpson(n) * dt(n);
  }
  // Turns the summed backscatter into the equivalent reflectivity of water drops, in m6 per m3
  // like the dry values it replaces.
  return static_cast<float>(mgr.lamda4 / (mgr.pi5 * mgr.k_w) * eta);
}

}  // namespace

// Takes the wavelength in metres and the temperature in degrees Celsius. The permittivity runs
// between a static and a high-frequency limit, and its root is the refractive index. The widened
// float constants differ from double literals after about seven digits, so exchanging them shifts
// the results slightly.
cplx m_complex_water_ray(const double& lambda, const double& t) {
  const double pi4 = pi;
  const double tc = t - 25.0;
  const double tk = t + static_cast<double>(273.16f);
  const double epsinf = 5.27137 + 0.0216474 * t - 0.00131198 * (t * t);
  const double epss = 78.54 * (1.0 - 0.004579 * tc + 1.19e-5 * (tc * tc) - 2.8e-8 * (tc * tc * tc));
  const double alpha = -16.8129 / tk + 0.0609265;
  // Relaxation wavelength, brought from cm to m by the last factor. At 0 degrees it is about
  // 0.0336 m, so q is about 0.34 at 10 cm.
  const double lambdas = 0.00033836 * std::exp(2513.98 / tk) * static_cast<double>(0.01f);
  const double q = lambdas / lambda;
  const double qa = std::pow(q, 1.0 - alpha);
  const double s = std::sin(alpha * pi4 / 2.0);
  const double nenner = 1.0 + 2.0 * qa * s + std::pow(q, 2.0 - 2.0 * alpha);
  const double eps_real = epsinf + (epss - epsinf) * (qa * s + 1.0) / nenner;
  const double eps_imag = (epss - epsinf) * qa * std::cos(alpha * pi4 / 2.0) / nenner +
                          lambda * static_cast<double>(1.25664f) / static_cast<double>(1.88496f);
  // The imaginary part is negated first, so the root has the form n - ik, the same sign convention
  // as for ice. The root itself is taken in single precision.
  const std::complex<float> m =
      std::sqrt(std::complex<float>(static_cast<float>(eps_real), static_cast<float>(-eps_imag)));
  return cplx(m.real(), m.imag());
}

cplx m_complex_ice_maetzler(const double& lambda, const double& t) {
  const double tk = t + 273.16;
  // Frequency in GHz: 0.1 m gives 2.99. It divides alpha below, so it must not be zero.
  const double f = 2.99e8 / lambda * 1.0e-9;
  const double b_delta = std::exp(-10.02 + 0.0364 * (tk - 273.16));
  const double e335 = std::exp(335.0 / tk);
  const double b_m = 0.0207 / tk * e335 / ((e335 - 1.0) * (e335 - 1.0)) + 1.16e-11 * (f * f);
  const double beta = b_m + b_delta;
  const double theta = 300.0 / tk - 1.0;
  const double alpha = (0.00504 + 0.0062 * theta) * std::exp(-22.1 * theta);
  const double eps_real = 3.1884 + 9.1e-4 * (tk - 273.16);
  // Absorption has one part falling and one rising with frequency; the sum is rounded to single
  // precision before the root.
  const double eps_imag = static_cast<float>(alpha / f + beta * f);
  return std::sqrt(cplx(eps_real, -eps_imag));
}

// Snow bins span 0.1 mm to 2 cm, graupel bins 0.1 mm to 5 cm. Both calls are handed the same
// r.ddx, so it should not be relied on for the snow grid afterwards.
void melting_bins() {
  MgRadar& r = radar_store;
  radar_optics::log_bins(1.0e-4, 0.02, r.ddx, r.dds, r.dts);
  radar_optics::log_bins(1.0e-4, 0.05, r.ddx, r.ddg, r.dtg);
}

void radar_init() {
  MgRadar& r = radar_store;
  const float p5 = pi * pi * pi * pi * pi;
  r.pi5 = p5;
  const double lam = 0.1f;
  r.lamda4 = lam * lam * lam * lam;
  r.m_w_0 = m_complex_water_ray(lam, 0.0);
  r.m_i_0 = m_complex_ice_maetzler(lam, 0.0);
  const cplx m2 = r.m_w_0 * r.m_w_0;
  // The dielectric factor of water needs m_w_0, so it follows the refractive index; melting_ze
  // divides by its square.
  const double kabs = std::abs((m2 - 1.0) / (m2 + 2.0));
  r.k_w = kabs * kabs;

  radar_optics::simpson_weights(r.simpson);

  melting_optics(r.mixingrulestring_s, r.hoststring_s, r.matrixstring_s, r.inclusionstring_s,
                 r.hostmatrixstring_s, r.hostinclusionstring_s);
  melting_optics(r.mixingrulestring_g, r.hoststring_g, r.matrixstring_g, r.inclusionstring_g,
                 r.hostmatrixstring_g, r.hostinclusionstring_g);
}

// All arrays start at level kbot, not at the first level of the model. The routine derives slopes,
// finds the melting level, fills dry values and then overwrites some of them with melting ones, so
// these stages cannot be reordered.
void calc_refl10cm(const float* /*qv*/, const float* qr, const float* qs, const float* qg,
                   const float* t, const float* /*p*/, float* dbz, const int& kbot, const int& ktop,
                   const int& /*i*/, const int& /*j*/, const float* nr, const float* ns,
                   const float* ng, const float* rho) {
  if (ktop < kbot) return;
  const int nlev = ktop - kbot + 1;
  rw.size(static_cast<std::size_t>(nlev));
  // level k sits at index k - kbot of every array
  for (int l = 0; l < nlev; ++l) dbz[l] = -35.0f;

  for (int l = 0; l < nlev; ++l) {
    rw.l_qr[l] = qr[l] > 1.0e-12f;
    // The floor stands in for absent rain and keeps the slope quotient finite. The flag remembers
    // the absence, so the floor content adds no reflectivity of its own.
    rw.rr[l] = rw.l_qr[l] ? qr[l] * rho[l] : 1.0e-12f;
    rw.l_qs[l] = qs[l] > 1.0e-12f;
    rw.rs[l] = rw.l_qs[l] ? qs[l] * rho[l] : 1.0e-12f;
    rw.l_qg[l] = qg[l] > 1.0e-12f;
    rw.rg[l] = rw.l_qg[l] ? qg[l] * rho[l] : 1.0e-12f;
    rw.nr_v[l] = nr[l] > 1.0e-12f ? nr[l] * rho[l] : 1.0e-12f;
    rw.ns_v[l] = ns[l] > 1.0e-12f ? ns[l] * rho[l] : 1.0e-12f;
    rw.ng_v[l] = ng[l] > 1.0e-12f ? ng[l] * rho[l] : 1.0e-12f;
  }

  for (int l = 0; l < nlev; ++l) {
    ice_slope(mgc.cons1, mgc.ds, mgc.lammins, mgc.lammaxs, rw.rs[l], rw.ns_v[l], rho[l], rw.lams[l],
              rw.ilams[l], rw.n0_s[l]);
    ice_slope(mgc.cons2, mgc.dg, mgc.lamming, mgc.lammaxg, rw.rg[l], rw.ng_v[l], rho[l], rw.lamg[l],
              rw.ilamg[l], rw.n0_g[l]);
    // The 6 from gamma(4) cancels the 1/6 of the sphere volume, leaving pi times rhow as the mass
    // constant. The limits work as in ice_slope.
    float lamr = std::pow(pi * mgc.rhow * rw.nr_v[l] / rw.rr[l], 0.33333334f);
    if (lamr < mgc.lamminr) {
      lamr = mgc.lamminr;
      rw.n0_r[l] = rw.rr[l] * pow4(lamr) / (pi * mgc.rhow);
    } else if (lamr > mgc.lammaxr) {
      lamr = mgc.lammaxr;
      rw.n0_r[l] = rw.rr[l] * pow4(lamr) / (pi * mgc.rhow);
    } else {
      rw.n0_r[l] = rw.nr_v[l] * lamr / rho[l];
    }
    rw.lamr[l] = lamr;
    rw.ilamr[l] = 1.0f / lamr;
  }

  // melting level: the first level from the top above freezing with rain, under snow or
  // graupel
  int k0 = 0;
  bool melti = false;
  // Starts one below the top because the level above is read; a one-level column therefore has no
  // melting layer. The first hit wins. With kbot = 1 and a hit at k = 12, k0 is 13: the level
  // still above the melting rain, used as reference below.
  for (int k = ktop - 1; k >= kbot; --k) {
    const int l = k - kbot;
    if (t[l] > 273.15f && rw.rr[l] > 1.0e-6f && rw.rs[l + 1] + rw.rg[l + 1] > 1.0e-5f) {
      k0 = k + 1 > kbot ? k + 1 : kbot;
      melti = true;
      break;
    }
  }

  // dry particles, Rayleigh scattering; ice as spheres of ice of the same mass
  const float dens_s = pi * mgc.rhosn / 6.0f / 900.0f;
  const float dens_g = pi * mgc.rhog / 6.0f / 900.0f;
  // The sixth power of an ice sphere's diameter goes with its mass squared, hence the square: half
  // the bulk density gives a quarter of the reflectivity for the same n0 and slope.
  const double fac_s = static_cast<double>(dens_s * dens_s);
  const double fac_g = static_cast<double>(dens_g * dens_g);
  const double ratio = static_cast<double>(0.6902914f);
  for (int l = 0; l < nlev; ++l) {
    // The tiny start value replaces zero, which would make the final logarithm infinite in an
    // empty level.
    rw.ze_r[l] = 1.0e-22f;
    rw.ze_s[l] = 1.0e-22f;
    rw.ze_g[l] = 1.0e-22f;
    // The integral of D^6 exp(-lam D) is 720 / lam^7. With n0 = 8e6 and lam = 2000 this gives
    // 4.5e-14 m6 per m3, about 46.5 dBZ.
    if (rw.l_qr[l]) rw.ze_r[l] = static_cast<float>(rw.n0_r[l] * 720.0 * pow7(rw.ilamr[l]));
    if (rw.l_qs[l])
      rw.ze_s[l] = static_cast<float>(ratio * fac_s * rw.n0_s[l] * 720.0 * pow7(rw.ilams[l]));
    if (rw.l_qg[l])
      rw.ze_g[l] = static_cast<float>(ratio * fac_g * rw.n0_g[l] * 720.0 * pow7(rw.ilamg[l]));
  }

  // melting layer below k0: soaked snow and graupel; rain keeps its dry value
  if (melti && k0 >= kbot + 1) {
    const int l0 = k0 - kbot;
    // Every level down to the bottom is compared with the same reference level l0, not with its
    // neighbour.
    for (int l = l0 - 1; l >= 0; --l) {
      // Melted fraction, judged from the content lost since the reference level: 5e-4 above and
      // 2e-4 here give 0.6. The floor on rs keeps the divisor above zero.
      const float fs = 1.0f - rw.rs[l] / rw.rs[l0];
      // Outside 0.01 to 0.99 the dry value from the loop before stays, as it does where snow
      // increases downward and fs is negative.
      if (!std::isnan(fs) && fs <= 1.0f && fs > 0.01f && fs < 0.99f && rw.rs[l] > 1.0e-12f)
        rw.ze_s[l] = melting_ze(mgc.rhosn, mgc.ds, rw.n0_s[l], rw.lams[l], mgr.dds, mgr.dts, fs,
                                str20(mgr.mixingrulestring_s), str20(mgr.hoststring_s),
                                str20(mgr.matrixstring_s), str20(mgr.inclusionstring_s),
                                str20(mgr.hostmatrixstring_s), str20(mgr.hostinclusionstring_s));
      // Graupel has its own reference. Where it is absent at l0, the floor of 1e-12 makes fg
      // hugely negative for any real content below, and the dry value stays.
      const float fg = 1.0f - rw.rg[l] / rw.rg[l0];
      if (!std::isnan(fg) && fg <= 1.0f && fg > 0.01f && fg < 0.99f && rw.rg[l] > 1.0e-12f)
        rw.ze_g[l] = melting_ze(mgc.rhog, mgc.dg, rw.n0_g[l], rw.lamg[l], mgr.ddg, mgr.dtg, fg,
                                str20(mgr.mixingrulestring_g), str20(mgr.hoststring_g),
                                str20(mgr.matrixstring_g), str20(mgr.inclusionstring_g),
                                str20(mgr.hostmatrixstring_g), str20(mgr.hostinclusionstring_g));
    }
  }

  // The factor 1.0e18 converts m6 to mm6. An empty level sums to 3e-22, which gives about -35.2
  // dBZ.
  for (int l = 0; l < nlev; ++l)
    dbz[l] = 10.0f * std::log10((rw.ze_r[l] + rw.ze_s[l] + rw.ze_g[l]) * 1.0e18f);
}

// This and the next three functions forward to radar_optics with the context of this scheme, so
// callers need not build one; error is passed on by reference.
std::complex<double> m_complex_maxwellgarnett(const double& vol1, const double& vol2,
                                              const double& vol3, const cplx& m1, const cplx& m2,
                                              const cplx& m3, std::string_view inclusion,
                                              int& error) {
  return radar_optics::m_complex_maxwellgarnett(optics(), vol1, vol2, vol3, m1, m2, m3, inclusion,
                                                error);
}

std::complex<double> get_m_mix(const cplx& m_a, const cplx& m_i, const cplx& m_w,
                               const double& volair, const double& volice, const double& volwater,
                               std::string_view mixingrule, std::string_view matrix,
                               std::string_view inclusion, int& error) {
  return radar_optics::get_m_mix(optics(), m_a, m_i, m_w, volair, volice, volwater, mixingrule,
                                 matrix, inclusion, error);
}

// Host comes before matrix and inclusion here, unlike in rayleigh_soak_wetgraupel, where it
// follows them.
std::complex<double> get_m_mix_nested(const cplx& m_a, const cplx& m_i, const cplx& m_w,
                                      const double& volair, const double& volice,
                                      const double& volwater, std::string_view mixingrule,
                                      std::string_view host, std::string_view matrix,
                                      std::string_view inclusion, std::string_view hostmatrix,
                                      std::string_view hostinclusion, int& cumulerror) {
  return radar_optics::get_m_mix_nested(optics(), m_a, m_i, m_w, volair, volice, volwater,
                                        mixingrule, host, matrix, inclusion, hostmatrix,
                                        hostinclusion, cumulerror);
}

void rayleigh_soak_wetgraupel(const double& x_g, const double& a_geo, const double& b_geo,
                              const double& fmelt, const double& meltratio_outside, const cplx& m_w,
                              const cplx& m_i, const double& lambda, double& c_back,
                              std::string_view mixingrule, std::string_view matrix,
                              std::string_view inclusion, std::string_view host,
                              std::string_view hostmatrix, std::string_view hostinclusion) {
  radar_optics::rayleigh_soak_wetgraupel(optics(), x_g, a_geo, b_geo, fmelt, meltratio_outside, m_w,
                                         m_i, lambda, c_back, mixingrule, matrix, inclusion, host,
                                         hostmatrix, hostinclusion);
}

}  // namespace ko5::module_mp_graupel
