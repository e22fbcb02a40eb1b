// Calculators of the domain statistics: global extremes with their global location, domain
// integrals and the other per-record diagnostics. Every calculator that contributes to the
// statistics record takes the count nstat and the record rstat (1:stat_out); rank 0 prints its
// lines on standard output, stores its values at rstat(nstat+1) ... and advances nstat; the
// other ranks leave both unchanged. All are collective except getqli and calcthe.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "core/fields.hpp"

namespace ko5 {

using CView1 = View<const float, 1>;
using CView2 = View<const float, 2>;
using CView3 = View<const float, 3>;
using CView4 = View<const float, 4>;
using RecView = View<float, 1>;  // the statistics record rstat (1:stat_out)

// A value with the global indices (i, j, k) where it occurs.
struct StatPoint {
  float value = 0.0f;
  int i = 1, j = 1, k = 1;
};
struct StatMaxMin {
  StatPoint max, min;
};

// ---- global extremes with location

// Maximum and minimum of field over i = 1..ilast, j = 1..jlast, k = 1..klast (klast <= nk+1):
// first occurrence in the global order k, j, i; one line "amax ... amin ..." on rank 0 and
// two values appended. Every process receives the result.
StatMaxMin maxmin(int ilast, int jlast, int klast, CView3 field, int& nstat, RecView rstat,
                  std::string_view amax, std::string_view amin);
// The same over the lowest level (k = 1) of field; k is reported as 1.
StatMaxMin maxmin2d(int ilast, int jlast, CView3 field, int& nstat, RecView rstat,
                    std::string_view amax, std::string_view amin);
// Total liquid ql and total ice qi of the moisture array q (slots 1..numq), interior points.
void getqli(CView4 q, View<float, 3> ql, View<float, 3> qi);

// ---- domain integrals: exact sums of the 4-byte per-point products, the same on every
// process grid; every process receives the 8-byte totals

// TMASS: total dry-air mass (kg).
double calcmass(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rmh, CView3 rho);
// TMOIS: total water mass (kg); train is not read.
double totmois(int& nstat, RecView rstat, double train, CView1 ruh, CView1 rvh, CView3 rmh,
               CView3 qv, CView3 ql, CView3 qi, CView3 rho);
// Mass of one moisture species q (kg), printed under label (6 characters).
double totq(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rmh, CView3 q, CView3 rho,
            std::string_view label);
struct StatEnergy {
  double ek = 0, ei = 0, ep = 0, le = 0, et = 0;
};
// Kinetic, internal, potential, latent energy and their total (J); prints TENERG.
StatEnergy calcener(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 zh, CView3 rmh,
                    CView3 pi0, CView3 th0, CView3 rho, CView3 ua, CView3 va, CView3 wa,
                    CView3 ppi, CView3 tha, CView3 qv, CView3 ql, CView3 qi, CView3 vt);
struct StatMomentum {
  double tmu = 0, tmv = 0, tmw = 0;
};
// Total x, y and z momentum (kg m/s), vt the fall speed of liquid water.
StatMomentum calcmoe(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rmh, CView3 rho,
                     CView3 ua, CView3 va, CView3 wa, CView3 qv, CView3 ql, CView3 qi, CView3 vt);
struct StatMassFlux {
  double up = 0, down = 0;
};
// TMFU, TMFD: horizontally integrated upward and downward mass flux summed over the levels.
StatMassFlux tmf(int& nstat, RecView rstat, CView1 ruh, CView1 rvh, CView3 rho, CView3 wa);

// ---- other calculators

// Equivalent potential temperature into the (interior of) the; each column constant above
// its highest level at or below 10 km. Communicates nothing, appends nothing.
void calcthe(CView3 zh, CView3 pi0, CView3 th0, View<float, 3> the, CView3 rh, CView3 prs,
             CView3 ppi, CView3 tha, CView4 qa);
struct StatCloud {
  float top = 0, base = 0;
};
// QCTOP, QCBOT: highest and lowest height with condensate >= 1e-6 (0, 0 without cloud);
// the result on rank 0.
StatCloud cloud(int& nstat, RecView rstat, CView3 zh, CView3 qc);
// VORSFC, VOR1KM .. VOR5KM: maximum vertical vorticity at level 1 and at 1..5 km (0 above the
// top), on rank 0; the levels come from the domain's first column. uw, vw are overwritten
// (terrain: u and v on the w levels). xh, xf are not read.
std::array<float, 6> vertvort(int& nstat, RecView rstat, CView1 xh, CView1 xf, CView1 uf,
                              CView1 vf, CView3 zh, CView2 zs, CView2 rzmetu, CView2 rzmetv,
                              CView1 rdsigw, CView1 sigma, CView1 rdsigs, CView1 sigmaf,
                              View<float, 3> uw, View<float, 3> vw, CView3 ua, CView3 va);
// CFLMAX: the global maximum Courant number and its location (returned); with report = 1
// rank 0 prints and appends it, or with adapt_dt = 1 the mean cflmean in its place.
// Sets paraml.cflstop on every process when the maximum is >= 1.5.
StatPoint calccfl(int& nstat, RecView rstat, float dt, double cflmean, CView1 uh, CView1 vh,
                  CView3 mh, CView3 ua, CView3 va, CView3 wa, int report);
// KSHMAX, KSVMAX: the horizontal and vertical diffusion numbers with their locations.
// kmh, kmv are not read.
std::array<StatPoint, 2> calcksmax(int& nstat, RecView rstat, float dt, CView1 uh, CView1 vh,
                                   CView3 mf, CView3 kmh, CView3 kmv, CView3 khh, CView3 khv);
struct StatRmw {
  float rmw = 0, zmw = 0;  // radius (x) and height of the maximum wind (m)
  float speed = 0;         // the maximum horizontal speed
  int i = 1, k = 1;        // global i and k (j is 1)
};
// RMW, ZMW: along the domain's first row; ties to the highest level, then the highest i.
// Collective; lines and values from rank 0.
StatRmw getrmw(int& nstat, RecView rstat, CView1 xh, CView3 zh, CView3 ua, CView3 va);

}  // namespace ko5
