// Constants, diameter bins and lookup tables of the two-moment rain and ice scheme:
// everything the column scheme reads from module storage. thompson_init fills them once per
// process.
#pragma once
#include <cstdint>

#include "microphysics/radar_optics.hpp"
#include "platform/array.hpp"

namespace ko5::module_mp_thompson {

using radar_optics::Vec1;

// Content, number and intercept bins: 1..9 times each power of ten, then a closing power.
inline constexpr Vec1<float, 37> r_c{{
    1e-6f, 2e-6f, 3e-6f, 4e-6f, 5e-6f, 6e-6f, 7e-6f, 8e-6f, 9e-6f, 1e-5f, 2e-5f, 3e-5f, 4e-5f,
    5e-5f, 6e-5f, 7e-5f, 8e-5f, 9e-5f, 1e-4f, 2e-4f, 3e-4f, 4e-4f, 5e-4f, 6e-4f, 7e-4f, 8e-4f,
    9e-4f, 1e-3f, 2e-3f, 3e-3f, 4e-3f, 5e-3f, 6e-3f, 7e-3f, 8e-3f, 9e-3f, 1.0e-2f}};
inline constexpr Vec1<float, 37> r_r = r_c;
inline constexpr Vec1<float, 28> r_s{{
    1e-5f, 2e-5f, 3e-5f, 4e-5f, 5e-5f, 6e-5f, 7e-5f, 8e-5f, 9e-5f, 1e-4f, 2e-4f, 3e-4f,
    4e-4f, 5e-4f, 6e-4f, 7e-4f, 8e-4f, 9e-4f, 1e-3f, 2e-3f, 3e-3f, 4e-3f, 5e-3f, 6e-3f,
    7e-3f, 8e-3f, 9e-3f, 1.0e-2f}};
inline constexpr Vec1<float, 28> r_g = r_s;
inline constexpr Vec1<float, 64> r_i{{
    1e-10f, 2e-10f, 3e-10f, 4e-10f, 5e-10f, 6e-10f, 7e-10f, 8e-10f, 9e-10f, 1e-9f, 2e-9f,
    3e-9f,  4e-9f,  5e-9f,  6e-9f,  7e-9f,  8e-9f,  9e-9f,  1e-8f,  2e-8f,  3e-8f, 4e-8f,
    5e-8f,  6e-8f,  7e-8f,  8e-8f,  9e-8f,  1e-7f,  2e-7f,  3e-7f,  4e-7f,  5e-7f, 6e-7f,
    7e-7f,  8e-7f,  9e-7f,  1e-6f,  2e-6f,  3e-6f,  4e-6f,  5e-6f,  6e-6f,  7e-6f, 8e-6f,
    9e-6f,  1e-5f,  2e-5f,  3e-5f,  4e-5f,  5e-5f,  6e-5f,  7e-5f,  8e-5f,  9e-5f, 1e-4f,
    2e-4f,  3e-4f,  4e-4f,  5e-4f,  6e-4f,  7e-4f,  8e-4f,  9e-4f,  1.0e-3f}};
inline constexpr Vec1<float, 55> nt_i{{
    1.0e0f, 2.0e0f, 3.0e0f, 4.0e0f, 5.0e0f, 6.0e0f, 7.0e0f, 8.0e0f, 9.0e0f, 1.0e1f, 2.0e1f,
    3.0e1f, 4.0e1f, 5.0e1f, 6.0e1f, 7.0e1f, 8.0e1f, 9.0e1f, 1.0e2f, 2.0e2f, 3.0e2f, 4.0e2f,
    5.0e2f, 6.0e2f, 7.0e2f, 8.0e2f, 9.0e2f, 1.0e3f, 2.0e3f, 3.0e3f, 4.0e3f, 5.0e3f, 6.0e3f,
    7.0e3f, 8.0e3f, 9.0e3f, 1.0e4f, 2.0e4f, 3.0e4f, 4.0e4f, 5.0e4f, 6.0e4f, 7.0e4f, 8.0e4f,
    9.0e4f, 1.0e5f, 2.0e5f, 3.0e5f, 4.0e5f, 5.0e5f, 6.0e5f, 7.0e5f, 8.0e5f, 9.0e5f, 1.0e6f}};
inline constexpr Vec1<float, 37> n0r_exp{{
    1.0e6f, 2.0e6f, 3.0e6f, 4.0e6f, 5.0e6f, 6.0e6f, 7.0e6f, 8.0e6f, 9.0e6f, 1.0e7f, 2.0e7f,
    3.0e7f, 4.0e7f, 5.0e7f, 6.0e7f, 7.0e7f, 8.0e7f, 9.0e7f, 1.0e8f, 2.0e8f, 3.0e8f, 4.0e8f,
    5.0e8f, 6.0e8f, 7.0e8f, 8.0e8f, 9.0e8f, 1.0e9f, 2.0e9f, 3.0e9f, 4.0e9f, 5.0e9f, 6.0e9f,
    7.0e9f, 8.0e9f, 9.0e9f, 1.0e10f}};
inline constexpr Vec1<float, 28> n0g_exp{{
    1.0e4f, 2.0e4f, 3.0e4f, 4.0e4f, 5.0e4f, 6.0e4f, 7.0e4f, 8.0e4f, 9.0e4f, 1.0e5f,
    2.0e5f, 3.0e5f, 4.0e5f, 5.0e5f, 6.0e5f, 7.0e5f, 8.0e5f, 9.0e5f, 1.0e6f, 2.0e6f,
    3.0e6f, 4.0e6f, 5.0e6f, 6.0e6f, 7.0e6f, 8.0e6f, 9.0e6f, 1.0e7f}};
// Temperatures of the snow tables (deg C).
inline constexpr Vec1<float, 9> tc{
    {-0.01f, -5.0f, -10.0f, -15.0f, -20.0f, -25.0f, -30.0f, -35.0f, -40.0f}};

// Sizes of the bin sets.
inline constexpr int nbc = 100, nbi = 100, nbr = 100, nbs = 100, nbg = 100;
inline constexpr int ntb_c = 37, ntb_r = 37, ntb_r1 = 37, ntb_s = 28, ntb_g = 28, ntb_g1 = 28,
                     ntb_i = 64, ntb_i1 = 55, ntb_t = 9, ntb_ic = 45;

// Decimal exponents of the first entry of r_c, r_i, nt_i, r_r, n0r_exp, r_s, r_g, n0g_exp.
extern int nic2, nii2, nii3, nir2, nir3, nis2, nig2, nig3;

// Size-distribution, mass-diameter, collection and fall-speed constants (4-byte).
extern float mu_c, d0i, xm0g;
extern Vec1<float, 3> cce, ccg;
extern float ocg1, ocg2;
extern Vec1<float, 7> cie, cig;
extern float oig1, oig2, obmi;
extern Vec1<float, 13> cre, crg;
extern float obmr, ore1, org1, org2, org3;
extern Vec1<float, 18> cse, csg;
extern float oams, obms, ocms;
extern Vec1<float, 12> cge, cgg;
extern float obmg, ocmg, oge1, ogg1, ogg2, ogg3;
extern float t1_qr_qc, t1_qr_qi, t2_qr_qi, t1_qg_qc, t1_qs_qc, t1_qs_qi, t1_qr_ev, t2_qr_ev,
    t1_qs_sd, t2_qs_sd, t1_qs_me, t2_qs_me, t1_qg_sd, t2_qg_sd, t1_qg_me, t2_qg_me;

// Diameter bins (m): centres and widths of cloud droplets, ice, rain, snow, graupel; xdx
// holds the edges of the last logarithmic set built (graupel).
extern Vec1<double, 100> dc, dtc, di, dti, dr, dtr, ds, dts, dg, dtg;
extern Vec1<double, 101> xdx;

// Lookup tables (8-byte, indices from 1); extents and index order as named per group.
// (n0g, rg, n0r, r)
extern Array<double, 4> tcg_racg, tmr_racg, tcr_gacr, tnr_racg, tnr_gacr;
// (rs, t, n0r, r)
extern Array<double, 4> tcs_racs1, tmr_racs1, tmr_racs2, tcr_sacr1, tms_sacr1, tcr_sacr2,
    tnr_racs1, tnr_racs2, tnr_sacr1, tnr_sacr2;
// (rc, f) and (r, n0r, f); f whole degrees below freezing
extern Array<double, 2> tpi_qcfz, tni_qcfz;
extern Array<double, 3> tpi_qrfz, tpg_qrfz, tni_qrfz, tnr_qrfz;
// (ri, ni)
extern Array<double, 2> tps_iaus, tni_iaus, tpi_ide;
// (dr bin, dc bin) and (ds bin, dc bin)
extern Array<double, 2> t_efrw, t_efsw;
// (dr bin, n0r, r); never filled
extern Array<double, 3> tnr_rev;

// Bytes held by the 27 tables.
std::int64_t table_bytes();

// The start-up: tables, constants, bins, then every builder. A later call changes nothing.
void thompson_init();

// The steps of the start-up, in its order (for the tests and the start-up itself).
bool allocate_tables();  // true when this call allocated tcg_racg
void set_constants();
void set_bins();
void zero_tables();
void table_efrw();
void table_efsw();
void radar_init();
void qr_acr_qg();
void qr_acr_qs();
void freezeh2o();
void qi_aut_qs();

// Rain fall speed (m/s) of diameter D (m): a quartic fit in D.
double rain_speed(double D);
// Collision efficiency from the Stokes number: collector D, droplet d (m), fall-speed
// difference dv (m/s); and the rule that stores an efficiency.
double stokes_efficiency(double D, double d, double dv);
double store_efficiency(double e);

// Rain distribution of content bin ir and intercept bin in: slope lamr and the number per
// rain diameter bin.
void rain_distribution(int ir, int in, double& lamr, double* nr_bins);

// The collection sums, split over processes by the combined rain index km = 0 .. 1368
// (km = 37 (ir - 1) + in - 1): entries of the indices [km_lo, km_hi) only, computed alike on
// any process. The full builders share the rest with every process.
inline constexpr int nkm = ntb_r * ntb_r1;
void qr_acr_qg_range(int km_lo, int km_hi);
void qr_acr_qs_range(int km_lo, int km_hi);
// One entry by the plain loops, as the reference: out holds tcg_racg, tmr_racg, tcr_gacr,
// tnr_racg, tnr_gacr (qg) or tcs_racs1, tmr_racs1, tmr_racs2, tcr_sacr1, tms_sacr1,
// tcr_sacr2, tnr_racs1, tnr_racs2, tnr_sacr1, tnr_sacr2 (qs), as stored.
void qr_acr_qg_entry(int km, int jg, int ig, double out[5]);
void qr_acr_qs_entry(int km, int it, int js, double out[10]);

}  // namespace ko5::module_mp_thompson
