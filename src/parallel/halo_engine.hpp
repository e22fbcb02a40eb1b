// The one engine behind every side and corner exchange: a field kind is a small
// description (depth, staggering, levels, tag counter and base, direction order, timers),
// and packing, posting, waiting and unpacking are written once over it.
#pragma once
#include <mpi.h>

#include <cstdint>

#include "core/records.hpp"
#include "core/timers.hpp"
#include "parallel/comm.hpp"

namespace ko5::halo {

using i64 = std::int64_t;

// A field (or a set of fields of one shape) seen as (i, j, k, f), i contiguous.
struct Fields {
  float* data[2] = {nullptr, nullptr};  // first element of each array
  int narrays = 1;
  int per_array = 1;  // fields in each array (moisture species)
  i64 ilo = 0, ihi = -1, jlo = 0, jhi = -1, klo = 0, khi = -1;
  i64 sj = 0, sk = 0, sf = 0;

  int count() const { return narrays * per_array; }
  float* at(int f, i64 i, i64 j, i64 k) const {
    return data[f / per_array] + (f % per_array) * sf + (i - ilo) + (j - jlo) * sj +
           (k - klo) * sk;
  }
};

Fields fields_of(const F3& a);
Fields fields_of(const F2& a);  // one level, k = 1
Fields fields_of(const F4& a);  // every slab of the last index
Fields fields_of(const F3& a, const F3& b);

enum Side { W = 0, E = 1, S = 2, N = 3 };

// Inclusive index range and box.
struct Range {
  i64 lo, hi;
};
struct Box {
  Range i, j;
  i64 points() const { return (i.hi - i.lo + 1) * (j.hi - j.lo + 1); }
};

// Along one direction with n interior points (n+stag for a staggered field): the depth
// points next to side s that are sent to the neighbour there, and the halo points beyond
// side s that the neighbour's message fills. stag = 1 for u in x and v in y, where the
// boundary faces 1 and n+1 belong to both neighbours.
inline Range sent_range(Side s, int depth, int stag, i64 n) {
  return (s == W || s == S) ? Range{1 + stag, depth + stag} : Range{n - depth + 1, n};
}
inline Range filled_range(Side s, int depth, int stag, i64 n) {
  return (s == W || s == S) ? Range{1 - depth, 0} : Range{n + 1 + stag, n + depth + stag};
}

void pack(const Fields& f, const Box& b, i64 k0, i64 k1, float* buf);
void unpack(const Fields& f, const Box& b, i64 k0, i64 k1, const float* buf);

// A field or buffer that cannot hold the points of its exchange.
[[noreturn]] void shape_fault(const char* routine, const char* what);
// Checks that the box lies inside the field at levels k0..k1 and that a message of n
// values fits the buffer.
void check_fit(const char* routine, const Fields& f, const Box& b, i64 k0, i64 k1,
               const Buf& buf, i64 n);

}  // namespace ko5::halo
