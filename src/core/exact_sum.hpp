// Exact sums of 4-byte values across processes.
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

}  // namespace ko5
