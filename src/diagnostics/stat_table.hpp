// The statistics table: one row per group of values of the statistics record, in record
// order. Each row gives its condition, the number of values it appends, the labels it
// prints, the names and descriptions of the descriptor and the routine that computes it, so
// that the record (statpack), the descriptor (write_statsctl) and the count stat_out of the
// configuration cannot drift apart.
#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// One value of the record as the descriptor names it: 8 and 30 characters, blank-padded.
struct StatEntry {
  std::string name, desc;
};

// What a row's evaluator works on: the model, the run state and the record being filled.
struct StatContext {
  RunState& rs;
  Model& m;
  View<float, 1> rstat;
  int nstat = 0;
};

struct StatRow {
  std::string_view id;  // "1" .. "30", "20a", "21a"; a derived-field step has its letter
  bool (*enabled)(const ParamI&);
  int (*count)(const ParamI&);  // values appended when enabled
  // printed labels of the extreme searches (maximum, minimum, then the 2-D pair)
  std::array<std::string_view, 4> labels;
  // descriptor names and descriptions of a row of fixed entries (count of them)
  std::array<std::string_view, 6> names;
  std::array<std::string_view, 6> descs;
  // entries of a row whose catalogue depends on the configuration; else the fixed lists
  void (*entries)(const ParamI&, const RunState&, std::vector<StatEntry>&);
  void (*evaluate)(StatContext&, const StatRow&);
};

// The rows in record order, derived-field steps (no values) among them.
std::span<const StatRow> stat_rows();

// Values of one record under the configuration p: the sum of the enabled rows' counts.
int stat_record_length(const ParamI& p);

// The descriptor's catalogue, one entry per value, in record order.
std::vector<StatEntry> stat_catalogue(const ParamI& p, const RunState& rs);

// A text blank-padded (or cut) to n characters.
std::string padded(std::string_view s, std::size_t n);

}  // namespace ko5
