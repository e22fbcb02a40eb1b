// Module storage of the Morrison two-moment scheme (ptype 5): switches, particle and
// thermodynamic constants, the gamma-based constants, the melting-layer diameter bins and
// the radar constants. graupel_init fills them once per process; everything else reads them.
#pragma once
#include <complex>
#include <string_view>

#include "core/thermo.hpp"
#include "microphysics/radar_optics.hpp"

namespace ko5::module_mp_graupel {

using radar_optics::Vec1;

// Switches. inum = 1: constant droplet number ndcnst; iact, ibase, isub have no effect then.
extern int inum, iact, ibase, isub, iliq, inuc, igraup, irain, ihail;
// Constant cloud-droplet number concentration, per cm^3.
extern float ndcnst;

// Fall speed V = a D^b (m/s, D in m), mass m = (pi rho / 6) D^d.
extern float ai, bi, as, bs, ar, br, bc, ag, bg;
extern float di, ds, dg;
extern float rhow, rhosn, rhog, rhosu;  // densities, kg/m^3
extern float dcs;                       // ice-to-snow threshold diameter, m
extern float mi0, mg0, mmult;           // new ice crystal, new graupel, ice splinter, kg
extern float rin;                       // contact freezing nucleus radius, m
extern float aimm, bimm;                // drop freezing coefficients
extern float f1s, f2s, f1r, f2r;        // ventilation coefficients, snow (graupel) and rain
extern float d_b;                       // mean drop diameter reducing self-collection, m
extern float qsmall;                    // smallest mixing ratio treated as present

// Thermodynamics (Lv = lv1 - lv2 T, Ls = ls1 - ls2 T).
extern float r, rv, ep_2, cp, cv, cvv, cpl, cpw, cpi, lv1, lv2, ls1, ls2, tmelt, g;

// Slope limits of the size distributions, 1/m.
extern float lammaxi, lammini, lammaxr, lamminr, lammaxs, lammins, lammaxg, lamming;

// Gamma-based and fixed constants (there is no cons30 or cons33).
extern float cons1, cons2, cons3, cons4, cons5, cons6, cons7, cons8, cons9, cons10, cons11, cons12,
    cons13, cons14, cons15, cons16, cons17, cons18, cons19, cons20, cons21, cons22, cons23, cons24,
    cons25, cons26, cons27, cons28, cons29, cons31, cons32, cons34, cons35, cons36, cons37, cons38,
    cons39, cons40, cons41;

// Melting-layer diameter bins (m): snow 1e-4 .. 0.02, graupel 1e-4 .. 0.05; centres and
// widths. ddx holds the edges of the last set built.
extern Vec1<double, 100> dds, dts, ddg, dtg;
extern Vec1<double, 101> ddx;

// Message of the last failure inside the optics; nothing reads it.
extern char mp_debug[256];

// Radar constants set by radar_init.
extern double pi5, lamda4;
extern std::complex<double> m_w_0, m_i_0;  // water and ice at 10 cm, 0 C
extern double k_w;                         // |K_w|^2
extern Vec1<double, 101> simpson;          // composite Simpson weights
// Optics settings of melting snow (_s) and graupel (_g), blank-filled to 20 characters.
extern char mixingrulestring_s[20], mixingrulestring_g[20], matrixstring_s[20], matrixstring_g[20],
    inclusionstring_s[20], inclusionstring_g[20], hoststring_s[20], hoststring_g[20],
    hostmatrixstring_s[20], hostmatrixstring_g[20], hostinclusionstring_s[20],
    hostinclusionstring_g[20];
// All 20 characters of a module string (they carry no terminating zero).
inline std::string_view str20(const char (&s)[20]) { return std::string_view(s, 20); }

// Set-up: ihail 0 graupel, else hail; returns inum = 1.
void graupel_init(const int& ihail, int& inum, const float& ndcnst);

// Single-precision gamma function; 3.4e38 at 0, the negative integers and out of range.
inline float gamma(const float& x) { return ko5::gamma(x); }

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

// The shared optics with this module's debug string, pi5 and lamda4. Strings compare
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
