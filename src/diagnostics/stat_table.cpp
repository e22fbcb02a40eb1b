// The statistics table: the rows of the record in order, their conditions, counts, labels
// and the derived fields their searches read (pressure perturbation, mass divergence,
// relative humidity (1 + reps qs) q / (qs (1 + reps q)), wind speed, condensate).
#include "diagnostics/stat_table.hpp"

#include <cmath>
#include <limits>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/thermo.hpp"
#include "diagnostics/stat_calc.hpp"
#include "diagnostics/stats.hpp"

namespace ko5 {

// Cuts text longer than n and fills shorter text with trailing blanks, so the result has exactly n
// characters: "dt" with n = 8 becomes "dt" and six blanks. The searches use it for six-character
// labels, the catalogue for names of 8 and descriptions of 30.
std::string padded(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

namespace {

using CV3 = View<const float, 3>;

// The base state's scratch arrays, free while the statistics run, by their roles. A
// derived-field step fills views that later rows read: rh (prep_rh) for the equivalent
// potential temperature; qv, ql, qi (prep_moisture) and vt (prep_fallspeed) for the moisture,
// energy and momentum integrals. The other views hold one row's field for its search.
struct StatScratch {
  // Shares dum1 with uw and qv, so a field put here lasts until the next row that writes any of
  // the three; eval_cloud, eval_wsp and eval_wsp10 fill and search it within one call.
  const Field3& field;   // one row's derived field (a 2-D field in its level 1)
  const Field3& prspert; // pressure perturbation
  // The same array as prspert, vw and ql. It must be filled after row 7 has searched the pressure
  // perturbation, and it is gone once row 22 uses vw, so the rows reading it stand between those
  // two.
  const Field3& rh;      // relative humidity over liquid water
  const Field3& rhi;     // ... over ice
  // The same array as vt: row 17 has to be finished before the fall speed is prepared.
  const Field3& the;     // equivalent potential temperature
  const Field3& mdiv;    // mass divergence
  const Field3& uw;      // u and v at the w levels (vertical vorticity with terrain)
  const Field3& vw;
  // These three views lie on dum1 to dum3, which the rows up to 22 also write. They are therefore
  // filled after the last of those rows and must stay untouched until row 27 has run.
  const Field3& qv;      // vapour, total liquid and total ice
  const Field3& ql;
  const Field3& qi;
  const Field3& vt;      // fall speed of precipitating liquid
  // Binds references only and copies no data, so building one in each evaluator costs next to
  // nothing. A member taken from a temporary StatScratch stays valid, because it refers to the
  // array in m.base and not to the temporary.
  explicit StatScratch(const Model& m)
      : field(m.base.dum1), prspert(m.base.dum2), rh(m.base.dum2), rhi(m.base.dum3),
        the(m.base.dum4), mdiv(m.base.dum5), uw(m.base.dum1), vw(m.base.dum2), qv(m.base.dum1),
        ql(m.base.dum2), qi(m.base.dum3), vt(m.base.dum4) {}
};

// ---- conditions and counts

template <int ParamI::*F>
bool on(const ParamI& p) {
  // The switch is a template argument, so each one yields its own plain function that the table
  // can hold. Exactly 1 turns a row on; another nonzero value leaves it off.
  return p.*F == 1;
}
template <int ParamI::*F>
bool moist_on(const ParamI& p) {
  // For rows that read moisture slots or water budgets: the row's own switch is not enough without
  // the moisture itself.
  return p.*F == 1 && p.imoist == 1;
}
template <int ParamI::*F>
bool turb_on(const ParamI& p) {
  // Any positive iturb will do here; row 10 is stricter and asks for iturb == 1.
  return p.*F == 1 && p.iturb > 0;
}
// Used by the preparation rows whose fields the energy and momentum rows need even in a run
// without moisture.
bool always(const ParamI&) { return true; }
template <int N>
int fixed(const ParamI&) {
  // A count of 0 marks a preparation row: its step runs, but it adds nothing to the record length
  // or the catalogue.
  return N;
}
// Serves two rows with different layouts: maximum and minimum of each slot in row 9, and the two
// source terms of each slot in row 30. With numq = 6 both give 12 values.
int per_slot(const ParamI& p) { return 2 * p.numq; }
int per_tracer(const ParamI& p) { return 2 * p.npt; }
int per_budget(const ParamI& p) { return p.nbud; }

// The moisture slots whose mass is summed: vapour, every liquid and (with ice) every ice slot.
bool mass_slot(const ParamI& p, int n) {
  // Both ranges include their ends. With nqv = 1, liquid in 2 to 3 and ice in 4 to 6, slots 1 to 6
  // count with iice = 1 and slots 1 to 3 without. The count, the catalogue and the evaluator of
  // row 25 share this test, which keeps them in step.
  return n == p.nqv || (p.nql1 <= n && n <= p.nql2) ||
         (p.iice == 1 && p.nqs1 <= n && n <= p.nqs2);
}
// Counts by trying each slot, so a change in mass_slot carries over to the record length by
// itself.
int mass_slots(const ParamI& p) {
  int c = 0;
  for (int n = 1; n <= p.numq; ++n) c += mass_slot(p, n) ? 1 : 0;
  return c;
}

// Slots are numbered from 1 while the vector starts at 0, hence n - 1; n must lie in 1 to the
// number of labels.
std::string qlab(const RunState& rs, int n) { return rs.qlabel[static_cast<std::size_t>(n - 1)]; }
std::string number(int n) { return std::to_string(n); }

// ---- catalogue entries that depend on the layout

void add(std::vector<StatEntry>& e, std::string_view name, std::string_view desc) {
  // Appends one value's entry. The entries follow the order of the values in the record, so the
  // order of these calls matters.
  e.push_back({padded(name, 8), padded(desc, 30)});
}

// Maximum and minimum alternate slot by slot, the order in which eval_q runs its searches.
void q_entries(const ParamI& p, const RunState& rs, std::vector<StatEntry>& e) {
  for (int n = 1; n <= p.numq; ++n) {
    add(e, "max" + qlab(rs, n), "max " + qlab(rs, n));
    add(e, "min" + qlab(rs, n), "min " + qlab(rs, n));
  }
}
// One pair per tracer, as eval_tracers searches them. The catalogue names differ from the printed
// labels, which are shortened to MXPT and MNPT to fit six characters.
void tracer_entries(const ParamI& p, const RunState&, std::vector<StatEntry>& e) {
  for (int n = 1; n <= p.npt; ++n) {
    add(e, "maxpt" + number(n), "max pt" + number(n));
    add(e, "minpt" + number(n), "min pt" + number(n));
  }
}
// One value in either case; only the description changes, because with adapt_dt == 1 mean_step has
// turned the Courant sum into a mean before this row is evaluated.
void cfl_entries(const ParamI& p, const RunState&, std::vector<StatEntry>& e) {
  add(e, "cflmax", p.adapt_dt == 1 ? "max Courant number (average)" : "max Courant number");
}
// Skips the same slots as eval_qmass; an entry for a skipped slot would shift the name of each
// later value.
void qmass_entries(const ParamI& p, const RunState& rs, std::vector<StatEntry>& e) {
  for (int n = 1; n <= p.numq; ++n)
    if (mass_slot(p, n)) add(e, "mass" + qlab(rs, n), "total mass of " + qlab(rs, n));
}
// The budget's label serves as both name and description, cut separately to 8 and 30 characters.
void budget_entries(const ParamI& p, const RunState& rs, std::vector<StatEntry>& e) {
  for (int n = 1; n <= p.nbud; ++n) {
    const std::string& b = rs.budlabel[static_cast<std::size_t>(n - 1)];
    add(e, b, b);
  }
}
// Two full passes, first the "as" values of all slots and then the "bs" values. With two slots the
// order is as1, as2, bs1, bs2, which eval_qsrc must follow.
void qsrc_entries(const ParamI& p, const RunState& rs, std::vector<StatEntry>& e) {
  for (int n = 1; n <= p.numq; ++n) add(e, "as" + qlab(rs, n), "artificial source of " + qlab(rs, n));
  for (int n = 1; n <= p.numq; ++n) add(e, "bs" + qlab(rs, n), "bndry source/sink of " + qlab(rs, n));
}

// ---- evaluators

void search(StatContext& c, int il, int jl, int kl, CV3 f, std::string_view mx,
            std::string_view mn) {
  // The extents il, jl and kl tell which points the field has: ni, nj, nk for scalars, with one
  // more in the direction in which a face or w-level field is staggered. One call accounts for two
  // values of its row's count, the maximum before the minimum.
  maxmin(il, jl, kl, f, c.nstat, c.rstat, padded(mx, 6), padded(mn, 6));
}
// Takes a three-dimensional view but searches one level, so a caller may fill level 1 of a scratch
// array and leave stale values above it.
void search2d(StatContext& c, int il, int jl, CV3 f, std::string_view mx, std::string_view mn) {
  maxmin2d(il, jl, f, c.nstat, c.rstat, padded(mx, 6), padded(mn, 6));
}
// A field of scalar points, nk levels: the maximum and minimum, then those of level 1.
void search_both(StatContext& c, CV3 f, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj, p.nk, f, r.labels[0], r.labels[1]);
  search2d(c, p.ni, p.nj, f, r.labels[2], r.labels[3]);
}

// 4a: the mean time step since the last statistics time, and the mean Courant number.
void mean_step(StatContext& c, const StatRow&) {
  RunState& rs = c.rs;
  // Sets the position instead of advancing it, so this row has to stay first in the table: values
  // stored before it would be overwritten.
  c.nstat = 1;
  // Divides only when there are at least two steps; a single step's sum is already its mean, and
  // no steps would mean a division by zero. For example dtsum = 12 over ndtsum = 4 gives 3 s.
  if (rs.ndtsum >= 2) {
    c.rstat(1) = static_cast<float>(rs.dtsum / rs.ndtsum);
    // The mean replaces the sum in place, rounded to 4 bytes, and eval_cfl later hands it to
    // calccfl.
    rs.cflsum = static_cast<double>(static_cast<float>(rs.cflsum / rs.ndtsum));
  } else {
    c.rstat(1) = static_cast<float>(rs.dtsum);
  }
  // The sums are not cleared here, since cflsum is still read further down the table; the flag is
  // raised instead.
  rs.statreset = 1;
}

// Vertical velocity lies on the w levels, one more than the scalar levels, so the search runs to
// nk + 1.
void eval_w(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj, p.nk + 1, c.m.state.wa, r.labels[0], r.labels[1]);
}
// The u points are the faces in i, one more than the cells, hence ni + 1 in both searches. Four
// values result: two for the whole depth, then two for the lowest level.
void eval_u(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni + 1, p.nj, p.nk, c.m.state.ua, r.labels[0], r.labels[1]);
  search2d(c, p.ni + 1, p.nj, c.m.state.ua, r.labels[2], r.labels[3]);
}
// The same as eval_u with the extra face in j.
void eval_v(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj + 1, p.nk, c.m.state.va, r.labels[0], r.labels[1]);
  search2d(c, p.ni, p.nj + 1, c.m.state.va, r.labels[2], r.labels[3]);
}
// The table gives this row no search labels, so getrmw receives none; its two values are the
// radius and then the height.
void eval_rmw(StatContext& c, const StatRow&) {
  const Model& m = c.m;
  getrmw(c.nstat, c.rstat, m.grid.xh, m.grid.zh, m.state.ua, m.state.va);
}
void eval_pipert(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj, p.nk, c.m.state.ppi, r.labels[0], r.labels[1]);
}
// 4b: pressure perturbation from the base-state Exner function, p0 = p00 * pi0^(cp/rd).
void eval_prspert(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  const Field3& d = StatScratch(c.m).prspert;
  const Field3& prs = c.m.state.prs;
  const Field3& pi0 = c.m.base.pi0;
  // Without terrain pi0 repeats along a level: the power of a repeated value is reused.
  float last = std::numeric_limits<float>::quiet_NaN(), p0 = 0.0f;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float x = pi0(i, j, k);
        // The first comparison is against NaN and therefore fails, which forces the power to be
        // computed before p0 is used. Reuse needs exact equality, so the result equals that of
        // computing each point anew. The remembered value carries over from one row of points to
        // the next.
        if (!(x == last)) {
          last = x;
          p0 = p00 * std::pow(x, cpdrd);
        }
        d(i, j, k) = prs(i, j, k) - p0;
      }
  search(c, p.ni, p.nj, p.nk, d, r.labels[0], r.labels[1]);
}
void eval_thpert(StatContext& c, const StatRow& r) { search_both(c, c.m.state.tha, r); }
// The slots share one four-dimensional array, searched a slab at a time. Labels are cut to six
// characters, so three characters of the slot's label remain after MAX or MIN.
void eval_q(StatContext& c, const StatRow&) {
  const ParamI& p = parami;
  for (int n = 1; n <= p.numq; ++n) {
    const std::string l = qlab(c.rs, n);
    search(c, p.ni, p.nj, p.nk, c.m.state.qa.slab(n), "MAX" + l, "MIN" + l);
  }
}
// Searched to nk + 1 because these values lie on the w levels, like the coefficients of the next
// two rows.
void eval_tke(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj, p.nk + 1, c.m.state.tkea, r.labels[0], r.labels[1]);
}
// The horizontal coefficient takes the first two labels and the vertical one the last two,
// matching the order of names in the table.
void eval_km(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj, p.nk + 1, c.m.phys.kmh, r.labels[0], r.labels[1]);
  search(c, p.ni, p.nj, p.nk + 1, c.m.phys.kmv, r.labels[2], r.labels[3]);
}
void eval_kh(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj, p.nk + 1, c.m.phys.khh, r.labels[0], r.labels[1]);
  search(c, p.ni, p.nj, p.nk + 1, c.m.phys.khv, r.labels[2], r.labels[3]);
}
// 4c: mass divergence with the base-state density averaged to the faces.
void eval_div(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  const float rdx = paramr.rdx, rdy = paramr.rdy, rdz = paramr.rdz;
  const Model& m = c.m;
  const Field3& d = StatScratch(m).mdiv;
  const Field3& rho0 = m.base.rho0;
  const Field3& u = m.state.ua;
  const Field3& v = m.state.va;
  const Field3& w = m.state.wa;
  const Field1& uh = m.grid.uh;
  const Field1& vh = m.grid.vh;
  const Field3& mh = m.grid.mh;
  // The factor 0.5 belongs to the mean of two densities at a face. With rho0 = 1 throughout, rdx
  // uh = 0.01 and u rising from 10 to 12 across the cell, the first term is 0.5 * 0.01 * (2 * 12 -
  // 2 * 10) = 0.02. The loop reads rho0 one point beyond the interior on each side, including
  // levels 0 and nk + 1, which must be filled.
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i)
        d(i, j, k) = 0.5f * rdx * uh(i) *
                         ((rho0(i + 1, j, k) + rho0(i, j, k)) * u(i + 1, j, k) -
                          (rho0(i, j, k) + rho0(i - 1, j, k)) * u(i, j, k)) +
                     0.5f * rdy * vh(j) *
                         ((rho0(i, j + 1, k) + rho0(i, j, k)) * v(i, j + 1, k) -
                          (rho0(i, j, k) + rho0(i, j - 1, k)) * v(i, j, k)) +
                     0.5f * rdz * mh(i, j, k) *
                         ((rho0(i, j, k + 1) + rho0(i, j, k)) * w(i, j, k + 1) -
                          (rho0(i, j, k) + rho0(i, j, k - 1)) * w(i, j, k));
  search(c, p.ni, p.nj, p.nk, d, r.labels[0], r.labels[1]);
}
// 4d: relative humidity (a ratio) over liquid water into out, or over ice.
void relative_humidity(const Model& m, const Field3& out, float (*sat)(float, float)) {
  // The saturation function is the only difference between the two uses; temperature comes from
  // total potential temperature times total Exner function, both as base state plus perturbation.
  const ParamI& p = parami;
  const Field3& th0 = m.base.th0;
  const Field3& pi0 = m.base.pi0;
  const Field3& tha = m.state.tha;
  const Field3& ppi = m.state.ppi;
  const Field3& prs = m.state.prs;
  const auto qv = m.state.qa.slab(p.nqv);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float t = (th0(i, j, k) + tha(i, j, k)) * (pi0(i, j, k) + ppi(i, j, k));
        const float qs = sat(prs(i, j, k), t);
        const float q = qv(i, j, k);
        // When q equals qs the two brackets cancel and the ratio is 1; when q is 0 it is 0. Values
        // above 1 are supersaturation and are not clipped.
        out(i, j, k) = (1.0f + reps * qs) * q / (qs * (1.0f + reps * q));
      }
}
// These two wrappers give both saturation functions the one signature that the sat pointer takes.
float sat_liquid(float p, float t) { return rslf(p, t); }
float sat_ice(float p, float t) { return rsif(p, t); }
// The field is also needed when just stat_the is on, since eval_the passes it to calcthe. Testing
// stat_rh alone would leave that row reading the pressure perturbation or older data.
bool needs_rh(const ParamI& p) {
  return p.imoist == 1 && (p.stat_rh == 1 || p.stat_the == 1);
}
// Stores no value of its own; rows 14 and 17 read what it leaves behind.
void prep_rh(StatContext& c, const StatRow&) {
  relative_humidity(c.m, StatScratch(c.m).rh, sat_liquid);
}
void eval_rh(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  search(c, p.ni, p.nj, p.nk, StatScratch(c.m).rh, r.labels[0], r.labels[1]);
}
bool rhi_on(const ParamI& p) { return p.stat_rhi == 1 && p.imoist == 1 && p.iice == 1; }
// Works in its own array, so the humidity over liquid survives for row 17, which comes later.
void eval_rhi(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  const Field3& rhi = StatScratch(c.m).rhi;
  relative_humidity(c.m, rhi, sat_ice);
  search(c, p.ni, p.nj, p.nk, rhi, r.labels[0], r.labels[1]);
}
bool tracers_on(const ParamI& p) { return p.iptra == 1; }
void eval_tracers(StatContext& c, const StatRow&) {
  const ParamI& p = parami;
  for (int n = 1; n <= p.npt; ++n)
    search(c, p.ni, p.nj, p.nk, c.m.state.pta.slab(n), "MXPT" + number(n), "MNPT" + number(n));
}
// Reads rh as prep_rh left it and writes the result to a different array. Four values follow, from
// the search over the full depth and the one over level 1.
void eval_the(StatContext& c, const StatRow& r) {
  const Model& m = c.m;
  const StatScratch v(m);
  calcthe(m.grid.zh, m.base.pi0, m.base.th0, v.the, v.rh, m.state.prs, m.state.ppi, m.state.tha,
          m.state.qa);
  search_both(c, v.the, r);
}
// 4e: the summed cloud condensate.
void eval_cloud(StatContext& c, const StatRow&) {
  // The field starts from zero because the slots are added one after another. If no slot is marked
  // as cloud, a field of zeros still goes to the search, so the row still delivers its two values.
  const ParamI& p = parami;
  const Model& m = c.m;
  const Field3& d = StatScratch(m).field;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) d(i, j, k) = 0.0f;
  for (int n = 1; n <= p.numq; ++n) {
    if (!c.rs.iscloud[static_cast<std::size_t>(n - 1)]) continue;
    const auto q = m.state.qa.slab(n);
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) d(i, j, k) += q(i, j, k);
  }
  cloud(c.nstat, c.rstat, m.grid.zh, d);
}
// 4f: pressure at the lowest level, then extrapolated to the surface.
void eval_sfcprs(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  const ParamR& pr = paramr;
  const Field3& d = StatScratch(c.m).field;
  const Field3& prs = c.m.state.prs;
  search2d(c, p.ni, p.nj, prs, r.labels[0], r.labels[1]);
  // Only level 1 of the scratch array is written. The weights cgs1 to cgs3 combine the three
  // lowest levels, so the grid needs at least three.
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i)
      d(i, j, 1) = pr.cgs1 * prs(i, j, 1) + pr.cgs2 * prs(i, j, 2) + pr.cgs3 * prs(i, j, 3);
  search2d(c, p.ni, p.nj, d, r.labels[2], r.labels[3]);
}
// 4g: ground-relative wind speed at scalar points.
void eval_wsp(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  const float umove = paramr.umove, vmove = paramr.vmove;
  const Field3& d = StatScratch(c.m).field;
  const Field3& u = c.m.state.ua;
  const Field3& v = c.m.state.va;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        // Face values are averaged to the cell centre before the domain's motion is added. With u
        // = 1 and 3 at the faces, umove = 2, v = 3 at both faces and vmove = 0, us is 4, vs is 3
        // and the speed is 5.
        const float us = 0.5f * (u(i, j, k) + u(i + 1, j, k)) + umove;
        const float vs = 0.5f * (v(i, j, k) + v(i, j + 1, k)) + vmove;
        d(i, j, k) = std::sqrt(us * us + vs * vs);
      }
  search_both(c, d, r);
}
// Besides the wind switch the row needs bbc == 3; under other settings it drops out of the record
// and the catalogue alike.
bool wsp10_on(const ParamI& p) { return p.stat_wsp == 1 && p.bbc == 3; }
void eval_wsp10(StatContext& c, const StatRow& r) {
  const ParamI& p = parami;
  const Field3& d = StatScratch(c.m).field;
  const Field2& u10 = c.m.phys.u10;
  const Field2& v10 = c.m.phys.v10;
  // The two-dimensional speed goes into level 1 of a three-dimensional array because that is the
  // form search2d reads.
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i)
      d(i, j, 1) = std::sqrt(u10(i, j) * u10(i, j) + v10(i, j) * v10(i, j));
  search2d(c, p.ni, p.nj, d, r.labels[0], r.labels[1]);
}
// With adapt_dt == 1 the cflsum passed here is what mean_step left, so this row depends on row 1
// having run before it.
void eval_cfl(StatContext& c, const StatRow&) {
  const Model& m = c.m;
  calccfl(c.nstat, c.rstat, c.rs.dt, c.rs.cflsum, m.grid.uh, m.grid.vh, m.grid.mh, m.state.ua,
          m.state.va, m.state.wa, 1);
}
void eval_ksmax(StatContext& c, const StatRow&) {
  const Model& m = c.m;
  calcksmax(c.nstat, c.rstat, c.rs.dt, m.grid.uh, m.grid.vh, m.grid.mf, m.phys.kmh, m.phys.kmv,
            m.phys.khh, m.phys.khv);
}
// Passes dum1 and dum2 as work space under the names uw and vw, which destroys the relative
// humidity; a row that needs rh cannot be placed after this one.
void eval_vort(StatContext& c, const StatRow&) {
  const Grid& g = c.m.grid;
  vertvort(c.nstat, c.rstat, g.xh, g.xf, g.uf, g.vf, g.zh, g.zs, g.rzmetu, g.rzmetv, g.rdsigw,
           g.sigma, g.rdsigs, g.sigmaf, StatScratch(c.m).uw, StatScratch(c.m).vw, c.m.state.ua,
           c.m.state.va);
}
// The integrals get their density through this one function, so mass, energy, momentum and flux
// rest on the same field.
const Field3& density(const StatContext& c) { return stat_density(c.m.state); }
void eval_tmass(StatContext& c, const StatRow&) {
  const Grid& g = c.m.grid;
  calcmass(c.nstat, c.rstat, g.ruh, g.rvh, g.rmh, density(c));
}
// 4h: vapour, total liquid and total ice for the moisture integrals.
void prep_moisture(StatContext& c, const StatRow&) {
  // Runs after row 22, the last row to use these arrays for something else, and before the
  // integrals that read them.
  const ParamI& p = parami;
  const Model& m = c.m;
  const StatScratch v(m);
  const Field3& qv = v.qv;
  const Field3& ql = v.ql;
  const Field3& qi = v.qi;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        qv(i, j, k) = 0.0f;
        ql(i, j, k) = 0.0f;
        qi(i, j, k) = 0.0f;
      }
  // Without moisture the zeros stay, and calcener and calcmoe then work with a moist mass equal to
  // the dry mass. The vapour slab is not touched in that case.
  if (p.imoist != 1) return;
  const auto qvap = m.state.qa.slab(p.nqv);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) qv(i, j, k) = qvap(i, j, k);
  getqli(m.state.qa, ql, qi);
}
void eval_tmois(StatContext& c, const StatRow&) {
  const Model& m = c.m;
  const Grid& g = m.grid;
  const StatScratch v(m);
  totmois(c.nstat, c.rstat, m.state.bud(parami.itrain), g.ruh, g.rvh, g.rmh, v.qv, v.ql, v.qi,
          density(c));
}
// One integral per summed slot, in slot order. A three-character label plus MAS fills the six
// characters exactly; a longer one loses the end of MAS.
void eval_qmass(StatContext& c, const StatRow&) {
  const ParamI& p = parami;
  const Grid& g = c.m.grid;
  for (int n = 1; n <= p.numq; ++n)
    if (mass_slot(p, n))
      totq(c.nstat, c.rstat, g.ruh, g.rvh, g.rmh, c.m.state.qa.slab(n), density(c),
           padded(qlab(c.rs, n) + "MAS", 6));
}
// 4h, end: the fall speed of precipitating liquid that the sedimentation left in qtens.
void prep_fallspeed(StatContext& c, const StatRow&) {
  const ParamI& p = parami;
  const Model& m = c.m;
  const Field3& d4 = StatScratch(m).vt;
  // Slot 0 means that there is no fall speed to copy. It is chosen for runs without moisture and
  // for values of ptype other than 1, 2 and 6.
  int slot = 0;
  if (p.imoist == 1) {
    if (p.ptype == 1 || p.ptype == 2) slot = 3;
    else if (p.ptype == 6) slot = 2;
  }
  // The copy must be taken while qtens still holds the fall speed from sedimentation.
  if (slot > 0) {
    const auto vt = m.state.qtens.slab(slot);
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) d4(i, j, k) = vt(i, j, k);
  } else {
    // Zeros make the fall-speed terms vanish: in calcener v * v - v * (w0 + w1) becomes 0, and in
    // calcmoe nothing is taken from the vertical momentum. Leaving the array alone would feed in
    // the equivalent potential temperature of row 17.
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) d4(i, j, k) = 0.0f;
  }
}
// Reads both preparation rows' fields, so it must follow them. calcener appends ek, ei, ep, le and
// their sum et, in the order of the names in the table.
void eval_tenerg(StatContext& c, const StatRow&) {
  const Model& m = c.m;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  const StatScratch v(m);
  calcener(c.nstat, c.rstat, g.ruh, g.rvh, g.zh, g.rmh, b.pi0, b.th0, density(c), s.ua, s.va,
           s.wa, s.ppi, s.tha, v.qv, v.ql, v.qi, v.vt);
}
// Uses the same prepared fields as the energy row, so nothing between the two may write to dum1 to
// dum4.
void eval_mo(StatContext& c, const StatRow&) {
  const Model& m = c.m;
  const Grid& g = m.grid;
  const State& s = m.state;
  const StatScratch v(m);
  calcmoe(c.nstat, c.rstat, g.ruh, g.rvh, g.rmh, density(c), s.ua, s.va, s.wa, v.qv, v.ql, v.qi,
          v.vt);
}
void eval_tmf(StatContext& c, const StatRow&) {
  const Grid& g = c.m.grid;
  tmf(c.nstat, c.rstat, g.ruh, g.rvh, density(c), c.m.state.wa);
}
// Rank 0 prints and appends one 8-byte accumulator.
void put(StatContext& c, const std::string& label, double v) {
  // On other processes nstat does not advance, so from here on the position has meaning on rank 0
  // alone. No reduction takes place: rank 0's accumulator is reported as it stands.
  if (parami.myid != 0) return;
  sayf("(2x,a6,':',1x,e13.6)", padded(label, 6), v);
  c.nstat += 1;
  // The printed value keeps its 8-byte precision, while the record holds it rounded to 4 bytes.
  c.rstat(c.nstat) = static_cast<float>(v);
}
// Labels count from 0 and accumulators from 1, hence n - 1 for the one and n for the other.
void eval_pcn(StatContext& c, const StatRow&) {
  for (int n = 1; n <= parami.nbud; ++n)
    put(c, c.rs.budlabel[static_cast<std::size_t>(n - 1)], c.m.state.bud(n));
}
// Two separate loops, in the order that qsrc_entries sets out.
void eval_qsrc(StatContext& c, const StatRow&) {
  const ParamI& p = parami;
  for (int n = 1; n <= p.numq; ++n) put(c, "as" + qlab(c.rs, n), c.m.state.asq(n));
  for (int n = 1; n <= p.numq; ++n) put(c, "bs" + qlab(c.rs, n), c.m.state.bsq(n));
}

