// The namelist group tables: each key of "namelist.input" and the member it fills.
#include "config/namelist_groups.hpp"

#include "core/records.hpp"
#include "config/nssl_2mom_params.hpp"

namespace ko5 {

namespace nssl = module_mp_nssl_2mom;

// Pairs each key of a namelist section with the address of the variable it fills, so that reading,
// broadcasting and echoing can loop over keys without naming a setting. A table is a
// function-local static: it is built on the first call, lives to the end of the run and is shared
// by const reference. The table is constant but its targets are not, so a write through an entry
// changes the record or scheme setting at once. The type of the pointer decides how a value is
// handled, so a member's type is stated in one place, its declaration.
const NamelistGroup& group_param0() {
  static const NamelistGroup g{"param0", 8888, {
      {"nx", &parami.nx},
      {"ny", &parami.ny},
      {"nz", &parami.nz},
      {"nodex", &parami.nodex},
      {"nodey", &parami.nodey},
      {"ppnode", &parami.ppnode},
      {"timeformat", &parami.timeformat},
      {"timestats", &parami.timestats},
      {"terrain_flag", &paraml.terrain_flag},
      {"procfiles", &paraml.procfiles},
  }};
  return g;
}

// The dz read here is not final in every run. With stretch_z = 2 the option pass replaces it by
// ztop / nk, and with stretch_z at or below 0 it derives ztop from it instead.
const NamelistGroup& group_param1() {
  // The number is the code printed when the group cannot be read: 8000 plus the group's number, so
  // param1 gives 8001 and param12 gives 8012. The groups param0 (8888) and nssl2mom_params (8051)
  // stand outside that rule.
  static const NamelistGroup g{"param1", 8001, {
      {"dx", &paramr.dx},
      {"dy", &paramr.dy},
      {"dz", &paramr.dz},
      {"dtl", &paramr.dtl},
      {"timax", &paramr.timax},
      {"run_time", &paramr.run_time},
      {"tapfrq", &paramr.tapfrq},
      {"rstfrq", &paramr.rstfrq},
      {"statfrq", &paramr.statfrq},
      {"prclfrq", &paramr.prclfrq},
  }};
  return g;
}

// This group has to be read before the optional ones, because iprcl = 1 calls for param13 and
// ptype >= 26 calls for nssl2mom_params. The broadcast leans on it too: the other ranks learn
// ptype from this table before they test it. The option pass may later change what was read, for
// example bbc, eqtset, iinit or apmasscon, so a member can differ from the file.
const NamelistGroup& group_param2() {
  static const NamelistGroup g{"param2", 8002, {
      {"adapt_dt", &parami.adapt_dt},
      {"irst", &parami.irst},
      {"rstnum", &parami.rstnum},
      {"iconly", &parami.iconly},
      {"hadvordrs", &parami.hadvordrs},
      {"vadvordrs", &parami.vadvordrs},
      {"hadvordrv", &parami.hadvordrv},
      {"vadvordrv", &parami.vadvordrv},
      {"pdscheme", &parami.pdscheme},
      {"apmasscon", &parami.apmasscon},
      {"advwenos", &parami.advwenos},
      {"advwenov", &parami.advwenov},
      {"idiff", &parami.idiff},
      {"mdiff", &parami.mdiff},
      {"difforder", &parami.difforder},
      {"imoist", &parami.imoist},
      {"iturb", &parami.iturb},
      {"tconfig", &parami.tconfig},
      {"bcturbs", &parami.bcturbs},
      {"dns", &parami.dns},
      {"irdamp", &parami.irdamp},
      {"hrdamp", &parami.hrdamp},
      {"psolver", &parami.psolver},
      {"nsound", &parami.nsound},
      {"ptype", &parami.ptype},
      {"ihail", &parami.ihail},
      {"iautoc", &parami.iautoc},
      {"icor", &parami.icor},
      {"pertcor", &parami.pertcor},
      {"eqtset", &parami.eqtset},
      {"idiss", &parami.idiss},
      {"efall", &parami.efall},
      {"rterm", &parami.rterm},
      {"wbc", &parami.wbc},
      {"ebc", &parami.ebc},
      {"sbc", &parami.sbc},
      {"nbc", &parami.nbc},
      {"bbc", &parami.bbc},
      {"tbc", &parami.tbc},
      {"irbc", &parami.irbc},
      {"roflux", &parami.roflux},
      {"isnd", &parami.isnd},
      {"iwnd", &parami.iwnd},
      {"itern", &parami.itern},
      {"iinit", &parami.iinit},
      {"irandp", &parami.irandp},
      {"ibalance", &parami.ibalance},
      {"iorigin", &parami.iorigin},
      {"axisymm", &parami.axisymm},
      {"imove", &parami.imove},
      {"iptra", &parami.iptra},
      {"npt", &parami.npt},
      {"pdtra", &parami.pdtra},
      {"iprcl", &parami.iprcl},
      {"nparcels", &parami.nparcels},
  }};
  return g;
}

// Several of these values hold only while a switch in param2 or param12 allows them. The option
// pass zeroes umove and vmove when imove = 0, fcor when icor = 0, and l_inf when iturb = 3 runs
// with ipbl >= 1. A moist run also stops unless ndcnst is above 1.0e-6.
const NamelistGroup& group_param3() {
  static const NamelistGroup g{"param3", 8003, {
      {"kdiff2", &paramr.kdiff2},
      {"kdiff6", &paramr.kdiff6},
      {"fcor", &paramr.fcor},
      {"kdiv", &paramr.kdiv},
      {"alph", &paramr.alph},
      {"rdalpha", &paramr.rdalpha},
      {"zd", &paramr.zd},
      {"xhd", &paramr.xhd},
      {"umove", &paramr.umove},
      {"vmove", &paramr.vmove},
      {"v_t", &paramr.v_t},
      {"l_h", &paramr.l_h},
      {"lhref1", &paramr.lhref1},
      {"lhref2", &paramr.lhref2},
      {"l_inf", &paramr.l_inf},
      {"ndcnst", &paramr.ndcnst},
  }};
  return g;
}

// Despite its number this group is read straight after param3 and before param12 and param4. The
// reader only searches forward, so the file must hold the groups in that order too. The entries
// mix two records, and only the pointer tells which one a key belongs to.
const NamelistGroup& group_param11() {
  static const NamelistGroup g{"param11", 8011, {
      {"radopt", &parami.radopt},
      {"dtrad", &paramr.dtrad},
      {"ctrlat", &paramr.ctrlat},
      {"ctrlon", &paramr.ctrlon},
      {"year", &parami.year},
      {"month", &parami.month},
      {"day", &parami.day},
      {"hour", &parami.hour},
      {"minute", &parami.minute},
      {"second", &parami.second},
  }};
  return g;
}

// Read ahead of param4 but broadcast last of the groups that are always sent. The surface switches
// depend on each other: with sfcmodel = 2, oceanmodel = 0 and isfcflx = 0 in the file, the option
// pass raises both oceanmodel and isfcflx to 1.
const NamelistGroup& group_param12() {
  static const NamelistGroup g{"param12", 8012, {
      {"isfcflx", &parami.isfcflx},
      {"sfcmodel", &parami.sfcmodel},
      {"oceanmodel", &parami.oceanmodel},
      {"ipbl", &parami.ipbl},
      {"initsfc", &parami.initsfc},
      {"tsk0", &paramr.tsk0},
      {"tmn0", &paramr.tmn0},
      {"xland0", &paramr.xland0},
      {"lu0", &parami.lu0},
      {"season", &parami.season},
      {"cecd", &parami.cecd},
      {"pertflx", &parami.pertflx},
      {"cnstce", &paramr.cnstce},
      {"cnstcd", &paramr.cnstcd},
      {"isftcflx", &parami.isftcflx},
      {"iz0tlnd", &parami.iz0tlnd},
      {"oml_hml0", &paramr.oml_hml0},
      {"oml_gamma", &paramr.oml_gamma},
  }};
  return g;
}

// One group fills two records, the switch in parami and the lengths in paramr. The x and y tables
// are built alike, and a pointer to the wrong direction's member compiles if the types match, so
// check each key against its member when editing.
const NamelistGroup& group_param4() {
  static const NamelistGroup g{"param4", 8004, {
      {"stretch_x", &parami.stretch_x},
      {"dx_inner", &paramr.dx_inner},
      {"dx_outer", &paramr.dx_outer},
      {"nos_x_len", &paramr.nos_x_len},
      {"tot_x_len", &paramr.tot_x_len},
  }};
  return g;
}

// The counterpart of param4 with y in place of x. Its entries are independent of that table, so a
// key added for one direction does not appear in the other by itself.
const NamelistGroup& group_param5() {
  static const NamelistGroup g{"param5", 8005, {
      {"stretch_y", &parami.stretch_y},
      {"dy_inner", &paramr.dy_inner},
      {"dy_outer", &paramr.dy_outer},
      {"nos_y_len", &paramr.nos_y_len},
      {"tot_y_len", &paramr.tot_y_len},
  }};
  return g;
}

// The switch stretch_z decides which height values survive the option pass. At or below 0, ztop is
// overwritten with nk * dz, so 40 levels of 500 give 20000 whatever the file says. At 2, ztop is
// kept and dz is derived from it. Other values leave both as read.
const NamelistGroup& group_param6() {
  static const NamelistGroup g{"param6", 8006, {
      {"stretch_z", &parami.stretch_z},
      {"ztop", &paramr.ztop},
      {"str_bot", &paramr.str_bot},
      {"str_top", &paramr.str_top},
      {"dz_bot", &paramr.dz_bot},
      {"dz_top", &paramr.dz_top},
  }};
  return g;
}

// The option pass tests bc_temp only when dns = 1, and then it must be 1 or 2. In other runs any
// value is read and broadcast without a complaint from that pass.
const NamelistGroup& group_param7() {
  static const NamelistGroup g{"param7", 8007, {
      {"bc_temp", &parami.bc_temp},
      {"ptc_top", &paramr.ptc_top},
      {"ptc_bot", &paramr.ptc_bot},
      {"viscosity", &paramr.viscosity},
      {"pr_num", &paramr.pr_num},
  }};
  return g;
}

// The option pass neither tests nor changes these values, so they keep what the file gave them.
// They are broadcast and echoed like the keys of the neighbouring groups.
const NamelistGroup& group_param8() {
  static const NamelistGroup g{"param8", 8008, {
      {"var1", &paramr.var1},
      {"var2", &paramr.var2},
      {"var3", &paramr.var3},
      {"var4", &paramr.var4},
      {"var5", &paramr.var5},
      {"var6", &paramr.var6},
      {"var7", &paramr.var7},
      {"var8", &paramr.var8},
      {"var9", &paramr.var9},
      {"var10", &paramr.var10},
  }};
  return g;
}

// The option pass limits output_format, output_filetype and restart_format, and it may switch
// output_dbz off or restart_file_theta on. This group is broadcast but is not among those that
// echo_groups prints.
const NamelistGroup& group_param9() {
  // The two text keys are wrapped in std::span<char>, which carries the buffer's length along with
  // its address. The broadcast takes its character count from there, so the entries follow a
  // change in buffer size without an edit here.
  static const NamelistGroup g{"param9", 8009, {
      {"output_path", std::span<char>(paramc.output_path)},
      {"output_basename", std::span<char>(paramc.output_basename)},
      {"output_format", &parami.output_format},
      {"output_filetype", &parami.output_filetype},
      {"output_interp", &parami.output_interp},
      {"output_rain", &parami.output_rain},
      {"output_sws", &parami.output_sws},
      {"output_svs", &parami.output_svs},
      {"output_sps", &parami.output_sps},
      {"output_srs", &parami.output_srs},
      {"output_sgs", &parami.output_sgs},
      {"output_sus", &parami.output_sus},
      {"output_shs", &parami.output_shs},
      {"output_coldpool", &parami.output_coldpool},
      {"output_sfcflx", &parami.output_sfcflx},
      {"output_sfcparams", &parami.output_sfcparams},
      {"output_sfcdiags", &parami.output_sfcdiags},
      {"output_psfc", &parami.output_psfc},
      {"output_zs", &parami.output_zs},
      {"output_zh", &parami.output_zh},
      {"output_basestate", &parami.output_basestate},
      {"output_th", &parami.output_th},
      {"output_thpert", &parami.output_thpert},
      {"output_prs", &parami.output_prs},
      {"output_prspert", &parami.output_prspert},
      {"output_pi", &parami.output_pi},
      {"output_pipert", &parami.output_pipert},
      {"output_rho", &parami.output_rho},
      {"output_rhopert", &parami.output_rhopert},
      {"output_tke", &parami.output_tke},
      {"output_km", &parami.output_km},
      {"output_kh", &parami.output_kh},
      {"output_qv", &parami.output_qv},
      {"output_qvpert", &parami.output_qvpert},
      {"output_q", &parami.output_q},
      {"output_dbz", &parami.output_dbz},
      {"output_buoyancy", &parami.output_buoyancy},
      {"output_u", &parami.output_u},
      {"output_upert", &parami.output_upert},
      {"output_uinterp", &parami.output_uinterp},
      {"output_v", &parami.output_v},
      {"output_vpert", &parami.output_vpert},
      {"output_vinterp", &parami.output_vinterp},
      {"output_w", &parami.output_w},
      {"output_winterp", &parami.output_winterp},
      {"output_vort", &parami.output_vort},
      {"output_pv", &parami.output_pv},
      {"output_uh", &parami.output_uh},
      {"output_pblten", &parami.output_pblten},
      {"output_dissten", &parami.output_dissten},
      {"output_dissheat", &parami.output_dissheat},
      {"output_mptend", &parami.output_mptend},
      {"output_fallvel", &parami.output_fallvel},
      {"output_nm", &parami.output_nm},
      {"output_def", &parami.output_def},
      {"output_turbten", &parami.output_turbten},
      {"output_impdiften", &parami.output_impdiften},
      {"output_radten", &parami.output_radten},
      {"restart_format", &parami.restart_format},
      {"restart_filetype", &parami.restart_filetype},
      {"restart_file_theta", &paraml.restart_file_theta},
      {"restart_file_dbz", &paraml.restart_file_dbz},
      {"restart_file_th0", &paraml.restart_file_th0},
      {"restart_file_prs0", &paraml.restart_file_prs0},
      {"restart_file_pi0", &paraml.restart_file_pi0},
      {"restart_file_rho0", &paraml.restart_file_rho0},
      {"restart_file_qv0", &paraml.restart_file_qv0},
      {"restart_file_u0", &paraml.restart_file_u0},
      {"restart_file_v0", &paraml.restart_file_v0},
      {"restart_file_zs", &paraml.restart_file_zs},
      {"restart_file_zh", &paraml.restart_file_zh},
      {"restart_file_zf", &paraml.restart_file_zf},
      {"restart_file_diags", &paraml.restart_file_diags},
      {"restart_use_theta", &paraml.restart_use_theta},
      {"restart_reset_frqtim", &paraml.restart_reset_frqtim},
  }};
  return g;
}

// The last group read in every run. The search for an optional group goes on from its end, so
// param13 and nssl2mom_params must stand after it in the file. It is broadcast but not echoed.
const NamelistGroup& group_param10() {
  static const NamelistGroup g{"param10", 8010, {
      {"stat_w", &parami.stat_w},
      {"stat_u", &parami.stat_u},
      {"stat_v", &parami.stat_v},
      {"stat_rmw", &parami.stat_rmw},
      {"stat_pipert", &parami.stat_pipert},
      {"stat_prspert", &parami.stat_prspert},
      {"stat_thpert", &parami.stat_thpert},
      {"stat_q", &parami.stat_q},
      {"stat_tke", &parami.stat_tke},
      {"stat_km", &parami.stat_km},
      {"stat_kh", &parami.stat_kh},
      {"stat_div", &parami.stat_div},
      {"stat_rh", &parami.stat_rh},
      {"stat_rhi", &parami.stat_rhi},
      {"stat_the", &parami.stat_the},
      {"stat_cloud", &parami.stat_cloud},
      {"stat_sfcprs", &parami.stat_sfcprs},
      {"stat_wsp", &parami.stat_wsp},
      {"stat_cfl", &parami.stat_cfl},
      {"stat_vort", &parami.stat_vort},
      {"stat_tmass", &parami.stat_tmass},
      {"stat_tmois", &parami.stat_tmois},
      {"stat_qmass", &parami.stat_qmass},
      {"stat_tenerg", &parami.stat_tenerg},
      {"stat_mo", &parami.stat_mo},
      {"stat_tmf", &parami.stat_tmf},
      {"stat_pcn", &parami.stat_pcn},
      {"stat_qsrc", &parami.stat_qsrc},
  }};
  return g;
}

// Read only when iprcl = 1, so a file for a run without parcels may leave the group out. It is
// broadcast in every run all the same, and then the other ranks simply receive the values rank 0
// already held.
const NamelistGroup& group_param13() {
  static const NamelistGroup g{"param13", 8013, {
      {"prcl_th", &parami.prcl_th},
      {"prcl_t", &parami.prcl_t},
      {"prcl_prs", &parami.prcl_prs},
      {"prcl_ptra", &parami.prcl_ptra},
      {"prcl_q", &parami.prcl_q},
      {"prcl_nc", &parami.prcl_nc},
      {"prcl_km", &parami.prcl_km},
      {"prcl_kh", &parami.prcl_kh},
      {"prcl_tke", &parami.prcl_tke},
      {"prcl_dbz", &parami.prcl_dbz},
      {"prcl_b", &parami.prcl_b},
      {"prcl_vpg", &parami.prcl_vpg},
      {"prcl_vort", &parami.prcl_vort},
      {"prcl_rho", &parami.prcl_rho},
      {"prcl_qsat", &parami.prcl_qsat},
      {"prcl_sfc", &parami.prcl_sfc},
  }};
  return g;
}

// These targets are inline variables of the scheme's namespace, not record members. Inline gives
// one object for the whole program, so the pointers reach the same variables the option pass
// tests. When ptype is below 26 the group is not read and the initial values stay, such as rho_qr
// = 1000. A new key also needs its name in the order list of broadcast_groups, or the other ranks
// keep their own value.
const NamelistGroup& group_nssl2mom_params() {
  static const NamelistGroup g{"nssl2mom_params", 8051, {
      {"rho_qr", &nssl::rho_qr},
      {"cnor", &nssl::cnor},
      {"rho_qs", &nssl::rho_qs},
      {"cnos", &nssl::cnos},
      {"rho_qh", &nssl::rho_qh},
      {"cnoh", &nssl::cnoh},
      {"ccn", &nssl::ccn},
      {"infall", &nssl::infall},
      {"alphah", &nssl::alphah},
      {"alphahl", &nssl::alphahl},
      {"imurain", &nssl::imurain},
      {"icdx", &nssl::icdx},
      {"icdxhl", &nssl::icdxhl},
      {"dfrz", &nssl::dfrz},
      {"hldnmn", &nssl::hldnmn},
      {"iferwisventr", &nssl::iferwisventr},
      {"iehw", &nssl::iehw},
      {"iehlw", &nssl::iehlw},
      {"ehw0", &nssl::ehw0},
      {"ehlw0", &nssl::ehlw0},
      {"dmrauto", &nssl::dmrauto},
      {"ioldlimiter", &nssl::ioldlimiter},
  }};
  return g;
}

}  // namespace ko5
