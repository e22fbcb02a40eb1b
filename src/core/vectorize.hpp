// Hints for the column loops of the kernels.
#pragma once

// Pointers that alias nothing else in the loop.
#define KO5_R __restrict
// The i loop that follows carries no dependence from one column to the next.
#define KO5_COLUMNS _Pragma("GCC ivdep")
