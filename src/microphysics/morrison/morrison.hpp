// Module storage of the two-moment ice scheme (ptype 5; mass and number of cloud water,
// rain, cloud ice, snow, graupel or hail): the constants (switches, particle and
// thermodynamic constants, the gamma-based constants, MgConstants), the melting-layer
// diameter bins and the radar constants (MgRadar). graupel_init fills them once per
// process; everything else reads them. Only the optics' debug string changes in the step.
#pragma once
#include <complex>
#include <string_view>

#include "core/thermo.hpp"
#include "microphysics/radar_optics.hpp"

namespace ko5::module_mp_graupel {

using radar_optics::Vec1;

// The scheme's constants, fixed by graupel_init and read-only everywhere else (through mgc).
// Particles: fall speed V = a D^b (m/s, D in m), mass m = (pi rho / 6) D^d; exponential
// size distributions N(D) = n0 exp(-lam D), with Gamma-function moments folded into consN.
struct MgConstants {
  // Switches. inum = 1: constant droplet number ndcnst; iact, ibase, isub have no effect then.
  int inum, iact, ibase, isub, iliq, inuc, igraup, irain, ihail;
  float ndcnst;  // constant cloud-droplet number concentration, per cm^3

  // fall-speed coefficients a, exponents b of ice, snow, rain, cloud water, graupel
  float ai, bi, as, bs, ar, br, bc, ag, bg;
  float di, ds, dg;                // mass-diameter exponents of ice, snow, graupel
  float rhow, rhosn, rhog, rhosu;  // water, snow, graupel densities; reference air, kg/m^3
  float dcs;                       // ice-to-snow threshold diameter, m
  float mi0, mg0, mmult;           // new ice crystal, new graupel, ice splinter, kg
  float rin;                       // contact freezing nucleus radius, m
  float aimm, bimm;                // drop freezing coefficients, 1/K and 1/(m^3 s)
  float f1s, f2s, f1r, f2r;        // ventilation coefficients, snow (graupel) and rain
  float d_b;                       // mean drop diameter reducing self-collection, m
  float qsmall;                    // smallest mixing ratio treated as present

  // Thermodynamics (Lv = lv1 - lv2 T, Ls = ls1 - ls2 T): gas constants r, rv and their
  // ratio ep_2; heat capacities of air (cp, cv), vapour (cvv), liquid (cpl, cpw), ice (cpi);
  // melting point tmelt (K); gravity g.
  float r, rv, ep_2, cp, cv, cvv, cpl, cpw, cpi, lv1, lv2, ls1, ls2, tmelt, g;

  // Slope limits of the size distributions, 1/m: the reciprocals of the largest and
  // smallest mean diameters of ice, rain, snow and graupel.
  float lammaxi, lammini, lammaxr, lamminr, lammaxs, lammins, lammaxg, lamming;

  // Gamma-based and fixed constants (there is no cons30 or cons33); G = Gamma function.
  // slope relations: c in lam = (c n / q)^(1/d)
  float cons1;   // snow, G(1+ds) pi rhosn / 6
  float cons2;   // graupel, G(1+dg) pi rhog / 6
  float cons12;  // cloud ice, G(1+di) pi 500 / 6
  float cons26;  // droplet mass factor, pi rhow / 6
  // bulk fall speeds: mass-weighted G(4+b)/6 and number-weighted G(1+b)
  float cons3, cons5;    // snow
  float cons4, cons6;    // rain
  float cons7, cons8;    // graupel
  float cons28, cons27;  // cloud ice
  // ventilation of rain, snow, graupel: G(5/2 + b/2) and its argument
  float cons9, cons34;   // rain
  float cons10, cons35;  // snow
  float cons11, cons36;  // graupel
  // collection of cloud water and ice
  float cons13;  // cloud water by snow, G(bs+3) pi/4 eci
  float cons14;  // cloud water by graupel, G(bg+3) pi/4 eci
  float cons16;  // cloud water by cloud ice, G(bi+3) pi/4 eci
  float cons23;  // cloud ice by snow, pi/4 eii G(bs+3)
  float cons24;  // cloud ice by rain, pi/4 eri G(br+3)
  float cons25;  // rain frozen by ice collisions, pi^2/24 rhow eri G(br+6)
  float cons15;  // snow self-aggregation, -1108 eii pi^((1-bs)/3) rhosn^((-2-bs)/3) / (4 720)
  float cons17;  // rimed snow into graupel, 24 rhosu pi eci^2 G(2bs+2) / (8 (rhog - rhosn))
  float cons18, cons19;  // squared densities of snow and water (rain-snow partition)
  // rain collected by snow and graupel
  float cons41;  // rain mass, pi^2 eri rhow
  float cons31;  // snow mass into graupel, pi^2 eri rhosn
  float cons32;  // number, pi/2 eri
  // freezing of drops
  float cons20;  // rain immersion freezing, 20 pi^2 rhow bimm
  float cons37;  // contact nucleus diffusivity, 4 pi k_B / (6 pi rin)
  float cons38;  // contact freezing mass, pi^2/3 rhow
  float cons39;  // immersion freezing mass, pi^2/36 rhow bimm
  float cons40;  // immersion freezing number, pi/6 bimm
  // conversions
  float cons21;  // cloud ice into snow number, 4 / (dcs 500)
  float cons22;  // mass of an ice crystal at the snow threshold, pi 500 dcs^3 / 6
  float cons29;  // mass of a 25-micrometre new raindrop, 4/3 pi rhow (25e-6)^3
};
// The constants of the last graupel_init.
extern const MgConstants& mgc;

// The radar constants and the melting-layer diameter bins of the reflectivity, fixed at
// set-up (melting_bins and radar_init, both called by graupel_init) and read-only everywhere
// else (through mgr). Suffix _s: melting snow, _g: melting graupel.
struct MgRadar {
  // Melting-layer bins (m), 100 each: snow 1e-4 .. 0.02, graupel 1e-4 .. 0.05.
  Vec1<double, 100> dds, dts;  // snow bin centres (geometric means of the edges), widths
  Vec1<double, 100> ddg, dtg;  // graupel bin centres, widths
  Vec1<double, 101> ddx;       // bin edges; the set built last (graupel) stays

