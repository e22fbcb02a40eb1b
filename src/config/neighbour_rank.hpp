// Ranks of neighbouring positions in the nodex x nodey process grid.
#pragma once

namespace ko5 {

// Rank of the process at column i, row j (both from 1); a position one step outside the
// grid is taken from the opposite side, in both directions and at the corners.
int nabor(int i, int j, int nodex, int nodey);

}  // namespace ko5
