// Loops over the points of a subdomain, i innermost, with the bounds of the records.
#pragma once
#include "core/records.hpp"

namespace ko5 {

// Every scalar point, halos and ghost levels included: ib..ie, jb..je, kb..ke.
template <class F>
void every_point(F f) {
  const ParamI& p = parami;
  for (int k = p.kb; k <= p.ke; ++k)
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) f(i, j, k);
}

// The interior points this process owns: 1..ni, 1..nj, 1..nk.
template <class F>
void interior_points(F f) {
  const ParamI& p = parami;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) f(i, j, k);
}

}  // namespace ko5
