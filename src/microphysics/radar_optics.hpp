// Optics of mixed-phase particles for the radar reflectivity of the two-moment schemes:
// effective-medium mixing of air, ice and water (once or nested) and the small-particle
// backscatter of a melting (soaked) snow or graupel particle. Complex indices are 8-byte
// pairs with a negative imaginary part for absorbing media. Each scheme passes its own debug
// string and its own pi^5 and lambda^4; failures leave a message there and never stop.
// Also the set-up both schemes share: 1-indexed arrays, blank-filled strings, Simpson
// weights and logarithmic diameter bins.
#pragma once
#include <cmath>
#include <complex>
#include <cstddef>
#include <string_view>

namespace ko5::radar_optics {

using cplx = std::complex<double>;

// A small fixed array indexed from 1, as the bins and weights are numbered.
template <class T, int N>
struct Vec1 {
  T v[N] = {};
  constexpr T& operator()(int n) { return v[n - 1]; }
  constexpr const T& operator()(int n) const { return v[n - 1]; }
  static constexpr int size() { return N; }
};

// A 20-character string: zeroed, then the value blank-filled.
void set_string(char (&s)[20], const char* value);

// Composite Simpson weights over N points (N odd).
template <int N>
void simpson_weights(Vec1<double, N>& w) {
  for (int n = 1; n <= N; ++n) w(n) = 0.0;
  for (int n = 1; n <= N - 2; n += 2) {
    w(n) = w(n) + 1.0 / 3.0;
    w(n + 1) = w(n + 1) + 4.0 / 3.0;
    w(n + 2) = w(n + 2) + 1.0 / 3.0;
  }
}

// N logarithmic bins from lo to hi: edges, geometric centres and widths.
template <int N>
void log_bins(double lo, double hi, Vec1<double, N + 1>& edge, Vec1<double, N>& centre,
              Vec1<double, N>& width) {
  edge(1) = lo;
  edge(N + 1) = hi;
  for (int n = 2; n <= N; ++n)
    edge(n) = std::exp(static_cast<double>(n - 1) / static_cast<double>(N) *
                           std::log(edge(N + 1) / edge(1)) +
                       std::log(edge(1)));
  for (int n = 1; n <= N; ++n) {
    centre(n) = std::sqrt(edge(n) * edge(n + 1));
    width(n) = edge(n + 1) - edge(n);
  }
}

// A scheme's message buffer and radar constants (read at each call).
struct Context {
  char* debug;            // the scheme's debug string
  std::size_t debug_len;  // its length (blank-filled after each message)
  const double* pi5;      // pi^5
  const double* lamda4;   // radar wavelength^4, m^4
};

// True when s holds lit followed only by blanks (either side blank-filled).
bool blank_equal(std::string_view s, std::string_view lit);

// Three-component mixing rule: fractions and indices of the matrix and two inclusions;
// inclusion shape "spherical" or "spheroidal". error 1 (and -999.99, -999.99) on fractions
// not summing to 1 within 1e-6 or an unknown shape.
cplx m_complex_maxwellgarnett(const Context& c, const double& vol1, const double& vol2,
                              const double& vol3, const cplx& m1, const cplx& m2, const cplx& m3,
                              std::string_view inclusion, int& error);

// Air, ice and water mixed with the named matrix ("air", "ice", "water") by the rule
// "maxwellgarnett"; error 1 unknown matrix, 2 unknown rule (result (1, 0)).
cplx get_m_mix(const Context& c, const cplx& m_a, const cplx& m_i, const cplx& m_w,
               const double& volair, const double& volice, const double& volwater,
               std::string_view mixingrule, std::string_view matrix, std::string_view inclusion,
               int& error);

// An inner mixture embedded in a host ("air", "ice", "water", or "none" for one stage);
// cumulerror counts the failures, the result is (1, 0) when it is not 0.
cplx get_m_mix_nested(const Context& c, const cplx& m_a, const cplx& m_i, const cplx& m_w,
                      const double& volair, const double& volice, const double& volwater,
                      std::string_view mixingrule, std::string_view host, std::string_view matrix,
                      std::string_view inclusion, std::string_view hostmatrix,
                      std::string_view hostinclusion, int& cumulerror);

// Backscattering cross-section c_back (m^2) of a particle of mass x_g (kg), dry diameter
// a_geo x_g^b_geo, melted fraction fmelt of which meltratio_outside lies outside. lambda is
// accepted and unused (the context's lamda4 is used).
void rayleigh_soak_wetgraupel(const Context& c, const double& x_g, const double& a_geo,
                              const double& b_geo, const double& fmelt,
                              const double& meltratio_outside, const cplx& m_w, const cplx& m_i,
                              const double& lambda, double& c_back, std::string_view mixingrule,
                              std::string_view matrix, std::string_view inclusion,
                              std::string_view host, std::string_view hostmatrix,
                              std::string_view hostinclusion);

}  // namespace ko5::radar_optics
