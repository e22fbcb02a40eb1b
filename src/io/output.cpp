// History output set-up: the file names, the descriptor start time, the descriptors of every
// history pass and of the parcels, kept and written again as the data files grow.
#include "io/output.hpp"

#include <mpi.h>

#include <array>
#include <new>
#include <string>
#include <vector>

#include "core/ctl_times.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "io/descriptors.hpp"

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

std::string whole(const Str70& s) {
  std::string r(s.data(), s.size());
  for (char& ch : r)
    if (ch == '\0') ch = ' ';
  return r;
}

// The descriptors this process wrote, kept to be written again with the output times their
// data files hold. pass unit_history: s, u, v, w; unit_history_interp: i; pass_parcels.
struct KeptCtl {
  KeptDescriptor d;
  int pass = 0;
};
std::vector<KeptCtl> kept_ctls;

void write_and_keep(const std::string& name, std::string text, int pass) {
  write_descriptor_file(name, text);
  kept_ctls.push_back({{name, std::move(text)}, pass});
}

// The unit of the history pass that writes the data files of a descriptor kind.
int pass_unit(CtlKind kind) { return kind == CtlKind::i ? unit_history_interp : unit_history; }

// Faces 1..n+1 of an axis, in metres.
std::vector<float> faces(const Field1& f, int n) {
  std::vector<float> v(static_cast<std::size_t>(n + 1));
  for (int i = 1; i <= n + 1; ++i) v[static_cast<std::size_t>(i - 1)] = f(i);
  return v;
}

std::vector<float> levels(const Field1& z, int n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) v[static_cast<std::size_t>(k - 1)] = z(k);
  return v;
}

// The axes of one kind: of the whole domain, or of this process's columns alone.
HistoryCtl axes(CtlKind kind, const Grid& g, bool whole_domain) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const bool ustag = kind == CtlKind::u, vstag = kind == CtlKind::v;
  const std::vector<float> fx = whole_domain ? faces(g.xfglob, p.nx) : faces(g.xf, p.ni);
  const std::vector<float> fy = whole_domain ? faces(g.yfglob, p.ny) : faces(g.yf, p.nj);
  HistoryCtl c;
  c.x = horizontal_axis(p.stretch_x < 1, ustag, g.xh(1), g.xf(1), r.dx, fx);
  c.y = horizontal_axis(p.stretch_y < 1, vstag, g.yh(1), g.yf(1), r.dy, fy);
  c.z = vertical_axis(p.stretch_z == 0, kind == CtlKind::w, r.dz, levels(g.sigma, p.maxk),
                      levels(g.sigmaf, p.maxk + 1));
  c.t = history_times(r.timax, r.tapfrq, r.dtl, p.adapt_dt != 1);
  return c;
}

// One whole-domain history descriptor: path, base name and suffix in fullname, the data file
// behind the base name in dsetname.
void write_history_ctl(CtlKind kind, const std::vector<CtlVar>& vars, const RunState& rs,
                       const Grid& g) {
  const ParamI& p = parami;
  put(paramc.fullname, p.totlen, ctl_suffix(kind), 22);
  prt(whole(paramc.fullname));
  put(paramc.dsetname, p.baselen, data_suffix(kind, p.output_filetype), 13);
  HistoryCtl c = axes(kind, g, true);
  c.dsetname = whole(paramc.dsetname);
  c.templated = p.output_filetype >= 2;
  c.start = rs.ctlstart;
  write_and_keep(trimmed(paramc.fullname), history_ctl_text(c, vars), pass_unit(kind));
}

// With one set of files per process (output_filetype 3) each process describes its own
// files, base_RRRRRR_NNNNNN_s.dat of ni x nj points, under base_RRRRRR_s.ctl.
void write_process_ctls(const RunState& rs, const Grid& g, const std::vector<CtlVar>& svars,
                        const std::vector<CtlVar>& uvars, const std::vector<CtlVar>& vvars,
                        const std::vector<CtlVar>& wvars) {
  const ParamI& p = parami;
  const ParamC& c = paramc;
  const std::string prefix(c.fullname.data(), static_cast<std::size_t>(p.totlen));
  const std::string base(c.output_basename.data(), static_cast<std::size_t>(p.baselen));
  auto one = [&](CtlKind kind, const std::vector<CtlVar>& vars) {
    const std::string name = prefix + ctl_suffix(kind, p.myid);
    prt(name);
    HistoryCtl h = axes(kind, g, false);
    h.dsetname = ctl_field(base + data_suffix(kind, 3, p.myid), 70);
    h.templated = true;
    h.start = rs.ctlstart;
    write_and_keep(name, history_ctl_text(h, vars), pass_unit(kind));
  };
  if (!svars.empty()) {
    one(CtlKind::s, svars);
    if (paraml.terrain_flag && p.output_interp == 1) one(CtlKind::i, svars);
  }
  if (!uvars.empty()) one(CtlKind::u, uvars);
  if (!vvars.empty()) one(CtlKind::v, vvars);
  if (!wvars.empty()) one(CtlKind::w, wvars);
  prt("");
}

