// History-output, restart and statistics switches: every switch ends as 0 or 1, fields the
// configured physics cannot supply are switched off, and stat_out counts the values of one
// statistics record.
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"

namespace ko5 {
namespace {

// Pairs a printed name with a pointer to the member it stands for, so one table drives both the
// clamping loop and the echo, and a new switch needs only a new row.
struct IntKey {
  std::string_view name;
  int ParamI::*field;
};
// The same pairing for the logical settings in ParamL; rows of this type are only echoed here.
struct BoolKey {
  std::string_view name;
  bool ParamL::*field;
};

// History-output switches, in namelist order.
constexpr IntKey output_keys[] = {
    {"output_interp", &ParamI::output_interp},
    {"output_rain", &ParamI::output_rain},
    {"output_sws", &ParamI::output_sws},
    {"output_svs", &ParamI::output_svs},
    {"output_sps", &ParamI::output_sps},
    {"output_srs", &ParamI::output_srs},
    {"output_sgs", &ParamI::output_sgs},
    {"output_sus", &ParamI::output_sus},
    {"output_shs", &ParamI::output_shs},
    {"output_coldpool", &ParamI::output_coldpool},
    {"output_sfcflx", &ParamI::output_sfcflx},
    {"output_sfcparams", &ParamI::output_sfcparams},
    {"output_sfcdiags", &ParamI::output_sfcdiags},
    {"output_psfc", &ParamI::output_psfc},
    {"output_zs", &ParamI::output_zs},
    {"output_zh", &ParamI::output_zh},
    {"output_basestate", &ParamI::output_basestate},
    {"output_th", &ParamI::output_th},
    {"output_thpert", &ParamI::output_thpert},
    {"output_prs", &ParamI::output_prs},
    {"output_prspert", &ParamI::output_prspert},
    {"output_pi", &ParamI::output_pi},
    {"output_pipert", &ParamI::output_pipert},
    {"output_rho", &ParamI::output_rho},
    {"output_rhopert", &ParamI::output_rhopert},
    {"output_tke", &ParamI::output_tke},
    {"output_km", &ParamI::output_km},
    {"output_kh", &ParamI::output_kh},
    {"output_qv", &ParamI::output_qv},
    {"output_qvpert", &ParamI::output_qvpert},
    {"output_q", &ParamI::output_q},
    {"output_dbz", &ParamI::output_dbz},
    {"output_buoyancy", &ParamI::output_buoyancy},
    {"output_u", &ParamI::output_u},
    {"output_upert", &ParamI::output_upert},
    {"output_uinterp", &ParamI::output_uinterp},
    {"output_v", &ParamI::output_v},
    {"output_vpert", &ParamI::output_vpert},
    {"output_vinterp", &ParamI::output_vinterp},
    {"output_w", &ParamI::output_w},
    {"output_winterp", &ParamI::output_winterp},
    {"output_vort", &ParamI::output_vort},
    {"output_pv", &ParamI::output_pv},
    {"output_uh", &ParamI::output_uh},
    {"output_pblten", &ParamI::output_pblten},
    {"output_dissten", &ParamI::output_dissten},
    {"output_dissheat", &ParamI::output_dissheat},
    {"output_mptend", &ParamI::output_mptend},
    {"output_fallvel", &ParamI::output_fallvel},
    {"output_nm", &ParamI::output_nm},
    {"output_def", &ParamI::output_def},
    {"output_turbten", &ParamI::output_turbten},
    {"output_impdiften", &ParamI::output_impdiften},
    {"output_radten", &ParamI::output_radten},
};

// Restart settings are echoed as they stand: these two integers do not pass through on(), so a
// value above 1 survives.
constexpr IntKey restart_int_keys[] = {
    {"restart_format", &ParamI::restart_format},
    {"restart_filetype", &ParamI::restart_filetype},
};
constexpr BoolKey restart_bool_keys[] = {
    {"restart_file_theta", &ParamL::restart_file_theta},
    {"restart_file_dbz", &ParamL::restart_file_dbz},
    {"restart_file_th0", &ParamL::restart_file_th0},
    {"restart_file_prs0", &ParamL::restart_file_prs0},
    {"restart_file_pi0", &ParamL::restart_file_pi0},
    {"restart_file_rho0", &ParamL::restart_file_rho0},
    {"restart_file_qv0", &ParamL::restart_file_qv0},
    {"restart_file_u0", &ParamL::restart_file_u0},
    {"restart_file_v0", &ParamL::restart_file_v0},
    {"restart_file_zs", &ParamL::restart_file_zs},
    {"restart_file_zh", &ParamL::restart_file_zh},
    {"restart_file_zf", &ParamL::restart_file_zf},
    {"restart_file_diags", &ParamL::restart_file_diags},
    {"restart_use_theta", &ParamL::restart_use_theta},
    {"restart_reset_frqtim", &ParamL::restart_reset_frqtim},
};

// Statistics switches, in namelist order, each with the number of values it contributes
// to one statistics record when selected.
struct StatKey {
  std::string_view name;
  int ParamI::*field;
  // A function rather than a number, because some counts depend on sizes held in ParamI; it is
  // called when stat_switches adds up the record, not when the table is built.
  int (*values)(const ParamI&);
};
// Fixed counts are wrapped as functions to fit the same pointer type as the
// configuration-dependent ones.
constexpr int one(const ParamI&) { return 1; }
constexpr int two(const ParamI&) { return 2; }
constexpr int three(const ParamI&) { return 3; }
constexpr int four(const ParamI&) { return 4; }
constexpr int five(const ParamI&) { return 5; }
constexpr int six(const ParamI&) { return 6; }
// Two values for each of the numq species: numq = 6 gives 12.
constexpr int per_species(const ParamI& p) { return 2 * p.numq; }

// The counts have to agree with the values stored for each statistic, since stat_out is the length
// of the record rstat. For stat_qmass, nql1..nql2 = 2..3 and nqs1..nqs2 = 4..6 with iice = 1 give
// 2 + 3 + 1 = 6; with iice = 0 the ice term drops out and 3 remain.
constexpr StatKey stat_keys[] = {
    {"stat_w", &ParamI::stat_w, two},
    {"stat_u", &ParamI::stat_u, four},
    {"stat_v", &ParamI::stat_v, four},
    {"stat_rmw", &ParamI::stat_rmw, two},
    {"stat_pipert", &ParamI::stat_pipert, two},
    {"stat_prspert", &ParamI::stat_prspert, two},
    {"stat_thpert", &ParamI::stat_thpert, four},
    {"stat_q", &ParamI::stat_q, per_species},
    {"stat_tke", &ParamI::stat_tke, two},
    {"stat_km", &ParamI::stat_km, four},
    {"stat_kh", &ParamI::stat_kh, four},
    {"stat_div", &ParamI::stat_div, two},
    {"stat_rh", &ParamI::stat_rh, two},
    {"stat_rhi", &ParamI::stat_rhi, two},
    {"stat_the", &ParamI::stat_the, four},
    {"stat_cloud", &ParamI::stat_cloud, two},
    {"stat_sfcprs", &ParamI::stat_sfcprs, four},
    // with the surface winds under a surface-layer bottom boundary
    {"stat_wsp", &ParamI::stat_wsp, [](const ParamI& p) { return p.bbc == 3 ? 6 : 4; }},
    // the diffusion numbers only with turbulence
    {"stat_cfl", &ParamI::stat_cfl, [](const ParamI& p) { return p.iturb < 1 ? 1 : 3; }},
    {"stat_vort", &ParamI::stat_vort, six},
    {"stat_tmass", &ParamI::stat_tmass, one},
    {"stat_tmois", &ParamI::stat_tmois, one},
    // each liquid species, each ice species, and the total
    {"stat_qmass", &ParamI::stat_qmass,
     [](const ParamI& p) { return (p.nql2 - p.nql1 + 1) + p.iice * (p.nqs2 - p.nqs1 + 1) + 1; }},
    {"stat_tenerg", &ParamI::stat_tenerg, five},
    {"stat_mo", &ParamI::stat_mo, three},
    {"stat_tmf", &ParamI::stat_tmf, two},
    {"stat_pcn", &ParamI::stat_pcn, [](const ParamI& p) { return p.nbud; }},
    {"stat_qsrc", &ParamI::stat_qsrc, per_species},
};

// The key left-justified in `width` characters, then `tail`.
std::string label(std::string_view key, std::size_t width, std::string_view tail) {
  std::string s(key);
  // Pads only: resize would cut a key longer than width, so such a key is left whole. The widths
  // 17, 21 and 13 used below are each one more than the longest key of their table, which keeps
  // the equals signs aligned.
  if (s.size() < width) s.resize(width, ' ');
  s += tail;
  return s;
}

// Zero and negative values become 0 and anything above becomes 1, so a switch given as 2 counts as
// 1. The == 1 test in the stat_out sum relies on this.
int on(int v) { return v > 0 ? 1 : 0; }

}  // namespace

// The moisture, turbulence, boundary-layer and terrain settings, nqr and nqg included, must hold
// their final values before this call, because they decide which switches survive.
void output_switches() {
  ParamI& p = parami;

  // The tests that follow assign only 0 or 1, so after this loop the switches in the table stay in
  // that range.
  for (const auto& k : output_keys) p.*k.field = on(p.*k.field);
  if (!paraml.terrain_flag) p.output_interp = p.output_zs = 0;

  if (p.imoist == 0)
    p.output_rain = p.output_srs = p.output_sgs = p.output_qv = p.output_qvpert =
        p.output_q = p.output_dbz = 0;
  if (p.nqr < 1) p.output_srs = 0;
  if (p.nqg < 1) p.output_sgs = 0;

  if (p.iturb == 0 || p.dns == 1) {
    p.output_tke = 0;
    // km and kh can outlive a missing turbulence scheme, while TKE cannot: iturb = 0 with ipbl = 1
    // leaves output_km and output_kh as requested.
    if (p.ipbl == 0) p.output_km = p.output_kh = 0;
  }
  if (p.iturb == 2 || p.iturb == 3) p.output_tke = 0;  // no prognostic TKE
  if (p.ipbl < 1) p.output_pblten = 0;
  if (p.radopt == 0) p.output_radten = 0;
  if (p.iturb == 0) p.output_turbten = 0;
  // Implied diffusion exists only with odd-order velocity advection.
  if (p.hadvordrv != 5 && p.vadvordrv != 5) p.output_impdiften = 0;
  // Either bbc = 3 or a nonzero isfcflx is enough to keep these two; they go only when both are
  // missing.
  if (p.bbc != 3 && p.isfcflx == 0) p.output_sfcparams = p.output_sfcdiags = 0;
  // Terrain forces both fields into the output even when 0 was requested. Without terrain,
  // output_zs was cleared above and output_zh keeps its requested value.
  if (paraml.terrain_flag) p.output_zs = p.output_zh = 1;
  // A moist run keeps output_mptend as requested and, when ptype is not 5, loses only
  // output_fallvel.
  if (p.imoist == 0)
    p.output_mptend = p.output_fallvel = 0;
  else if (p.ptype != 5)
    p.output_fallvel = 0;  // fall velocities only from the Morrison scheme
  if (p.idiss == 0) p.output_dissheat = 0;

  prt("");
  // Pointer and length are passed together, so the string takes the field's full length and needs
  // no terminating zero.
  prt("output_path      = ", std::string(paramc.output_path.data(), paramc.output_path.size()));
  prt("output_basename  = ",
      std::string(paramc.output_basename.data(), paramc.output_basename.size()));
  prt(label("output_format", 17, "="), p.output_format);
  prt(label("output_filetype", 17, "="), p.output_filetype);
  // Echoed after the adjustments, so the listing shows the switches in effect, which can differ
  // from the requested ones.
  for (const auto& k : output_keys) prt(label(k.name, 17, "="), p.*k.field);
  prt("");
  prt("");

  for (const auto& k : restart_int_keys) prt(label(k.name, 21, "= "), p.*k.field);
  for (const auto& k : restart_bool_keys) prt(label(k.name, 21, "= "), paraml.*k.field);
  prt("");

  // maxk is taken from nk, whatever it held before.
  p.maxk = p.nk;
  prt("  maxk = ", p.maxk);
  prt("");
}

// Runs after numq, npt, nbud and the species ranges are set, because stat_out is computed from
// them.
void stat_switches() {
  ParamI& p = parami;

  for (const auto& k : stat_keys) p.*k.field = on(p.*k.field);
  if (p.axisymm != 1) p.stat_rmw = 0;
  if (p.imoist == 0)
    p.stat_q = p.stat_rh = p.stat_rhi = p.stat_the = p.stat_cloud = p.stat_tmois =
        p.stat_qmass = p.stat_pcn = p.stat_qsrc = 0;
  if (p.iice == 0) p.stat_rhi = 0;
  // Unlike output_km and output_kh, these have no exception for a boundary-layer scheme: they go
  // off whatever ipbl is.
  if (p.iturb == 0 || p.dns == 1) p.stat_tke = p.stat_km = p.stat_kh = 0;
  if (p.iturb == 2 || p.iturb == 3) p.stat_tke = 0;

  prt("");
  for (const auto& k : stat_keys) prt(label(k.name, 13, "= "), p.*k.field);
  prt("");

  int n = 0;
  // Summed after the cut-offs, so a statistic that was switched off takes no room in the record.
  // With only stat_w, stat_u and stat_cfl on, iturb = 1, iptra = 1, npt = 2 and adapt_dt = 1, n
  // becomes 2 + 4 + 3 + 4 + 1 = 14.
  for (const auto& k : stat_keys)
    if (p.*k.field == 1) n += k.values(p);
  if (p.iptra == 1) n += 2 * p.npt;  // tracer extremes
  if (p.adapt_dt == 1) n += 1;       // mean time step
  p.stat_out = n;

  prt("stat_out = ", p.stat_out);
  prt("");
}

}  // namespace ko5
