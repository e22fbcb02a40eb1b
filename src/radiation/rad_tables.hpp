// Absorption tables of the radiation, the solar-geometry constants of the start date and the
// layout of the radiation work buffer.
#pragma once

namespace ko5 {

// ---- longwave transmission tables ----------------------------------------------------------
// Indexed [replica 1..7][amount][pressure], pressure fastest. Pressure nodes
// log10 p = -2 + 0.2 (i - 1), i = 1..26 (hPa). T1 is held as absorptance in the data and as
// transmittance after initrad; T2, T3 are the linear and quadratic coefficients of its
// dependence on the deviation of the path temperature from 250 K.
constexpr int rad_nrep = 7;
constexpr int rad_npres = 26;
constexpr int rad_nw_h2o = 31;  // log10 w = -8 + 0.3 (j - 1), g cm-2
constexpr int rad_nw_co2 = 24;  // log10 w = -4 + 0.3 (j - 1), cm-atm (STP)
constexpr int rad_nw_o3 = 21;   // log10 w = -6 + 0.3 (j - 1), cm-atm (STP)
constexpr float rad_w1_h2o = -8.0f, rad_w1_co2 = -4.0f, rad_w1_o3 = -6.0f;

// Water vapour of bands 1, 2, 7 (in that order), tables T1, T2, T3.
extern float radtab001[3][3][rad_nrep][rad_nw_h2o][rad_npres];
// CO2 of band 3, tables T1, T2, T3.
extern float radtab002[3][rad_nrep][rad_nw_co2][rad_npres];
// Ozone of band 5, tables T1, T2, T3.
extern float radtab003[3][rad_nrep][rad_nw_o3][rad_npres];

// ---- shortwave tables (used as stored) -----------------------------------------------------
// Cloud-overlap scaling: the direct-beam table [ratio 11][tau 9][cosz 11] (cosz fastest)
// followed by the diffuse table [ratio 11][tau 9]; ratio = 0, 0.1, .., 1; tau = 0.125 2^(n-1);
// cosz = 0, 0.1, .., 1.
constexpr int rad_ndir = 11 * 9 * 11;
constexpr int rad_ndif = 11 * 9;
extern const float radtab004[rad_ndir + rad_ndif];
// Transmission of the solar CO2 bands T(x, w) [w 19][x 22], x fastest: x = log10 of the CO2
// amount (cm-atm) times the air-mass factor, nodes -3 + 0.3 (i - 1); w = log10 of the scaled
// water vapour (g cm-2) times the air-mass factor, nodes -4 + 0.3 (j - 1).
extern const float radtab005[19][22];

// The stored data before the completion (the generated values; T1 as absorptance).
extern const float radtab001_data[3][3][rad_nw_h2o][rad_npres];
extern const float radtab002_data[3][rad_nw_co2][rad_npres];
extern const float radtab003_data[3][rad_nw_o3][rad_npres];

// Fills replica 1 from the data with T1 turned into transmittance (1 - x), then copies
// replica 1 into replicas 2..7 (called by initrad).
void complete_rad_tables();

// ---- solar geometry ------------------------------------------------------------------------
struct RadZen {
  float hour0 = 0.0f;             // start hour of day
  float pi2 = 6.2831855f;         // 2 pi
  float deg2rad = 0.017453292f;   // pi / 180
  float dpy = 365.0f;             // days in the year
  float rad2deg = 57.29578f;      // 180 / pi
  int iprt = 1, jprt = 1;         // print column
};
extern RadZen radzen;  // set by initrad

// Sun of the start date and time: mean longitude and right ascension (degrees, [0, 360]) and
// declination (radians).
struct SolarPosition {
  float meanlon = 0.0f, ra = 0.0f, dec = 0.0f;
};
SolarPosition solar_position(int year, int month, int day, int hour, int minute);

// Cosine of the solar zenith angle (cosz), its slope-corrected value (coszs) and the
// Earth-Sun distance factor (distfac) of every column at model time rtime (the hour is
// taken at rtime - dt), and the elevation and azimuth (radians, azimuth clockwise from
// north) of the print column. Planes are ni x nj, i fastest, element (1,1) first.
// Declination and equation of time are those of the start date and time.
void zenangl(int ni, int nj, float* cosz, float* coszs, float* distfac, float& elev, float& azim,
             float dt, float rtime, float ctrlat, float ctrlon, int year, int month, int day,
             int hour, int minute, int jday);

// ---- ozone spline --------------------------------------------------------------------------
// Cubic spline through n points (x increasing) with the end condition codes of ibc
// (4: end slope of the cubic through the four end points); second derivatives into d2y.
void spline_coeff(int n, const float* x, const float* y, float* d2y, int ibc);
// Value of the spline at xv (end intervals extrapolate their cubic).
float spline_value(int n, const float* x, const float* y, const float* d2y, float xv);
// Interval a (1-based, x_a <= xv < x_a+1) of xv, clamped to 1..n-1.
int spline_search(float xv, const float* x, int n);
constexpr int rad_no3 = 75;
extern const float rad_o3_pa[rad_no3];  // hPa, increasing
extern const float rad_o3_oa[rad_no3];  // g/g

// ---- radiation work buffer layout -----------------------------------------------------------
// 1-based starting indices of the schemes' scratch arrays inside radbuf; with b = nradi nradj
// and M = nradk b. Elements 1..b hold the surface temperature of the longwave scheme.
struct RadWorkLayout {
  long ir2dcmn[6] = {}, ir3dcmn[16] = {}, ir4dcmn[2] = {}, ir5dcmn[1] = {};
  long so2dcmn[23] = {}, so3dcmn[14] = {}, so4dcmn[5] = {}, so5dcmn[5] = {};
};
RadWorkLayout rad_work_layout(int nradi, int nradj, int nradk);
extern RadWorkLayout radwrk;  // filled by setradwrk

}  // namespace ko5