void write_parcel_ctl(const RunState& rs) {
  const ParamI& p = parami;
  put(paramc.fullname, p.totlen, "_pdata.ctl", 22);
  prt(whole(paramc.fullname));
  put(paramc.dsetname, p.baselen, "_pdata.dat", 13);
  const CtlTimes t = parcel_times(paramr.timax, paramr.prclfrq, paramr.dtl, p.adapt_dt != 1);
  const std::string text = parcel_ctl_text(whole(paramc.dsetname), p.nparcels, t, rs.ctlstart,
                                           p.npvals, parcel_columns(p, rs.qlabel));
  write_and_keep(trimmed(paramc.fullname), text, pass_parcels);
}

// Rank 0: the start of the time axes, the variable counts and the whole-domain history and
// parcel descriptors.
void write_descriptors(RunState& rs, const Grid& g) {
  ParamI& p = parami;
  const std::string start = ctl_start_time(p);
  if (start.empty()) {
    say("");
    say("  Invalid value for MONTH ");
    say("");
    say("  Stopping KO5 .... ");
    say("");
    stopko5();
  }
  rs.ctlstart = start;

  // With one set of files per process (output_filetype 3) there is no whole-domain file to
  // describe: every process describes its own files (write_process_ctls).
  const bool whole = p.output_filetype != 3;
  const std::vector<CtlVar> svars = scalar_list(p, rs.qlabel);
  p.sout2d = count_2d(svars);
  p.s_out = static_cast<int>(svars.size());
  p.sout3d = p.s_out - p.sout2d;
  if (whole && p.s_out > 0) {
    write_history_ctl(CtlKind::s, svars, rs, g);
    if (paraml.terrain_flag && p.output_interp == 1) write_history_ctl(CtlKind::i, svars, rs, g);
  }
  const std::vector<CtlVar> uvars = u_list(p);
  p.u_out = static_cast<int>(uvars.size());
  if (whole && p.u_out > 0) write_history_ctl(CtlKind::u, uvars, rs, g);
  const std::vector<CtlVar> vvars = v_list(p);
  p.v_out = static_cast<int>(vvars.size());
  if (whole && p.v_out > 0) write_history_ctl(CtlKind::v, vvars, rs, g);
  const std::vector<CtlVar> wvars = w_list(p);
  p.w_out = static_cast<int>(wvars.size());
  if (whole && p.w_out > 0) write_history_ctl(CtlKind::w, wvars, rs, g);
  p.z_out = 0;
  prt("");

  // The statistics descriptor follows from the driver, which owns the statistics.
  if (p.iprcl == 1) write_parcel_ctl(rs);
}

void describe_on_file(int pass, int count) {
  for (KeptCtl& k : kept_ctls)
    if (k.pass == pass) k.d.name_times(count);
}

void broadcast_count(int& n) {
  // A lone process has nothing to receive.
  if (parami.numprocs > 1) MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
}

}  // namespace

void setup_output(RunState& rs, Model& m) {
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
  kept_ctls.clear();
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

  if (p.myid == 0) {
    try {
      write_descriptors(rs, m.grid);
    } catch (const std::bad_alloc&) {
      say("Allocation would exceed memory limit");
      stopko5();
    }
  }

  broadcast_count(p.sout2d);
  broadcast_count(p.sout3d);
  broadcast_count(p.s_out);
  broadcast_count(p.u_out);
  broadcast_count(p.v_out);
  broadcast_count(p.w_out);
  broadcast_count(p.z_out);

  prt("");
  prt("  sout2d = ", p.sout2d);
  prt("  sout3d = ", p.sout3d);
  prt("  s_out  = ", p.s_out);
  prt("  u_out  = ", p.u_out);
  prt("  v_out  = ", p.v_out);
  prt("  w_out  = ", p.w_out);
  prt("  z_out  = ", p.z_out);
  prt("");

  if (p.output_filetype == 3) {
    // Every process knows the configuration; its start time is rank 0's.
    if (p.myid != 0) rs.ctlstart = ctl_start_time(p);
    write_process_ctls(rs, m.grid, scalar_list(p, rs.qlabel), u_list(p), v_list(p), w_list(p));
  }
}

void describe_history_on_file(int unit, int count) {
  describe_on_file(unit == unit_history_interp ? unit_history_interp : unit_history, count);
}

void describe_parcels_on_file(int count) { describe_on_file(pass_parcels, count); }

}  // namespace ko5
