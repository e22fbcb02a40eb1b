// Text of the descriptor (control) files of the history and parcel output.
#include "io/descriptors.hpp"

#include <cmath>

#include "platform/fortran_format.hpp"

namespace ko5 {

// The letter ends the file names built by data_suffix and ctl_suffix, so a data file and its
// descriptor stay matched through this one switch.
std::string_view kind_letter(CtlKind k) {
  switch (k) {
    case CtlKind::s: return "s";
    case CtlKind::i: return "i";
    case CtlKind::u: return "u";
    case CtlKind::v: return "v";
    case CtlKind::w: return "w";
  }
  // Reached only when k holds a value outside the enumerators.
  return "s";
}

// Returns exactly n characters: a longer text loses its end, a shorter one gets blanks, so "rn"
// with n = 8 gains six. This keeps the columns of the descriptor lines aligned.
std::string ctl_field(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, std::min(s.size(), n)));
  r.resize(n, ' ');
  return r;
}

// Overwrites parts of a fixed 15-character template in place: hour at 0, minute at 3, day at 6,
// month at 8, year at 11. Each replacement has the width of the part it replaces, so the later
// offsets stay right.
std::string ctl_start_time(const ParamI& p) {
  // With output_filetype 2 or more the time axis counts years, one per output, so it has to begin
  // at year 0001.
  std::string t = p.output_filetype <= 1 ? "00:00Z03JUL2000" : "00:00Z03JUL0001";
  // Without radiation the date settings are not used and the template date stands.
  if (p.radopt <= 0) return t;
  static constexpr std::array<const char*, 12> months = {
      "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  // A month outside 1..12 would index past the table; the result is then empty, which ctl_field
  // later pads to 15 blanks.
  if (p.month < 1 || p.month > 12) return {};
  t.replace(0, 2, ffmt("(i2.2)", p.hour));
  t.replace(3, 2, ffmt("(i2.2)", p.minute));
  t.replace(6, 2, ffmt("(i2.2)", p.day));
  t.replace(8, 3, months[static_cast<std::size_t>(p.month - 1)]);
  // The year setting is ignored for the yearly axis, whose year is the output number.
  t.replace(11, 4, ffmt("(i4.4)", p.output_filetype <= 1 ? p.year : 1));
  return t;
}

namespace {

// Collects the entries of one list. levels applies to the add calls that follow it, so it must be
// set before them and changed where a group with another level count begins.
struct ListBuilder {
  std::vector<CtlVar> vars;
  int levels = 0;
  void add(bool when, std::string_view name, std::string_view desc) {
    // A false condition leaves no gap in the list. Names are cut to 8 characters and descriptions
    // to 30, the widths the descriptor lines print.
    if (when) vars.push_back({ctl_field(name, 8), levels, ctl_field(desc, 30)});
  }
};

}  // namespace

// Lists the fields at scalar points in the order of the add calls, surface fields first. A
// descriptor finds a field by its place in the data, so the code that writes the data must use the
// same conditions and the same order.
std::vector<CtlVar> scalar_list(const ParamI& p, const QLabels& qlabel) {
  ListBuilder b;
  b.levels = 0;
  // With nrain = 2 the fields above appear a second time, each with a 2 after its name, and only
  // if the first one is switched on.
  const bool two = p.nrain == 2;
  const bool land = p.sfcmodel == 2 || p.sfcmodel == 3 || p.sfcmodel == 4;
  const bool sfc = p.output_sfcparams == 1;
  b.add(p.output_rain == 1, "rn", "accumulated rainfall (cm)");
  b.add(p.output_sws == 1, "sws", "max wind speed lwst lvl (m/s)");
  b.add(p.output_svs == 1, "svs", "max vert vort lwst lvl (s-1)");
  b.add(p.output_sps == 1, "sps", "min pressure lowest level (Pa)");
  b.add(p.output_srs == 1, "srs", "max sfc rainwater (kg/kg)");
  b.add(p.output_sgs == 1, "sgs", "max sfc graupel/hail (kg/kg)");
  b.add(p.output_sus == 1, "sus", "max w at 5 km AGL (m/s)");
  b.add(p.output_shs == 1, "shs", "max integrated uh (m2/s2)");
  b.add(two && p.output_rain == 1, "rn2", "translated rainfall (cm)");
  b.add(two && p.output_sws == 1, "sws2", "translated max wind (m/s)");
  b.add(two && p.output_svs == 1, "svs2", "translated max vorticity (s-1)");
  b.add(two && p.output_sps == 1, "sps2", "translated min pressure (Pa)");
  b.add(two && p.output_srs == 1, "srs2", "translated max rainwater");
  b.add(two && p.output_sgs == 1, "sgs2", "translated max graupel/hail");
  b.add(two && p.output_sus == 1, "sus2", "translated max w at 5 km (m/s)");
  b.add(two && p.output_shs == 1, "shs2", "translated max integrated uh");
  // The description already fills the 30 characters, which is why it lacks its closing
  // parenthesis; a longer text would be cut anyway.
  b.add(p.output_uh == 1, "uh", "integ. updraft helicity (m2/s2");
  b.add(p.output_coldpool == 1, "cpc", "cold pool intensity C (m/s)");
  b.add(p.output_coldpool == 1, "cph", "cold pool depth h (m AGL)");
  b.add(p.output_sfcflx == 1, "thflux", "sfc theta flux (K m/s)");
  b.add(p.output_sfcflx == 1, "qvflux", "sfc water vapor flux (g/g m/s)");
  b.add(p.output_sfcflx == 1, "tsk", "soil/ocean temperature (K)");
  b.add(sfc, "cd", "exchange coeff for momentum");
  b.add(sfc, "ch", "exchange coeff for sens. heat");
  b.add(sfc, "cq", "exchange coeff for moisture");
  b.add(sfc, "tlh", "horiz lengthscale for iturb=3");
  b.add(p.output_psfc == 1, "psfc", "surface pressure (Pa)");
  b.add(p.output_zs == 1, "zs", "terrain height (m)");
  b.add(p.output_dbz == 1, "cref", "composite reflectivity (dBZ)");
  b.add(sfc, "xland", "land/water flag (1=land,2=wtr)");
  b.add(sfc, "lu", "land use index");
  b.add(sfc, "mavail", "surface moisture availability");
  // Surface fluxes and deep soil temperature need surface output together with either a land model
  // or ocean model 2; the soil layers below need the land model itself.
  const bool soil_or_ocean = sfc && (land || p.oceanmodel == 2);
  b.add(soil_or_ocean, "tmn", "deep-layer soil temperature (K");
  b.add(soil_or_ocean, "hfx", "heat flux at surface (W/m^2)");
  b.add(soil_or_ocean, "qfx", "moisture flux at sfc (kg/m^2/s");
  b.add(soil_or_ocean, "gsw", "downward SW flux at sfc (W/m2)");
  b.add(soil_or_ocean, "glw", "downward LW flux at sfc (W/m2)");
  b.add(sfc && land, "tslb1", "soil temp, layer 1 (K)");
  b.add(sfc && land, "tslb2", "soil temp, layer 2 (K)");
  b.add(sfc && land, "tslb3", "soil temp, layer 3 (K)");
  b.add(sfc && land, "tslb4", "soil temp, layer 4 (K)");
  b.add(sfc && land, "tslb5", "soil temp, layer 5 (K)");
  const bool ocean = sfc && p.oceanmodel == 2;
  b.add(ocean, "tml", "ocean mixed layer temp (K)");
  b.add(ocean, "hml", "ocean mixed layer depth (m)");
  b.add(ocean, "huml", "ocean mixed layer u vel. (m/s)");
  b.add(ocean, "hvml", "ocean mixed layer v vel. (m/s)");
  const bool rad = p.output_radten == 1;
  b.add(rad, "radsw", "solar radiation at surface");
  b.add(rad, "rnflx", "net radiation absorbed by sfc");
  b.add(rad, "radswnet", "net solar radiation");
  b.add(rad, "radlwin", "incoming longwave radiation");
  b.add(rad, "olr", "TOA net outgoing longwave rad.");
  b.add(rad, "dsr", "TOA net incoming solar rad.");
  const bool diag = p.output_sfcdiags == 1;
  b.add(diag, "u10", "diagnostic 10m u wind (m/s)");
  b.add(diag, "v10", "diagnostic 10m v wind (m/s)");
  b.add(diag, "t2", "diagnostic 2m temperature (K)");
  b.add(diag, "q2", "diagnostic 2m mixing ratio g/g");
  b.add(diag, "znt", "roughness length (m)");
  b.add(diag, "ust", "u* in similarity theory (m/s)");
  // Only the description depends on ipbl; the name and the place in the list stay the same.
  b.add(diag, "hpbl",
        p.ipbl == 1 ? "PBL height (m) (from PBL schem" : "rough estimate of PBL hght (m)");
  b.add(diag, "zol", "z/L (z over Monin-Obukhov len)");
  b.add(diag, "mol", "T* (similarity theory) (K)");
  b.add(diag, "br", "bulk Richardson No in sfc lay.");
  b.add(diag, "psim", "similarity stab. func. (mo.)");
  b.add(diag, "psih", "similarity stab. func. (heat)");
  b.add(diag, "qsfc", "land/ocean wtr vpr mx rat (g/g");

  // From here on the entries have maxk levels. A surface field added below this line would be
  // described as three-dimensional and missed by count_2d.
  b.levels = p.maxk;
  b.add(p.output_zh == 1, "zh", "height on model levels (m)");
  b.add(p.output_th == 1, "th", "potential temp. (K)");
  b.add(p.output_thpert == 1, "thpert", "potential temp. pert. (K)");
  b.add(p.output_prs == 1, "prs", "pressure (Pa)");
  b.add(p.output_prspert == 1, "prspert", "pressure pert. (Pa)");
  b.add(p.output_pi == 1, "pi", "nondimensional pressure");
  b.add(p.output_pipert == 1, "pipert", "nondimensional pressure pert.");
  b.add(p.output_rho == 1, "rho", "dry-air density (kg/m^3)");
  b.add(p.output_rhopert == 1, "rhopert", "dry-air density pert. (kg/m^3)");
  // One entry per tracer, numbered from 1: npt = 2 gives pt1 and pt2.
  if (p.iptra == 1)
    for (int n = 1; n <= p.npt; ++n) b.add(true, "pt" + std::to_string(n), "passive tracer");
  b.add(p.output_qv == 1, "qv", "water vapor mixing ratio");
  b.add(p.output_qvpert == 1, "qvpert", "qv pert");
  if (p.output_q == 1)
    for (int n = 1; n <= p.numq && n <= maxq; ++n) {
      // Vapour has its own switch and entry above, so it is left out here to avoid listing it
      // twice.
      if (n == p.nqv) continue;
      // Moisture species count from 1 and the label array from 0; the bound maxq in the loop keeps
      // the index inside the array.
      const std::string& l = qlabel[static_cast<std::size_t>(n - 1)];
      b.add(true, l, l);
    }
  b.add(p.output_dbz == 1, "dbz", "reflectivity (dBZ)");
  b.add(p.output_buoyancy == 1, "buoyancy", "buoyancy (m s^-2)");
  // One switch brings in four fields, the interpolated wind and its three companions;
  // output_vinterp does the same, and output_winterp brings three.
  b.add(p.output_uinterp == 1, "uinterp", "u interp. to scalar points");
  b.add(p.output_uinterp == 1, "uturb", "u turb forcing (m/s^2)");
  b.add(p.output_uinterp == 1, "udiff", "u diff forcing (m/s^2)");
  b.add(p.output_uinterp == 1, "upwp", "uprime-wprime (m^2/s^2)");
  b.add(p.output_vinterp == 1, "vinterp", "v interp. to scalar points");
  b.add(p.output_vinterp == 1, "vturb", "v turb forcing (m/s^2)");
  b.add(p.output_vinterp == 1, "vdiff", "v diff forcing (m/s^2)");
  b.add(p.output_vinterp == 1, "vpwp", "vprime-wprime (m^2/s^2)");
  b.add(p.output_winterp == 1, "winterp", "w interp. to scalar points");
  b.add(p.output_winterp == 1, "wturb", "w turb forcing (m/s^2)");
  b.add(p.output_winterp == 1, "wdiff", "w diff forcing (m/s^2)");
  b.add(p.output_vort == 1, "xvort", "horiz vorticity (x) (s^-1)");
  b.add(p.output_vort == 1, "yvort", "horiz vorticity (y) (s^-1)");
  b.add(p.output_vort == 1, "zvort", "vertical vorticity (s^-1)");
  b.add(p.output_pv == 1, "pv", "pot. vort. (K m^2 kg^-1 s^-1)");
  b.add(p.output_basestate == 1, "pi0", "base-state nondim. pressure");
  b.add(p.output_basestate == 1, "th0", "base-state potential temp (K)");
  b.add(p.output_basestate == 1, "prs0", "base-state pressure (Pa)");
  b.add(p.output_basestate == 1, "qv0", "base-state qv (kg/kg)");
  const bool pbl = p.output_pblten == 1;
  b.add(pbl, "thpten", "pbl tendency:  theta");
  b.add(pbl, "qvpten", "pbl tendency:  qv");
  b.add(pbl, "qcpten", "pbl tendency:  qc");
  b.add(pbl, "qipten", "pbl tendency:  qi");
  b.add(pbl, "upten", "pbl tendency:  u");
  b.add(pbl, "vpten", "pbl tendency:  v");
  b.add(rad, "swten", "pot temp tendency, sw rad (K/s");
  b.add(rad, "lwten", "pot temp tendency, lw rad (K/s");
  b.add(p.output_turbten == 1, "ftt", "theta tend, turb scheme (K/s)");
  b.add(p.output_turbten == 1 && p.imoist == 1, "ftq", "qv tend, turb scheme (g/g/s)");
  b.add(p.output_dissheat == 1, "dissheat", "dissip. heating (K/s) (theta)");
  b.add(p.output_mptend == 1, "mptend", "pot temp tend from microp (K/s");
  const bool fall = p.output_fallvel == 1;
  // A fall speed is listed only if the switch is on and the qd index of that species is positive.
  b.add(fall && p.qd_vtc > 0, "vtc", "terminal fall veloc: qc (m/s)");
  b.add(fall && p.qd_vtr > 0, "vtr", "terminal fall veloc: qr (m/s)");
  b.add(fall && p.qd_vts > 0, "vts", "terminal fall veloc: qs (m/s)");
  b.add(fall && p.qd_vtg > 0, "vtg", "terminal fall veloc: qg (m/s)");
  b.add(fall && p.qd_vti > 0, "vti", "terminal fall veloc: qi (m/s)");
  return b.vars;
}

// The u points have a list of their own because their x axis differs from that of the scalar
// points; the level count is the same.
std::vector<CtlVar> u_list(const ParamI& p) {
  ListBuilder b;
  b.levels = p.maxk;
  b.add(p.output_u == 1, "u", "E-W velocity (m/s)");
  b.add(p.output_upert == 1, "upert", "u pert. (m/s)");
  b.add(p.output_basestate == 1, "u0", "base-state u (m/s)");
  b.add(p.output_turbten == 1, "ftu", "u tendency: turbulence scheme");
  b.add(p.output_impdiften == 1, "fdu", "u tendency: implicit diffusion");
  return b.vars;
}

std::vector<CtlVar> v_list(const ParamI& p) {
  ListBuilder b;
  b.levels = p.maxk;
  b.add(p.output_v == 1, "v", "N-S velocity (m/s)");
  b.add(p.output_vpert == 1, "vpert", "v pert (m/s)");
  b.add(p.output_basestate == 1, "v0", "base-state v (m/s)");
  b.add(p.output_turbten == 1, "ftv", "v tendency: turbulence scheme");
  b.add(p.output_impdiften == 1, "fdv", "v tendency: implicit diffusion");
  return b.vars;
}

std::vector<CtlVar> w_list(const ParamI& p) {
  ListBuilder b;
  // The w levels bound the scalar levels from below and above, so there is one more of them.
  b.levels = p.maxk + 1;
  // With ipbl = 1 the descriptions name separate sources for the horizontal and vertical
  // coefficients; names and order do not change.
  const bool ysu = p.ipbl == 1;
  b.add(p.output_w == 1, "w", "vertical velocity (m/s)");
  b.add(p.output_tke == 1, "tke", "turb. kinetic energy (m^2/s^2)");
  b.add(p.output_km == 1, "kmh",
        ysu ? "turb. coef. for mo. (2D Smag.)" : "turb. coef. for mo. (m^2/s)");
  b.add(p.output_km == 1, "kmv",
        ysu ? "turb. coef. for mo. (from YSU)" : "turb. coef. for mo. (m^2/s)");
  b.add(p.output_km == 1, "t13", "turb stress tau_13");
  b.add(p.output_km == 1, "t23", "turb stress tau_23");
  b.add(p.output_kh == 1, "khh",
        ysu ? "turb. coef. for scalar (2D Sm)" : "turb. coef. for scalar (m^2/s)");
  b.add(p.output_kh == 1, "khv",
        ysu ? "turb. coef. for scalar (YSU)" : "turb. coef. for scalar (m^2/s)");
  b.add(p.output_dissten == 1, "dissten", "dissipation rate (m^2/s^3)");
  b.add(p.output_nm == 1, "nm", "squared Brunt-Vaisala freq");
  b.add(p.output_def == 1, "defv", "vertical deformation");
  b.add(p.output_def == 1, "defh", "horizontal deformation");
  b.add(p.output_turbten == 1, "ftw", "w tendency: turbulence scheme");
  b.add(p.output_impdiften == 1, "fdw", "w tendency: implicit diffusion");
  return b.vars;
}

// Relies on surface entries carrying 0 levels, as scalar_list sets them.
int count_2d(const std::vector<CtlVar>& vars) {
  int n = 0;
  for (const CtlVar& v : vars)
    if (v.levels == 0) ++n;
  return n;
}

// Gives one horizontal axis in km from face positions in m. The count comes from the faces even
// for a linear axis, so faces must hold the whole axis in both cases.
CtlAxis horizontal_axis(bool linear, bool staggered, float first_center, float first_face,
                        float spacing, std::span<const float> faces) {
  CtlAxis a;
  const int nf = static_cast<int>(faces.size());
  // nf faces enclose nf - 1 cells, so a centred axis is one point shorter.
  a.n = staggered ? nf : nf - 1;
  a.linear = linear;
  if (linear) {
    a.first = (staggered ? first_face : first_center) / 1000.0f;
    a.step = spacing / 1000.0f;
    return a;
  }
  const auto f = [&](int i) { return faces[static_cast<std::size_t>(i)]; };
  // The factor 0.0005 halves the sum of two faces and converts to km. Faces at 0, 1000 and 3000 m
  // give 0, 1, 3 when staggered and 0.5, 2 when centred.
  for (int i = 0; i < a.n; ++i)
    a.values.push_back(staggered ? f(i) * 0.001f : (f(i) + f(i + 1)) * 0.0005f);
  return a;
}

CtlAxis vertical_axis(bool linear, bool wlevels, float dz, std::span<const float> sigma,
                      std::span<const float> sigmaf) {
  CtlAxis a;
  const std::span<const float> lev = wlevels ? sigmaf : sigma;
  a.n = static_cast<int>(lev.size());
  a.linear = linear;
  if (linear) {
    // Scalar levels lie half a layer above the w levels: with dz = 500 the first is at 0.25 km and
    // the step is 0.5 km, while w levels start at the ground.
    a.first = wlevels ? 0.0f : (0.5f * dz) / 1000.0f;
    a.step = dz / 1000.0f;
    return a;
  }
  for (const float z : lev) a.values.push_back(z * 0.001f);
  return a;
}

namespace {

// Output every frq seconds (frq > 0): a fixed step longer than frq writes once a step, so
// the axis steps by dtl.
CtlTimes every(float timax, float frq, float dtl, bool fixed_step) {
  // The step wins over the requested interval: timax = 3600, frq = 60 and dtl = 100 give 37 times,
  // and 100 s becomes 1 minute.
  if (fixed_step && dtl > frq)
    return {static_cast<int>(std::lround(timax / dtl)) + 1,
            std::max(1, static_cast<int>(dtl / 60.0f))};
  // The added one counts the output at time zero: timax = 7200 and frq = 900 give 9 times, 15
  // minutes apart. Minutes are cut to whole numbers but held at 1 or more, as the axis needs a
  // positive step.
  return {static_cast<int>(timax / frq) + 1, std::max(1, static_cast<int>(frq / 60.0f))};
}

}  // namespace

CtlTimes history_times(float timax, float tapfrq, float dtl, bool fixed_step) {
  // History every step: one time per step of dtl, a one-minute axis as for the statistics.
  if (tapfrq <= 0.0f) {
    // A dtl of zero would divide by zero; the count is then a single time.
    const float steps = dtl > 0.0f ? timax / dtl : 0.0f;
    // Rounding instead of cutting keeps the last step when the quotient falls just below a whole
    // number. With timax = 600 and dtl = 6 there are 101 times.
    return {static_cast<int>(std::lround(steps)) + 1, 1};
  }
  return every(timax, tapfrq, dtl, fixed_step);
}

CtlTimes parcel_times(float timax, float prclfrq, float dtl, bool fixed_step) {
  // No count can be worked out from an interval of zero or less, so the axis gets a very large
  // one; it has ten digits and just fits the i10 field of the descriptor.
  if (prclfrq <= 0.0f) return {1000000000, 1};
  return every(timax, prclfrq, dtl, fixed_step);
}

// Builds the end of a data file name. A rank of 0 or more adds the process number, a negative one
// leaves it out: kind s gives "_s.dat" for type 1 and rank -1, and "_000003_00%y4_s.dat" for type
// 2 and rank 3.
std::string data_suffix(CtlKind k, int output_filetype, int rank) {
  std::string s;
  if (rank >= 0) s += ffmt("('_',i6.6)", rank);
  // The reader of the descriptor replaces %y4 with the four-digit year, so year 0001 leads to the
  // file part "_000001".
  if (output_filetype >= 2 || rank >= 0) s += "_00%y4";
  s += '_';
  s += kind_letter(k);
  s += ".dat";
  return s;
}

// Has no time part, unlike data_suffix, because one descriptor covers all output times.
std::string ctl_suffix(CtlKind k, int rank) {
  std::string s;
  if (rank >= 0) s += ffmt("('_',i6.6)", rank);
  s += '_';
  s += kind_letter(k);
  s += ".ctl";
  return s;
}

namespace {

void axis_lines(std::string& out, std::string_view label, const CtlAxis& a) {
  if (a.linear) {
    out += ffmt("('" + std::string(label) + " ',i6,' linear ',f13.6,1x,f13.6)", a.n, a.first,
                a.step);
    out += '\n';
    return;
  }
  out += ffmt("('" + std::string(label) + " ',i6,' levels ')", a.n);
  out += '\n';
  for (const float v : a.values) {
    out += ffmt("(2x,f13.6)", v);
    out += '\n';
  }
}

void line(std::string& out, const std::string& l) {
  out += l;
  out += '\n';
}

}  // namespace

// Puts together the descriptor in a fixed order of lines: data set, axes, time, then the
// variables. The vars argument must be the list that belongs to the grid of the axes in c.
std::string history_ctl_text(const HistoryCtl& c, const std::vector<CtlVar>& vars) {
  std::string out;
  // The ^ makes the name relative to the directory of the descriptor, so both files can be moved
  // together. Names longer than 70 characters are cut.
  line(out, ffmt("('dset ^',a70)", ctl_field(c.dsetname, 70)));
  if (c.templated) line(out, ffmt("('options template')"));
  line(out, ffmt("('title KO5 output')"));
  // In a 4-byte real this number rounds to -1.0e8, the value zinterp stores where a target height
  // has no data.
  line(out, ffmt("('undef -99999999.')"));
  axis_lines(out, "xdef", c.x);
  axis_lines(out, "ydef", c.y);
  axis_lines(out, "zdef", c.z);
  const std::string start = ctl_field(c.start, 15);
  // A templated data set moves one calendar year per output so that the year can select the file;
  // c.t.minutes is not used in that case.
  if (c.templated)
    line(out, ffmt("('tdef ',i10,' linear ',a15,' 1YR')", c.t.n, start));
  else
    line(out, ffmt("('tdef ',i10,' linear ',a15,' ',i5,'MN')", c.t.n, start, c.t.minutes));
  // The count and the lines below come from the same vector, so they cannot disagree.
  line(out, ffmt("('vars ',i4)", static_cast<int>(vars.size())));
  // Surface fields show 0 levels here, which tells the reader that they have a single layer and no
  // vertical axis.
  for (const CtlVar& v : vars)
    line(out, ffmt("(a8,2x,i6,'  99  ',a30)", ctl_field(v.name, 8), v.levels,
                   ctl_field(v.desc, 30)));
  line(out, ffmt("('endvars')"));
  return out;
}

// Lists the values stored for each parcel, in storage order. Position and velocity are always
// present and come first; the rest depends on the switches.
std::vector<CtlVar> parcel_columns(const ParamI& p, const QLabels& qlabel) {
  ListBuilder b;
  b.levels = 1;
  b.add(true, "x", "x (m)");
  b.add(true, "y", "y (m)");
  b.add(true, "z", "z (m)");
  b.add(true, "u", "u (m/s)");
  b.add(true, "v", "v (m/s)");
  b.add(true, "w", "w (m/s)");
  b.add(p.prth > 0, "th", "potential temperature (K)");
  b.add(p.prt > 0, "t", "temperature (K)");
  b.add(p.prprs > 0, "prs", "pressure (Pa)");
  if (p.prpt1 > 0)
    for (int n = 1; n <= p.npt; ++n)
      b.add(true, "pt" + std::to_string(n), "passive tracer conc. (g/g)");
  b.add(p.prqv > 0, "qv", "water vapor mixing ratio (g/g)");
  // Turns the 1-based species number into an index and returns a reference into qlabel without a
  // check, so the callers below test n first.
  const auto label = [&](int n) -> const std::string& {
    return qlabel[static_cast<std::size_t>(n - 1)];
  };
  if (p.prq1 > 0) {
    // An ice run extends the range to nqs2. The single loop from nql1 to last depends on the ice
    // species being numbered after the liquid ones.
    const int last = p.iice == 1 ? p.nqs2 : p.nql2;
    // The bounds 1 and maxq keep the label index valid even when the species range is unset or too
    // long.
    for (int n = p.nql1; n <= last && n <= maxq; ++n)
      if (n >= 1) b.add(true, label(n), label(n));
  }
  if (p.prnc1 > 0)
    for (int n = p.nnc1; n <= p.nnc2 && n <= maxq; ++n)
      if (n >= 1) b.add(true, label(n), label(n));
  // One switch adds the horizontal and the vertical coefficient as two separate columns, and prkh
  // below does likewise.
  b.add(p.prkm > 0, "kmh", "turb. coef. for mo. (m^2/s)");
  b.add(p.prkm > 0, "kmv", "turb. coef. for mo. (m^2/s)");
  b.add(p.prkh > 0, "khh", "turb. coef. for scalar (m^2/s)");
  b.add(p.prkh > 0, "khv", "turb. coef. for scalar (m^2/s)");
  b.add(p.prtke > 0, "tke", "turb. kinetic energy (m^2/s^2)");
  b.add(p.prdbz > 0, "dbz", "reflectivity (dBZ)");
  b.add(p.prb > 0, "b", "buoyancy (m/s^2)");
  b.add(p.prvpg > 0, "vpg", "vert. pres. grad. (m/s^2)");
  b.add(p.przv > 0, "zv", "vert. vorticity (1/s)");
  b.add(p.prrho > 0, "rho", "dry-air density (kg/m^3)");
  b.add(p.prqsl > 0, "qsl", "sat. mixing ratio wrt liq");
  b.add(p.prqsi > 0, "qsi", "sat. mixing ratio wrt ice");
  b.add(p.prznt > 0, "znt", "sfc roughness length (m)");
  b.add(p.prust > 0, "ust", "sfc friction velocity (m/s)");
  return b.vars;
}

// Describes the parcel file as a grid whose x axis is the parcel number, with single points in y
// and z, so each variable holds one value per parcel and time.
std::string parcel_ctl_text(const std::string& dsetname, int nparcels, CtlTimes t,
                            const std::string& start, int npvals,
                            const std::vector<CtlVar>& columns) {
  std::string out;
  line(out, ffmt("('dset ^',a70)", ctl_field(dsetname, 70)));
  line(out, ffmt("('undef -1.0e30')"));  // the value lost parcels hold
  line(out, ffmt("('title ctl file for pdata.dat')"));
  line(out, ffmt("('xdef ',i10,' linear 1 1')", nparcels));
  line(out, ffmt("('ydef          1 linear 1 1')"));
  line(out, ffmt("('zdef          1 linear 1 1')"));
  line(out, ffmt("('tdef ',i10,' linear ',a15,' ',i5,'MN')", t.n, ctl_field(start, 15),
                 t.minutes));
  // The count is npvals but the lines come from columns, so the caller must pass the size of that
  // list.
  line(out, ffmt("('vars ',i6)", npvals));
  // One level is written as fixed text for each column; the levels value of the entries is not
  // read here.
  for (const CtlVar& c : columns)
    line(out, ffmt("(a8,' 1 99 ',a30)", ctl_field(c.name, 8), ctl_field(c.desc, 30)));
  line(out, ffmt("('endvars')"));
  return out;
}

}  // namespace ko5
