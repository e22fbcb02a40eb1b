/*
 * Hands out zero-filled blocks and keeps a running byte total, which a request must fit under
 * before memory is taken. The cap is the one that was set or, when that is not positive, RAM plus
 * swap. Freeing lowers the total by count times element size, so both must match the allocation. A
 * refused request ends the process instead of returning an error.
 */
#include "platform/array.hpp"

#include <sys/sysinfo.h>

#include <cstdio>
#include <cstdlib>

namespace ko5 {
namespace {
std::int64_t g_in_use = 0;
std::int64_t g_limit = 0;

std::int64_t machine_memory() {
  struct sysinfo si {};
  // A failed query leaves allocation uncapped.
  if (sysinfo(&si) != 0) return INT64_MAX;
  return static_cast<std::int64_t>(si.totalram + si.totalswap) * si.mem_unit;
}

[[noreturn]] void alloc_fail(const char* msg) {
  std::fflush(nullptr);
  std::fprintf(stderr, "%s\n", msg);
  std::fflush(stderr);
  // Skips destructors and exit handlers, hence the explicit flushes.
  std::_Exit(1);
}
}  // namespace

void set_memory_limit(std::int64_t bytes) { g_limit = bytes; }

namespace detail {

void* alloc_zeroed(std::int64_t n, std::size_t elem) {
  std::int64_t bytes = 0;
  if (n < 0 || __builtin_mul_overflow(n, static_cast<std::int64_t>(elem), &bytes))
    alloc_fail("Integer overflow when calculating the amount of memory to allocate");
  // An empty block is null and adds nothing to the total.
  if (bytes == 0) return nullptr;
  const std::int64_t limit = g_limit > 0 ? g_limit : machine_memory();
  std::int64_t total = 0;
  if (__builtin_add_overflow(g_in_use, bytes, &total) || total > limit)
    alloc_fail("Allocation would exceed memory limit");
  void* p = std::calloc(static_cast<std::size_t>(n), elem);
  if (!p) alloc_fail("Allocation would exceed memory limit");
  g_in_use = total;
  return p;
}

void free_block(void* p, std::int64_t n, std::size_t elem) {
  std::free(p);
  g_in_use -= n * static_cast<std::int64_t>(elem);
}

void index_fault(int dim, std::int64_t index, Bounds b) {
  std::fflush(nullptr);
  std::fprintf(stderr, "array index out of bounds: dimension %d, index %lld not in %lld:%lld\n",
               dim, static_cast<long long>(index), static_cast<long long>(b.lo),
               static_cast<long long>(b.hi));
  std::abort();
}

std::int64_t bytes_in_use() { return g_in_use; }

}  // namespace detail
}  // namespace ko5
