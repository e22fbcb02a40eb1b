// Base-10 logarithms of float arrays with the bits of the C library's log10f, eight at a time.
//
// The x86-64 C library (glibc 2.36) forms log10f(x) in float from the natural logarithm of the
// mantissa m (x = m 2^e, m in [1, 2) for e >= 0 and [0.5, 1) below) as
//   (ivln10 logf(m) + e log10_2lo) + e log10_2hi,
// and logf, on a processor with AVX2 and FMA, in double: r = c^-1 z - 1 for the node c of
// one of 16 subintervals, y0 = k ln2 + log c, logf = r^2 (A0 r^2 + (A1 r + A2)) + (y0 + r),
// with fused multiply-adds where shown. The same operations on eight values at a time give the
// same bits (checked against that library for every positive float, and at start-up on a
// spread of values). Elsewhere (no FMA, another library's bits, or zero, negative, subnormal,
// infinite or NaN values) the library call itself is used.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "radiation/rad_schemes.hpp"

namespace ko5 {

namespace {

// 1/c and log c of the 16 subintervals, ln 2 and the polynomial of the library's logf.
constexpr double logf_tab[32] = {
    0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2, 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2,
    0x1.49539f0f010b0p+0, -0x1.01eae7f513a67p-2, 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3,
    0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3, 0x1.25e227b0b8ea0p+0, -0x1.1aa2bc79c8100p-3,
    0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4, 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4,
    0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5, 0x1.0000000000000p+0, 0x0.0p+0,
    0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5,  0x1.ca4b31f026aa0p-1, 0x1.c5e53aa362eb4p-4,
    0x1.b2036576afce6p-1, 0x1.526e57720db08p-3,  0x1.9c2d163a1aa2dp-1, 0x1.bc2860d224770p-3,
    0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2,  0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2};
constexpr double ln2 = 0x1.62e42fefa39efp-1;
constexpr double a0 = -0x1.00ea348b88334p-2, a1 = 0x1.5575b0be00b6ap-2,
                 a2 = -0x1.ffffef20a4123p-2;
// log10 e and log10 2 in a high and a low part, as float
constexpr float ivln10 = 0x1.bcb7b2p-2f, log10_2hi = 0x1.3441p-2f, log10_2lo = 0x1.a84fb6p-21f;

// The 32-bit halves of 1/c and log c, for lookups by permutation.
struct Halves {
  uint32_t lo[16], hi[16];
};
constexpr Halves halves(int off) {
  Halves h{};
  for (int i = 0; i < 16; ++i) {
    const uint64_t u = std::bit_cast<uint64_t>(logf_tab[2 * i + off]);
    h.lo[i] = static_cast<uint32_t>(u);
    h.hi[i] = static_cast<uint32_t>(u >> 32);
  }
  return h;
}
alignas(32) constexpr Halves invc_h = halves(0), logc_h = halves(1);

// Entries idx (0..15) of a table of 16 words.
__attribute__((target("avx2,fma"))) inline __m256i lookup16(const uint32_t* t, __m256i idx) {
  const __m256i a = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)), idx);
  const __m256i b = _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 8)), idx);
  return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi32(idx, _mm256_set1_epi32(7)));
}

// Entries idx of a table of 16 doubles: lanes 0..3 in d0, 4..7 in d1.
__attribute__((target("avx2,fma"))) inline void lookup16d(const Halves& h, __m256i idx,
                                                          __m256d& d0, __m256d& d1) {
  const __m256i lo = lookup16(h.lo, idx), hi = lookup16(h.hi, idx);
  const __m256i u = _mm256_unpacklo_epi32(lo, hi);  // lanes 0, 1, 4, 5
  const __m256i v = _mm256_unpackhi_epi32(lo, hi);  // lanes 2, 3, 6, 7
  d0 = _mm256_castsi256_pd(_mm256_permute2x128_si256(u, v, 0x20));
  d1 = _mm256_castsi256_pd(_mm256_permute2x128_si256(u, v, 0x31));
}

// logf of four mantissas in double
__attribute__((target("avx2,fma"))) inline __m128 logf4(__m128 zf, __m256d invc, __m256d logc,
                                                         __m128i kk) {
  const __m256d z = _mm256_cvtps_pd(zf);
  const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
  const __m256d y0 = _mm256_fmadd_pd(_mm256_cvtepi32_pd(kk), _mm256_set1_pd(ln2), logc);
  __m256d p = _mm256_fmadd_pd(r, _mm256_set1_pd(a1), _mm256_set1_pd(a2));
  const __m256d r2 = _mm256_mul_pd(r, r);
  p = _mm256_fmadd_pd(r2, _mm256_set1_pd(a0), p);
  return _mm256_cvtpd_ps(_mm256_fmadd_pd(r2, p, _mm256_add_pd(r, y0)));
}

