// The option pass: normalisations, announced corrections and the stopping checks of the
// configuration, the same on every process.
#include "config/options.hpp"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/nssl_2mom_params.hpp"
#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"

namespace ko5 {
namespace {

// Every value tested or changed here lives in the three records.
ParamI& I = parami;
// The three names are references, so an assignment through them changes the global record itself.
// Having namespace scope, they can be used in the lambdas of the tables below without being
// captured.
ParamR& R = paramr;
ParamL& L = paraml;

using Lines = std::vector<std::string>;

const std::string E;  // an empty line
const char* const dashes = "  -------------------------------- ";
const char* const stopping = "   stopping model .... ";

// Guards printing only. Tests and changes run on every process, because a value corrected on rank
// 0 alone would leave the processes with different configurations.
bool root() { return I.myid == 0; }

// Exact match against a short list, false for an empty one. Most checks use the negation as a
// range test: !in(v, {0, 1}) is true for -1 and for 2.
bool in(int v, std::initializer_list<int> set) {
  for (int s : set)
    if (v == s) return true;
  return false;
}

// A text followed by the current value of a field.
template <class V>
std::string val(const char* text, V v) {
  return free_line(text, v);
}

void say_all(const Lines& lines) {
  for (const auto& l : lines) say(l);
}

// An announced correction: rank 0 frames the notice; the caller then changes the value on
// every process.
void announce(const Lines& body) {
  // The caller has already built the text on every process, and here the other ranks just drop it.
  // Returning early is harmless because nothing in this function waits for another process.
  if (!root()) return;
  say(dashes);
  say("");
  say_all(body);
  say("");
  say(dashes);
}

// The usual stop: rank 0 explains, every process meets at the barrier and aborts.
[[noreturn]] void stop_framed(const Lines& body) {
  if (root()) {
    say("");
    say_all(body);
    say("");
    say(stopping);
    say("");
  }
  stop_after_barrier();
}

// A stop whose lines carry their own empty lines and no stopping line.
[[noreturn]] void stop_as_listed(const Lines& lines) {
  if (root()) say_all(lines);
  stop_after_barrier();
}

// Selects between stop_framed, which adds the blank margins and the stopping line, and
// stop_as_listed, which prints the lines exactly as given.
enum class Form { framed, as_listed };

// One stopping rule. Both parts are functions, so the condition and the text use the values at the
// moment the check runs, including corrections made earlier in the pass, and not those at the time
// the table was built.
struct Check {
  // Must give the same answer on every process. The stop ends in a barrier, and a rank that did
  // not fire would go on without joining it.
  std::function<bool()> fires;
  std::function<Lines()> lines;
  // An entry that leaves this out gets the framed stop.
  Form form = Form::framed;
};

// Runs the checks in table order and ends the run at the first one that fires, so the user sees
// one problem at a time. A later entry may therefore rely on the earlier ones having passed. The
// message is built only once its check has fired.
void run(const std::vector<Check>& checks) {
  for (const auto& c : checks) {
    if (!c.fires()) continue;
    if (c.form == Form::framed) stop_framed(c.lines());
    // No else is needed, because stop_framed does not return.
    stop_as_listed(c.lines());
  }
}

// One rule that repairs a setting instead of stopping. The test, the notice and the change are
// kept apart so that the notice can still show the value the user gave.
struct Announced {
  std::function<bool()> applies;
  std::function<Lines()> notice;  // printed with the values before the change
  std::function<void()> apply;
};

// Unlike the checks, this goes through the whole table. A change made by one entry is visible to
// the tests of the next, so the order of the entries is part of the result.
void run(const std::vector<Announced>& corrections) {
  for (const auto& c : corrections) {
    if (!c.applies()) continue;
    announce(c.notice());
    c.apply();
  }
}

// --- silent normalisations before anything is tested ---------------------------------------

void normalise_switches() {
  // Together the two lines force the value into 1 or 2: 0 becomes 1 and 7 becomes 2. Later tests
  // can then compare with 2 and take anything else as 1.
  if (I.eqtset <= 0) I.eqtset = 1;
  if (I.eqtset >= 3) I.eqtset = 2;
  // A run that is not moist cannot use efall, so clearing it here keeps a leftover setting from
  // having an effect. An imoist that is out of range is still caught by a later check.
  if (I.imoist != 1) I.efall = 0;
  // Without domain motion the speeds must be zero, so that code which uses umove and vmove needs
  // no test of imove.
  if (I.imove == 0) {
    R.umove = 0.0f;
    R.vmove = 0.0f;
  }
  // Clamps the switch to 0 or 1, so -3 becomes 0 and 5 becomes 1. The restart corrections test for
  // exactly 1 and would otherwise miss the 5.
  if (I.irst < 0) I.irst = 0;
  if (I.irst >= 2) I.irst = 1;
}

// Too few levels. The lines go out before the barrier so another process's abort cannot
// swallow them.
void check_levels() {
  // Four levels stop the run and five pass. This comes before the other tests and before nk is
  // used as a divisor for dz.
  if (I.nk > 4) return;
  if (root()) {
    say(val("  nk = ", I.nk));
    say("  nk must be >= 5 ");
  }
  stop_after_barrier();
}

// --- announced corrections -------------------------------------------------------------------

void advection_orders() {
  // Ties a label to a pointer to member, so that one loop can test, report and change four
  // different fields.
  struct Order {
    const char* label;
    int ParamI::*field;
  };
  static const Order orders[] = {{"  hadvordrs = ", &ParamI::hadvordrs},
                                 {"  hadvordrv = ", &ParamI::hadvordrv},
                                 {"  vadvordrs = ", &ParamI::vadvordrs},
                                 {"  vadvordrv = ", &ParamI::vadvordrv}};
  for (const auto& o : orders) {
    // A reference into the record, so the assignment at the end of the loop changes the setting
    // itself. With hadvordrs = 3 the notice shows 3, and only then is the field set to 5.
    int& order = I.*o.field;
    // Both orders pass here, but weno_switch can still turn a 6 into a 5 at the end of the pass.
    if (order == 5 || order == 6) continue;
    announce({val(o.label, order), E, "  This value is invalid ... setting to 5 "});
    order = 5;
  }
}

// The order of the entries matters. With sfcmodel = 2, oceanmodel = 0, bbc = 1, dns = 0 and
// isfcflx = 0, the first entry sets oceanmodel to 1, the second sets bbc to 3 and a later one sets
// isfcflx to 1. Each of them prints its own notice, and the stopping checks then see a consistent
// set.
const std::vector<Announced>& option_corrections() {
  static const std::vector<Announced> table = {
      {[] { return I.sfcmodel >= 1 && I.oceanmodel <= 0; },
       [] {
         return Lines{val("  sfcmodel = ", I.sfcmodel), E, val("  but oceanmodel = ", I.oceanmodel),
                      E, "  setting oceanmodel to 1  (just in case its needed) "};
       },
       [] { I.oceanmodel = 1; }},
      {[] {
         // A run with dns set is left out, so it keeps the bbc the user chose even with a surface
         // or boundary-layer option on.
         return (I.sfcmodel >= 1 || I.oceanmodel == 2 || I.ipbl >= 1) && I.bbc != 3 && I.dns == 0;
       },
       [] {
         return Lines{val("  sfcmodel   = ", I.sfcmodel),
                      val("  oceanmodel = ", I.oceanmodel),
                      val("  ipbl       = ", I.ipbl),
                      E,
                      "  at least one of these options requires bbc = 3 ",
                      "  ... so, setting bbc to 3 "};
       },
       [] { I.bbc = 3; }},
      {[] { return I.irst == 1 && I.iinit != 0; },
       [] {
         // A restart takes precedence over a fresh initial state, so a nonzero iinit is dropped
         // with a notice. The test irst == 1 is enough because normalise_switches has already
         // reduced irst to 0 or 1.
         return Lines{val("  irst       = ", I.irst), val("  iinit      = ", I.iinit), E,
                      "  This is a restart. ", "  so, setting iinit to 0 "};
       },
       [] { I.iinit = 0; }},
      {[] { return I.irst == 1 && I.irandp != 0; },
       [] {
         return Lines{val("  irst       = ", I.irst), val("  irandp     = ", I.irandp), E,
                      "  This is a restart. ", "  so, setting irandp to 0 "};
       },
       [] { I.irandp = 0; }},
      {[] {
         // The value sfcmodel = 1 is left out on purpose of the set, so that model may run with
         // isfcflx = 0.
         return in(I.sfcmodel, {2, 3, 4}) && I.isfcflx == 0;
       },
       [] {
         return Lines{val("  sfcmodel   = ", I.sfcmodel), val("  isfcflx    = ", I.isfcflx), E,
                      "  sfcmodel=2,3,4 requires isfcflx=1 ", "  so, setting isfcflx to 1 "};
       },
       [] { I.isfcflx = 1; }},
      {[] {
         // Correcting eqtset here also settles a later check: for these solvers, the stop on
         // eqtset = 2 with ptype = 4 can no longer fire.
         return in(I.psolver, {4, 5, 6}) && I.eqtset == 2;
       },
       [] {
         return Lines{val("  psolver    = ", I.psolver), val("  eqtset     = ", I.eqtset), E,
                      "  psolver=4,5,6 requires eqtset=1 ", "  ... setting eqtset to 1 ... "};
       },
       [] { I.eqtset = 1; }},
      {[] {
         return in(I.psolver, {4, 5, 6}) && I.apmasscon == 1;
       },
       [] {
         return Lines{val("  psolver    = ", I.psolver), val("  apmasscon  = ", I.apmasscon), E,
                      "  psolver=4,5,6 requires apmasscon=0 ", "  ... setting apmasscon to 0 ... "};
       },
       [] { I.apmasscon = 0; }},
      {[] { return L.restart_use_theta && !L.restart_file_theta; },
       [] {
         // Asking to use theta from the restart file implies that the file must hold it, so the
         // second flag follows the first. The opposite case, theta in the file but not used, is
         // left alone.
         return Lines{val("  restart_use_theta = ", L.restart_use_theta), E,
                      "  ... setting restart_file_theta to true ... "};
       },
       [] { L.restart_file_theta = true; }},
      {[] { return I.restart_format == 1 && I.restart_filetype == 1; },
       [] {
         return Lines{"  binary-format restart file: ", E, "  restart_filetype = 1 not available ",
                      E, "  ... setting restart_filetype to 2 ... "};
       },
       [] { I.restart_filetype = 2; }},
      {[] { return I.iturb == 3 && I.tconfig != 2; },
       [] {
         // The later check of tconfig covers only iturb = 1 and 2, because this entry has already
         // fixed the value for iturb = 3.
         return Lines{"  iturb=3  requires  tconfig=2 ", E, "  ... setting tconfig to 2 ... "};
       },
       [] { I.tconfig = 2; }},
      {[] { return I.iturb == 3 && I.ipbl >= 1 && std::fabs(R.l_inf) > 1.0e-6f; },
       [] {
         // The condition compares the magnitude with 1.0e-6 and not with exact zero. A value that
         // is zero up to rounding raises no notice, while a negative length is caught as well as a
         // positive one.
         return Lines{"  ipbl >= 1  requires  l_inf = 0 ", E, "  ... setting l_inf to 0 ... "};
       },
       [] { R.l_inf = 0.0f; }},
  };
  return table;
}

// --- stopping checks ------------------------------------------------------------------------

// A lateral boundary must name one of the four conditions.
Check side_in_range(const char* name, int ParamI::*side) {
  // Builds one check for any of the four sides from a label and a pointer to member. Both are
  // captured by value, since the check sits in a static table and outlives this call. The label
  // itself is not copied, so it must be a string literal or something that lives as long.
  return {
      [side] {
        return !in(I.*side, {1, 2, 3, 4});
      },
      [name, side] {
        const std::string n(name);
        return Lines{free_line("  " + n + " = ", I.*side), E, "  " + n + " must be 1, 2, 3, or 4"};
      }};
}

// The order counts only when explicit diffusion is on, so with idiff = 0 a leftover difforder = 6
// does not bring in the limits on mdiff and kdiff6.
bool sixth_order_diffusion() { return I.idiff >= 1 && I.difforder == 6; }

// The value 2 is the open condition. One open side is enough to make irbc matter.
bool any_open_side() { return I.wbc == 2 || I.ebc == 2 || I.sbc == 2 || I.nbc == 2; }

// The moisture test is part of the condition, so a dry run with ptype = 27 is not held to the
// limits of the scheme.
bool nssl_scheme() { return I.imoist == 1 && I.ptype >= 26; }

// A collection efficiency bound of the NSSL scheme: not negative (not a number means no bound).
Check efficiency_bound(const char* name, float* value) {
  // The pointer is captured, not the number, so the check reads the setting as it stands when the
  // table is run.
  return {[value] { return nssl_scheme() && *value < 0.0f; },
          [name, value] {
            const std::string n(name);
            return Lines{free_line("  " + n + " = ", *value), E,
                         "  " + n + " must be >= 0 (a collection efficiency)"};
          }};
}

// The stages of the sub-step solvers need an even nsound of at least 4; with adapt_dt = 1
// the compressible-Boussinesq solver chooses its own.
bool needs_even_nsound() { return in(I.psolver, {2, 3}) || (I.psolver == 6 && I.adapt_dt == 0); }

// Tests solver, time step, turbulence, diffusion and boundary switches after the corrections have
// been made. Ranges are mostly tested before the combinations that use them; psolver comes first
// because many later conditions compare with it.
const std::vector<Check>& solver_and_physics_checks() {
  static const std::vector<Check> table = {
      {[] {
         return !in(I.psolver, {1, 2, 3, 4, 5, 6});
       },
       [] {
         return Lines{val("  psolver  = ", I.psolver), E, "  invalid value for psolver "};
       }},
      // Any other value would adapt the step in some places and keep it fixed in others.
      {[] { return !in(I.adapt_dt, {0, 1}); },
       [] {
         return Lines{val("  adapt_dt = ", I.adapt_dt), E, "  adapt_dt must be 0 or 1"};
       }},
      {[] { return I.psolver == 1 && I.adapt_dt == 1; },
       [] {
         return Lines{val("  psolver  = ", I.psolver), val("  adapt_dt = ", I.adapt_dt), E,
                      "  Cannot use adapt_dt with psolver=1 "};
       }},
      {[] {
         // This entry and the next share the work: nsound = 3 stops here and 5 stops at the next,
         // while 4 and 6 pass both. Since values up to 3 end here, the remainder test only ever
         // sees positive numbers.
         return needs_even_nsound() && I.nsound <= 3;
       },
       [] {
         return Lines{val("  nsound = ", I.nsound), E, "  nsound must be >= 4 "};
       }},
      {[] {
         return needs_even_nsound() && I.nsound % 2 != 0;
       },
       [] {
         return Lines{val("  nsound = ", I.nsound), E, "  nsound must be an even integer "};
       }},
      // A step that does not advance the model time never ends the run.
      {[] { return !(R.dtl > 0.0f); },
       [] {
         // The condition is written as a negated "greater than", which also catches a value that
         // is not a number. Every comparison with such a value is false, so a plain "dtl <= 0"
         // would let it through.
         return Lines{val("  dtl     = ", R.dtl), E, "  dtl must be greater than 0 "};
       }},
      {[] {
         return !in(I.dns, {0, 1});
       },
       [] {
         return Lines{val("  dns   = ", I.dns), E, "  dns must be either 0 or 1"};
       }},
      {[] {
         // The cecd option is tested for sfcmodel = 1 only; with another surface model its value
         // has no bearing on this pass.
         return I.sfcmodel == 1 && !in(I.cecd, {1, 2, 3});
       },
       [] {
         return Lines{val("  cecd  = ", I.cecd), E, "  cecd must be 1,2,3"};
       }},
      {[] {
         return !in(I.iturb, {0, 1, 2, 3});
       },
       [] {
         return Lines{val("  iturb   = ", I.iturb), E, "  iturb must be either 0, 1, 2, or 3"};
       }},
      // The TKE and Smagorinsky closures define their length scales for tconfig 1 and 2.
      {[] { return (I.iturb == 1 || I.iturb == 2) && !in(I.tconfig, {1, 2}); },
       [] {
         return Lines{val("  tconfig = ", I.tconfig), E,
                      "  for iturb = 1 or 2, tconfig must be either 1 or 2"};
       }},
      {[] { return I.iturb >= 1 && I.dns >= 1; },
       [] {
         return Lines{val("  iturb = ", I.iturb), val("  dns   = ", I.dns), E,
                      "  For dns = 1, iturb must be 0"};
       }},
      // Every idiff >= 1 with difforder = 2 overwrites the subgrid stresses each step.
      {[] { return I.iturb >= 1 && I.idiff >= 1 && I.difforder == 2; },
       [] {
         // The entry fires only when all three settings meet. Turbulence with sixth-order
         // diffusion stays allowed, and so does second-order diffusion with iturb = 0.
         return Lines{val("  iturb     = ", I.iturb), val("  idiff     = ", I.idiff),
                      val("  difforder = ", I.difforder), E,
                      "  For idiff=1 with difforder=2, iturb > 0 cannot be used "};
       }},
      // Both take their momentum stresses from the one set of kdiff2 stresses.
      {[] { return I.dns == 1 && I.idiff >= 1 && I.difforder == 2; },
       [] {
         return Lines{val("  dns       = ", I.dns), val("  idiff     = ", I.idiff),
                      val("  difforder = ", I.difforder), E,
                      "  For dns = 1, idiff with difforder=2 cannot be used "};
       }},
      // Explicit diffusion exists in second and sixth order only.
      {[] { return I.idiff >= 1 && !in(I.difforder, {2, 6}); },
       [] {
         return Lines{val("  idiff     = ", I.idiff), val("  difforder = ", I.difforder), E,
                      "  difforder must be 2 or 6 when idiff >= 1"};
       }},
      {[] { return sixth_order_diffusion() && !in(I.mdiff, {0, 1}); },
       [] {
         return Lines{val("  mdiff = ", I.mdiff), E, "  mdiff must be 0 or 1"};
       }},
      // A negative coefficient sharpens the smallest scales until the run blows up.
      {[] { return sixth_order_diffusion() && R.kdiff6 < 0.0f; },
       [] {
         return Lines{val("  kdiff6 = ", R.kdiff6), E,
                      "  kdiff6 must be >= 0 (a negative value is anti-diffusion)"};
       }},
      {[] { return !in(I.pdscheme, {0, 1}); },
       [] {
         return Lines{val("  pdscheme = ", I.pdscheme), E, "  pdscheme must be 0 or 1"};
       }},
      {[] {
         return !in(I.bcturbs, {1, 2});
       },
       [] {
         return Lines{val("  bcturbs = ", I.bcturbs), E, "  bcturbs must be 1 or 2"};
       }},
      {[] { return I.dns >= 1 && I.imoist >= 1; },
       [] {
         return Lines{val("  imoist = ", I.imoist), val("  dns    = ", I.dns), E,
                      "  For dns = 1, imoist must be 0"};
       }},
      // Only dry (0) and moist (1) runs exist.
      {[] {
         return !in(I.imoist, {0, 1});
       },
       [] {
         return Lines{val("  imoist = ", I.imoist), E, "  imoist must be 0 or 1"};
       }},
      {[] {
         // These values of isnd are for dry runs only, so a moist run with one of them is refused
         // and not silently turned into a dry one.
         return I.imoist == 1 && in(I.isnd, {2, 3, 8});
       },
       [] {
         return Lines{val("  imoist = ", I.imoist), val("  isnd   = ", I.isnd), E,
                      "  For this value of isnd, imoist must be 0"};
       }},
      {[] {
         // The second entry of the corrections may already have set bbc to 3, so the value
         // reported here need not be a question of surface options; it is simply outside 1 to 3.
         return !in(I.bbc, {1, 2, 3});
       },
       [] {
         return Lines{val("  bbc = ", I.bbc), E, "  bbc must be 1, 2, or 3"};
       }},
      {[] {
         return !in(I.tbc, {1, 2});
       },
       [] {
         return Lines{val("  tbc = ", I.tbc), E, "  tbc must be 1 or 2"};
       }},
      side_in_range("wbc", &ParamI::wbc),
      side_in_range("ebc", &ParamI::ebc),
      side_in_range("sbc", &ParamI::sbc),
      side_in_range("nbc", &ParamI::nbc),
      // The phase speed of open edges has three forms; any other value leaves it at zero.
      {[] { return any_open_side() && !in(I.irbc, {1, 2, 4}); },
       [] {
         return Lines{val("  irbc = ", I.irbc), E,
                      "  irbc must be 1, 2, or 4 with open boundaries"};
       }},
      {[] {
         // The temperature condition is needed only with dns = 1. Both values are printed, since
         // either one can be changed to resolve the conflict.
         return I.dns == 1 && !in(I.bc_temp, {1, 2});
       },
       [] {
         return Lines{val("  dns     = ", I.dns), val("  bc_temp = ", I.bc_temp), E,
                      "  for dns = 1, bc_temp must be either 1 or 2"};
       }},
      {[] {
         return !in(I.ihail, {0, 1});
       },
       [] {
         return Lines{val("  ihail   = ", I.ihail), E, "  ihail must be 0 or 1"};
       }},
  };
  return table;
}

// Reflectivity output needs a scheme that provides it; the LFO scheme cannot go without it.
void reflectivity_output() {
  // Goes on only for a moist run that asks for reflectivity with a ptype that cannot give it.
  // Schemes 2, 3 and 5 return here, as do all from 26 up. With ptype = 1 the notice is printed and
  // the output is switched off; ptype = 4 stops the run.
  if (!(I.imoist == 1 && I.output_dbz == 1 && !in(I.ptype, {2, 3, 5}) && I.ptype <= 25)) return;
  if (root()) {
    say("");
    say(val("  ptype      = ", I.ptype));
    say(val("  output_dbz = ", I.output_dbz));
    say("");
    say("  output_dbz is only available for ptype=2,3,5,26,27,28");
    say("");
  }
  if (I.ptype == 4) {
    say(stopping);
    say("");
    stop_after_barrier();
  }
  // Stands outside the block for rank 0, so that every process drops the field and they agree on
  // what is written.
  I.output_dbz = 0;
}

// Runs after reflectivity_output and covers combinations with moisture, terrain, the initial
// balance and the axisymmetric option. Where two entries overlap, the more specific one stands
// first, so the user gets the message that says more.
const std::vector<Check>& moist_terrain_and_geometry_checks() {
  static const std::vector<Check> table = {
      {[] { return I.imoist == 1 && I.eqtset == 2 && I.ptype == 4; },
       [] {
         return Lines{val("  eqtset  = ", I.eqtset), val("  ptype   = ", I.ptype), E,
                      "  eqtset = 2 is not available for ptype = 4"};
       }},
      {[] {
         // A dry run cannot fire this for a second reason as well: normalise_switches has already
         // cleared efall there.
         return I.imoist == 1 && I.efall == 1 && !in(I.ptype, {1, 2, 5, 6});
       },
       [] {
         return Lines{val("  efall   = ", I.efall), val("  ptype   = ", I.ptype), E,
                      "  efall = 1 is only supported with ptype = 1,2,5,6"};
       }},
      // The compressible-Boussinesq solver carries a kinematic pressure, not the Exner
      // function the microphysics converts with.
      {[] { return I.imoist == 1 && I.psolver == 6; },
       [] {
         return Lines{val("  psolver = ", I.psolver), val("  imoist  = ", I.imoist), E,
                      "  psolver = 6 does not work with moisture (use imoist = 0) "};
       }},
      {[] { return I.imoist == 1 && I.ptype == 4 && L.terrain_flag; },
       [] {
         return Lines{val("  ptype   = ", I.ptype), val("  terrain_flag = ", L.terrain_flag), E,
                      "  ptype = 4 does not work with terrain "};
       }},
      {[] { return I.imoist == 1 && R.ndcnst <= 1.0e-6f; },
       [] {
         // The limit is a small positive number and not zero, so a value that is zero up to
         // rounding is refused as well. Dry runs skip the test.
         return Lines{val("  imoist  = ", I.imoist), val("  ndcnst  = ", R.ndcnst), E,
                      "  ndcnst is too small.  Please enter a larger value ",
                      "  in the param3 section of namelist.input "};
       }},
      {[] { return I.imoist == 1 && I.ptype == 6 && R.v_t < 0.0f; },
       [] {
         return Lines{val("  v_t = ", R.v_t), E,
                      "  v_t must be >= 0 for ptype = 6 (the fall speed of rain)"};
       }},
      {[] { return nssl_scheme() && !in(module_mp_nssl_2mom::dmrauto, {0, 1, 2, 3}); },
       [] {
         return Lines{val("  dmrauto = ", module_mp_nssl_2mom::dmrauto), E,
                      "  dmrauto must be 0, 1, 2, or 3"};
       }},
      efficiency_bound("ehw0", &module_mp_nssl_2mom::ehw0),
      efficiency_bound("ehlw0", &module_mp_nssl_2mom::ehlw0),
      {[] { return L.terrain_flag && I.iprcl != 0; },
       [] {
         return Lines{val("  terrain_flag = ", L.terrain_flag), val("  iprcl        = ", I.iprcl),
                      E, "  cannot use parcels with terrain (for now) "};
       }},
      {[] {
         return L.terrain_flag && in(I.psolver, {4, 5});
       },
       [] {
         return Lines{val("  terrain_flag = ", L.terrain_flag), val("  psolver      = ", I.psolver),
                      E, "  for psolver = 4,5 terrain_flag must be .false."};
       }},
      {[] {
         // Periodic and wall sides pass this entry. The same four comparisons are made by
         // any_open_side, so a change in the meaning of value 2 has to be made in both places.
         return in(I.psolver, {4, 5}) && (I.wbc == 2 || I.ebc == 2 || I.sbc == 2 || I.nbc == 2);
       },
       [] {
         return Lines{
             val("  psolver = ", I.psolver), E,
             "  cannot use open boundary conditions for psolver = 4 and 5 (at the moment)"};
       }},
      {[] { return L.terrain_flag && I.ibalance == 2; },
       [] {
         // Must stay ahead of the next entry, which refuses ibalance = 2 in any run and would
         // otherwise hide the terrain conflict.
         return Lines{val("  terrain_flag = ", L.terrain_flag),
                      val("  ibalance     = ", I.ibalance), E,
                      "  for ibalance.eq.2, terrain_flag must be .false."};
       }},
      // Refused before the work arrays of the balance solver are sized for it.
      {[] { return I.ibalance == 2; },
       [] {
         return Lines{val("  ibalance     = ", I.ibalance), E,
                      "  ibalance = 2 is not supported in MPI mode"};
       }},
      {[] { return I.iinit == 6; }, [] { return Lines{val("  iinit        = ", I.iinit)}; }},
      {[] {
         // Here only the range is tested. The values 2 to 5 pass and are then stopped by the
         // capability checks further on, so the only format that gets through the whole pass is 1.
         return !in(I.output_format, {1, 2, 3, 4, 5});
       },
       [] {
         return Lines{val("  output_format = ", I.output_format), E,
                      "  only output_format = 1,2,3,4,5 are currently supported"};
       }},
      {[] { return I.axisymm == 1 && I.iorigin != 1; },
       [] {
         return Lines{val("  iorigin = ", I.iorigin), E, "  axisymm=1 requires iorigin=1"};
       }},
      {[] { return I.axisymm == 1 && I.imove != 0; },
       [] {
         return Lines{val("  imove = ", I.imove), E, "  axisymm=1 requires imove=0"};
       }},
      {[] { return L.terrain_flag && I.imove != 0; },
       [] {
         return Lines{val("  imove = ", I.imove), E, "  imove must be 0 when using terrain "};
       }},
      {[] { return I.axisymm == 1 && L.terrain_flag; },
       [] {
         return Lines{val("  terrain_flag = ", L.terrain_flag), E,
                      "  axisymm=1 cannot be used with terrain "};
       }},
  };
  return table;
}

// Kept apart from the previous table because option_pass zeroes fcor between the two. With axisymm
// = 0 no entry fires and the whole table is passed over.
const std::vector<Check>& axisymmetric_checks() {
  static const std::vector<Check> table = {
      {[] { return I.axisymm == 1 && I.wbc != 3; },
       [] {
         return Lines{val("  wbc = ", I.wbc), E, "  axisymm=1 requires wbc=3 "};
       }},
      {[] { return I.axisymm == 1 && !(I.sbc == 1 && I.nbc == 1); },
       [] {
         return Lines{val("  sbc = ", I.sbc), val("  nbc = ", I.nbc), E,
                      "  axisymm=1 requires sbc=nbc=1 "};
       }},
      {[] { return I.axisymm == 1 && I.ny >= 2; },
       [] {
         return Lines{val("  ny = ", I.ny), E, "  axisymm=1 requires ny=1"};
       }},
      {[] {
         return I.axisymm == 1 && in(I.iturb, {1, 2});
       },
       [] {
         return Lines{val("  iturb    = ", I.iturb), E,
                      "  axisymm=1 is only available with iturb=3"};
       }},
      {[] {
         return I.axisymm == 1 && in(I.psolver, {1, 4, 5});
       },
       [] {
         return Lines{val("  psolver    = ", I.psolver), E,
                      "  axisymm=1 is only available with psolver=2,3,6"};
       }},
  };
  return table;
}

// Output kinds that need a library this build does not have.
Lines not_compiled_in(const char* label, int value, const char* requested, const char* compiled) {
  // The list begins and ends with an empty line, which is why its users choose Form::as_listed; a
  // framed stop would print the margins twice. The label and value come first, then the two lines
  // that differ between the formats.
  return Lines{E, val(label, value), E, requested, compiled, "  Makefile, clean, and recompile", E};
}

// A nominal spacing the grid divides by.
Check spacing_positive(const char* name, float ParamR::*spacing) {
  // The pointer to member lets dx and dy share one test. As with dtl, the negated comparison also
  // refuses a value that is not a number, and zero is refused because it would be a divisor.
  return {[spacing] { return !(R.*spacing > 0.0f); },
          [name, spacing] {
            const std::string n(name);
            return Lines{free_line("  " + n + " = ", R.*spacing), E,
                         "  " + n + " must be greater than 0 "};
          }};
}

// Covers surface, boundary layer and radiation, then what this build can write, and last what the
// parallel setup and the grid need. By this point bbc, oceanmodel and isfcflx hold their corrected
// values.
const std::vector<Check>& surface_radiation_and_capability_checks() {
  static const std::vector<Check> table = {
      {[] { return !in(I.ipbl, {0, 1, 2}); },
       [] {
         return Lines{val("  ipbl     = ", I.ipbl), E, "  ipbl must be 0, 1, or 2"};
       }},
      {[] { return I.bbc == 3 && I.sfcmodel <= 0; },
       [] {
         // Can follow from a correction. With ipbl = 1, sfcmodel = 0, bbc = 1 and dns = 0, the
         // earlier pass raises bbc to 3, and the run then stops here because no surface model
         // supplies what bbc = 3 needs.
         return Lines{val("  bbc      = ", I.bbc), val("  sfcmodel = ", I.sfcmodel), E,
                      "  bbc=3 requires a setting for sfcmodel "};
       }},
      {[] {
         // Surface fluxes need something that mixes them upward. With bbc = 3 and iturb, ipbl, dns
         // and idiff all 0 the run stops, while any one of iturb, ipbl or idiff set to 1 clears
         // this entry. The test asks for idiff of exactly 1.
         return (I.bbc == 3 || I.isfcflx == 1) && I.iturb == 0 && I.ipbl == 0 && I.dns != 1 &&
                I.idiff != 1;
       },
       [] {
         return Lines{val("  bbc      = ", I.bbc),
                      val("  isfcflx  = ", I.isfcflx),
                      E,
                      "  these options require the use of a vertical diffusion/turbulence scheme",
                      E,
                      val("  iturb    = ", I.iturb),
                      val("  dns      = ", I.dns),
                      val("  ipbl     = ", I.ipbl),
                      val("  idiff    = ", I.idiff),
                      E,
                      "  Use iturb = 1,2,3 or ipbl = 1,2 or idiff = 1"};
       }},
      {[] {
         // The two subgrid closures are excluded, but iturb = 0 and iturb = 3 may go together with
         // a boundary-layer scheme.
         return I.ipbl >= 1 && in(I.iturb, {1, 2});
       },
       [] {
         return Lines{val("  ipbl  = ", I.ipbl), val("  iturb = ", I.iturb), E,
                      "  cannot use PBL scheme and LES subgrid turbulence scheme at same time "};
       }},
      // ipbl = 2 runs no scheme, yet it keeps the turbulence from taking the surface fluxes
      // and (iturb = 3) drops its vertical mixing length.
      {[] { return I.ipbl == 2; },
       [] {
         return Lines{val("  ipbl     = ", I.ipbl), val("  iturb    = ", I.iturb), E,
                      "  ipbl = 2 runs no boundary-layer scheme, and with it iturb = 0 or 3",
                      "  mixes nothing in the vertical: the surface fluxes would reach no level",
                      E, "  Use ipbl = 1, or ipbl = 0 with iturb = 1,2,3"};
       }},
      {[] {
         // With isfcflx = 0 the entry stays silent, so a run without surface fluxes may leave
         // sfcmodel at 0.
         return I.isfcflx != 0 && !in(I.sfcmodel, {1, 2, 3, 4});
       },
       [] {
         return Lines{val("  sfcmodel   = ", I.sfcmodel), E, "  sfcmodel must be 1,2,3,4 "};
       }},
      // The thermal roughness options of the two surface-layer schemes.
      {[] { return in(I.sfcmodel, {2, 3}) && !in(I.isftcflx, {0, 1, 2}); },
       [] {
         return Lines{val("  isftcflx = ", I.isftcflx), E, "  isftcflx must be 0, 1, or 2"};
       }},
      {[] { return in(I.sfcmodel, {2, 3}) && !in(I.iz0tlnd, {0, 1}); },
       [] {
         return Lines{val("  iz0tlnd = ", I.iz0tlnd), E, "  iz0tlnd must be 0 or 1"};
       }},
      {[] {
         return in(I.sfcmodel, {2, 3, 4}) && I.imove != 0;
       },
       [] {
         return Lines{val("  sfcmodel  = ", I.sfcmodel), val("  imove     = ", I.imove), E,
                      "  domain translation is now allowed with sfcmodel = 2,3,4 "};
       }},
      {[] {
         return in(I.sfcmodel, {2, 3, 4}) && !in(I.season, {1, 2});
       },
       [] {
         return Lines{val("  sfcmodel = ", I.sfcmodel), val("  season   = ", I.season), E,
                      "  season must have a value of 1 or 2 "};
       }},
      {[] { return I.pertflx == 1 && I.sfcmodel >= 2; },
       [] {
         return Lines{val("  pertflx  = ", I.pertflx), val("  sfcmodel = ", I.sfcmodel), E,
                      "  pertflx can only be used with sfcmodel = 1  "};
       }},
      {[] { return I.sfcmodel == 1 && I.oceanmodel != 1; },
       [] {
         // A value of 0 or less cannot arrive here, because the corrections have already turned it
         // into 1. What remains to be refused is oceanmodel = 2 or more.
         return Lines{val("  sfcmodel   = ", I.sfcmodel), val("  oceanmodel = ", I.oceanmodel), E,
                      "  sfcmodel = 1 requires oceanmodel = 1 ",
                      "  (oceanmodel = 2 requires sfcmodel = 2 ) "};
       }},
      {[] {
         return !in(I.radopt, {0, 1});
       },
       [] {
         return Lines{val("  radopt   = ", I.radopt), E, "  radopt must be 0,1 "};
       }},
      {[] { return I.radopt == 1 && I.imoist == 0; },
       [] {
         // Turning moisture on is left to the user, unlike the milder conflicts that
         // option_corrections repairs, since it changes what kind of run this is.
         return Lines{val("  radopt   = ", I.radopt), val("  imoist   = ", I.imoist), E,
                      "  radopt=1 requires imoist=1 (for now) "};
       }},
      {[] { return I.ipbl >= 1 && I.imoist == 0; },
       [] {
         return Lines{val("  ipbl     = ", I.ipbl), val("  imoist   = ", I.imoist), E,
                      "  ipbl=1,2 requires imoist=1 (for now) "};
       }},
      {[] { return I.radopt == 1 && I.rterm == 1; },
       [] {
         return Lines{val("  radopt   = ", I.radopt), val("  rterm    = ", I.rterm), E,
                      "  cannot use radopt and rterm at the same time "};
       }},
      {[] {
         return I.radopt == 1 && in(I.ptype, {1, 6});
       },
       [] {
         return Lines{val("  radopt   = ", I.radopt), val("  ptype    = ", I.ptype), E,
                      "  radopt=1 requires an ice microphysics scheme (for now) "};
       }},
      {[] { return I.radopt == 1 && I.sfcmodel == 0; },
       [] {
         return Lines{val("  radopt   = ", I.radopt), val("  sfcmodel = ", I.sfcmodel), E,
                      "  radopt=1 requires a surface model "};
       }},
      {[] {
         return in(I.sfcmodel, {2, 3, 4}) && I.imoist == 0;
       },
       [] {
         return Lines{val("  sfcmodel = ", I.sfcmodel), val("  imoist   = ", I.imoist), E,
                      "  sfcmodel=2,3,4 requires imoist=1 (for now) "};
       }},
      {[] { return I.output_format == 2; },
       [] {
         // The first entry to use the listed form, because not_compiled_in brings its own empty
         // lines.
         return not_compiled_in("  output_format = ", I.output_format,
                                "  You have requested netcdf output, but you have not",
                                "  compiled the code with netcdf capability.  Modify the");
       },
       Form::as_listed},
      {[] { return I.restart_format == 2; },
       [] {
         return not_compiled_in("  restart_format = ", I.restart_format,
                                "  You have requested netcdf restart files, but you have not",
                                "  compiled the code with netcdf capability.  Modify the");
       },
       Form::as_listed},
      {[] {
         return in(I.output_format, {3, 4, 5});
       },
       [] {
         return not_compiled_in("  output_format = ", I.output_format,
                                "  You have requested hdf output, but you have not",
                                "  compiled the code with hdf capability.  Modify the");
       },
       Form::as_listed},
      // Any other layout opens files it never writes, or none at all.
      {[] { return !in(I.output_filetype, {1, 2, 3}); },
       [] {
         return Lines{val("  output_filetype = ", I.output_filetype), E,
                      "  output_filetype must be 1, 2, or 3:",
                      "    1 = one file per kind for all output times",
                      "    2 = one file per kind and output time",
                      "    3 = one file per kind, output time and process"};
       }},
      {[] {
         return in(I.psolver, {4, 5});
       },
       [] {
         return Lines{val("  psolver = ", I.psolver), E,
                      "  psolver = 4 and 5 are not supported in MPI mode"};
       }},
      {[] { return I.axisymm != 0; },
       [] {
         // Any value but 0 ends here. With axisymm = 1 the earlier tables have already reported
         // conflicts with other settings, so this line is reached only by an otherwise consistent
         // axisymmetric setup.
         return Lines{val("  axisymm = ", I.axisymm), E, "  axisymm is not supported in MPI mode"};
       }},
      {[] { return I.ny <= 2; },
       [] {
         return Lines{val("  ny = ", I.ny), E, "  ny must be .ge. 3 for  MPI runs"};
       }},
      // The nominal spacings scale every difference, stretched or not.
      spacing_positive("dx", &ParamR::dx),
      spacing_positive("dy", &ParamR::dy),
      // With stretch_z = 2 the nominal dz is ztop/nk, set later in the pass.
      {[] { return I.stretch_z == 2 && !(R.ztop > 0.0f); },
       [] {
         return Lines{val("  stretch_z = ", I.stretch_z), val("  ztop      = ", R.ztop), E,
                      "  ztop must be greater than 0 "};
       }},
      {[] { return I.stretch_z != 2 && !(R.dz > 0.0f); },
       [] {
         // When stretch_z is 0 or less, ztop is computed later from nk and dz, so testing dz is
         // enough to make ztop positive too.
         return Lines{val("  dz = ", R.dz), E, "  dz must be greater than 0 "};
       }},
  };
  return table;
}

// One factor is widened before the multiplication, so the product cannot overflow. A grid of 50000
// by 50000 gives 2500000000, which is more than a 32-bit int can hold.
long long nodes() { return static_cast<long long>(I.nodex) * I.nodey; }

// The comparison with numprocs has to stay first. A zero nodex or nodey makes the product 0, which
// never equals the number of running processes, so the run stops before the remainders below
// divide by zero.
const std::vector<Check>& process_grid_checks() {
  static const std::vector<Check> table = {
      {[] { return nodes() != I.numprocs; },
       [] {
         return Lines{E,
                      "  WARNING!!! ",
                      "  nodes does not equal numprocs!",
                      free_line("  nodex,nodey,nodes=", I.nodex, I.nodey, nodes()),
                      val("  numprocs=", I.numprocs),
                      E};
       },
       Form::as_listed},
      {[] { return I.nx % I.nodex != 0; },
       [] {
         // The remainder is printed to help choose a better split: nx = 100 with nodex = 8 shows
         // 4, while nodex = 10 would leave nothing over.
         return Lines{E, "  nx does not divide exactly by nodex! ",
                      free_line("  nx,nodex,mod(nx,nodex)=", I.nx, I.nodex, I.nx % I.nodex), E};
       },
       Form::as_listed},
      {[] { return I.ny % I.nodey != 0; },
       [] {
         return Lines{E, "  ny does not divide exactly by nodey! ",
                      free_line("  ny,nodey,mod(ny,nodey)=", I.ny, I.nodey, I.ny % I.nodey), E};
       },
       Form::as_listed},
      {[] { return I.ni <= 2 || I.nj <= 2; },
       [] {
         return Lines{E, val("  ni = ", I.ni), val("  nj = ", I.nj),
                      "  both ni and nj must be >= 3 ", E};
       },
       Form::as_listed},
  };
  return table;
}

// Periodic boundaries come in pairs; every process says so.
void check_periodic_pairs() {
  // Each pair is tested from both ends, so ebc = 1 with wbc = 2 is caught and so is the reverse. A
  // pair with both sides periodic or neither of them passes.
  const bool one_sided = (I.ebc == 1 && I.wbc != 1) || (I.wbc == 1 && I.ebc != 1) ||
                         (I.nbc == 1 && I.sbc != 1) || (I.sbc == 1 && I.nbc != 1);
  if (!one_sided) return;
  say("Can not have periodic b.c.'s on one side only!");
  stop_after_barrier();
}

// Settles values that follow from others. It runs after the spacing checks, which guarantee a
// positive dz or ztop for the divisions and products below.
void tracers_parcels_and_depth() {
  // Any positive iptra is reduced to 1 and any other value to 0. The tracer count npt ends as at
  // least 1 in both cases, so it is never zero even without tracers.
  if (I.iptra >= 1) {
    I.iptra = 1;
    if (I.npt <= 0) I.npt = 1;
    // Tracer names carry the tracer number in two digits (pt1 .. pt99).
    if (I.npt >= 100) stop_framed({val("  npt = ", I.npt), E, "  npt must be less than 100 "});
  } else {
    I.iptra = 0;
    I.npt = 1;
  }
  // The count is kept at 1 or more whether or not parcels are in use; iprcl alone says that.
  if (I.nparcels <= 0) I.nparcels = 1;
  // With nk = 40 and dz = 500 and no stretching, ztop becomes 20000. With stretch_z = 2 and ztop =
  // 18000, dz becomes 450. Other values of stretch_z keep both as read. Dividing by nk is sound
  // because check_levels has required at least 5.
  if (I.stretch_z <= 0)
    R.ztop = static_cast<float>(I.nk) * R.dz;
  else if (I.stretch_z == 2)
    R.dz = R.ztop / static_cast<float>(I.nk);
}

// WENO scheme 2 runs with fifth-order fluxes.
void weno_switch(int value, const char* label, const char* message, int& horizontal,
                 int& vertical) {
  // The two orders are passed by reference, so the change lands in the record. A value of 2
  // overrides the user's choice without a notice: orders of 6 become 5. Values 0 and 1 leave the
  // orders alone, and anything else stops the run.
  if (value == 2) {
    horizontal = 5;
    vertical = 5;
  } else if (value != 0 && value != 1) {
    stop_framed({val(label, value), E, message});
  }
}

}  // namespace

// Brings the settings into their final state, or stops. Each process must call it after the
// broadcast, with myid, numprocs, nk, ni and nj already set. Switches are first normalised, then
// conflicts that can be repaired are repaired, and only then do the stopping checks run, so that
// they judge the corrected values. Derived values come last, from settings that have passed.
// Moving a step can change both the outcome and the message the user sees.
void option_pass() {
  normalise_switches();
  check_levels();

  advection_orders();
  // Must come before the check tables: a setting such as oceanmodel = 0 with sfcmodel = 1 is
  // repaired here but would be a reason to stop there.
  run(option_corrections());

  run(solver_and_physics_checks());
  reflectivity_output();
  run(moist_terrain_and_geometry_checks());

  // With the switch off the parameter is cleared, so a value left in the file has no effect.
  if (I.icor == 0) R.fcor = 0.0f;
  run(axisymmetric_checks());

  if (I.axisymm == 1 && I.idiff == 1 && I.difforder == 6) {
    I.idiff = 0;
    I.difforder = 0;
  }
  run(surface_radiation_and_capability_checks());
  run(process_grid_checks());

  // Caps ppnode at the number of processes, so 16 with 8 processes becomes 8. The cast loses
  // nothing, because the process grid checks have shown the product to equal numprocs, an int.
  if (I.ppnode > nodes()) I.ppnode = static_cast<int>(nodes());
  // Tests the capped value. Twelve processes with ppnode = 5 leave a remainder of 2 and stop the
  // run, while a ppnode that was cut down divides exactly.
  if (nodes() % I.ppnode != 0)
    stop_as_listed({E, "  nodex*nodey does not divide exactly by ppnode! ",
                    free_line("  nodex*nodey,ppnode=", nodes(), I.ppnode), E});
  // Printed before the checks of periodic pairs, tracer count and WENO switches, so a stop can
  // still follow this message.
  if (root()) {
    say("");
    say("  Everything is cool!");
    say(free_line("  ni,nj=", I.ni, I.nj));
    say("");
  }
  check_periodic_pairs();

  tracers_parcels_and_depth();
  // Comes after advection_orders, so a 5 set here is final. The switch advwenos governs the two
  // orders ending in s, and advwenov in the next call those ending in v.
  weno_switch(I.advwenos, "  advwenos = ", "  unrecognized value for advwenos ", I.hadvordrs,
              I.vadvordrs);
  weno_switch(I.advwenov, "  advwenov = ", "  unrecognized value for advwenov ", I.hadvordrv,
              I.vadvordrv);
}

}  // namespace ko5
