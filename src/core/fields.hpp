// The model's arrays, grouped by role. The driver allocates each once and passes the
// groups down by reference; members keep the model's field names.
#pragma once
#include <mpi.h>

#include <array>

#include "core/exact_sum.hpp"
#include "platform/array.hpp"

namespace ko5 {

using Field1 = Array<float, 1>;
using Field2 = Array<float, 2>;
using Field3 = Array<float, 3>;
using Field4 = Array<float, 4>;
using Double1 = Array<double, 1>;
using Int2 = Array<int, 2>;
using Complex2 = Array<cfloat, 2>;
using Complex3 = Array<cfloat, 3>;
using Requests1 = Array<MPI_Request, 1>;
using Requests2 = Array<MPI_Request, 2>;

constexpr int nrad2d = 10;  // two-dimensional radiation fields kept between radiation calls

// Grid coordinates, map factors, metric, damping and terrain arrays.
struct Grid {
  // x coordinates and map factors at scalar points (ib:ie) and u points (ib:ie+1)
  Field1 xh, rxh, arh1, arh2, uh, ruh;
  Field1 xf, rxf, arf1, arf2, uf, ruf;
  // y coordinates and map factors at scalar points (jb:je) and v points (jb:je+1)
  Field1 yh, vh, rvh;
  Field1 yf, vf, rvf;
  // faces of the whole domain, three ghost faces on each side
  Field1 xfglob, yfglob;  // (-2:nx+4), (-2:ny+4)
  // terrain-following coordinate: scalar levels (kb:ke), w levels (kb:ke+1)
  Field1 rdsigw, sigma;
  Field1 rdsigs, sigmaf;
  // scalar-level 3-D arrays (ib:ie, jb:je, kb:ke)
  Field3 tauh, taus, zh, mh, rmh, c1, c2;
  // w-level 3-D arrays (ib:ie, jb:je, kb:ke+1)
  Field3 tauf, mf, rmf;
  Field2 zs;  // terrain height, always (ib:ie, jb:je)
  // terrain metrics (itb:ite, jtb:jte): one element without terrain
  Field2 zmet, rzmet, zmetu, rzmetu, zmetv, rzmetv, dzsdx, dzsdy;
  // slopes of the coordinate surfaces (itb:ite, jtb:jte, ktb:kte)
  Field3 sigx, sigxu, sigy, sigyv;
  Field3 zf;  // height of w points (ib:ie, jb:je, kb:ke+1)
};

// The eight side buffers of one exchange family: sides w, e, s, n; s sends, r receives.
template <class A>
struct SideBuffers {
  A ws, wr, es, er, ss, sr, ns, nr;
};
// The eight diagonal-corner buffers of one family: corners nw, ne, sw, se.
template <class A>
struct CornerBuffers {
  A nws, nwr, nes, ner, sws, swr, ses, ser;
};

// Halo-exchange buffers by family, and the request arrays.
struct CommBuffers {
  Requests1 req_u, req_v, req_w, req_s, req_p, req_t;  // (8) each
  CornerBuffers<Field1> cor1;  // one column per corner (kmt)
  CornerBuffers<Field3> cor3;  // 3 x 3 columns per corner (3, 3, kmt+1)
  // w, one point: (jmp, kmp-1) west/east, (imp, kmp-1) south/north
  SideBuffers<Field2> w1;
  // scalars, one point: (jmp, kmp), (imp, kmp); a second set s1b
  SideBuffers<Field2> s1, s1b;
  SideBuffers<Field3> u3;  // u, three points: (3, jmp, kmp), (imp+1, 3, kmp)
  SideBuffers<Field3> v3;  // v, three points: (3, jmp+1, kmp), (imp, 3, kmp)
  SideBuffers<Field3> w3;  // w, three points: (3, jmp, kmp-1), (imp, 3, kmp-1)
  SideBuffers<Field3> s3;  // scalars, three points: (3, jmp, kmp), (imp, 3, kmp)
  SideBuffers<Field4> r3;  // a pair of scalars: (3, jmp, kmp, 2), (imp, 3, kmp, 2)
  SideBuffers<Field3> t3;  // w-level scalar, three points: (3, jmp, kmt), (imp, 3, kmt)
  SideBuffers<Field3> t1;  // w-level scalar, one point, four slots: (jmp, kmt, 4), (imp, kmt, 4)
  // surface: the five 2-D surface fields in flight together, one column each: (jmp, 5),
  // (imp, 5)
  SideBuffers<Field2> sfc5;
  // sized after the configuration step
  Requests2 req_q;   // (rmp, numq)
  Requests2 req_pt;  // (rmp, npt)
  // every moisture species in one message: (cmp, jmp, kmp, numq), (imp, cmp, kmp, numq)
  SideBuffers<Field4> q3;
  // one slice per tracer: (cmp, jmp, kmp, npt), (imp, cmp, kmp, npt)
  SideBuffers<Field4> pt3;
};

// Base state, scratch and statistics arrays.
struct BaseState {
  Double1 masssum1, masssum2;  // per-level sums of the mass adjustment (kb:ke)
  Field1 rstat;                // one statistics record (stat_out)
  Field2 rho0sfc, pi0sfc, prs0sfc, rth0sfc;
  Field3 pi0, rho0, prs0, thv0, th0, rth0, qv0, qc0, qi0, rrho0, rhof0, rrhof0;
  Field3 u0;  // (ib:ie+1, jb:je, kb:ke)
  Field3 v0;  // (ib:ie, jb:je+1, kb:ke)
  Field3 dum1, dum2, dum3, dum4, dum5, dum6, dum7, dum8;  // scratch
  Field3 rh0;  // base-state relative humidity for the warm bubble
  Field3 snd1, snd2, snd3, snd4;  // scratch of the acoustic sub-steps
};

// Prognostic state, tendencies, moisture, pressure and density.
struct State {
  Field3 divm, rho, rrho, rhof, prs;                // scalar points
  Field3 flxu, uprcl, ua, ucur, uten, utens;         // u points
  Field3 flxv, vprcl, va, vcur, vten, vtens;         // v points
  Field3 flxw, wprcl, wa, wcur, wten, wtens;         // w levels
  Field3 ppi, ppcur, ppadv, pptens, dbz, ppx;        // Exner function
  Field3 tha, thcur, thadv, thten, thtens, thcoef;   // potential temperature
  Field3 uwflux, vwflux, uturb, udiff, vturb, vdiff, wturb, wdiff;  // for history output
  Field3 qpten, qtten, qvten, qcten;  // carried into the next step (moisture set)
  Double1 sumk, sumj;                 // level (1:nk) and row (1:nj) scratch sums
  Double1 bud, asq, bsq;              // budget totals, on rank 0 (zeros elsewhere)
  // this process's terms of bud, asq, bsq since the statistics or the restart last folded
  // them into the totals, summed exactly
  Array<ExactSum8, 1> budsum, asqsum, bsqsum;
  Field4 qa, qcur, qtens;             // (moisture set, 1:numq)
  Field3 tkea, tkecur, tketens;       // TKE set
  Field4 pta, ptcur, pttens;          // (tracer set, 1:npt)
};

// Physics, surface, radiation, parcel and diagnostic arrays.
struct Physics {
  Field3 rain, sws, svs, sps, srs, sgs, sus, shs;  // (ib:ie, jb:je, 1:nrain)
  // surface fields (ib:ie, jb:je)
  Field2 tsk, znt, ust, thflux, qvflux, cd, ch, cq, u1, v1, s1, xland, psfc, tlh;
  Field2 radbcw, radbce;  // open-boundary phase speeds (jb:je, kb:ke)
  Field2 radbcs, radbcn;  // (ib:ie, kb:ke)
  Field3 t11, t12, t13, t22, t23, t33;  // subgrid stresses
  Field3 kmh, kmv, khh, khv;            // turbulence set
  Field3 nm, defv, defh, dissten;       // w levels
  Field3 thpten, qvpten, qcpten, qipten, upten, vpten;  // boundary-layer set
  Field3 swten, lwten, o3;                               // radiation set
  Field2 radsw, rnflx, radswnet, radlwin, dsr, olr;      // (1:ni, 1:nj)
  Field3 rad2d;                                          // (1:ni, 1:nj, 1:nrad2d)
  Field3 effc, effi, effs, effr, effg, effis;            // effective radii, radiation set
  // surface layer, land and ocean (surface set)
  Int2 lu_index, kpbl2d;
  Field2 u10, v10, s10, hfx, qfx, hpbl, wspd, psim, psih, gz1oz0, br, chs, chs2, cqs2, cpmm,
      zol, mavail, mol, rmol, regime, lh, flhc, flqc, qgh, ck, cka, cda, ustm, qsfc, t2, q2,
      th2, emiss, thc, albd, f2d, gsw, glw, chklowq, capg, snowc, dx2d, wstar, ysudiag, fm,
      fh;
  Field1 zsoil, dzsoil;  // (1:nsoil)
  Field3 tslb;           // (surface set, 1:nsoil)
  Field2 tmn, tml, t0ml, hml, h0ml, huml, hvml, tmoml;
  // mixed-layer temperature carried from step to step in 8 bytes (tml is its 4-byte copy):
  // a step's warming is far below one 4-byte step of tml
  Array<double, 2> tml8;
  // output gathering
  Field2 gslab;      // (1:ni+1, 1:nj+1)
  Field2 gfield;     // (1:d2i, 1:d2j)
  Field3 grecv;      // (1:d3i, 1:d3j, 1:d3n)
  Requests1 greq;    // (1:d3t)
  // parcels
  Field2 pdata, pdatabuf;  // (1:npvals, 1:nparcels)
  Field2 ploc;             // (1:3, 1:nparcels)
  Field3 pdwork;           // positive-definite advection work (scalar points)
  // Poisson-solver work (Poisson set)
  Field3 pcb;
  Field1 pca, pcc, pcd, pce;
  Complex3 csol, crhs;
  Complex2 cplane, cplane2;
  // diagnostic tendencies (diagnostic set, 1:ntdiag or 1:nqdiag)
  Field4 tdiag, qdiag;
  // parcels this process moves and samples: their numbers (1:nparcels, the first npown
  // in use), the numbers leaving in a step and their destinations (1:nparcels), the
  // handover and gathering records (1:(npvals+1)*nparcels), the counts and offsets of a
  // gathering (1:numprocs) and every process's subdomain edges (1:4, 1:numprocs)
  Array<int, 1> pown, pleave, pdest;
  Field1 psend, precv;
  Array<int, 1> pcount, pdispl;
  Field2 pedge;
  int npown = 0;
  bool pclaimed = false;  // pown built from the complete positions
};

// Scratch arrays of the time step, allocated once by the driver and reused every step.
struct Work {
  static constexpr int ncolumns = 40;
  std::array<Field1, ncolumns> radcol;  // radiation column profiles (1:nradk)
  Field1 radbuf;                        // radiation work buffer (1:rbufsz)
  Field1 radscr;  // radiation schemes: column scratch (1:64*(nradk+2))
  Double1 inflow, outflow;              // per-level sums of the outflow restriction (1:nk)
  Double1 pdcol;                        // column sums of a row in pdefq: 4 x (1:ni)
  // -- microphysics: a fall-flux column (1:nk+1)
  Field1 mpflux;
  // -- boundary layer (ysu, ipbl = 1): row arrays (ib:ie, kb:ke, slot), moisture rows
  //    (1:ni, 1:3nk, slot), per-column values and flags (ib:ie, slot)
  Field3 ysurow, ysuq;
  Field2 ysucol;
  Int2 ysuflag;
  // -- LFO ice scheme: base-state columns (1:nk, 1:6): th0, qv0, rho0, p0, pi0, T0
  Field2 lfocol;
  // -- Morrison scheme (ptype 5): column arrays (0:nk, 1:mg_ncols)
  Field2 mgcol;
  // -- NSSL scheme (ptypes 26-28): slab, row and column work, carved by its driver
  Field1 nsslwk;
  // -- stages: scratch of the mass adjustment
  // -- acoustic sub-steps
};

struct Model {
  Work work;
  Grid grid;
  CommBuffers comm;
  BaseState base;
  State state;
  Physics phys;
};

// Roles of arrays whose memory holds another quantity for part of a step. Each view names
// the quantity; the memory stays the donor's.

// The column inputs of the surface-layer, land, ocean and boundary-layer schemes, filled
// by the surface driver before it calls them (interior columns).
template <class F>
struct SurfaceColumnsOf {
  F& u;      // dum1: u at scalar points
  F& v;      // dum2: v at scalar points
  F& theta;  // dum3: potential temperature th0 + tha
  F& temp;   // dum4: temperature (pi0 + ppi)(th0 + tha)
  F& dz;     // dum5: layer thickness dz rmh
  F& pf;     // dum6: pressure at w levels (level 1: psfc)
  F& pi;     // dum7: Exner function pi0 + ppi
  F& qi;     // dum8: cloud ice, 0 without ice
  F& qv;     // divm: water vapour, 0 when dry
  F& za;     // pptens, level 1: height of the lowest scalar level above the ground
};
using SurfaceColumns = SurfaceColumnsOf<Field3>;        // filled by the surface driver
using SurfaceInputs = SurfaceColumnsOf<const Field3>;   // read by the schemes
inline SurfaceColumns surface_columns(Model& m) {
  BaseState& b = m.base;
  State& s = m.state;
  return {b.dum1, b.dum2, b.dum3, b.dum4, b.dum5, b.dum6, b.dum7, b.dum8, s.divm, s.pptens};
}
inline SurfaceInputs surface_columns(const Model& m) {
  const BaseState& b = m.base;
  const State& s = m.state;
  return {b.dum1, b.dum2, b.dum3, b.dum4, b.dum5, b.dum6, b.dum7, b.dum8, s.divm, s.pptens};
}

// Vertical diffusion coefficients of the scalar turbulence at the faces below and above
// each scalar point, formed once per step for the scalar tendencies.
template <class F>
struct ScalarFaceCoefficientsOf {
  F& below;  // dum7
  F& above;  // dum8
};
using ScalarFaceCoefficients = ScalarFaceCoefficientsOf<Field3>;
inline ScalarFaceCoefficients scalar_face_coefficients(BaseState& b) { return {b.dum7, b.dum8}; }
inline ScalarFaceCoefficientsOf<const Field3> scalar_face_coefficients(const BaseState& b) {
  return {b.dum7, b.dum8};
}

// The boundary-layer scheme's eddy coefficients of heat and momentum (levels 1..nk+1),
// left for the output in the theta tendencies, which are free at that point.
template <class F>
struct BoundaryLayerCoefficientsOf {
  F& heat;      // thtens
  F& momentum;  // thten
};
using BoundaryLayerCoefficients = BoundaryLayerCoefficientsOf<Field3>;
inline BoundaryLayerCoefficients boundary_layer_coefficients(State& s) {
  return {s.thtens, s.thten};
}
inline BoundaryLayerCoefficientsOf<const Field3> boundary_layer_coefficients(const State& s) {
  return {s.thtens, s.thten};
}

// The tendency of the scalar a Runge-Kutta stage advects (pi', a moisture species, a
// tracer), held in the reflectivity array, which is free during the stages.
inline Field3& stage_scalar_tendency(State& s) { return s.dbz; }
// Density on the interior points, for the statistics, held in pptens once the step's
// pressure tendency is spent.
inline Field3& stat_density(State& s) { return s.pptens; }
inline const Field3& stat_density(const State& s) { return s.pptens; }

}  // namespace ko5
