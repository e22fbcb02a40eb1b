// Exact sums of 4-byte and 8-byte values across processes.
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>

namespace ko5 {

// Exact sum of 4-byte values, whatever their order: a fixed-point number whose last unit
// is 2^-149 (the smallest float), in 32-bit digits kept in 64-bit words so that carries can
// wait. Partial sums of subdomains merge exactly, so a domain total does not depend on
// the process grid.
class ExactSum {
 public:
  static constexpr int ndig = 12;  // 384 bits: the float range and 2^100 terms of headroom
  void add(float x) {
    std::uint32_t bits;
    __builtin_memcpy(&bits, &x, 4);
    const int e = static_cast<int>((bits >> 23) & 0xffu);
    if (e == 0xff) {
      ++nonfinite_;
      return;
    }
    const std::uint64_t man = (bits & 0x7fffffu) | (e != 0 ? 0x800000u : 0u);
    const int shift = (e != 0 ? e : 1) - 1;  // position of the mantissa's last bit
    const std::uint64_t t = man << (shift & 31);
    const std::int64_t lo = static_cast<std::int64_t>(t & 0xffffffffu);
    const std::int64_t hi = static_cast<std::int64_t>(t >> 32);
    const int q = shift >> 5;
    if (bits >> 31) {
      d_[q] -= lo;
      d_[q + 1] -= hi;
    } else {
      d_[q] += lo;
      d_[q + 1] += hi;
    }
    if (++pending_ == (1 << 30)) carry();
  }
  // Digits 0..ndig-2 into [0, 2^32), the top digit carries the sign.
  void carry();
  void merge(const ExactSum& o);
  // Each sum over every process of the run, in one all-reduce of integers (collective);
  // the results are the same on every process and for every process grid.
  static void allreduce(std::initializer_list<ExactSum*> sums);
  // The sum rounded to 8 bytes (NaN when a term was not finite).
  double value() const;
  void clear() { *this = ExactSum{}; }

 private:
  std::array<std::int64_t, ndig> d_{};
  std::int64_t nonfinite_ = 0;
  std::int64_t pending_ = 0;
};

// Exact sum of 8-byte values, whatever their order: a fixed-point number whose last unit
// is 2^-1074 (the smallest double), in 32-bit digits kept in 64-bit words so that carries
// can wait. A running budget kept this way is the same however its terms are split among
// processes. All bytes zero is the empty sum, so a zero-filled array of them is ready.
class ExactSum8 {
 public:
  // 2144 bits: the double range is 2^2098 units; a sum that reaches the top digit (a signed
  // 64-bit word) is beyond it
  static constexpr int ndig = 67;
  void add(double x) {
    std::uint64_t bits;
    __builtin_memcpy(&bits, &x, 8);
    if ((bits << 1) == 0) return;  // either zero
    const int e = static_cast<int>((bits >> 52) & 0x7ffu);
    if (e == 0x7ff) {
      ++nonfinite_;
      return;
    }
    const std::uint64_t man = (bits & 0xfffffffffffffu) | (e != 0 ? std::uint64_t{1} << 52 : 0u);
    const int shift = (e != 0 ? e : 1) - 1;  // position of the mantissa's last bit
    const unsigned __int128 t = static_cast<unsigned __int128>(man) << (shift & 31);  // 84 bits
    const std::uint64_t low = static_cast<std::uint64_t>(t);
    const std::int64_t lo = static_cast<std::int64_t>(low & 0xffffffffu);
    const std::int64_t mid = static_cast<std::int64_t>(low >> 32);
    const std::int64_t hi = static_cast<std::int64_t>(static_cast<std::uint64_t>(t >> 64));
    const int q = shift >> 5;
    if (bits >> 63) {
      d_[q] -= lo;
      d_[q + 1] -= mid;
      d_[q + 2] -= hi;
    } else {
      d_[q] += lo;
      d_[q + 1] += mid;
      d_[q + 2] += hi;
    }
    if (++pending_ == (1 << 30)) carry();
  }
  // Digits 0..ndig-2 into [0, 2^32), the top digit carries the sign.
  void carry();
  // The sum rounded once to 8 bytes (NaN when a term was not finite, infinite beyond the
  // double range).
  double value() const;
  void clear() { *this = ExactSum8{}; }
  // Sums n of every process of the run, each rounded once, added to totals[0..n) on rank
  // 0 (the other processes' totals are set to zero); then every process's sums start again
  // from zero (collective).
  static void fold_to_root(ExactSum8* sums, double* totals, int n);

 private:
  std::array<std::int64_t, ndig> d_{};
  std::int64_t nonfinite_ = 0;
  std::int64_t pending_ = 0;
};

}  // namespace ko5
