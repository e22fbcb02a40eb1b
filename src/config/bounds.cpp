// Index bounds of the optional array families, the diagnostic slots, the reciprocal grid
// spacings, the first event times, and the echo of constants, sizes and bounds.
#include "core/constants.hpp"
#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"

namespace ko5 {
namespace {

// Turns the settings in the global parameter records into the index bounds, slot numbers,
// reciprocals and event times that the rest of the start-up relies on. feature_bounds fills the
// bounds through member pointers, so one routine can serve families with differently named fields.
// It reads the subdomain limits, the boundary types and iice, so the decomposition and the
// moisture layout have to be settled first. The echo prints only what is already stored and
// belongs after both other routines.
struct Bounds6 {
  int ParamI::*b[6];  // i lower, i upper, j lower, j upper, k lower, k upper
};

// A family spans the whole halo-extended subdomain when its feature is on (k to ktop), and
// 1:1 in every direction when it is off.
void set_family(const Bounds6& f, bool on, int ktop) {
  ParamI& p = parami;
  // The order has to match Bounds6::b, since the loop pairs the two by position. ktop is passed in
  // because families on w levels end at ke + 1 instead of ke.
  const int on_values[6] = {p.ib, p.ie, p.jb, p.je, p.kb, ktop};
  for (int n = 0; n < 6; ++n) p.*(f.b[n]) = on ? on_values[n] : 1;
}

// Boundary conditions under which the Poisson solver mirrors its domain.
bool mirrored(int bc) { return bc == 2 || bc == 3; }

}  // namespace

// Each call rewrites the bounds from the current switches, so a switch changed afterwards leaves
// stale bounds until this runs again. Lower bounds of an active family may lie below 1, because
// ib, jb and kb include the halo.
void feature_bounds(RunState& rs) {
  ParamI& p = parami;
  using P = ParamI;

  set_family({{&P::ibm, &P::iem, &P::jbm, &P::jem, &P::kbm, &P::kem}}, p.imoist == 1, p.ke);
  set_family({{&P::ibi, &P::iei, &P::jbi, &P::jei, &P::kbi, &P::kei}}, p.iice == 1, p.ke);
  set_family({{&P::ibr, &P::ier, &P::jbr, &P::jer, &P::kbr, &P::ker}}, p.radopt >= 1, p.ke);
  set_family({{&P::ibb, &P::ieb, &P::jbb, &P::jeb, &P::kbb, &P::keb}}, p.ipbl >= 1, p.ke);

  // Surface fields are two-dimensional, so only i and j bounds are set. One of the four conditions
  // is enough: a run without a surface model but with ipbl = 1 still gets the full range.
  const bool surface = p.sfcmodel >= 1 || p.oceanmodel == 2 || p.ipbl >= 1 || p.bbc == 3;
  p.ibl = surface ? p.ib : 1;
  p.iel = surface ? p.ie : 1;
  p.jbl = surface ? p.jb : 1;
  p.jel = surface ? p.je : 1;

  // Eddy coefficients and TKE live on w levels, one above ke.
  set_family({{&P::ibc, &P::iec, &P::jbc, &P::jec, &P::kbc, &P::kec}},
             p.iturb >= 1 || p.ipbl >= 1, p.ke + 1);
  // Narrower than the family above: iturb = 2 opens the eddy coefficients but leaves these bounds
  // at 1:1.
  set_family({{&P::ibt, &P::iet, &P::jbt, &P::jet, &P::kbt, &P::ket}}, p.iturb == 1, p.ke + 1);
  set_family({{&P::ibp, &P::iep, &P::jbp, &P::jep, &P::kbp, &P::kep}}, p.iptra == 1, p.ke);

  // Poisson work space: no halo; a direction without periodic boundaries is mirrored into
  // a domain of twice the length.
  if (p.ibalance == 2) {
    // Cleared first, because the tests below only ever switch mirroring on.
    p.imirror = 0;
    p.jmirror = 0;
    p.ipb = 1;
    p.ipe = p.ni;
    p.jpb = 1;
    p.jpe = p.nj;
    // One such edge is enough to double the whole direction. With ni = 100, wbc = 1 and ebc = 2,
    // ipe becomes 200; with both edges periodic it stays 100.
    if (mirrored(p.wbc) || mirrored(p.ebc)) {
      p.imirror = 1;
      p.ipe = 2 * p.ni;
    }
    if (mirrored(p.sbc) || mirrored(p.nbc)) {
      p.jmirror = 1;
      p.jpe = 2 * p.nj;
    }
    // One extra level below and one above the nk model levels, nk + 2 in total, whether or not x
    // or y is mirrored.
    p.kpb = 0;
    p.kpe = p.nk + 1;
  } else {
    p.ipb = p.ipe = p.jpb = p.jpe = p.kpb = p.kpe = 1;
  }

  // Slots of the theta and moisture diagnostic arrays.
  p.ibd = p.ied = p.jbd = p.jed = p.kbd = p.ked = 1;
  // Slot 0 means that the quantity is not stored; used slots count from 1. The counters start at
  // zero so that the next free slot is the counter plus one.
  rs.ntdiag = 0;
  rs.nqdiag = 0;
  p.td_diss = p.td_mptend = 0;
  p.qd_vtc = p.qd_vtr = p.qd_vts = p.qd_vtg = p.qd_vti = 0;
  bool used = false;
  // Dissipative heating takes slot 1 also when ipbl = 2, even if its output was not asked for.
  if (p.output_dissheat == 1 || p.ipbl == 2) {
    p.td_diss = 1;
    rs.ntdiag = 1;
    used = true;
  }
  if (p.output_mptend == 1) {
    // The slot is the counter after the increment: 2 when dissipative heating already holds slot
    // 1, otherwise 1.
    rs.ntdiag = rs.ntdiag + 1;
    p.td_mptend = rs.ntdiag;
    used = true;
  }
  // The five fall-speed slots are fixed and come as a block. Another ptype leaves them at 0, even
  // with the output switched on.
  if (p.output_fallvel == 1 && p.ptype == 5) {
    p.qd_vtc = 1;
    p.qd_vtr = 2;
    p.qd_vts = 3;
    p.qd_vtg = 4;
    p.qd_vti = 5;
    rs.nqdiag = 5;
    used = true;
  }
  // The counts are raised to 1 so that a slot dimension is never zero. A count of 1 therefore does
  // not prove that a slot is in use; the td_ and qd_ indices tell that.
  if (rs.ntdiag < 1) rs.ntdiag = 1;
  if (rs.nqdiag < 1) rs.nqdiag = 1;
  // Both diagnostic arrays share this one family, so fall speeds alone also open the full range
  // for the theta array.
  if (used) set_family({{&P::ibd, &P::ied, &P::jbd, &P::jed, &P::kbd, &P::ked}}, true, p.ke);
}

// The grid spacings must be set and nonzero before this runs. For dx = 1000 the three x factors
// are 0.001, 0.0005 and 0.00025, ready for differences over one, two and four spacings.
void spacings_and_event_times(RunState& rs) {
  ParamR& r = paramr;
  r.rdx = 1.0f / r.dx;
  r.rdy = 1.0f / r.dy;
  r.rdz = 1.0f / r.dz;
  r.rdx2 = 1.0f / (2.0f * r.dx);
  r.rdy2 = 1.0f / (2.0f * r.dy);
  r.rdz2 = 1.0f / (2.0f * r.dz);
  r.rdx4 = 1.0f / (4.0f * r.dx);
  r.rdy4 = 1.0f / (4.0f * r.dy);
  r.rdz4 = 1.0f / (4.0f * r.dz);

  // Sounding constants; the base state sets them for a saturated sounding.
  r.thec = 0.0f;
  r.qt = 0.0f;

  // The first statistics, output and restart each wait one full interval, while radiation starts
  // at 0 and so is due from the outset.
  rs.stattim = r.statfrq;
  rs.taptim = r.tapfrq;
  rs.rsttim = r.rstfrq;
  rs.radtim = 0.0;
  // Without parcels no parcel output ever falls due.
  if (parami.iprcl != 1) rs.prcltim = 1.0e30;

  // Other solvers keep the value csound already had; the echo below prints it under the same
  // condition.
  if (parami.psolver == 6) r.csound = 300.0f;
}

void echo_constants_and_bounds() {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const ParamL& l = paraml;

  prt("");
  prt("g     =", g);
  prt("to    =", to);
  prt("rd    =", rd);
  prt("rv    =", rv);
  prt("cp    =", cp);
  prt("cv    =", cv);
  prt("cpv   =", cpv);
  prt("cvv   =", cvv);
  prt("p00   =", p00);
  prt("rp00  =", rp00);
  prt("th0r  =", th0r);
  prt("rcp   =", rcp);
  prt("pi    =", pi);
  prt("");
  prt("cpdcv =", cpdcv);
  prt("rovcp =", rovcp);
  prt("rddcv =", rddcv);
  prt("cvdrd =", cvdrd);
  prt("cpdrd =", cpdrd);
  prt("eps   =", eps);
  prt("reps  =", reps);
  prt("repsm1=", repsm1);
  prt("cpt   =", cpt);
  prt("cvt   =", cvt);
  prt("pnum  =", pnum);
  prt("xlv   =", xlv);
  prt("xls   =", xls);
  prt("lvdcp =", lvdcp);
  prt("condc =", condc);
  prt("cpl   =", cpl);
  prt("cpi   =", cpi);
  prt("lv1   =", lv1);
  prt("lv2   =", lv2);
  prt("ls1   =", ls1);
  prt("ls2   =", ls2);
  prt("karman=", karman);

  if (p.psolver == 6) {
    prt("");
    prt("csound=", r.csound);
    prt("");
  }
  prt("");

  prt("timeformat   =", p.timeformat);
  prt("timestats    =", p.timestats);
  prt("terrain_flag =", l.terrain_flag);
  prt("procfiles    =", l.procfiles);
  prt("");
  prt("nx    =", p.nx);
  prt("ny    =", p.ny);
  prt("nz    =", p.nz);
  prt("");
  prt("nodex    =", p.nodex);
  prt("nodey    =", p.nodey);
  prt("numprocs =", p.numprocs);
  prt("ppnode   =", p.ppnode);
  prt("");
  prt("ni    =", p.ni);
  prt("nj    =", p.nj);
  prt("nk    =", p.nk);
  prt("nkp1  =", p.nkp1);
  prt("");

  // The a19 field fits these labels exactly, as a20 does for the group further down; a longer or
  // shorter label needs its own format. Each row lists one bound across five families.
  const char* const five19 = "(1x,a19,5(4x,i5))";
  prtf(five19, "ib,ibm,ibi,ibc,ibt=", p.ib, p.ibm, p.ibi, p.ibc, p.ibt);
  prtf(five19, "ie,iem,iei,iec,iet=", p.ie, p.iem, p.iei, p.iec, p.iet);
  prtf(five19, "jb,jbm,jbi,jbc,jbt=", p.jb, p.jbm, p.jbi, p.jbc, p.jbt);
  prtf(five19, "je,jem,jei,jec,jet=", p.je, p.jem, p.jei, p.jec, p.jet);
  prtf(five19, "kb,kbm,kbi,kbc,kbt=", p.kb, p.kbm, p.kbi, p.kbc, p.kbt);
  prtf(five19, "ke,kem,kei,kec,ket=", p.ke, p.kem, p.kei, p.kec, p.ket);
  prt("");
  prt("imirror,jmirror = ", p.imirror, p.jmirror);
  prt("");

  const char* const five20 = "(1x,a20,5(4x,i5))";
  // itb and ite are not the TKE bounds ibt and iet printed above. The itb, jtb and ktb group is
  // only printed here, not set by feature_bounds.
  prtf(five20, "ibp,itb,ipb,ibr,ibb=", p.ibp, p.itb, p.ipb, p.ibr, p.ibb);
  prtf(five20, "iep,ite,ipe,ier,ieb=", p.iep, p.ite, p.ipe, p.ier, p.ieb);
  prtf(five20, "jbp,jtb,jpb,jbr,jbb=", p.jbp, p.jtb, p.jpb, p.jbr, p.jbb);
  prtf(five20, "jep,jte,jpe,jer,jeb=", p.jep, p.jte, p.jpe, p.jer, p.jeb);
  prtf(five20, "kbp,ktb,kpb,kbr,kbb=", p.kbp, p.ktb, p.kpb, p.kbr, p.kbb);
  prtf(five20, "kep,kte,kpe,ker,keb=", p.kep, p.kte, p.kpe, p.ker, p.keb);

  const char* const one19 = "(1x,a19,1(4x,i5))";
  prt("");
  prtf(one19, "ibd               =", p.ibd);
  prtf(one19, "ied               =", p.ied);
  prtf(one19, "jbd               =", p.jbd);
  prtf(one19, "jed               =", p.jed);
  prtf(one19, "kbd               =", p.kbd);
  prtf(one19, "ked               =", p.ked);

  const struct {
    const char* label;
    int value;
  } slots[] = {{"  td_diss   = ", p.td_diss}, {"  td_mptend = ", p.td_mptend},
               {"  qd_vtc    = ", p.qd_vtc},  {"  qd_vtr    = ", p.qd_vtr},
               {"  qd_vts    = ", p.qd_vts},  {"  qd_vtg    = ", p.qd_vtg},
               {"  qd_vti    = ", p.qd_vti}};
  // Slots at 0 are unused and left out. With moisture tendencies as the only diagnostic, the
  // single line printed is td_mptend with value 1.
  for (const auto& s : slots)
    if (s.value > 0) prt(s.label, s.value);

  prt("");
  prtf(one19, "ibl               =", p.ibl);
  prtf(one19, "iel               =", p.iel);
  prtf(one19, "jbl               =", p.jbl);
  prtf(one19, "jel               =", p.jel);

  prt("");
  prtf("(' imp,jmp,kmp,kmt,rmp,cmp =',6(2x,i5))", p.imp, p.jmp, p.kmp, p.kmt, p.rmp, p.cmp);

  prt("");
  prt("rdx    =", r.rdx);
  prt("rdy    =", r.rdy);
  prt("rdz    =", r.rdz);
  prt("rdx2   =", r.rdx2);
  prt("rdy2   =", r.rdy2);
  prt("rdz2   =", r.rdz2);
  prt("rdx4   =", r.rdx4);
  prt("rdy4   =", r.rdy4);
  prt("rdz4   =", r.rdz4);
  prt("govtwo =", govtwo);
  prt("clwsat =", clwsat);
  prt("smeps  =", r.smeps);
  prt("tsmall =", r.tsmall);
  prt("qsmall =", r.qsmall);
  prt("cstar  =", cstar);
  prt("csmax  =", csmax);
  prt("epsilon=", epsilon);
}

}  // namespace ko5
