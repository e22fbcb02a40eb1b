// The NSSL scheme (ptypes 26, 27, 28): two-moment (or one-moment) bulk microphysics of
// cloud, rain, ice, snow, graupel and hail, each with a gamma size distribution
// n(v) = N f(v; nu, mu) in particle volume (diameter shape alpha = 3 nu + 2).
// Prognostic per species: q_x (kg kg^-1), N_x (m^-3, two-moment) and for graupel and hail
// the particle volume V_x (m^3 m^-3), so their density is rho q_x / V_x.
// This header holds what the set-up fixes (NsslSetup: the slot layout, the per-species
// tables, the derived constants and the option switches), read in the step through the
// const names below, the saturation and gamma-function lookup tables and the
// collection-integral coefficients. nssl_2mom_init (declared in microphysics/startup.hpp)
// builds them once per process. The namelist keys of nssl2mom_params live in
// config/nssl_2mom_params.hpp, same namespace.
#pragma once
#include <cstdio>
#include <string>

#include "config/nssl_2mom_params.hpp"
#include "core/constants.hpp"
#include "platform/array.hpp"
#include "platform/free_format.hpp"

namespace ko5::module_mp_nssl_2mom {

// A per-species table indexed by mass slot, bounds 3..30.
template <class T>
struct SpTab {
  static constexpr int lo = 3, hi = 30;
  T v[hi - lo + 1] = {};
  constexpr T& operator()(int m) { return v[m - lo]; }
  constexpr const T& operator()(int m) const { return v[m - lo]; }
  void fill(T x) {
    for (auto& e : v) e = x;
  }
};
// A species-pair table, bounds 3..30 in both indices.
template <class T>
struct SpPair {
  static constexpr int lo = 3, hi = 30, n = hi - lo + 1;
  T v[n * n] = {};
  constexpr T& operator()(int a, int b) { return v[(a - lo) + n * (b - lo)]; }
  constexpr const T& operator()(int a, int b) const { return v[(a - lo) + n * (b - lo)]; }
  void fill(T x) {
    for (auto& e : v) e = x;
  }
};

// Fixed slab slots: full potential temperature, vapour and the six hydrometeor masses.
inline constexpr int lt = 1, lv = 2, lc = 3, lr = 4, li = 5, ls = 6, lg = 7;
// Features this model has not: activated CCN, reflectivity moments, liquid on ice species.
inline constexpr int lccna = 0, lzr = 0, lzh = 0, lzhl = 0, lsw = 0, lhw = 0, lhlw = 0;

// What the set-up fixes once per process, gathered in one structure that the step reads
// through the const names below; only nssl_2mom_init and nssl_install write it. What does
// change during a run stays apart: ipelec (set on every call), setup_done and the profile
// counters of the driver.

// Slots set by the set-up: hail mass, last mass slot, CCN, numbers, volumes, slot count.
struct NsslSlots {
  int lhl = 0, lhab = 0;
  int lccn = 0, lnc = 0, lnr = 0, lni = 0, lns = 0, lnh = 0, lnhl = 0;
  int lvh = 0, lvhl = 0;
  int na = 0;
  // Moment switch: 5 two-moment (numbers of cloud, rain, ice, snow, graupel), 0 one-moment.
  int ipconc = 5;
  // 1 where the slab holds the quantity per m^3 and the model per kg (slot index from 3).
  SpTab<int> denscale;
};

// Per-species tables, indexed by mass slot (only 3..lhab used).
struct NsslSpecies {
  SpTab<float> xdn0, xdnmn, xdnmx;  // particle density and its bounds, kg m^-3
  SpTab<float> cno;                 // one-moment intercept, m^-4
  SpTab<float> qxmin;               // smallest mixing ratio treated as present
  SpTab<float> xnu, xmu;            // volume gamma distribution: shape nu, exponent mu
  SpTab<float> dnu;                 // diameter gamma distribution shape alpha
  SpTab<float> ax, bx, fx;          // fall-speed law coefficient, exponent, rain decay
  SpTab<float> cdx;                 // drag coefficient
  SpTab<float> bb;                  // exponent of the collection integrals
  SpTab<float> xvmn, xvmx;          // bounds of the mean particle volume, m^3
  SpTab<int> ipc;                   // 1 ice, 2 cloud, 3 rain, 4 snow, 5 graupel or hail
  SpTab<int> ido;                   // species switch
  SpTab<int> ln;                    // slot of the species' number (0: not predicted)
  SpTab<int> lvol;                  // slot of the species' particle volume
  SpTab<int> lz;                    // slot of a reflectivity moment (never set)
  SpTab<float> da0, da1;            // self-collection coefficients, moments 0 and 1
  SpPair<float> dab0, dab1;         // collection coefficients of distinct pairs
};

// Scalars derived from the settings.
struct NsslDerived {
  float cwccn = 0, qccn = 0, cckm = 0;
  float ccnefac = 0, cnexp = 0, ccne = 0, ccne0 = 0;  // droplet activation
  float ventr = 0, ventrn = 0, ventc = 0, c1sw = 0;   // ventilation
  float rz = 0, rzhl = 0, rzs = 0;                    // reflectivity shape factors
  float gf4br = 0, gf4ds = 0, gf4p5 = 0, gfcinu1 = 0, gfcinu1p47 = 0, gfcinu2p47 = 0;
  float gsnow1 = 0, gsnow53 = 0, gsnow73 = 0;
  float xvhmn = 0, xvhmx = 0, xvrmx = 0;  // graupel volume bounds, largest drop, m^3
  int irfall = -1;                        // rain fall-speed option in use
  float ifrzg = 1.0f;
  int ldovol = 0;  // 1 when some species predicts its particle volume
  int eqtset = 1;
};

// Option switches and tunable constants; the set-up copies them in as given.
struct NsslOptions {
  int ndebug = -1;
  int isedonly = 0;
  int icenucopt = 3;
  int irenuc = 2;
  int izwisventr = 2;
  int isnowfall = 2;
  int ixtaltype = 1;
  int imaxdiaopt = 3;
  int itype1 = 0;
  int itype2 = 2;
  int imusnow = 3;
  int iacr = 2;
  int iacrsize = 5;
  int ibfc = 1;
  int ibiggopt = 1;
  int ibiggsnow = 3;
  int ihmlt = 2;
  int imltshddmr = 0;
  int ibinhmlr = 0, ibinhlmlr = 0;
  int irfall = -1;  // rain fall-speed option; below 0: that of infall
  float cck = 0.6f;
  float cimn = 1000.0f, cimx = 1.0e6f;  // ice-crystal concentration bounds, m^-3
  float hdnmn = 170.0f;                 // lower graupel density
  float rho_qhl = 900.0f;               // hail density
  float cnohl = 4.0e4f;                 // hail intercept
  float dhmn = 3.0e-4f, dhmx = -1.0f;   // graupel diameter bounds (<= 0: fixed volume)
  float dmlt = 3.0e-3f, dshd = 1.0e-3f;
  float eri0 = 0.1f, eii0hl = 0.2f, eii1hl = 0.0f;
  float esstem1 = -25.0f, esstem2 = -20.0f;
  float evapfac = 1.0f;
  float hlcnhdia = 1.0e-3f, hlcnhqmin = 1.0e-4f;
};

struct NsslSetup {
  NsslSlots slot;
  NsslSpecies sp;
  NsslDerived dv;
  NsslOptions opt;
};

namespace detail {
inline NsslSetup built;  // the set-up in use
}
// The set-up in use, read-only.
inline const NsslSetup& nssl_setup = detail::built;
// Replaces the set-up in use by s (a copy of nssl_setup with entries changed, for instance).
inline void nssl_install(const NsslSetup& s) { detail::built = s; }

// The set-up of src/microphysics/startup.hpp with these options in place of those in use.
void nssl_2mom_init(const NsslOptions& opt, const int& ipctmp, const int& hail,
                    const int* eqtset = nullptr);

// Read-only names of the set-up's entries.
inline const int& lhl = detail::built.slot.lhl;
inline const int& lhab = detail::built.slot.lhab;
inline const int& lccn = detail::built.slot.lccn;
inline const int& lnc = detail::built.slot.lnc;
inline const int& lnr = detail::built.slot.lnr;
inline const int& lni = detail::built.slot.lni;
inline const int& lns = detail::built.slot.lns;
inline const int& lnh = detail::built.slot.lnh;
inline const int& lnhl = detail::built.slot.lnhl;
inline const int& lvh = detail::built.slot.lvh;
inline const int& lvhl = detail::built.slot.lvhl;
inline const int& na = detail::built.slot.na;
inline const int& ipconc = detail::built.slot.ipconc;
inline const SpTab<int>& denscale = detail::built.slot.denscale;
inline const SpTab<float>& xdn0 = detail::built.sp.xdn0;
inline const SpTab<float>& xdnmn = detail::built.sp.xdnmn;
inline const SpTab<float>& xdnmx = detail::built.sp.xdnmx;
inline const SpTab<float>& cno = detail::built.sp.cno;
inline const SpTab<float>& qxmin = detail::built.sp.qxmin;
inline const SpTab<float>& xnu = detail::built.sp.xnu;
inline const SpTab<float>& xmu = detail::built.sp.xmu;
inline const SpTab<float>& dnu = detail::built.sp.dnu;
inline const SpTab<float>& ax = detail::built.sp.ax;
inline const SpTab<float>& bx = detail::built.sp.bx;
inline const SpTab<float>& fx = detail::built.sp.fx;
inline const SpTab<float>& cdx = detail::built.sp.cdx;
inline const SpTab<float>& bb = detail::built.sp.bb;
inline const SpTab<float>& xvmn = detail::built.sp.xvmn;
inline const SpTab<float>& xvmx = detail::built.sp.xvmx;
inline const SpTab<int>& ipc = detail::built.sp.ipc;
inline const SpTab<int>& ido = detail::built.sp.ido;
inline const SpTab<int>& ln = detail::built.sp.ln;
inline const SpTab<int>& lvol = detail::built.sp.lvol;
inline const SpTab<int>& lz = detail::built.sp.lz;
inline const SpTab<float>& da0 = detail::built.sp.da0;
inline const SpTab<float>& da1 = detail::built.sp.da1;
inline const SpPair<float>& dab0 = detail::built.sp.dab0;
inline const SpPair<float>& dab1 = detail::built.sp.dab1;
inline const float& cwccn = detail::built.dv.cwccn;
inline const float& qccn = detail::built.dv.qccn;
inline const float& cckm = detail::built.dv.cckm;
inline const float& ccnefac = detail::built.dv.ccnefac;
inline const float& cnexp = detail::built.dv.cnexp;
inline const float& ccne = detail::built.dv.ccne;
inline const float& ccne0 = detail::built.dv.ccne0;
inline const float& ventr = detail::built.dv.ventr;
inline const float& ventrn = detail::built.dv.ventrn;
inline const float& ventc = detail::built.dv.ventc;
inline const float& c1sw = detail::built.dv.c1sw;
inline const float& rz = detail::built.dv.rz;
inline const float& rzhl = detail::built.dv.rzhl;
inline const float& rzs = detail::built.dv.rzs;
inline const float& gf4br = detail::built.dv.gf4br;
inline const float& gf4ds = detail::built.dv.gf4ds;
inline const float& gf4p5 = detail::built.dv.gf4p5;
inline const float& gfcinu1 = detail::built.dv.gfcinu1;
inline const float& gfcinu1p47 = detail::built.dv.gfcinu1p47;
inline const float& gfcinu2p47 = detail::built.dv.gfcinu2p47;
inline const float& gsnow1 = detail::built.dv.gsnow1;
inline const float& gsnow53 = detail::built.dv.gsnow53;
inline const float& gsnow73 = detail::built.dv.gsnow73;
inline const float& xvhmn = detail::built.dv.xvhmn;
inline const float& xvhmx = detail::built.dv.xvhmx;
inline const float& xvrmx = detail::built.dv.xvrmx;
inline const int& irfall = detail::built.dv.irfall;
inline const float& ifrzg = detail::built.dv.ifrzg;
inline const int& ldovol = detail::built.dv.ldovol;
inline const int& eqtset = detail::built.dv.eqtset;
inline const int& ndebug = detail::built.opt.ndebug;
inline const int& isedonly = detail::built.opt.isedonly;
inline const int& icenucopt = detail::built.opt.icenucopt;
inline const int& irenuc = detail::built.opt.irenuc;
inline const int& izwisventr = detail::built.opt.izwisventr;
inline const int& isnowfall = detail::built.opt.isnowfall;
inline const int& ixtaltype = detail::built.opt.ixtaltype;
inline const int& imaxdiaopt = detail::built.opt.imaxdiaopt;
inline const int& itype1 = detail::built.opt.itype1;
inline const int& itype2 = detail::built.opt.itype2;
inline const int& imusnow = detail::built.opt.imusnow;
inline const int& iacr = detail::built.opt.iacr;
inline const int& iacrsize = detail::built.opt.iacrsize;
inline const int& ibfc = detail::built.opt.ibfc;
inline const int& ibiggopt = detail::built.opt.ibiggopt;
inline const int& ibiggsnow = detail::built.opt.ibiggsnow;
inline const int& ihmlt = detail::built.opt.ihmlt;
inline const int& imltshddmr = detail::built.opt.imltshddmr;
inline const int& ibinhmlr = detail::built.opt.ibinhmlr;
inline const int& ibinhlmlr = detail::built.opt.ibinhlmlr;
inline const float& cck = detail::built.opt.cck;
inline const float& cimn = detail::built.opt.cimn;
inline const float& cimx = detail::built.opt.cimx;
inline const float& hdnmn = detail::built.opt.hdnmn;
inline const float& rho_qhl = detail::built.opt.rho_qhl;
inline const float& cnohl = detail::built.opt.cnohl;
inline const float& dhmn = detail::built.opt.dhmn;
inline const float& dhmx = detail::built.opt.dhmx;
inline const float& dmlt = detail::built.opt.dmlt;
inline const float& dshd = detail::built.opt.dshd;
inline const float& eri0 = detail::built.opt.eri0;
inline const float& eii0hl = detail::built.opt.eii0hl;
inline const float& eii1hl = detail::built.opt.eii1hl;
inline const float& esstem1 = detail::built.opt.esstem1;
inline const float& esstem2 = detail::built.opt.esstem2;
inline const float& evapfac = detail::built.opt.evapfac;
inline const float& hlcnhdia = detail::built.opt.hlcnhdia;
inline const float& hlcnhqmin = detail::built.opt.hlcnhqmin;

// Constants of the scheme's formulas (4-byte, as the formulas use them).
inline constexpr float tfrz = to;               // melting point, K
inline constexpr float cpair = 1004.0f;          // cp of air in these formulas, J kg^-1 K^-1
inline constexpr float cvair = 717.0f;           // cv of air in these formulas, J kg^-1 K^-1
inline constexpr float cpinv = 0.000996016f;     // 1/cpair
inline constexpr float rvap = rv;                // gas constant of water vapour, J kg^-1 K^-1
inline constexpr float rho00 = 1.225f;           // reference air density, kg m^-3
inline constexpr float tsatw = 35.86f;           // offset of the liquid saturation formula, K
inline constexpr float cslopew = 4098.026f;      // slope factor of that formula, K^2
inline constexpr float pi6 = 0.523599f;          // pi/6: sphere volume over diameter cubed
inline constexpr float cwc1 = 0.0019098592f;     // 6/(pi 1000): droplet diameter cubed per kg
inline constexpr float cwmasmn = 6.544987e-14f;  // mean droplet mass bounds: a 5 um droplet
inline constexpr float cwmasmx = 2.6808267e-10f; //   and an 80 um droplet, kg
inline constexpr float cwdiamn = 4.9999985e-6f;  // their diameters, m
inline constexpr float cwdiamx = 7.999998e-5f;
inline constexpr float cimasn = 6.88e-13f;       // mass of a newly nucleated ice crystal, kg
inline constexpr float vrain08 = 841.99664f;     // raindrop fall-speed law vrain08 D^0.8, m^0.2 s^-1
inline constexpr float ckrain = 9.44e15f;        // small-drop collection kernel per volume^2
inline constexpr float k6 = 3.6475624e-6f;       // (6/(1000 pi))^2: Z per squared water mass

inline int ipelec = 0;  // set by the driver on every call

// Saturation tables at T = 163.15 + 0.002 (k - 1) K, k = 1..ntab: vapour pressure over
// water and over ice divided by 610.78 Pa, and the temperature derivative over water.
inline constexpr int ntab = 1000001;
inline Array<float, 1> tabqvs, tabqis, dtabqvs;  // 1..ntab
// Nearest table entry of temperature t; 380/p times the entry is the saturation mixing ratio.
inline int tabindex(float t) {
  int k = static_cast<int>((t - 163.15f) / 0.002f + 1.5f);
  return k < 1 ? 1 : (k > ntab ? ntab : k);
}

// Gamma(0.01 j), j = 1..3001; entry 0 is 1e32.
inline constexpr int ngm0 = 3001;
inline Array<double, 1> gmoi;  // 0..ngm0
// Normalised incomplete gamma functions (l, k): alpha = 0.125 k, x = 0.5 l; column 0 is 1.
inline Array<float, 2> ciacrratio, qiacrratio;  // (0:50, 0:120)
// Sixteen normalised upper incomplete gamma tables (l, k, n); column 0 is 0.
inline Array<double, 3> gamxinflu;  // (0:50, 0:120, 1:16)

// Graupel fall-speed law by density: (row, 1) density, (row, 2) a, (row, 3) b of v = a D^b.
struct MmGraupVt {
  float v[9][3];
  constexpr float operator()(int r, int c) const { return v[r - 1][c - 1]; }
};
inline constexpr MmGraupVt mmgraupvt{{{50, 62.923f, 0.67819f},
                                      {150, 94.122f, 0.63789f},
                                      {250, 114.74f, 0.62197f},
                                      {350, 131.21f, 0.6124f},
                                      {450, 145.26f, 0.60572f},
                                      {550, 157.71f, 0.60066f},
                                      {650, 168.98f, 0.59663f},
                                      {750, 179.36f, 0.5933f},
                                      {850, 189.02f, 0.59048f}}};

// Ends the run after a fatal message: during the set-up every process arrives alike, so each
// ends once all have printed; afterwards through stopko5.
[[noreturn]] void nssl_stop();

// Gamma-function routines. Each ends the run with its message on an argument outside its
// range (every process alike during the set-up, through stopko5 afterwards).
float gamma(float x);                      // x > 0
void gammadp(const double& x, double& g);  // 8-byte, any x; 1e300 at 0 and negative integers
double gammadp(double x);                  // the same as a function
float gamxinf(float a, float x);           // upper incomplete Gamma(a, x), x >= 0
// Gamma(y) interpolated linearly in gmoi (the 0.01 grid), rounded to 4 bytes.
float gamtab(float y);
// True when gamtab(y) reads inside the table: 0.01 <= y, int(100 y) + 1 <= ngm0.
bool gamtab_ok(float y);
// Collection-integral coefficients of the gamma distributions, moment k.
float delbk(float b, float nu, float mu, int k);
float delabk(float ba, float bb, float nua, float nub, float mua, float mub, int k);

inline bool setup_done = false;  // true once nssl_2mom_init has returned

// Sixth moment over the third of a gamma size distribution of shape a.
inline float gfac(float a) {
  return ((4.0f + a) * (5.0f + a) * (6.0f + a)) / ((1.0f + a) * (2.0f + a) * (3.0f + a));
}

// One list-directed line on standard error; nssl_message also flushes it.
template <class... A>
void errline(const A&... a) {
  std::fprintf(stderr, "%s\n", free_line(a...).c_str());
}
inline void nssl_message(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace ko5::module_mp_nssl_2mom