using P = ParamI;
using L4 = std::array<std::string_view, 4>;
using S6 = std::array<std::string_view, 6>;

// The order here is the order of values in the record, and the preparation rows ("4d", "4h", "4h
// vt") must keep their places because of the shared scratch arrays. A new row needs a count equal
// to the values its evaluator appends, and as many names and descriptions, or an entries function
// in their place. The names hold at most six items, so a longer or layout-dependent row must use
// an entries function.
const StatRow rows[] = {
    {"1", [](const P& p) { return p.adapt_dt == 1; }, fixed<1>, {}, {"dt"},
     {"average timestep dt (s)"}, nullptr, mean_step},
    {"2", on<&P::stat_w>, fixed<2>, L4{"WMAX", "WMIN"}, S6{"wmax", "wmin"},
     S6{"max vertical velocity (m/s)", "min vertical velocity (m/s)"}, nullptr, eval_w},
    {"3", on<&P::stat_u>, fixed<4>, L4{"UMAX", "UMIN", "SUMAX", "SUMIN"},
     S6{"umax", "umin", "sumax", "sumin"},
     S6{"max E-W velocity (m/s)", "min E-W velocity (m/s)", "max E-W velocity lwst lvl(m/s)",
        "min E-W velocity lwst lvl(m/s)"},
     nullptr, eval_u},
    {"4", on<&P::stat_v>, fixed<4>, L4{"VMAX", "VMIN", "SVMAX", "SVMIN"},
     S6{"vmax", "vmin", "svmax", "svmin"},
     S6{"max N-S velocity (m/s)", "min N-S velocity (m/s)", "max N-S velocity lwst lvl(m/s)",
        "min N-S velocity lwst lvl(m/s)"},
     nullptr, eval_v},
    {"5", on<&P::stat_rmw>, fixed<2>, {}, S6{"rmw", "zmw"},
     S6{"radius (m) of maximum windspd", "height (m) of maximum windspd"}, nullptr, eval_rmw},
    {"6", on<&P::stat_pipert>, fixed<2>, L4{"PPIMAX", "PPIMIN"}, S6{"ppimax", "ppimin"},
     S6{"max pi pert.", "min pi pert."}, nullptr, eval_pipert},
    {"7", on<&P::stat_prspert>, fixed<2>, L4{"PPMAX", "PPMIN"}, S6{"ppmax", "ppmin"},
     S6{"max prs pert.(Pa)", "min prs pert.(Pa)"}, nullptr, eval_prspert},
    {"8", on<&P::stat_thpert>, fixed<4>, L4{"THPMAX", "THPMIN", "STHPMX", "STHPMN"},
     S6{"thpmax", "thpmin", "sthpmax", "sthpmin"},
     S6{"max potential temp. pert. (K)", "min potential temp. pert. (K)",
        "max pot temp pert lwst lvl (K)", "min pot temp pert lwst lvl (K)"},
     nullptr, eval_thpert},
    {"9", moist_on<&P::stat_q>, per_slot, {}, {}, {}, q_entries, eval_q},
    {"10", [](const P& p) { return p.stat_tke == 1 && p.iturb == 1; }, fixed<2>,
     L4{"TKEMAX", "TKEMIN"}, S6{"tkemax", "tkemin"}, S6{"max tke (m^2/s^2)", "min tke (m^2/s^2)"},
     nullptr, eval_tke},
    {"11", turb_on<&P::stat_km>, fixed<4>, L4{"KMHMAX", "KMHMIN", "KMVMAX", "KMVMIN"},
     S6{"kmhmax", "kmhmin", "kmvmax", "kmvmin"},
     S6{"max kmh (m^2/s)", "min kmh (m^2/s)", "max kmv (m^2/s)", "min kmv (m^2/s)"}, nullptr,
     eval_km},
    {"12", turb_on<&P::stat_kh>, fixed<4>, L4{"KHHMAX", "KHHMIN", "KHVMAX", "KHVMIN"},
     S6{"khhmax", "khhmin", "khvmax", "khvmin"},
     S6{"max khh (m^2/s)", "min khh (m^2/s)", "max khv (m^2/s)", "min khv (m^2/s)"}, nullptr,
     eval_kh},
    {"13", on<&P::stat_div>, fixed<2>, L4{"DIVMAX", "DIVMIN"}, S6{"divmax", "divmin"},
     S6{"max 3d divergence", "min 3d divergence"}, nullptr, eval_div},
    {"4d", needs_rh, fixed<0>, {}, {}, {}, nullptr, prep_rh},
    {"14", moist_on<&P::stat_rh>, fixed<2>, L4{"RHMAX", "RHMIN"}, S6{"rhmax", "rhmin"},
     S6{"max relative humidity", "min relative humidity"}, nullptr, eval_rh},
    {"15", rhi_on, fixed<2>, L4{"RHIMAX", "RHIMIN"}, S6{"rhimax", "rhimin"},
     S6{"max relative humidity wrt ice", "min relative humidity wrt ice"}, nullptr, eval_rhi},
    {"16", tracers_on, per_tracer, {}, {}, {}, tracer_entries, eval_tracers},
    {"17", moist_on<&P::stat_the>, fixed<4>, L4{"THEMAX", "THEMIN", "STHEMX", "STHEMN"},
     S6{"themax", "themin", "sthemax", "sthemin"},
     S6{"max theta-e below 10 km", "min theta-e below 10 km", "max theta-e at lowest level",
        "min theta-e at lowest level"},
     nullptr, eval_the},
    {"18", moist_on<&P::stat_cloud>, fixed<2>, {}, S6{"qctop", "qcbot"},
     S6{"max cloud top height (m)", "min cloud base height (m)"}, nullptr, eval_cloud},
    {"19", on<&P::stat_sfcprs>, fixed<4>, L4{"SFPMAX", "SFPMIN", "PSFCMX", "PSFCMN"},
     S6{"sprsmax", "sprsmin", "psfcmax", "psfcmin"},
     S6{"max pressure at lowest lvl (Pa", "min pressure at lowest lvl (Pa",
        "max surface pressure (Pa)", "min surface pressure (Pa)"},
     nullptr, eval_sfcprs},
    {"20", on<&P::stat_wsp>, fixed<4>, L4{"WSPMAX", "WSPMIN", "SWSPMX", "SWSPMN"},
     S6{"wspmax", "wspmin", "swspmax", "swspmin"},
     S6{"max wind speed (m/s)", "min wind speed (m/s)", "max wind speed lowst lvl (m/s)",
        "min wind speed lowst lvl (m/s)"},
     nullptr, eval_wsp},
    {"20a", wsp10_on, fixed<2>, L4{"10MWMX", "10MWMN"}, S6{"wsp10max", "wsp10min"},
     S6{"max 10 m wind speed (m/s)", "min 10 m wind speed (m/s)"}, nullptr, eval_wsp10},
    {"21", on<&P::stat_cfl>, fixed<1>, {}, {}, {}, cfl_entries, eval_cfl},
    {"21a", turb_on<&P::stat_cfl>, fixed<2>, {}, S6{"kshmax", "ksvmax"},
     S6{"max horiz K stability factor", "max vert K stability factor"}, nullptr, eval_ksmax},
    {"22", on<&P::stat_vort>, fixed<6>, {},
     S6{"vortsfc", "vort1km", "vort2km", "vort3km", "vort4km", "vort5km"},
     S6{"max vert. vort. lwst lvl (1/s)", "max vert. vort. at 1 km (1/s)",
        "max vert. vort. at 2 km (1/s)", "max vert. vort. at 3 km (1/s)",
        "max vert. vort. at 4 km (1/s)", "max vert. vort. at 5 km (1/s)"},
     nullptr, eval_vort},
    {"23", on<&P::stat_tmass>, fixed<1>, {}, S6{"tmass"}, S6{"total mass of (dry) air"}, nullptr,
     eval_tmass},
    {"4h", always, fixed<0>, {}, {}, {}, nullptr, prep_moisture},
    {"24", moist_on<&P::stat_tmois>, fixed<1>, {}, S6{"tmois"}, S6{"total moisture"}, nullptr,
     eval_tmois},
    {"25", moist_on<&P::stat_qmass>, mass_slots, {}, {}, {}, qmass_entries, eval_qmass},
    {"4h vt", always, fixed<0>, {}, {}, {}, nullptr, prep_fallspeed},
    {"26", on<&P::stat_tenerg>, fixed<5>, {}, S6{"ek", "ei", "ep", "le", "et"},
     S6{"total kinetic energy", "total internal energy", "total potential energy",
        "total latent energy (sort of)", "total energy"},
     nullptr, eval_tenerg},
    {"27", on<&P::stat_mo>, fixed<3>, {}, S6{"tmu", "tmv", "tmw"},
     S6{"total E-W momentum", "total N-S momentum", "total vertical momentum"}, nullptr, eval_mo},
    {"28", on<&P::stat_tmf>, fixed<2>, {}, S6{"tmfu", "tmfd"},
     S6{"total upward mass flux", "total downward mass flux"}, nullptr, eval_tmf},
    {"29", moist_on<&P::stat_pcn>, per_budget, {}, {}, {}, budget_entries, eval_pcn},
    {"30", moist_on<&P::stat_qsrc>, per_slot, {}, {}, {}, qsrc_entries, eval_qsrc},
};

}  // namespace

