// Parcel switches and the parcel record layout (npvals values per parcel, one slot number
// per recorded quantity, 0 when not recorded), and the constants of the subgrid closure.
#include <cmath>
#include <string>
#include <string_view>

#include "core/constants.hpp"
#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"

namespace ko5 {
namespace {

// Reduces the parcel output requests to 0 or 1, drops those the chosen physics does not supply,
// and packs the rest into consecutive slots of one parcel record. Both steps edit the shared
// parami in place, and the closure constants go to paramr. The switch step must run before the
// layout step, which gives slots only to switches equal to exactly 1. Tables of labels and member
// pointers let one loop clear, normalise or print many fields.
struct IntKey {
  std::string_view label;
  int ParamI::*field;
};

// A switch absent from this table is neither normalised nor printed.
constexpr IntKey switch_keys[] = {
    {"prcl_th      = ", &ParamI::prcl_th},   {"prcl_t       = ", &ParamI::prcl_t},
    {"prcl_prs     = ", &ParamI::prcl_prs},  {"prcl_ptra    = ", &ParamI::prcl_ptra},
    {"prcl_q       = ", &ParamI::prcl_q},    {"prcl_nc      = ", &ParamI::prcl_nc},
    {"prcl_km      = ", &ParamI::prcl_km},   {"prcl_kh      = ", &ParamI::prcl_kh},
    {"prcl_tke     = ", &ParamI::prcl_tke},  {"prcl_dbz     = ", &ParamI::prcl_dbz},
    {"prcl_b       = ", &ParamI::prcl_b},    {"prcl_vpg     = ", &ParamI::prcl_vpg},
    {"prcl_vort    = ", &ParamI::prcl_vort}, {"prcl_rho     = ", &ParamI::prcl_rho},
    {"prcl_qsat    = ", &ParamI::prcl_qsat}, {"prcl_sfc     = ", &ParamI::prcl_sfc},
};

// Slot fields in record order.
constexpr IntKey slot_keys[] = {
    {"    prx      = ", &ParamI::prx},     {"    pry      = ", &ParamI::pry},
    {"    prz      = ", &ParamI::prz},     {"    pru      = ", &ParamI::pru},
    {"    prv      = ", &ParamI::prv},     {"    prw      = ", &ParamI::prw},
    {"    prth     = ", &ParamI::prth},    {"    prt      = ", &ParamI::prt},
    {"    prprs    = ", &ParamI::prprs},   {"    prpt1    = ", &ParamI::prpt1},
    {"    prpt2    = ", &ParamI::prpt2},   {"    prqv     = ", &ParamI::prqv},
    {"    prq1     = ", &ParamI::prq1},    {"    prq2     = ", &ParamI::prq2},
    {"    prnc1    = ", &ParamI::prnc1},   {"    prnc2    = ", &ParamI::prnc2},
    {"    prkm     = ", &ParamI::prkm},    {"    prkh     = ", &ParamI::prkh},
    {"    prtke    = ", &ParamI::prtke},   {"    prdbz    = ", &ParamI::prdbz},
    {"    prb      = ", &ParamI::prb},     {"    prvpg    = ", &ParamI::prvpg},
    {"    przv     = ", &ParamI::przv},    {"    prrho    = ", &ParamI::prrho},
    {"    prqsl    = ", &ParamI::prqsl},   {"    prqsi    = ", &ParamI::prqsi},
    {"    prznt    = ", &ParamI::prznt},   {"    prust    = ", &ParamI::prust},
};

// Fixed constants of the closure.
constexpr float c_m = 0.1f;
constexpr float c_l = 0.8165f;
constexpr float ri_c = 0.25f;  // critical Richardson number

}  // namespace

// After normalising, the physics tests only clear switches, so a quantity that was not requested
// is never turned on.
void parcel_switches_and_turb_constants() {
  ParamI& p = parami;
  // Zero and negative values become 0; a request of 2 becomes 1, as it would otherwise fail the ==
  // 1 tests of the layout.
  for (const auto& k : switch_keys) p.*k.field = p.*k.field > 0 ? 1 : 0;
  if (p.iptra == 0) p.prcl_ptra = 0;
  if (p.imoist == 0) {
    p.prcl_q = p.prcl_nc = p.prcl_dbz = p.prcl_qsat = 0;
  } else {
    if (p.ptype == 1 || p.ptype == 4) p.prcl_dbz = 0;  // no reflectivity from these schemes
    if (p.idm == 0) p.prcl_nc = 0;
  }
  if (p.iturb == 0) p.prcl_km = p.prcl_kh = p.prcl_tke = 0;
  if (p.iturb != 0 && p.iturb != 1) p.prcl_tke = 0;  // no prognostic TKE
  if (p.bbc != 3) p.prcl_sfc = 0;

  prt("");
  for (const auto& k : switch_keys) prt(k.label, p.*k.field);
  prt("");

  // Each operation rounded to 4 bytes.
  ParamR& r = paramr;
  r.c_e1 = c_m * c_l * c_l * (1.0f / ri_c - 1.0f);
  // Taken as the remainder, so the sum is c_m * pi * pi up to rounding: about 0.200 + 0.787 =
  // 0.987, giving c_s near 0.178 and rcs near 5.6.
  r.c_e2 = c_m * pi * pi - r.c_e1;
  const float sum = r.c_e1 + r.c_e2;
  r.c_s = std::pow(c_m * c_m * c_m / sum, 0.25f);
  r.rcs = 1.0f / r.c_s;

  if (p.iturb == 1 || p.iturb == 2) {
    prt("");
    prt("  c_m,c_l,ri_c  = ", c_m, c_l, ri_c);
    prt("  c_e1,c_e2,sum = ", r.c_e1, r.c_e2, sum);
    prt("  c_s,rcs       = ", r.c_s, r.rcs);
  }
}

// Slot numbers follow the order of the take calls; slot_keys only clears and prints, so reordering
// it moves nothing in the record.
void parcel_record_layout() {
  ParamI& p = parami;
  p.npvals = 1;
  for (const auto& k : slot_keys) p.*k.field = 0;

  if (p.iprcl != 1) {
    // Without parcels both counts are 1, not 0, and every slot stays 0.
    p.nparcels = 1;
  } else {
    p.prx = 1;
    p.pry = 2;
    p.prz = 3;
    p.pru = 4;
    p.prv = 5;
    p.prw = 6;
    int last = 6;
    // The next `count` slots; returns the first.
    auto take = [&last](int count) {
      // With last at 6, take(3) returns 7 and leaves last at 9.
      const int first = last + 1;
      last += count;
      return first;
    };
    if (p.prcl_th == 1) p.prth = take(1);
    if (p.prcl_t == 1) p.prt = take(1);
    if (p.prcl_prs == 1) p.prprs = take(1);
    if (p.prcl_ptra == 1) {
      p.prpt1 = take(p.npt);
      p.prpt2 = last;
    }
    if (p.prcl_q == 1) {
      p.prqv = take(1);
      // Bounds are inclusive: nql 2 to 3 and nqs 4 to 6 with ice give 2 + 3 = 5, so if prqv is 7,
      // prq1 is 8 and prq2 is 12.
      const int nq = (p.nql2 - p.nql1 + 1) + (p.iice == 1 ? p.nqs2 - p.nqs1 + 1 : 0);
      p.prq1 = take(nq);
      p.prq2 = last;
    }
    if (p.prcl_nc == 1 && p.idm == 1) {
      p.prnc1 = take(p.nnc2 - p.nnc1 + 1);
      p.prnc2 = last;
    }
    if (p.iturb >= 1) {
      // The field holds the horizontal slot; the vertical value sits at prkm + 1.
      if (p.prcl_km == 1) p.prkm = take(2);  // horizontal, vertical
      if (p.prcl_kh == 1) p.prkh = take(2);
      if (p.prcl_tke == 1) p.prtke = take(1);
    }
    if (p.prcl_dbz == 1) p.prdbz = take(1);
    if (p.prcl_b == 1) p.prb = take(1);
    if (p.prcl_vpg == 1) p.prvpg = take(1);
    if (p.prcl_vort == 1) p.przv = take(1);
    if (p.prcl_rho == 1) p.prrho = take(1);
    if (p.prcl_qsat == 1) {
      p.prqsl = take(1);
      if (p.iice == 1) p.prqsi = take(1);
    }
    if (p.prcl_sfc == 1) {
      p.prznt = take(1);
      p.prust = take(1);
    }
    // Slots start at 1 without gaps, so the last one is also the record length, at least 6.
    p.npvals = last;
  }

  prt("");
  prt("  nparcels = ", p.nparcels);
  prt("  npvals   = ", p.npvals);
  for (const auto& k : slot_keys) prt(k.label, p.*k.field);
  prt("");
}

}  // namespace ko5
