// The statistics descriptor file: one one-point variable per value of a statistics record.
#include "diagnostics/stat_descriptor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ctl_times.hpp"
#include "core/log.hpp"
#include "diagnostics/stat_table.hpp"

namespace ko5 {

namespace {

// The descriptor as written, to be written again with the times the data file holds.
KeptDescriptor kept;

// Stores suffix into a name field at character pos+1, blank-filling a field of width.
void put_suffix(Str70& name, int pos, std::string_view suffix, int width) {
  for (int c = 0; c < width && pos + c < 70; ++c)
    name[static_cast<std::size_t>(pos + c)] =
        c < static_cast<int>(suffix.size()) ? suffix[static_cast<std::size_t>(c)] : ' ';
}

std::string whole(const Str70& s) {
  std::string r(s.data(), s.size());
  std::replace(r.begin(), r.end(), '\0', ' ');
  return r;
}

}  // namespace

int statsctl_times(float timax, float statfrq, float dtl) {
  return static_cast<int>(std::lround(timax / std::max(statfrq, dtl))) + 1;
}

int statsctl_interval(float statfrq, float dtl, bool fixed_step) {
  // a fixed step longer than the interval gives statistics once a step
  if (fixed_step && dtl > statfrq) statfrq = dtl;
  if (statfrq >= 60.0f) return std::max(1, static_cast<int>(statfrq / 60.0f));
  return 1;
}

std::vector<std::string> statsctl_lines(const ParamI& p, const RunState& rs, int ntimes) {
  std::vector<std::string> l;
  l.push_back(ffmt("('dset ^',a70)", whole(paramc.dsetname)));
  l.push_back(ffmt("('undef -99999999.')"));
  l.push_back(ffmt("('title ctl file for stats.dat')"));
  l.push_back(ffmt("('xdef 1 linear 1 1')"));
  l.push_back(ffmt("('ydef 1 linear 1 1')"));
  l.push_back(ffmt("('zdef 1 linear 1 1')"));
  l.push_back(ffmt("('tdef ',i10,' linear ',a15,' ',i5,'MN')", ntimes, padded(rs.ctlstart, 15),
                   statsctl_interval(paramr.statfrq, paramr.dtl, p.adapt_dt != 1)));
  l.push_back(ffmt("('vars ',i6)", p.stat_out));
  for (const StatEntry& e : stat_catalogue(p, rs))
    l.push_back(ffmt("(a8,' 1 99 ',a30)", e.name, e.desc));
  l.push_back(ffmt("('endvars')"));
  return l;
}

void write_statsctl(const RunState& rs, int ntimes) {
  const ParamI& p = parami;
  put_suffix(paramc.fullname, p.totlen, "_stats.ctl", 22);
  prt(whole(paramc.fullname));
  put_suffix(paramc.dsetname, p.baselen, "_stats.dat", 13);
  const std::string name = trimmed(paramc.fullname);
  std::string text;
  for (const std::string& line : statsctl_lines(p, rs, ntimes)) {
    text += line;
    text += '\n';
  }
  // no descriptor goes missing unnoticed: any failure ends the run
  write_descriptor_file(name, text);
  kept = {name, std::move(text), ntimes};
}

void describe_stats_on_file(int count) { kept.name_times(count); }

}  // namespace ko5
