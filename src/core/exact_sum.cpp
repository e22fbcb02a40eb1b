#include "core/exact_sum.hpp"

#include <mpi.h>

#include <cmath>
#include <limits>

namespace ko5 {

void ExactSum::carry() {
  for (int n = 0; n < ndig - 1; ++n) {
    const std::int64_t c = d_[n] >> 32;  // floor division by 2^32
    d_[n] -= c * (std::int64_t{1} << 32);
    d_[n + 1] += c;
  }
  pending_ = 0;
}

void ExactSum::merge(const ExactSum& o) {
  ExactSum b = o;
  b.carry();
  carry();
  for (int n = 0; n < ndig; ++n) d_[n] += b.d_[n];
  nonfinite_ += b.nonfinite_;
  carry();
}

void ExactSum::allreduce(std::initializer_list<ExactSum*> sums) {
  constexpr int w = ndig + 1;
  std::array<std::int64_t, 4 * w> buf{}, tot{};
  const int n = static_cast<int>(sums.size());
  if (n > 4) {
    for (ExactSum* s : sums) allreduce({s});
    return;
  }
  int q = 0;
  for (ExactSum* s : sums) {
    s->carry();
    for (int d = 0; d < ndig; ++d) buf[q * w + d] = s->d_[d];
    buf[q * w + ndig] = s->nonfinite_;
    ++q;
  }
  MPI_Allreduce(buf.data(), tot.data(), n * w, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  q = 0;
  for (ExactSum* s : sums) {
    for (int d = 0; d < ndig; ++d) s->d_[d] = tot[q * w + d];
    s->nonfinite_ = tot[q * w + ndig];
    s->carry();
    ++q;
  }
}

double ExactSum::value() const {
  if (nonfinite_ != 0) return std::numeric_limits<double>::quiet_NaN();
  ExactSum a = *this;
  a.carry();
  double r = static_cast<double>(a.d_[ndig - 1]);
  for (int n = ndig - 2; n >= 0; --n) r = r * 4294967296.0 + static_cast<double>(a.d_[n]);
  return std::ldexp(r, -149);
}

}  // namespace ko5
