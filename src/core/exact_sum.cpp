/*
 * Normalizes the digits of the exact sums, combines them across processes as plain integers and
 * rounds to a double only at the end. Digits are carried before they are combined, which leaves
 * those below the top in [0, 2^32), so adding them over many processes stays far from 64-bit
 * overflow. ExactSum leaves its totals on every process, while ExactSum8 folds them into totals on
 * rank 0 and empties the sums.
 */
#include "core/exact_sum.hpp"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ko5 {

void ExactSum::carry() {
  for (int n = 0; n < ndig - 1; ++n) {
    // A digit of -1 gives c = -1: it becomes 2^32 - 1 and the next digit loses 1.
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
  // The buffer holds four sums; a longer list goes one sum at a time, so every process must pass
  // the same number.
  if (n > 4) {
    for (ExactSum* s : sums) allreduce({s});
    return;
  }
  int q = 0;
  for (ExactSum* s : sums) {
    s->carry();
    for (int d = 0; d < ndig; ++d) buf[q * w + d] = s->d_[d];
    // The count travels with the digits, so one non-finite term anywhere makes the total NaN on
    // every process.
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

void ExactSum8::carry() {
  for (int n = 0; n < ndig - 1; ++n) {
    const std::int64_t c = d_[n] >> 32;  // floor division by 2^32
    d_[n] -= c * (std::int64_t{1} << 32);
    d_[n + 1] += c;
  }
  pending_ = 0;
}

double ExactSum8::value() const {
  if (nonfinite_ != 0) return std::numeric_limits<double>::quiet_NaN();
  ExactSum8 a = *this;
  a.carry();
  const bool negative = a.d_[ndig - 1] < 0;
  // Negating every digit and carrying again yields the magnitude, so the search for the leading
  // digit works for both signs.
  if (negative) {
    for (std::int64_t& x : a.d_) x = -x;
    a.carry();
  }
  int h = ndig - 1;
  while (h >= 0 && a.d_[h] == 0) --h;
  if (h < 0) return 0.0;
  double r;
  if (h == ndig - 1) {
    r = std::numeric_limits<double>::infinity();  // its least unit is above the largest double
  } else {
    // the top four digits (at least 97 significant bits), those below them as one sticky
    // bit: the conversion then rounds as the exact number would
    const int l = std::max(h - 3, 0);
    unsigned __int128 m = 0;
    for (int n = h; n >= l; --n) m = (m << 32) | static_cast<std::uint64_t>(a.d_[n]);
    for (int n = 0; n < l; ++n)
      if (a.d_[n] != 0) {
        // Without this bit, a value just above a rounding tie would look like an exact tie and
        // could round down.
        m |= 1u;
        break;
      }
    r = std::ldexp(static_cast<double>(m), 32 * l - 1074);
  }
  return negative ? -r : r;
}

void ExactSum8::fold_to_root(ExactSum8* sums, double* totals, int n) {
  // Fixed buffer for ten sums: n = 23 takes rounds of 10, 10 and 3, and n must agree on all
  // processes.
  constexpr int w = ndig + 1, chunk = 10;
  std::array<std::int64_t, chunk * w> buf;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  for (int first = 0; first < n; first += chunk) {
    const int m = std::min(chunk, n - first);
    for (int q = 0; q < m; ++q) {
      ExactSum8& s = sums[first + q];
      s.carry();
      for (int d = 0; d < ndig; ++d) buf[q * w + d] = s.d_[d];
      buf[q * w + ndig] = s.nonfinite_;
      s.clear();
    }
    // integers: the same sum in any order of the processes
    if (rank == 0)
      MPI_Reduce(MPI_IN_PLACE, buf.data(), m * w, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    else
      MPI_Reduce(buf.data(), nullptr, m * w, MPI_INT64_T, MPI_SUM, 0, MPI_COMM_WORLD);
    for (int q = 0; q < m; ++q) {
      if (rank != 0) {
        totals[first + q] = 0.0;
        continue;
      }
      ExactSum8 t;
      for (int d = 0; d < ndig; ++d) t.d_[d] = buf[q * w + d];
      t.nonfinite_ = buf[q * w + ndig];
      totals[first + q] += t.value();
    }
  }
}

}  // namespace ko5
