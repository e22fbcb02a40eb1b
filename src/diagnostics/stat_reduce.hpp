// Global extremes with their location: a value reduced together with the global linear index
// of its point, so that ties resolve by the global order of the points, whatever the process
// grid.
#pragma once
#include <cstdint>

namespace ko5 {

struct StatLoc {
  float v;             // the value
  float a, b;          // two values carried along from the winning point
  std::int32_t pad;
  std::int64_t key;    // global order of the point: of equal values the smaller key wins
};
// hi: the larger value wins; lo: the smaller value wins.
struct StatLocPair {
  StatLoc hi, lo;
};

// Global k, j, i order of point (ig, jg, k) with global indices; u and v points up to nx+1, ny+1.
std::int64_t stat_key(int ig, int jg, int k);
void stat_unkey(std::int64_t key, int& ig, int& jg, int& k);
// Both reductions of a pair in one all-reduce (collective); the result on every process.
StatLocPair stat_allreduce(const StatLocPair& mine);

}  // namespace ko5
