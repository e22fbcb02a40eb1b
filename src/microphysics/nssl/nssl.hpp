// Module storage of the NSSL scheme (ptypes 26, 27, 28): the slab slot layout, the
// per-species tables, switches and tunable constants, the saturation and gamma-function
// lookup tables and the collection-integral coefficients. nssl_2mom_init (declared in
// microphysics/startup.hpp) fills them once per process; the driver and the rates read them.
// The namelist keys of nssl2mom_params live in config/nssl_2mom_params.hpp, same namespace.
#pragma once
#include <cstdio>
#include <string>

#include "config/nssl_2mom_params.hpp"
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

// Slots set by the set-up: hail mass, last mass slot, CCN, numbers, volumes, slot count.
inline int lhl = 0, lhab = 0;
inline int lccn = 0, lnc = 0, lnr = 0, lni = 0, lns = 0, lnh = 0, lnhl = 0;
inline int lvh = 0, lvhl = 0;
inline int na = 0;
// Moment switch: 5 two-moment (numbers of cloud, rain, ice, snow, graupel), 0 one-moment.
inline int ipconc = 5;
// 1 where the slab holds the quantity per m^3 and the model per kg (slot index from 3).
inline SpTab<int> denscale;

// Per-species tables, indexed by mass slot (only 3..lhab used).
inline SpTab<float> xdn0, xdnmn, xdnmx;  // particle density and its bounds, kg m^-3
inline SpTab<float> cno;                 // one-moment intercept, m^-4
inline SpTab<float> qxmin;               // smallest mixing ratio treated as present
inline SpTab<float> xnu, xmu;            // volume gamma distribution: shape nu, exponent mu
inline SpTab<float> dnu;                 // diameter gamma distribution shape alpha
inline SpTab<float> ax, bx, fx;          // fall-speed law coefficient, exponent, rain decay
inline SpTab<float> cdx;                 // drag coefficient
inline SpTab<float> bb;                  // exponent of the collection integrals
inline SpTab<float> xvmn, xvmx;          // bounds of the mean particle volume, m^3
inline SpTab<int> ipc;                   // 1 ice, 2 cloud, 3 rain, 4 snow, 5 graupel or hail
inline SpTab<int> ido;                   // species switch
inline SpTab<int> ln;                    // slot of the species' number (0: not predicted)
inline SpTab<int> lvol;                  // slot of the species' particle volume
inline SpTab<int> lz;                    // slot of a reflectivity moment (never set)
inline SpTab<float> da0, da1;            // self-collection coefficients, moments 0 and 1
inline SpPair<float> dab0, dab1;         // collection coefficients of distinct pairs

// Derived scalars.
inline float cwccn = 0, qccn = 0, cckm = 0;
inline float ccnefac = 0, cnexp = 0, ccne = 0, ccne0 = 0;  // droplet activation
inline float ventr = 0, ventrn = 0, ventc = 0, c1sw = 0;   // ventilation
inline float rz = 0, rzhl = 0, rzs = 0;                    // reflectivity shape factors
inline float gf4br = 0, gf4ds = 0, gf4p5 = 0, gfcinu1 = 0, gfcinu1p47 = 0, gfcinu2p47 = 0;
inline float gsnow1 = 0, gsnow53 = 0, gsnow73 = 0;
inline float xvhmn = 0, xvhmx = 0, xvrmx = 0;  // graupel volume bounds, largest drop, m^3
inline int irfall = -1;
inline float ifrzg = 1.0f;
inline int ldovol = 0;
inline int eqtset = 1;

// Constants of the scheme's formulas (4-byte, as the formulas use them).
inline constexpr float tfrz = 273.15f;           // melting point, K
inline constexpr float cpinv = 0.000996016f;     // 1/cp with cp = 1004 J kg^-1 K^-1
inline constexpr float rvap = 461.5f;            // gas constant of water vapour, J kg^-1 K^-1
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

// Options and constants.
inline int ndebug = -1;
inline int isedonly = 0;
inline int icenucopt = 3;
inline int irenuc = 2;
inline int izwisventr = 2;
inline int isnowfall = 2;
inline int ixtaltype = 1;
inline int imaxdiaopt = 3;
inline int itype1 = 0;
inline int itype2 = 2;
inline int imusnow = 3;
inline int iacr = 2;
inline int iacrsize = 5;
inline int ibfc = 1;
inline int ibiggopt = 1;
inline int ibiggsnow = 3;
inline int ihmlt = 2;
inline int imltshddmr = 0;
inline int ibinhmlr = 0, ibinhlmlr = 0;
inline float cck = 0.6f;
inline float cimn = 1000.0f, cimx = 1.0e6f;  // ice-crystal concentration bounds, m^-3
inline float hdnmn = 170.0f;                 // lower graupel density
inline float rho_qhl = 900.0f;               // hail density
inline float cnohl = 4.0e4f;                 // hail intercept
inline float dhmn = 3.0e-4f, dhmx = -1.0f;   // graupel diameter bounds (<= 0: fixed volume)
inline float dmlt = 3.0e-3f, dshd = 1.0e-3f;
inline float eri0 = 0.1f, eii0hl = 0.2f, eii1hl = 0.0f;
inline float esstem1 = -25.0f, esstem2 = -20.0f;
inline float evapfac = 1.0f;
inline float hlcnhdia = 1.0e-3f, hlcnhqmin = 1.0e-4f;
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