// The span refers to a static array, so it stays valid for the whole run.
std::span<const StatRow> stat_rows() { return rows; }

// Adds the counts of the enabled rows. With just adapt_dt, stat_w and stat_u on, that is 1 + 2 + 4
// = 7; the preparation rows run but add 0.
int stat_record_length(const ParamI& p) {
  int n = 0;
  for (const StatRow& r : rows)
    if (r.enabled(p)) n += r.count(p);
  return n;
}

// Walks the rows with the same conditions as stat_record_length, so entry n describes value n of
// the record and the two lengths agree.
std::vector<StatEntry> stat_catalogue(const ParamI& p, const RunState& rs) {
  std::vector<StatEntry> e;
  for (const StatRow& r : rows) {
    if (!r.enabled(p)) continue;
    // An entries function takes precedence over the fixed names; such rows leave those empty
    // because their number depends on the slots, tracers or budgets of the run, or their wording
    // on a setting.
    if (r.entries) {
      r.entries(p, rs, e);
    } else {
      // Preparation rows come this way too, with n = 0, and add no entry.
      const int n = r.count(p);
      for (int k = 0; k < n; ++k) add(e, r.names[static_cast<std::size_t>(k)],
                                      r.descs[static_cast<std::size_t>(k)]);
    }
  }
  return e;
}

}  // namespace ko5
