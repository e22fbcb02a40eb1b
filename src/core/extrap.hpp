// Three-point extrapolation of a column to the ground (from levels 1, 2, 3) and to the
// model top (from levels nk, nk-1, nk-2) with the boundary weights of the grid.
#pragma once
#include "core/records.hpp"

namespace ko5 {

struct Extrap3 {
  float w1, w2, w3;
  // w1*a + w2*b + w3*c, summed left to right
  float operator()(float a, float b, float c) const { return w1 * a + w2 * b + w3 * c; }
};

inline Extrap3 ground_weights() { return {paramr.cgs1, paramr.cgs2, paramr.cgs3}; }
inline Extrap3 top_weights() { return {paramr.cgt1, paramr.cgt2, paramr.cgt3}; }

// Value of column (i, j) of f at the ground and at the top.
template <class F, class I>
float ground_value(const Extrap3& w, const F& f, I i, I j) {
  return w(f(i, j, 1), f(i, j, 2), f(i, j, 3));
}
template <class F, class I>
float top_value(const Extrap3& w, const F& f, I i, I j, int nk) {
  return w(f(i, j, nk), f(i, j, nk - 1), f(i, j, nk - 2));
}

}  // namespace ko5
