// Refractive index of a mixed particle and its backscatter at a radar wavelength lambda.
//   mixing of inclusions 2, 3 (fractions f2, f3) in a matrix 1, squared indices e = m^2:
//     e_eff = ((1 - f2 - f3) e1 + f2 b2 e2 + f3 b3 e3) / ((1 - f2 - f3) + f2 b2 + f3 b3),
//     spheres b = 3 e1 / (e + 2 e1); spheroids b = 2 e1 / (e - e1) (e / (e - e1) ln(e / e1) - 1)
//   nested mixing: two components mixed first, that mixture then mixed with the third
//   backscatter of a small sphere of diameter D: sigma_b = |K|^2 pi^5 D^6 / lambda^4,
//     K = (m^2 - 1) / (m^2 + 2)
//   melting particle: meltwater x_w = fmelt x_g, the share outside first filling air pockets;
//   densities 900 (ice), 1000 (water), the dry particle's density kept within 10 .. 900.
#include "microphysics/radar_optics.hpp"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace ko5::radar_optics {
namespace {

const cplx failed(-999.99, -999.99);

// One message: a leading blank, the texts joined, blanks to the end of the string.
void say(const Context& c, std::initializer_list<std::string_view> texts) {
  if (!c.debug || c.debug_len == 0) return;
  std::size_t n = 0;
  auto put = [&](char ch) {
    if (n < c.debug_len) c.debug[n++] = ch;
  };
  put(' ');
  for (std::string_view s : texts)
    for (char ch : s) put(ch);
  while (n < c.debug_len) c.debug[n++] = ' ';
}

// Limited to [0, 1]; not a number counts as 1.
double unit_limit(double v) {
  if (std::isnan(v)) return 1.0;
  return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

}  // namespace

void set_string(char (&s)[20], const char* value) {
  std::memset(s, 0, sizeof s);
  const std::size_t n = std::strlen(value);
  for (std::size_t k = 0; k < sizeof s; ++k) s[k] = k < n ? value[k] : ' ';
}

bool blank_equal(std::string_view s, std::string_view lit) {
  const std::size_t n = s.size() > lit.size() ? s.size() : lit.size();
  for (std::size_t k = 0; k < n; ++k) {
    const char a = k < s.size() ? s[k] : ' ';
    const char b = k < lit.size() ? lit[k] : ' ';
    if (a != b) return false;
  }
  return true;
}

cplx m_complex_maxwellgarnett(const Context& c, const double& vol1, const double& vol2,
                              const double& vol3, const cplx& m1, const cplx& m2, const cplx& m3,
                              std::string_view inclusion, int& error) {
  error = 0;
  if (std::abs(vol1 + vol2 + vol3 - 1.0) > 1.0e-6) {
    say(c, {"M_COMPLEX_MAXWELLGARNETT: sum of the ", "partial volume fractions is not 1...ERROR"});
    error = 1;
    return failed;
  }
  const cplx m1t = m1 * m1, m2t = m2 * m2, m3t = m3 * m3;
  cplx beta2, beta3;
  if (blank_equal(inclusion, "spherical")) {
    beta2 = 3.0 * m1t / (m2t + 2.0 * m1t);
    beta3 = 3.0 * m1t / (m3t + 2.0 * m1t);
  } else if (blank_equal(inclusion, "spheroidal")) {
    beta2 = 2.0 * m1t / (m2t - m1t) * (m2t / (m2t - m1t) * std::log(m2t / m1t) - 1.0);
    beta3 = 2.0 * m1t / (m3t - m1t) * (m3t / (m3t - m1t) * std::log(m3t / m1t) - 1.0);
  } else {
    say(c, {"M_COMPLEX_MAXWELLGARNETT: ", "unknown inclusion: ", inclusion});
    error = 1;
    return failed;
  }
  // The matrix weighs in with what the inclusions leave.
  const double vm = 1.0 - vol2 - vol3;
  return std::sqrt((vm * m1t + vol2 * beta2 * m2t + vol3 * beta3 * m3t) /
                   (vm + vol2 * beta2 + vol3 * beta3));
}

cplx get_m_mix(const Context& c, const cplx& m_a, const cplx& m_i, const cplx& m_w,
               const double& volair, const double& volice, const double& volwater,
               std::string_view mixingrule, std::string_view matrix, std::string_view inclusion,
               int& error) {
  error = 0;
  cplx m(1.0, 0.0);
  if (blank_equal(mixingrule, "maxwellgarnett")) {
    if (blank_equal(matrix, "ice"))
      m = m_complex_maxwellgarnett(c, volice, volair, volwater, m_i, m_a, m_w, inclusion, error);
    else if (blank_equal(matrix, "water"))
      m = m_complex_maxwellgarnett(c, volwater, volair, volice, m_w, m_a, m_i, inclusion, error);
    else if (blank_equal(matrix, "air"))
      m = m_complex_maxwellgarnett(c, volair, volwater, volice, m_a, m_w, m_i, inclusion, error);
    else {
      say(c, {"GET_M_MIX: unknown matrix: ", matrix});
      error = 1;
    }
  } else {
    say(c, {"GET_M_MIX: unknown mixingrule: ", mixingrule});
    error = 2;
  }
  if (error != 0) say(c, {"GET_M_MIX: error encountered"});
  return m;
}

cplx get_m_mix_nested(const Context& c, const cplx& m_a, const cplx& m_i, const cplx& m_w,
                      const double& volair, const double& volice, const double& volwater,
                      std::string_view mixingrule, std::string_view host, std::string_view matrix,
                      std::string_view inclusion, std::string_view hostmatrix,
                      std::string_view hostinclusion, int& cumulerror) {
  cumulerror = 0;
  cplx m(1.0, 0.0);
  int error = 0;
  const cplx placeholder = 2.0 * m_a;  // stands in for the component left out
  // Per host (air, ice, water): the name of its pair, the slot of the inner mixture in the
  // outer stage and that stage's matrix when the host matrix is not the host itself.
  struct Host {
    std::string_view name, pair;
    int mix_slot;
    std::string_view other_stage;
  };
  static constexpr Host hosts[3] = {
      {"air", "icewater", 1, "ice"}, {"ice", "airwater", 0, "air"}, {"water", "airice", 1, "ice"}};
  int h = -1;
  for (int n = 0; n < 3; ++n)
    if (blank_equal(host, hosts[n].name)) h = n;
  if (h >= 0) {
    const Host& H = hosts[h];
    if (blank_equal(matrix, H.name)) {
      say(c, {"GET_M_MIX_NESTED: bad matrix: ", matrix});
      cumulerror += 1;
    } else {
      // the other two components, in the order air, ice, water
      const cplx mc[3] = {m_a, m_i, m_w};
      const double vc[3] = {volair, volice, volwater};
      const int o1 = h == 0 ? 1 : 0, o2 = h == 2 ? 1 : 2;
      const double vol1 = vc[o1] / std::fmax(vc[o1] + vc[o2], 1.0e-10);
      const double vol2 = 1.0 - vol1;
      double vin[3] = {0.0, 0.0, 0.0};
      vin[o1] = vol1;
      vin[o2] = vol2;
      const cplx mtmp = get_m_mix(c, m_a, m_i, m_w, vin[0], vin[1], vin[2], mixingrule, matrix,
                                  inclusion, error);
      cumulerror += error;
      if (blank_equal(hostmatrix, H.name) || blank_equal(hostmatrix, H.pair)) {
        const std::string_view stage = blank_equal(hostmatrix, H.name) ? H.name : H.other_stage;
        cplx mo[3] = {placeholder, placeholder, placeholder};
        double vo[3] = {0.0, 0.0, 0.0};
        mo[h] = mc[h];
        vo[h] = vc[h];
        mo[H.mix_slot] = mtmp;
        vo[H.mix_slot] = 1.0 - vc[h];
        m = get_m_mix(c, mo[0], mo[1], mo[2], vo[0], vo[1], vo[2], mixingrule, stage,
                      hostinclusion, error);
        cumulerror += error;
      } else {
        say(c, {"GET_M_MIX_NESTED: bad hostmatrix: ", hostmatrix});
        cumulerror += 1;
      }
    }
  } else if (blank_equal(host, "none")) {
    m = get_m_mix(c, m_a, m_i, m_w, volair, volice, volwater, mixingrule, matrix, inclusion, error);
    cumulerror += error;
  } else {
    say(c, {"GET_M_MIX_NESTED: unknown matrix: ", host});
    cumulerror += 1;
  }
  if (cumulerror != 0) {
    say(c, {"GET_M_MIX_NESTED: error encountered"});
    m = cplx(1.0, 0.0);
  }
  return m;
}

void rayleigh_soak_wetgraupel(const Context& c, const double& x_g, const double& a_geo,
                              const double& b_geo, const double& fmelt,
                              const double& meltratio_outside, const cplx& m_w, const cplx& m_i,
                              const double& /*lambda*/, double& c_back, std::string_view mixingrule,
                              std::string_view matrix, std::string_view inclusion,
                              std::string_view host, std::string_view hostmatrix,
                              std::string_view hostinclusion) {
  const cplx m_a(1.0, 0.0);
  const double fm = unit_limit(fmelt);
  double r = unit_limit(meltratio_outside);
  r = r + (1.0 - r) * fm;  // all meltwater outside once melting completes

  const double x_w = x_g * fm;
  const double d_g = a_geo * std::pow(x_g, b_geo);
  if (d_g < 1.0e-12) {
    c_back = 0.0;
    return;
  }
  double vg = static_cast<double>(0.5235988f) * (d_g * d_g * d_g);
  double rhog = x_g / vg;
  if (std::isnan(rhog)) rhog = 900.0;
  rhog = rhog < 10.0 ? 10.0 : (rhog > 900.0 ? 900.0 : rhog);
  vg = x_g / rhog;
  const double meltratio_outside_grenz = 1.0 - rhog / 1000.0;

  // Volume of the melting particle: meltwater inside fills air pockets first.
  double volg;
  if (r <= meltratio_outside_grenz) {
    volg = vg * (1.0 - r * fm);
  } else {
    const double fm_grenz = (900.0 - rhog) / (r * 900.0 - rhog + 900.0 * rhog / 1000.0);
    if (fm <= fm_grenz)
      volg = (1.0 - r * fm) * vg;
    else
      volg = (x_g - x_w) / 900.0 + x_w / 1000.0;
  }

  const double d_large =
      std::pow(static_cast<double>(1.9098593f) * volg, static_cast<double>(0.33333334f));
  const double volice = (x_g - x_w) / (volg * 900.0);
  const double volwater = x_w / (1000.0 * volg);
  const double volair = 1.0 - volice - volwater;

  int error = 0;
  const cplx m_core = get_m_mix_nested(c, m_a, m_i, m_w, volair, volice, volwater, mixingrule, host,
                                       matrix, inclusion, hostmatrix, hostinclusion, error);
  if (error != 0) {
    c_back = 0.0;
    return;
  }
  const cplx m2 = m_core * m_core;
  const double kabs = std::abs((m2 - 1.0) / (m2 + 2.0));
  const double d3 = d_large * d_large * d_large;
  c_back = kabs * kabs * (*c.pi5) * (d3 * d3) / (*c.lamda4);
}

}  // namespace ko5::radar_optics
