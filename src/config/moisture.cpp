// The moisture layout: which slots of the moisture arrays exist for the chosen scheme, their
// labels and categories, the budget names, and the start-up of the scheme's tables.
// Slot n of the model lives at index n-1 of the per-slot lists of the run-state.
#include <array>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"

namespace ko5 {
namespace {

// Picks one row of a constant table by ptype and spreads it over parami and the run-state lists,
// from which the later steps work. moisture_layout comes first and leaves neutral defaults when
// moisture is off; finish_moisture_layout then checks the result, finds the species slots by
// searching the stored labels, and prints the layout. The label string fixes the slot numbering,
// so the ranges in a row have to agree with the positions of its labels.
struct Range {
  int first, last;
};
// Marks an absent category, yet it is not an empty range: a loop from first to last would still
// visit slot 1, which holds qv.
constexpr Range none{1, 1};

// Nothing compares the ranges with the labels, so a slot added in the middle means shifting every
// later range by hand. In the row for ptype 26, vhw is the 13th label and volumes is {13, 13}.
struct Layout {
  int ptype;
  std::string_view labels;  // slot 1 first, separated by single blanks
  int iice, idm, idmplus;
  Range liquid, solid, numbers, volumes, moments;
  bool moment_slots;  // slots nnc1..numq are moments (CCN, numbers, volumes, reflectivity)
};

constexpr std::array<std::string_view, nbudget> budget_names = {
    "tcond ", "tevac ", "tauto ", "taccr ", "tevar ", "train ", "erain ", "qsfc  ", "esfc  ",
    "erad  "};

// Counts blanks plus one: "qv qc qr" has two blanks and gives 3. A doubled or trailing blank would
// add a slot with an empty label.
int count_labels(std::string_view s) {
  int n = 1;
  for (char c : s) n += c == ' ';
  return n;
}

// Expects labels already padded to three characters; a bare "qc" would not match. Rain, snow and
// graupel count as not cloud.
bool is_condensate(std::string_view label) {
  return label == "qc " || label == "ql " || label == "qi ";
}

void write_layout(const Layout& L, RunState& rs) {
  auto& p = parami;
  p.iice = L.iice;
  p.idm = L.idm;
  p.idmplus = L.idmplus;
  p.numq = count_labels(L.labels);
  p.nql1 = L.liquid.first;
  p.nql2 = L.liquid.last;
  p.nqs1 = L.solid.first;
  p.nqs2 = L.solid.last;
  p.nnc1 = L.numbers.first;
  p.nnc2 = L.numbers.last;
  p.nvl1 = L.volumes.first;
  p.nvl2 = L.volumes.last;
  p.nzl1 = L.moments.first;
  p.nzl2 = L.moments.last;

  std::string_view rest = L.labels;
  // Stops at maxq even if the scheme has more slots; numq keeps the full count so that
  // check_capacity can end the run.
  for (int n = 1; n <= p.numq && n <= maxq; ++n) {
    // For the last label no blank is found: substr then takes all that is left, and rest becomes
    // empty.
    const auto cut = rest.find(' ');
    std::string label(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    label.resize(3, ' ');
    rs.qlabel[n - 1] = label;
    rs.iscloud[n - 1] = is_condensate(label);
    // With ptype 27, slots 8 to 16 are marked, volumes included. ptype 3 has number slots 7 and 8
    // but leaves them unmarked, since its moment_slots is false.
    rs.ismoment[n - 1] = L.moment_slots && n >= p.nnc1;
  }
  for (int b = 0; b < nbudget; ++b) rs.budlabel[b] = std::string(budget_names[b]);
  // Position of "train" in budget_names, counted from 1; reordering the names means changing this
  // too.
  p.itrain = 6;
}

// The last three ranges are given as numbers, volumes, moments, which need not be slot order: for
// ptype 29 the volumes sit in 18 to 19, after the moments in 15 to 17.
constexpr Layout layouts[] = {
    {1, "qv qc qr", 0, 0, 0, {2, 3}, none, none, none, none, false},
    {2, "qv qc qr qi qs qg", 1, 0, 0, {2, 3}, {4, 6}, none, none, none, false},
    {3, "qv qc qr qi qs qg nci ncr", 1, 1, 0, {2, 3}, {4, 6}, {7, 8}, none, none, false},
    {4, "qv qc qr qi qs qg", 1, 0, 0, {2, 3}, {4, 6}, none, none, none, false},
    {5, "qv qc qr qi qs qg nci ncs ncr ncg", 1, 1, 0, {2, 3}, {4, 6}, {7, 10}, none, none, false},
    {6, "qv ql", 0, 0, 0, {2, 2}, none, none, none, none, false},
    {26, "qv qc qr qi qs qg ccn ccw crw cci csw chw vhw", 1, 1, 1, {2, 3}, {4, 6}, {7, 12},
     {13, 13}, none, true},
    {27, "qv qc qr qi qs qg qhl ccn ccw crw cci csw chw chl vhw vhl", 1, 1, 1, {2, 3}, {4, 7},
     {8, 14}, {15, 16}, none, true},
    {28, "qv qc qr qi qs qg", 1, 0, 1, {2, 3}, {4, 6}, none, none, none, false},
    {29, "qv qc qr qi qs qg qhl ccn ccw crw cci csw chw chl zrw zhw zhl vhw vhl", 1, 1, 1,
     {2, 3}, {4, 7}, {8, 14}, {18, 19}, {15, 17}, true},
};

// Returns null for a ptype without a row, so the caller has to test before use.
const Layout* find_layout(int ptype) {
  for (const auto& L : layouts)
    if (L.ptype == ptype) return &L;
  return nullptr;
}

// Also the final state of a run without moisture: one slot, qv, and every range at 1:1.
void defaults(RunState& rs) {
  auto& p = parami;
  p.iice = p.idm = p.idmplus = 0;
  p.numq = 1;
  p.nqv = 1;
  p.nql1 = p.nql2 = p.nqs1 = p.nqs2 = p.nnc1 = p.nnc2 = p.nzl1 = p.nzl2 = p.nvl1 = p.nvl2 = 1;
  p.nbud = nbudget;
  p.itrain = 1;
  rs.iscloud.fill(false);
  rs.ismoment.fill(false);
}

[[noreturn]] void unrecognized_ptype() {
  if (parami.myid == 0) {
    say("");
    say("  ptype = ", parami.ptype);
    say("");
    say("  Unrecognized value for ptype ");
    say("");
    say("  ... stopping ko5 ... ");
    say("");
  }
  stop_after_barrier();
}

// Radiation needs the ice categories: every process explains and stops.
void check_radiation_ice() {
  // iice is 0 when moisture is off, so a dry run with radopt 1 or 2 stops here as well.
  const auto& p = parami;
  if ((p.radopt != 1 && p.radopt != 2) || p.iice == 1) return;
  say("");
  say("  radopt   = ", p.radopt);
  say("  iice     = ", p.iice);
  say("");
  say("  radopt=1 requires an ice microphysics scheme ");
  say("");
  say("   stopping model .... ");
  say("");
  stop_after_barrier();
}

// Has to come before species_slots, which reads a label for every slot up to numq.
void check_capacity() {
  if (parami.numq <= maxq) return;
  prt("");
  prt("  WARNING!   numq > maxq");
  prt("  You need to increase maxq in input and recompile");
  prt("");
  prt("  Stopping model ....");
  prt("");
  stop_after_barrier();
}

// The species slots follow from the labels; "qhl" names no slot of its own.
void species_slots(const RunState& rs) {
  auto& p = parami;
  // 0 means that the scheme lacks the species. "ql" shares nqc with "qc", so ptype 6 gives nqc = 2
  // and leaves the other four at 0.
  p.nqc = p.nqr = p.nqi = p.nqs = p.nqg = 0;
  if (p.imoist != 1) return;
  for (int n = 1; n <= p.numq; ++n) {
    const std::string& l = rs.qlabel[n - 1];
    if (l == "qc " || l == "ql ") p.nqc = n;
    if (l == "qr ") p.nqr = n;
    if (l == "qi ") p.nqi = n;
    if (l == "qs ") p.nqs = n;
    if (l == "qg ") p.nqg = n;
  }
}

void echo_layout() {
  struct Item {
    const char* name;
    int ParamI::*field;
  };
  static constexpr Item items[] = {
      {"iice", &ParamI::iice}, {"idm", &ParamI::idm},   {"idmplus", &ParamI::idmplus},
      {"numq", &ParamI::numq}, {"nqv", &ParamI::nqv},   {"nqc", &ParamI::nqc},
      {"nqr", &ParamI::nqr},   {"nqi", &ParamI::nqi},   {"nqs", &ParamI::nqs},
      {"nqg", &ParamI::nqg},   {"nql1", &ParamI::nql1}, {"nql2", &ParamI::nql2},
      {"nqs1", &ParamI::nqs1}, {"nqs2", &ParamI::nqs2}, {"nnc1", &ParamI::nnc1},
      {"nnc2", &ParamI::nnc2}, {"nvl1", &ParamI::nvl1}, {"nvl2", &ParamI::nvl2},
      {"nzl1", &ParamI::nzl1}, {"nzl2", &ParamI::nzl2}};
  prt("");
  for (const auto& it : items) {
    std::string label(it.name);
    label.resize(10, ' ');
    prt(label + "=", parami.*it.field);
  }
  prt("");
}

}  // namespace

void moisture_layout(RunState& rs) {
  defaults(rs);
  if (parami.imoist != 1) return;
  const Layout* L = find_layout(parami.ptype);
  if (!L) unrecognized_ptype();
  write_layout(*L, rs);
}

// Needs moisture_layout to have run, since the checks and the label search read what it stored.
// Both checks come before the search and the echo, so a rejected setup prints no layout.
void finish_moisture_layout(RunState& rs) {
  check_radiation_ice();
  check_capacity();
  species_slots(rs);
  echo_layout();

  parami.nrain = parami.imove == 1 ? 2 : 1;
  prt("nrain     =", parami.nrain);
  prt("");
}

}  // namespace ko5
