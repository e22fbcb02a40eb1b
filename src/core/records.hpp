// The configuration records: one global instance each, filled by the configuration step
// (and a few fields by the driver), read everywhere. Members are the namelist keys.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace ko5 {

// A 70-character string field; unset fields hold 70 NUL characters.
using Str70 = std::array<char, 70>;
std::string trimmed(const Str70& s);  // without trailing blanks and NULs

struct ParamI {
  // param0
  int nx = 0, ny = 0, nz = 0, nodex = 0, nodey = 0, ppnode = 0, timeformat = 0, timestats = 0;
  // param2
  int adapt_dt = 0, irst = 0, rstnum = 0, iconly = 0, hadvordrs = 0, vadvordrs = 0;
  int hadvordrv = 0, vadvordrv = 0, pdscheme = 0, apmasscon = 0, advwenos = 0, advwenov = 0;
  int idiff = 0, mdiff = 0, difforder = 0, imoist = 0, iturb = 0, tconfig = 0, bcturbs = 0;
  int dns = 0, irdamp = 0, hrdamp = 0, psolver = 0, nsound = 0, ptype = 0, ihail = 0, iautoc = 0;
  int icor = 0, pertcor = 0, eqtset = 0, idiss = 0, efall = 0, rterm = 0, wbc = 0, ebc = 0;
  int sbc = 0, nbc = 0, bbc = 0, tbc = 0, irbc = 0, roflux = 0, isnd = 0, iwnd = 0, itern = 0;
  int iinit = 0, irandp = 0, ibalance = 0, iorigin = 0, axisymm = 0, imove = 0, iptra = 0;
  int npt = 0, pdtra = 0, iprcl = 0, nparcels = 0;
  // param11
  int radopt = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // param12
  int isfcflx = 0, sfcmodel = 0, oceanmodel = 0, ipbl = 0, initsfc = 0, lu0 = 0, season = 0;
  int cecd = 0, pertflx = 0, isftcflx = 0, iz0tlnd = 0;
  // param4
  int stretch_x = 0;
  // param5
  int stretch_y = 0;
  // param6
  int stretch_z = 0;
  // param7
  int bc_temp = 0;
  // param9
  int output_format = 0, output_filetype = 0, output_interp = 0, output_rain = 0, output_sws = 0;
  int output_svs = 0, output_sps = 0, output_srs = 0, output_sgs = 0, output_sus = 0;
  int output_shs = 0, output_coldpool = 0, output_sfcflx = 0, output_sfcparams = 0;
  int output_sfcdiags = 0, output_psfc = 0, output_zs = 0, output_zh = 0, output_basestate = 0;
  int output_th = 0, output_thpert = 0, output_prs = 0, output_prspert = 0, output_pi = 0;
  int output_pipert = 0, output_rho = 0, output_rhopert = 0, output_tke = 0, output_km = 0;
  int output_kh = 0, output_qv = 0, output_qvpert = 0, output_q = 0, output_dbz = 0;
  int output_buoyancy = 0, output_u = 0, output_upert = 0, output_uinterp = 0, output_v = 0;
  int output_vpert = 0, output_vinterp = 0, output_w = 0, output_winterp = 0, output_vort = 0;
  int output_pv = 0, output_uh = 0, output_pblten = 0, output_dissten = 0, output_dissheat = 0;
  int output_mptend = 0, output_fallvel = 0, output_nm = 0, output_def = 0, output_turbten = 0;
  int output_impdiften = 0, output_radten = 0, restart_format = 0, restart_filetype = 0;
  // param10
  int stat_w = 0, stat_u = 0, stat_v = 0, stat_rmw = 0, stat_pipert = 0, stat_prspert = 0;
  int stat_thpert = 0, stat_q = 0, stat_tke = 0, stat_km = 0, stat_kh = 0, stat_div = 0;
  int stat_rh = 0, stat_rhi = 0, stat_the = 0, stat_cloud = 0, stat_sfcprs = 0, stat_wsp = 0;
  int stat_cfl = 0, stat_vort = 0, stat_tmass = 0, stat_tmois = 0, stat_qmass = 0;
  int stat_tenerg = 0, stat_mo = 0, stat_tmf = 0, stat_pcn = 0, stat_qsrc = 0;
  // param13
  int prcl_th = 0, prcl_t = 0, prcl_prs = 0, prcl_ptra = 0, prcl_q = 0, prcl_nc = 0, prcl_km = 0;
  int prcl_kh = 0, prcl_tke = 0, prcl_dbz = 0, prcl_b = 0, prcl_vpg = 0, prcl_vort = 0;
  int prcl_rho = 0, prcl_qsat = 0, prcl_sfc = 0;
  // set by the driver
  int printunit = 0, myid = 0, numprocs = 0, nhalo = 0, nhaloz = 0;
  int ni = 0, nj = 0, nk = 0, nkp1 = 0;
  int ib = 0, ie = 0, jb = 0, je = 0, kb = 0, ke = 0;
  int itb = 0, ite = 0, jtb = 0, jte = 0, ktb = 0, kte = 0;
  int imp = 0, jmp = 0, kmp = 0, kmt = 0, rmp = 0, cmp = 0;  // halo-message extents
  // feature-dependent bound sets: ib..ke when the feature is on, all 1 when it is off
  int ibm = 0, iem = 0, jbm = 0, jem = 0, kbm = 0, kem = 0;  // moisture
  int ibi = 0, iei = 0, jbi = 0, jei = 0, kbi = 0, kei = 0;  // ice
  int ibc = 0, iec = 0, jbc = 0, jec = 0, kbc = 0, kec = 0;  // eddy coefficients
  int ibt = 0, iet = 0, jbt = 0, jet = 0, kbt = 0, ket = 0;  // TKE
  int ibp = 0, iep = 0, jbp = 0, jep = 0, kbp = 0, kep = 0;  // passive tracers
  int ipb = 0, ipe = 0, jpb = 0, jpe = 0, kpb = 0, kpe = 0;  // Poisson work
  int ibr = 0, ier = 0, jbr = 0, jer = 0, kbr = 0, ker = 0;  // radiation
  int ibb = 0, ieb = 0, jbb = 0, jeb = 0, kbb = 0, keb = 0;  // boundary layer
  int ibd = 0, ied = 0, jbd = 0, jed = 0, kbd = 0, ked = 0;  // diagnostic tendencies
  int ibl = 0, iel = 0, jbl = 0, jel = 0;                    // surface (2-D)
  int imirror = 0, jmirror = 0;
  // --- option pass ---
  // --- moisture layout ---
  int iice = 0, idm = 0, idmplus = 0, nrain = 0;
  int numq = 0, nqv = 0, nqc = 0, nqr = 0, nqi = 0, nqs = 0, nqg = 0;  // slots, 0 if none
  int nql1 = 0, nql2 = 0, nqs1 = 0, nqs2 = 0;  // liquid and solid species
  int nnc1 = 0, nnc2 = 0, nvl1 = 0, nvl2 = 0, nzl1 = 0, nzl2 = 0;  // numbers, volumes, moments
  int nbud = 0, itrain = 0;  // budget terms; position of "train " among them
  // --- output, restart and statistics switches ---
  int maxk = 0;      // levels written to history output
  // output names: characters of output_path and output_basename in use, their sum
  int strlen = 0, baselen = 0, totlen = 0;
  int stat_out = 0;  // values in one statistics record
  // --- parcels and turbulence constants ---
  int npvals = 0;  // values per parcel record; the slots below are 1-based, 0 if not recorded
  int prx = 0, pry = 0, prz = 0, pru = 0, prv = 0, prw = 0, prth = 0, prt = 0, prprs = 0;
  int prpt1 = 0, prpt2 = 0, prqv = 0, prq1 = 0, prq2 = 0, prnc1 = 0, prnc2 = 0;
  int prkm = 0, prkh = 0, prtke = 0, prdbz = 0, prb = 0, prvpg = 0, przv = 0, prrho = 0;
  int prqsl = 0, prqsi = 0, prznt = 0, prust = 0;
  // --- decomposition, neighbours and message sizes ---
  // message-tag counters of the side exchanges (scalar family, u, v, w)
  int ntags = 0, ntagu = 0, ntagv = 0, ntagw = 0;
  int nradi = 0, nradj = 0, nradk = 0;  // radiation column work extents, set by the driver
  int jday = 0;                         // day of the year of the start date (radopt = 1)
  // gather sizes of a node master (1 elsewhere)
  int d2i = 0, d2is = 0, d2iu = 0, d2iv = 0, d2j = 0, d2js = 0, d2ju = 0, d2jv = 0;
  int d3i = 0, d3is = 0, d3iu = 0, d3iv = 0, d3j = 0, d3js = 0, d3ju = 0, d3jv = 0;
  int d3n = 0, d3t = 0;
  // history variables per file, counted on rank 0 with the descriptors and broadcast
  int sout2d = 0, sout3d = 0, s_out = 0, u_out = 0, v_out = 0, w_out = 0, z_out = 0;
  int mynode = 0, nodemaster = 0, nodes = 0;
  int myi = 0, myj = 0;  // place in the process grid, from 1
  int mywest = 0, myeast = 0, mysouth = 0, mynorth = 0, mysw = 0, mynw = 0, myne = 0, myse = 0;
  // halo-message lengths in 4-byte reals
  int cs1we = 0, cs1sn = 0, ct1we = 0, ct1sn = 0, cv1we = 0, cu1sn = 0, cw1we = 0, cw1sn = 0;
  int cs2we = 0, cs2sn = 0, cs3we = 0, cs3sn = 0, ct3we = 0, ct3sn = 0, cv3we = 0, cu3sn = 0;
  int cw3we = 0, cw3sn = 0;
  int ibw = 0, ibe = 0, ibs = 0, ibn = 0;  // 1 where this process owns a non-periodic edge
  // --- diagnostic slots and derived values ---
  int td_diss = 0, td_mptend = 0;                              // theta-tendency slots
  int qd_vtc = 0, qd_vtr = 0, qd_vts = 0, qd_vtg = 0, qd_vti = 0;  // fall-speed slots
  // --- initial state ---
  int conv_on = 0;  // 1 while the forced low-level convergence acts
};

