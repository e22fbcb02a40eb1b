// The 3-ice bulk scheme of ptype 4 (slots qv, qc, qr, qi, qs, hail): its constants and tables,
// the driver the step calls, the kernel, and the per-batch stages the kernel runs.
#pragma once
#include <array>
#include <cstdint>

#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

constexpr int lfo_ntab = 20000;  // saturation tables 0..20000, 0.01 K apart from 163.15 K
constexpr int lfo_nberg = 31;    // crystal growth tables 0..31 degrees below 0 C

// The scheme's constants, in storage order (40,174 four-byte words); lfoice_init fills it.
struct LfoParams {
  float rho00, bigga, biggb;
  std::array<float, lfo_nberg + 1> bergc, bergr, bergt;
  float bergrim, pi4, cnos, cnoh, cnor, pi24, ventr, xnuc, cwmasn, cwmasx, cimasn, cimasx, hfac,
      cwlf, ventsh, rpi4, vtrfac, vtsfac, vthfac, visc0, viscr, alv, alf, als, ar, br, fletb, cs,
      ds, tsi, tsw, fleta, third, rwfac, gam6, gam5, gam4, gam3, gam2, gam1, gam4ds, gam4br, gam45,
      gam5ds, gam5br, spare, gam5h, pi4b, dragh, tfr, thnuc, tdw, tdi, tka0, cw;
  std::array<float, lfo_ntab + 1> tabw, tabi;
  float awi, aww, dqsw, dqsi, qcmin, qhmin, qimin, qrmin, qsmin, qccrit, qscrit, qicrit, p00, pi,
      rho00b, rcp, rhow;
  std::int32_t iunit;
};
static_assert(sizeof(LfoParams) == 40174 * 4, "the record is 40,174 words");

extern LfoParams lfoparams;
// The time step the record was last built for (the kernel checks it).
extern float lfoparams_dt;

// Table entry of temperature t: the upper of the two neighbouring table temperatures, clamped to
// the table.
int lfo_tab_index(float t);

// One batch of at most 500 active points of a y-row: position, gathered state, particle properties
// and process rates.
constexpr int lfo_nbatch = 500;
struct LfoBatch {
  using V = std::array<float, lfo_nbatch>;
  int n = 0;
  std::array<int, lfo_nbatch> i{}, k{};
  // level's base state: theta, vapour, pressure, Exner function, temperature
  V th0c, qv0c, p0c, pi0c, t0;
  // state: theta', qv', full pressure, density, temperature, mixing ratios (>= 0)
  V thp, qvp, p, rho, t, qv, qc, qr, qi, qs, qh;
  V ex;  // Exner function of the full pressure
  V qsw, qsi, qs0, flv, flf, fls;
  // air and particle properties
  V ka, dv, cpit, aw, ai, vr, vs, vh, cwdia, vtc, cina, cidia, vti, xslr, xsls, xslh, vtr, vts, vth;
  // process rates (kg/kg/s)
  V qracw, qsacw, qhacw, qraci, qsaci, qhaci, qiacr, qhacs, qhacr, qracs, qsacr, qsfw, qsfi, qsaut,
      qhaut, qrauto, qiacrf, qsmlt, qhmlt, qsdep, qssub, qhdep, qhsub, qrevp, qiint, qhshr;
  // tendencies of vapour, cloud water, cloud ice, rain, snow, hail and theta'
  V dqv, dqc, dqi, dqr, dqs, dqh, dth;
  V qsa;  // saturation value of the adjustment
};

// Temperature and saturation values from theta' and p (state filled in).
void lfo_thermo(LfoBatch& b);
// Air and particle properties and the fall speeds.
void lfo_properties(LfoBatch& b);
// The conversion rates over dt.
void lfo_rates(LfoBatch& b, float dt);
// Routing of the rates into the six tendencies and the heating.
void lfo_tendencies(LfoBatch& b);
// The update over dt, then cloud ice above 0 C melts and cloud water below -40 C freezes.
void lfo_apply(LfoBatch& b, float dt);
// theta, T, vapour limited at 0, cloud water and ice at or below 0 cleared, the saturation values
// and the adjustment's mixed saturation value.
void lfo_refresh(LfoBatch& b);
// One pass of the mixed-phase saturation adjustment, then the refresh.
void lfo_adjust(LfoBatch& b);
// Tendencies, update, phase changes and the two adjustment passes.
void lfo_update(LfoBatch& b, float dt);

// The kernel: every y-row, active points in batches; theta' and slots 1..6 of q updated, fall
// speeds of slots 2..6 into vt (0 at inactive points). pp: the pressure perturbation. The
// columns th0c, qv0c, rho0c, p0c (1:nk) in w.lfocol, which also holds the kernel's pi0c and T0.
// Returns the number of batches processed.
int lfo_ice(int ni, int nj, int nk, float dt, View<float, 3> thcur, View<float, 4> qcur,
            View<float, 4> vt, View<const float, 3> pp, Work& w);

// The step's call: base state of column (1,1), p' into the scratch pp, vt cleared, the kernel,
// the microphysics timer. vt: the fall speeds, held in the step's tendency memory.
void lfo_ice_drive(float dt, View<const float, 3> prs0, View<const float, 3> prs,
                   View<const float, 3> th0, View<float, 3> thcur, View<const float, 3> qv0,
                   View<const float, 3> rho0, View<float, 4> qcur, View<float, 4> vt,
                   View<float, 3> pp, Work& w);

}  // namespace ko5
