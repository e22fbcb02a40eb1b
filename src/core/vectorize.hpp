// Hints for the column loops of the kernels.
#pragma once

// Pointers that alias nothing else in the loop.
#define KO5_R __restrict
// The i loop that follows carries no dependence from one column to the next.
#define KO5_COLUMNS _Pragma("GCC ivdep")

// The processor runs AVX2 (kernels built for it as well are chosen at run time).
inline bool cpu_has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
