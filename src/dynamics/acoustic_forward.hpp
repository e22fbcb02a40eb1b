// The forward (explicit in w) acoustic sub-steps of psolver 2 and 6, one set of kernels
// for both: the vertical advection coefficients of the total pi and theta, the w step,
// the pi' (or kinematic pressure) and theta' step, and with terrain the mass-flux forms
// of the new velocities. Only the change of w since the call started is advected
// vertically inside the sub-steps; the stage tendencies keep the rest.
//
//   Bpu = dts/dz/rho0 * rhof0(k+1) * ((1 - c1(k+1))*P(k) - c2(k+1)*P(k+1))
//   Bpd = dts/dz/rho0 * rhof0(k)   * ((c2(k) - 1)*P(k) + c1(k)*P(k-1))
// (Btu, Btd the same of theta), applied to the change of w above and below the level.
//
// Work arrays: ForwardWork (acoustic_work.hpp); Wr shares D's array and is overwritten by D
// as the pressure step goes up the levels.
#pragma once
#include "core/fields.hpp"
#include "core/records.hpp"
#include "dynamics/acoustic_substeps.hpp"
#include "dynamics/acoustic_work.hpp"

namespace ko5::acoustic_forward {

// A base-state or metric factor of level k: column (1,1) without terrain (horizontally
// uniform), each column's own with terrain.
template <bool Ter>
struct Level {
  View<const float, 3> a;
  int k;
  float v;
  Level(View<const float, 3> a_, int k_) : a(a_), k(k_), v(Ter ? 0.0f : a_(1, 1, k_)) {}
  float operator()(int i, int j) const {
    if constexpr (Ter)
      return a(i, j, k);
    else
      return v;
  }
};

// dtsub/dz of level k at column (i, j): the grid's stretching without terrain, the
// column's metric with terrain.
template <bool Ter>
struct SubStepDz {
  View<const float, 2> zmet;
  float fflat, fsig;
  SubStepDz(const Grid& g, float dtsub, int k)
      : zmet(g.zmet), fflat(dtsub * paramr.rdz * g.mh(1, 1, k)), fsig(dtsub * g.rdsigs(k)) {}
  float operator()(int i, int j) const {
    if constexpr (Ter)
      return fsig * zmet(i, j);
    else
      return fflat;
  }
};

// Btu, Btd of level k from thadv, and with pressure also Bpu, Bpd from ppadv; zero
// Bpd(1), Btd(1), Bpu(nk), Btu(nk).
void vertical_advection_coefficients(Model& m, const SubStepCall& c, int k, bool pressure);

// flxw = 0 on the w levels 2..nk: the averages are plain.
void clear_vertical_flux(Model& m);

// With terrain, after the w step: w at the ground, U*, V*, Ur, Vr, Wc and Wr; with
// avgflx = 1 the sub-step's share of the averaged mass fluxes.
void terrain_forms(Model& m, const SubStepCall& c);

// w of one sub-step: forward with the gradient pressure of the last sub-step and the
// buoyancy of theta' at the start of this one (kinematic: without the cp*theta factor).
void w_step(Model& m, const SubStepCall& c, bool kinematic);

// pi' (kinematic: the kinematic pressure, from the divergence and csound alone) and theta'
// from the divergence of the new velocities, the horizontal advection by the velocity
// change and the vertical advection by the change of w; leaves D and G.
void pressure_theta(Model& m, const SubStepCall& c, bool kinematic);

// The sub-step parts of the two forward solvers: plain averaged fluxes, no column
// coefficients, and a sub-step of w, then (with terrain) the terrain forms, then pressure
// and theta. Kinematic: the compressible-Boussinesq form, whose vertical advection leaves
// the pressure out.
template <bool Kinematic>
struct ForwardSolver {
  static constexpr bool kinematic = Kinematic;
  float last_w_weight() const { return 1.0f; }
  void level_coefficients(Model& m, const SubStepCall& c, int k) {
    vertical_advection_coefficients(m, c, k, !Kinematic);
  }
  void column_coefficients(Model&, const SubStepCall&) {}
  void flux_start(Model& m, const SubStepCall&) { clear_vertical_flux(m); }
  void after_start(Model&, const SubStepCall&) {}
  void update(Model& m, const SubStepCall& c, int) {
    w_step(m, c, Kinematic);
    if (paraml.terrain_flag) terrain_forms(m, c);
    pressure_theta(m, c, Kinematic);
  }
};

}  // namespace ko5::acoustic_forward
