// The statistics descriptor: a GrADS control file naming the values of one statistics record,
// one one-point variable per value, one time per statistics time.
#pragma once
#include <string>
#include <vector>

#include "core/records.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Planned number of statistics times: NINT(timax / max(statfrq, dtl)) + 1.
int statsctl_times(float timax, float statfrq, float dtl);
// Interval of the time axis in whole minutes: of statfrq, or of dtl when a fixed step
// (fixed_step) is longer than statfrq; at least 1.
int statsctl_interval(float statfrq, float dtl, bool fixed_step);
// The descriptor's lines for ntimes times.
std::vector<std::string> statsctl_lines(const ParamI& p, const RunState& rs, int ntimes);
// Rank 0: writes the descriptor (path and base name followed by "_stats.ctl").
void write_statsctl(const RunState& rs, int ntimes);
// Rank 0: the descriptor written again to name the count times its data file holds.
void describe_stats_on_file(int count);

}  // namespace ko5