// Eight values; bad has a bit set for each value the library is to take.
__attribute__((target("avx2,fma"))) inline __m256 log10_8(__m256 xf, int& bad) {
  const __m256i ix = _mm256_castps_si256(xf);
  // positive normal finite: 0x00800000 <= ix <= 0x7f7fffff
  const __m256i okv = _mm256_and_si256(_mm256_cmpgt_epi32(ix, _mm256_set1_epi32(0x007fffff)),
                                       _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f800000), ix));
  bad = _mm256_movemask_ps(_mm256_castsi256_ps(okv)) ^ 0xff;
  // mantissa m and exponent e of the float wrapper
  const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(ix, 23), _mm256_set1_epi32(127));
  const __m256i neg = _mm256_srli_epi32(k, 31);
  const __m256i hx = _mm256_or_si256(
      _mm256_and_si256(ix, _mm256_set1_epi32(0x007fffff)),
      _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x7f), neg), 23));
  const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(k, neg));
  // logf(m)
  const __m256i tmp = _mm256_sub_epi32(hx, _mm256_set1_epi32(0x3f330000));
  const __m256i idx = _mm256_and_si256(_mm256_srli_epi32(tmp, 19), _mm256_set1_epi32(15));
  const __m256i kk = _mm256_srai_epi32(tmp, 23);
  const __m256i iz = _mm256_sub_epi32(
      hx, _mm256_and_si256(tmp, _mm256_set1_epi32(static_cast<int>(0xff800000u))));
  __m256d invc0, invc1, logc0, logc1;
  lookup16d(invc_h, idx, invc0, invc1);
  lookup16d(logc_h, idx, logc0, logc1);
  const __m256 izf = _mm256_castsi256_ps(iz);
  const __m128 l0 = logf4(_mm256_castps256_ps128(izf), invc0, logc0, _mm256_castsi256_si128(kk));
  const __m128 l1 = logf4(_mm256_extractf128_ps(izf, 1), invc1, logc1,
                          _mm256_extracti128_si256(kk, 1));
  const __m256 lf = _mm256_set_m128(l1, l0);
  // the float wrapper
  const __m256 zz = _mm256_add_ps(_mm256_mul_ps(lf, _mm256_set1_ps(ivln10)),
                                  _mm256_mul_ps(y, _mm256_set1_ps(log10_2lo)));
  return _mm256_add_ps(zz, _mm256_mul_ps(y, _mm256_set1_ps(log10_2hi)));
}

__attribute__((target("avx2,fma"))) void log10_fma(float* x, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    int bad;
    const __m256 in = _mm256_loadu_ps(x + i);
    const __m256 v = log10_8(in, bad);
    _mm256_storeu_ps(x + i, v);
    if (bad)
      for (int q = 0; q < 8; ++q)
        if (bad >> q & 1) {
          float a[8];
          _mm256_storeu_ps(a, in);
          x[i + q] = std::log10(a[q]);
        }
  }
  if (i < n) {
    float in[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, out[8];
    std::memcpy(in, x + i, sizeof(float) * (n - i));
    int bad;
    _mm256_storeu_ps(out, log10_8(_mm256_loadu_ps(in), bad));
    for (int q = 0; q < n - i; ++q) x[i + q] = bad >> q & 1 ? std::log10(in[q]) : out[q];
  }
}

// On a processor with AVX2 and FMA, and where a spread of values gives the library's bits
// (another library version may differ), else the library is called.
bool same_bits() {
  constexpr int n = 4096;
  float x[n], y[n];
  uint32_t u = 0x00800000u;
  for (int i = 0; i < n; ++i) {
    u = u * 1664525u + 1013904223u;  // linear congruential: every exponent and mantissa
    const uint32_t b = 0x00800000u + u % (0x7f800000u - 0x00800000u);
    std::memcpy(&x[i], &b, sizeof b);
    y[i] = x[i];
  }
  log10_fma(y, n);
  for (int i = 0; i < n; ++i) {
    const float r = std::log10(x[i]);
    if (std::memcmp(&r, &y[i], sizeof r) != 0) return false;
  }
  return true;
}

const bool have_fma = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && same_bits();
}();

}  // namespace

void log10_array(float* x, int n) {
  if (have_fma) {
    log10_fma(x, n);
    return;
  }
  for (int i = 0; i < n; ++i) x[i] = std::log10(x[i]);
}

}  // namespace ko5
