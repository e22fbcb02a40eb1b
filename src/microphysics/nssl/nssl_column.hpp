// Column routines of the NSSL scheme: fall speeds and mean sizes of gathered points, the
// sedimentation of one x-z slab, radar reflectivity and the per-step driver. Sedimentation
// solves d(rho q)/dt = d(rho q v)/dz per species and moment.
#pragma once
#include <array>
#include <cstdint>

#include "core/exact_sum.hpp"
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5::module_mp_nssl_2mom {

using V1 = View<float, 1>;
using V2 = View<float, 2>;
using V3 = View<float, 3>;
using V4 = View<float, 4>;

// Per-point arrays of the fall-speed routine: points 1..ngs, species slots 3..8 (vapour
// in slot 2 of pq), weighting or diameter index 1..3.
struct GsPoints {
  int ngs = 0;
  V2 pq;               // (1:ngs, 1:8) mixing ratio
  V2 cx;               // (1:ngs, 3:8) number concentration, m^-3
  V1 prho, pvtfac, pvisc, pcnos, pcni;
  V2 pmass, pdens, pshape, xv;  // (1:ngs, 3:8)
  V3 xdia, pvt;                 // (1:ngs, 3:8, 1:3)
  V1 pgra, pgrb, phla, phlb;
};

// Fall speeds and mean sizes of npts points. imom: 0 mass-weighted speeds, 1 also the
// number-weighted, 2 also the reflectivity-weighted; ispc: 0 every species, else one slot.
void setvtz(int npts, GsPoints& p, int imom, int ispc);

// One x-z slab of the tile (points 1..nx, levels 1..nz) and its work arrays.
struct NsslSlab {
  int nx = 0, nz = 0;
  V3 an;  // (1:nx, 1:nz, 1:na)
  // temperature, ice-nuclei concentration (m^-3), air density, Exner function, pressure,
  // 380/pressure, vertical velocity, layer depth and its inverse, reflectivity (dBZ)
  V2 t0, t7, dn, p2, pres, pqs, wz, dzs, rdzs, dbzs;
  std::array<V2, 8> zero;  // zeroed in the gather, arguments of the rate step
  std::array<V2, 5> wk;    // work space of the rate step and nucleation
  V2 xfall;                // (1:nx, 1:na) fall out of level 1
  // sedimentation
  V4 vfall;                 // (1:nz+1, 1:nx, 1:3, 3:8) weighted speeds, m/s downward
  V2 db, dbi, dbfac;        // rho, 1/rho, sqrt(1.225/rho)
  V3 rdz;                   // (1:nx, 1:nz, 0:1) 1/dz, 1/(rho dz)
  V2 gnum, hmom;            // number and moment copies moved alongside the fall
  V3 umom;                  // (1:nx, 1:nz, 3:8) moment before the fall
  V1 flux;                  // (1:nz+1)
  V1 klev;                  // (1:nz) selected levels (stored as floats)
  V3 gtmp;                  // (1:nx, 1:nz, 1:2) reflectivity diagnostics
  GsPoints pts;             // ngs = nz
};

// Floats of work the slab of ni points, nk levels and na slots takes.
std::int64_t nssl_work_size(int ni, int nk, int na);
// Carves the slab from a block of at least nssl_work_size floats.
NsslSlab nssl_slab(float* block, int ni, int nk, int na);
// The block in the model's work, once per run (ptypes 26 to 28).
void allocate_nssl_work(Work& w, int ni, int nk, int na);

// The three routines of the sedimentation: one slab, one column's speeds, one upwind step.
// ifallopt: 0 numbers fall with the mass-weighted speed, 1 number-weighted, 2 with the
// reflectivity-weighted moment.
void sediment1d(float dt, NsslSlab& s, int ifallopt);
void ziegfall1d(NsslSlab& s, int ix, int ifallopt, int filter);
void fallout1d(NsslSlab& s, int ix, float dts, float f, V2 v, V2 x, int r, float& sfc);
// The number of sub-steps of a species with largest Courant rate c (s^-1).
int fall_substeps(float c, float dt);

// Reflectivity (dBZ) of the slab into dbzs; may raise hail numbers.
void radardd02(NsslSlab& s);

// The process-rate step and droplet nucleation/condensation of one slab.
void nssl_2mom_gs(NsslSlab& s, int jy, float dt, double& accum, int reflflag);
void nucond(NsslSlab& s, int jy, float dt, int reflflag, int iccnflg);

// Wall-clock seconds of the driver's three parts and the points the rate step and the
// condensation gathered, summed over calls while `on` (benchmarks only).
struct NsslProfile {
  bool on = false;
  double sed = 0, rates = 0, cond = 0;
  long sed_points = 0, rate_points = 0, cond_points = 0;
};
inline NsslProfile nssl_profile;

// Moisture arguments of the driver; absent ones have no data.
struct NsslMoist {
  V3 qv, qc, qr, qi, qs, qg, qhl;
  V3 ccw, crw, cci, csw, chw, chl, cn, vhw, vhl;
};

// One step of the scheme on the tile (interior 1..ni, 1..nj, 1..nk). th in and out
// (full theta); pii full Exner function; dz layer depth; rain (.., 1:nrain) in cm; train
// the water budget term (kg, each column's exactly); dbz written only with reflflag != 0.
void nssl_2mom_driver(const NsslMoist& m, V3 th, V3 pii, V3 p, V3 w, V3 dn, V3 dz, float dtp,
                      int itimestep, V3 rain, int nrain, ExactSum8& train, V1 ruh, V1 rvh,
                      float dx, float dy, V3 dbz, int reflflag, int ni, int nj, int nk,
                      float* work);

}  // namespace ko5::module_mp_nssl_2mom