struct ParamR {
  // param1
  float dx = 0, dy = 0, dz = 0, dtl = 0, timax = 0, run_time = 0, tapfrq = 0, rstfrq = 0;
  float statfrq = 0, prclfrq = 0;
  // param3
  float kdiff2 = 0, kdiff6 = 0, fcor = 0, kdiv = 0, alph = 0, rdalpha = 0, zd = 0, xhd = 0;
  float umove = 0, vmove = 0, v_t = 0, l_h = 0, lhref1 = 0, lhref2 = 0, l_inf = 0, ndcnst = 0;
  // param11
  float dtrad = 0, ctrlat = 0, ctrlon = 0;
  // param12
  float tsk0 = 0, tmn0 = 0, xland0 = 0, cnstce = 0, cnstcd = 0, oml_hml0 = 0, oml_gamma = 0;
  // param4
  float dx_inner = 0, dx_outer = 0, nos_x_len = 0, tot_x_len = 0;
  // param5
  float dy_inner = 0, dy_outer = 0, nos_y_len = 0, tot_y_len = 0;
  // param6
  float ztop = 0, str_bot = 0, str_top = 0, dz_bot = 0, dz_top = 0;
  // param7
  float ptc_top = 0, ptc_bot = 0, viscosity = 0, pr_num = 0;
  // param8
  float var1 = 0, var2 = 0, var3 = 0, var4 = 0, var5 = 0, var6 = 0, var7 = 0, var8 = 0, var9 = 0;
  float var10 = 0;
  // set by the driver
  float smeps = 0, tsmall = 0, qsmall = 0;
  // --- grid ---
  float minx = 0, maxx = 0, miny = 0, maxy = 0, maxz = 0;  // domain extents, m
  float min_dx = 0, max_dx = 0, min_dy = 0, max_dy = 0, min_dz = 0, max_dz = 0;
  // extrapolation to the ground (cgs) and the top (cgt), and the derivative there (dgs, dgt)
  float cgs1 = 0, cgs2 = 0, cgs3 = 0, dgs1 = 0, dgs2 = 0, dgs3 = 0;
  float cgt1 = 0, cgt2 = 0, cgt3 = 0, dgt1 = 0, dgt2 = 0, dgt3 = 0;
  // --- option pass ---
  // --- moisture layout ---
  // --- output, restart and statistics switches ---
  // --- parcels and turbulence constants ---
  float c_e1 = 0, c_e2 = 0, c_s = 0, rcs = 0;  // subgrid closure constants; rcs = 1/c_s
  // --- decomposition, neighbours and message sizes ---
  // --- diagnostic slots and derived values ---
  float rdx = 0, rdy = 0, rdz = 0, rdx2 = 0, rdy2 = 0, rdz2 = 0, rdx4 = 0, rdy4 = 0, rdz4 = 0;
  float csound = 0, thec = 0, qt = 0;
  // --- initial state ---
  float zmtop = 0, rzmtop = 0;  // flat top of the terrain-following coordinate, its reciprocal
  // forced low-level convergence
  float conv_depth = 0, conv_xrad = 0, conv_yrad = 0, conv_xc = 0, conv_yc = 0, conv_amp = 0;
  float conv_time = 0;
  // momentum forcing of u
  float ufrc_xc = 0, ufrc_xrad = 0, ufrc_zrad = 0, ufrc_amp = 0, ufrc_t1 = 0, ufrc_t2 = 0;
};