  double pi5;                         // pi^5
  double lamda4;                      // radar wavelength (10 cm) to the fourth, m^4
  std::complex<double> m_w_0, m_i_0;  // refractive indices of water and ice at 10 cm, 0 C
  double k_w;                         // |K_w|^2 = |(m_w_0^2 - 1) / (m_w_0^2 + 2)|^2
  Vec1<double, 101> simpson;          // composite Simpson weights over the 101 bin edges

  // Optics of the melting particles, blank-filled to 20 characters: the mixing rule, the
  // matrix and inclusion shape of the inner mixture, the host and the matrix and inclusion
  // shape of the mixture in the host.
  char mixingrulestring_s[20], mixingrulestring_g[20];
  char matrixstring_s[20], matrixstring_g[20];
  char inclusionstring_s[20], inclusionstring_g[20];
  char hoststring_s[20], hoststring_g[20];
  char hostmatrixstring_s[20], hostmatrixstring_g[20];
  char hostinclusionstring_s[20], hostinclusionstring_g[20];
};
// The radar constants of the last graupel_init.
extern const MgRadar& mgr;

// Message of the last failure inside the optics; written while the step runs (the
// reflectivity's backscatter calls), so it stays mutable. Nothing reads it.
extern char mp_debug[256];

// All 20 characters of a module string (they carry no terminating zero).
inline std::string_view str20(const char (&s)[20]) { return std::string_view(s, 20); }

// Set-up: ihail 0 graupel, else hail; returns inum = 1.
void graupel_init(const int& ihail, int& inum, const float& ndcnst);

// Single-precision gamma function; 3.4e38 at 0, the negative integers and out of range.
inline float gamma(const float& x) { return ko5::gamma(x); }

// Melting-layer bins of snow and graupel; called by graupel_init.
void melting_bins();
// Radar constants and optics strings; called at the end of graupel_init.
void radar_init();
// Refractive indices of liquid water and ice at wavelength lambda (m) and temperature t (C).
std::complex<double> m_complex_water_ray(const double& lambda, const double& t);
std::complex<double> m_complex_ice_maetzler(const double& lambda, const double& t);

// Equivalent 10-cm reflectivity (dBZ) of one column. Every array points at its value of
// level kbot and holds levels kbot .. ktop contiguously: qv, qr, qs, qg (kg/kg), t (K),
// p (Pa), dbz (out), nr, ns, ng (per kg), rho (kg/m^3). qv, p, i and j are not used.
void calc_refl10cm(const float* qv, const float* qr, const float* qs, const float* qg,
                   const float* t, const float* p, float* dbz, const int& kbot, const int& ktop,
                   const int& i, const int& j, const float* nr, const float* ns, const float* ng,
                   const float* rho);

// The shared optics with this module's debug string and mgr.pi5, mgr.lamda4. Strings compare
// blank-filled (a module string passes all 20 characters).
std::complex<double> m_complex_maxwellgarnett(const double& vol1, const double& vol2,
                                              const double& vol3, const std::complex<double>& m1,
                                              const std::complex<double>& m2,
                                              const std::complex<double>& m3,
                                              std::string_view inclusion, int& error);
std::complex<double> get_m_mix(const std::complex<double>& m_a, const std::complex<double>& m_i,
                               const std::complex<double>& m_w, const double& volair,
                               const double& volice, const double& volwater,
                               std::string_view mixingrule, std::string_view matrix,
                               std::string_view inclusion, int& error);
std::complex<double> get_m_mix_nested(const std::complex<double>& m_a,
                                      const std::complex<double>& m_i,
                                      const std::complex<double>& m_w, const double& volair,
                                      const double& volice, const double& volwater,
                                      std::string_view mixingrule, std::string_view host,
                                      std::string_view matrix, std::string_view inclusion,
                                      std::string_view hostmatrix, std::string_view hostinclusion,
                                      int& cumulerror);
void rayleigh_soak_wetgraupel(const double& x_g, const double& a_geo, const double& b_geo,
                              const double& fmelt, const double& meltratio_outside,
                              const std::complex<double>& m_w, const std::complex<double>& m_i,
                              const double& lambda, double& c_back, std::string_view mixingrule,
                              std::string_view matrix, std::string_view inclusion,
                              std::string_view host, std::string_view hostmatrix,
                              std::string_view hostinclusion);

}  // namespace ko5::module_mp_graupel
