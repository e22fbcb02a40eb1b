#include "io/output.hpp"

#include <array>
#include <string>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"

namespace ko5 {

namespace {

// Characters in use: up to the first blank or '.', at most 70.
int name_length(const Str70& s) {
  int n = 0;
  while (n < 70 && s[static_cast<std::size_t>(n)] != ' ' &&
         s[static_cast<std::size_t>(n)] != '.' && s[static_cast<std::size_t>(n)] != '\0')
    ++n;
  return n;
}

void put(Str70& dst, int pos, const Str70& src, int n) {
  for (int c = 0; c < n; ++c) dst[static_cast<std::size_t>(pos + c)] = src[static_cast<std::size_t>(c)];
}

void put(Str70& dst, int pos, std::string_view text, int width) {
  for (int c = 0; c < width && pos + c < 70; ++c)
    dst[static_cast<std::size_t>(pos + c)] =
        c < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(c)] : ' ';
}

std::string two(int v) { return ffmt("(i2.2)", v); }

// The 15-character start of every GrADS time axis, "hh:mmZddMMMyyyy".
void build_ctlstart(RunState& rs) {
  const ParamI& p = parami;
  std::string t = p.output_filetype <= 1 ? "00:00Z03JUL2000" : "00:00Z03JUL0001";
  if (p.radopt > 0) {
    static constexpr std::array<const char*, 12> months = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    if (p.month < 1 || p.month > 12) {
      say("");
      say("  Invalid value for MONTH ");
      say("");
      say("  Stopping KO5 .... ");
      say("");
      stopko5();
    }
    t.replace(0, 2, two(p.hour));
    t.replace(3, 2, two(p.minute));
    t.replace(6, 2, two(p.day));
    t.replace(8, 3, months[static_cast<std::size_t>(p.month - 1)]);
    t.replace(11, 4, ffmt("(i4.4)", p.output_filetype <= 1 ? p.year : 1));
  }
  rs.ctlstart = t;
}

}  // namespace

void setup_output(RunState& rs, Model&) {
  ParamI& p = parami;
  ParamC& c = paramc;
  if (p.maxk > p.nk) p.maxk = p.nk;

  p.strlen = name_length(c.output_path);
  p.baselen = name_length(c.output_basename);
  p.totlen = p.strlen + p.baselen;
  if (p.totlen > 48) {
    if (p.myid == 0) {
      say("");
      say("  baselen = ", p.baselen);
      say("  strlen  = ", p.strlen);
      say("  totlen  = ", p.totlen);
      say("");
      say("  totlen is too long ... make either baselen or strlen shorter ");
      say("");
      say("  stopping ko5 .... ");
      say("");
    }
    stop_after_barrier();
  }

  c.fullname.fill(' ');
  c.statfile.fill(' ');
  c.dsetname.fill(' ');
  put(c.fullname, 0, c.output_path, p.strlen);
  put(c.statfile, 0, c.output_path, p.strlen);
  put(c.fullname, p.strlen, c.output_basename, p.baselen);
  put(c.statfile, p.strlen, c.output_basename, p.baselen);
  put(c.dsetname, 0, c.output_basename, p.baselen);
  put(c.statfile, p.totlen, "_stats.dat", 22);

  prt("");
  prt("  writing ctl files ... ");
  prt("");
  prt("  strlen          = ", p.strlen);
  prt("  baselen         = ", p.baselen);
  prt("  totlen          = ", p.totlen);
  if (p.strlen > 0)
    prt("  output_path     = ", std::string(c.output_path.data(), static_cast<std::size_t>(p.strlen)));
  prt("  output_basename = ",
      std::string(c.output_basename.data(), static_cast<std::size_t>(p.baselen)));
  prt("  statfile        = ", std::string(c.statfile.data(), c.statfile.size()));
  prt("");

  // The history descriptors and their variable counts come with the history output; the
  // statistics descriptor is written by the driver right after this call.
  if (p.myid == 0) build_ctlstart(rs);
}

void close_output_units() {}

}  // namespace ko5