struct ParamL {
  // param0
  bool terrain_flag = false, procfiles = false;
  // param9
  bool restart_file_theta = false, restart_file_dbz = false, restart_file_th0 = false;
  bool restart_file_prs0 = false, restart_file_pi0 = false, restart_file_rho0 = false;
  bool restart_file_qv0 = false, restart_file_u0 = false, restart_file_v0 = false;
  bool restart_file_zs = false, restart_file_zh = false, restart_file_zf = false;
  bool restart_file_diags = false, restart_use_theta = false, restart_reset_frqtim = false;
  // set by the driver
  bool doprint = false, cflstop = false;
  // --- option pass ---
  // --- moisture layout ---
  // --- output, restart and statistics switches ---
  // --- parcels and turbulence constants ---
  // --- decomposition, neighbours and message sizes ---
  // corner flags of the non-periodic domain corners
  bool patchsws = false, patchsww = false, patchses = false, patchsee = false;
  bool patchnwn = false, patchnww = false, patchnen = false, patchnee = false;
  bool p2tchsws = false, p2tchsww = false, p2tchses = false, p2tchsee = false;
  bool p2tchnwn = false, p2tchnww = false, p2tchnen = false, p2tchnee = false;
  // --- diagnostic slots and derived values ---
};

struct ParamC {
  // param9
  Str70 output_path{}, output_basename{};
  // output set-up: path and base name with a per-file suffix after totlen; base name with a
  // data-file suffix after baselen; the statistics data file
  Str70 fullname{}, dsetname{}, statfile{};
};

extern ParamI parami;
extern ParamR paramr;
extern ParamL paraml;
extern ParamC paramc;

}  // namespace ko5
