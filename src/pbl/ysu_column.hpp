// Nonlocal boundary-layer scheme (ipbl = 1): the row routine, its tridiagonal solvers and
// the row work arrays, which live in Work and are allocated once.
#pragma once
#include "core/constants.hpp"
#include "core/fields.hpp"

namespace ko5::module_bl_ysu {

// Physical constants of the scheme: the model's (core/constants.hpp).
namespace pblc {
using ko5::cp;                        // specific heat of dry air, J kg-1 K-1
using ko5::g;                         // gravity, m s-2
using ko5::rd;                        // gas constant of dry air
using ko5::ep1;                       // rv/rd - 1, virtual-temperature factor
using ko5::karman;                    // von Karman constant
constexpr float xlv1 = ko5::lv1;      // latent heat of vaporisation L(T) = xlv1 - xlv2*T
constexpr float xlv2 = ko5::lv2;
using ko5::rv;                        // gas constant of water vapour
}  // namespace pblc

constexpr int ndiff = 3;  // moisture species mixed: vapour, cloud water, cloud ice

using R1 = View<float, 1>;
using R2 = View<float, 2>;
using R3 = View<float, 3>;
using I1 = View<int, 1>;
using C1 = View<const float, 1>;
using C2 = View<const float, 2>;

// Inputs of one row j: columns i = 1..ni, levels 1..nk.
struct RowIn {
  C2 u, v, t, pi, dz;  // (ib:ie, kb:ke) wind, temperature, Exner function, layer depth
  C2 p;                // scalar-level pressure, levels 1..nk
  C2 pint;             // interface pressure, levels 1..nk+1 (1: the ground)
  C2 qx;               // (1:ni, 1:3nk): vapour, cloud water, cloud ice stacked by species
  // surface fields of the row (ib:ie)
  C1 psfc, znt, ust, fm, fh, xland, hfx, qfx, wspd, br, u10, v10;
  float dt = 0.0f;     // model time step; the solves span 2 dt
};

// Outputs of one row.
struct RowOut {
  R2 ut, vt, tt;  // (ib:ie, kb:ke) u, v and temperature (pi times theta) tendencies
  R2 qt;          // (1:ni, 1:3nk) moisture tendencies, stacked as the input
  R2 exh, exm;    // exchange coefficients of heat and momentum at interfaces 2..nk
  R1 hpbl, wstar, delta;
  I1 kpbl2d;
};

// The driver's row arrays.
struct RowWork {
  R2 u, v, t, pi, dz, p, pint, ut, vt, tt, exh, exm;  // (ib:ie, kb:ke)
  R2 qx, qt;                                          // (1:ni, 1:3nk)
};

// Work of the column scheme.
struct ColumnWork {
  // (ib:ie, kb:ke)
  R2 thx, thvx, za, zq, dza, del, dsig, xkzm, xkzh, xkzq, xkzml, xkzhl, zent;
  R2 ad, au, al, aus, f1, f2, x1, x2;
  R3 fq, xq;  // (1:ni, 1:nk, 1:ndiff) right sides and solutions of the moisture solve
  // (ib:ie) per column
  R1 rhox, govrth, zl1, wspd1, bflx, zol1, phim, phih, wstar3, wscale, hgamt, hgamq, hgamu,
      hgamv, brup, brdn, brcr, thermal, we, hfxpbl, qfxpbl, ufxpbl, vfxpbl, dlt;
  I1 kpbl, pblflg, sfcflg, stable, found;
};

// Allocates the row work blocks of w for ni columns and nk levels over ib:ie, kb:ke.
void allocate_ysu_work(Work& w, int ni, int nk, int ib, int ie, int kb, int ke);
// The same for the model's subdomain (parami); called once at start-up when ipbl = 1.
void allocate_ysu_work(Work& w);
RowWork row_work(const Work& w);
ColumnWork column_work(const Work& w);

// One row: the layer depth, the diffusivities and the implicit solves over 2 dt.
void ysu2d(const RowIn& in, const RowOut& out, const ColumnWork& w, int its, int ite, int kts,
           int kte);

// Tridiagonal solves l(k) x(k-1) + d(k) x(k) + s(k) x(k+1) = r(k), columns its..ite,
// levels kts..kte, l(k) stored at element k-1 of cl; nt right sides r(., ., n) share one
// matrix. au returns the normalised super-diagonal.
void tridin_ysu(const C2& cl, const C2& cm, const C2& cu, const View<const float, 3>& r,
                const R2& au, const R3& f, int its, int ite, int kts, int kte, int nt);
// The same for a first right side r1 and nt further ones rn(., ., n).
void tridi1n(const C2& cl, const C2& cm, const C2& cu, const C2& r1,
             const View<const float, 3>& rn, const R2& au, const R2& f1, const R3& fn, int its,
             int ite, int kts, int kte, int nt);
// Single right sides: r alone, or r1 then r2 on the matrix factored for r1.
void tridin_ysu(const C2& cl, const C2& cm, const C2& cu, const C2& r, const R2& au,
                const R2& f, int its, int ite, int kts, int kte);
void tridi1n(const C2& cl, const C2& cm, const C2& cu, const C2& r1, const C2& r2,
             const R2& au, const R2& f1, const R2& f2, int its, int ite, int kts, int kte);

}  // namespace ko5::module_bl_ysu
