// Ranks of neighbouring positions in the process grid, periodic at both ends.
#include "config/neighbour_rank.hpp"

namespace ko5 {

int nabor(int i, int j, int nodex, int nodey) {
  const int ii = i <= 0 ? nodex : (i > nodex ? 1 : i);
  const int jj = j <= 0 ? nodey : (j > nodey ? 1 : j);
  return (ii - 1) + nodex * (jj - 1);
}

}  // namespace ko5
