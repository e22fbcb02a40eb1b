// The acoustic sub-step frame shared by the split-explicit pressure solvers: the stage is
// cut into sub-steps, u and v are stepped forward with the gradient pressure (pi' plus
// divergence damping, with the damping memory ppx carried from step to step), the open
// boundaries, the forced convergence and the one-point exchange of the gradient pressure
// run at fixed points of every sub-step, and sub-step-averaged mass fluxes are handed back.
// Stage 1 takes n = nint(nsound/3) sub-steps of dt/(3n) (one more if that is longer than
// dt/nsound), stage 2 nsound/2 and stage 3 nsound sub-steps of dt/nsound.
//
// Each solver plugs its own pieces in as a template argument (no virtual calls):
//
//   static constexpr bool kinematic;     // u, v stepped without the theta-rho cp factor
//   void level_coefficients(Model&, const SubStepCall&, int k);  // k = 1..nk, per level
//   void column_coefficients(Model&, const SubStepCall&);        // after the level loop
//   void flux_start(Model&, const SubStepCall&);   // starting flxw, k = 2..nk (avgflx = 1)
//   void after_start(Model&, const SubStepCall&);  // once per call, before the sub-steps
//   void update(Model&, const SubStepCall&, int s);  // w, pi', theta' of sub-step s;
//        // leaves D, G = pi'new + D (SubStepWork), ppcur = pi'new (interior points)
//   float last_w_weight() const;  // weight of w in the averaged flux of the last sub-step
//
// A solver may also take over the whole sub-step between the exchange of G and its
// restart (u, v, its own update and the averaged fluxes, in fewer passes over memory):
//
//   bool fused(const SubStepCall&) const;          // this call's sub-steps go through step
//   void fused_start(Model&, const SubStepCall&);   // the whole set-up before the sub-steps
//   void fused_step(Model&, const SubStepCall&, int s);  // leaves D in ppx (stage 3) itself
//
// With terrain the solver's update adds the averaged fluxes itself.
#pragma once
#include <cmath>
#include <concepts>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"

namespace ko5 {

// x, or zero where |x| < smeps (the solvers' floor on tiny values).
inline float flush(float x, float smeps) { return std::fabs(x) < smeps ? 0.0f : x; }

// Number and length of the sub-steps of one stage.
struct SubSteps {
  int nsubstep = 0;
  float dtsub = 0.0f;
};
SubSteps substep_count(int rkstage, float dt, int nsound);

// The values of one call shared by the frame and the solver.
struct SubStepCall {
  int rkstage = 1;
  float dt = 0.0f;     // the large step
  float tnext = 0.0f;  // model time at the end of the step
  int avgflx = 0;
  int nsubstep = 0;
  float dtsub = 0.0f;
};

// The terrain part of w on w level k at a point (i, j), from a horizontal field fu on u
// points and fv on v points: pre*zmet*(dzs/dx*fu + dzs/dy*fv), fu and fv averaged to the
// column and interpolated to the level with the weight cw.
struct TerrainW {
  View<const float, 2> zmet, dzsdx, dzsdy;
  float cw, pre;
  TerrainW(const Grid& g, int k)
      : zmet(g.zmet), dzsdx(g.dzsdx), dzsdy(g.dzsdy),
        cw((g.sigmaf(k) - g.sigma(k - 1)) * g.rdsigw(k)),
        pre(0.5f * (g.sigmaf(k) - paramr.zmtop) * paramr.rzmtop) {}
  [[gnu::always_inline]] float operator()(View<const float, 3> fu, View<const float, 3> fv,
                                          int i, int j, int k) const {
    return pre * zmet(i, j) *
           (dzsdx(i, j) * ((1.0f - cw) * (fu(i, j, k - 1) + fu(i + 1, j, k - 1)) +
                          cw * (fu(i, j, k) + fu(i + 1, j, k))) +
            dzsdy(i, j) * ((1.0f - cw) * (fv(i, j, k - 1) + fv(i, j + 1, k - 1)) +
                          cw * (fv(i, j, k) + fv(i, j + 1, k))));
  }
};

namespace substep_parts {

// ppcur restarts from ppi (stages 2, 3); G = ppi + ppx; the exchange of G starts.
void start_gradient_pressure(Model& m, const SubStepCall& c);
// Copies of the velocities (terrain: of the stage's mass fluxes) of level k at entry.
void entry_copies(Model& m, int k);
// The terrain part of w = 0 at k = 1 and nk+1 (the rigid levels).
void clear_terrain_w(Model& m);
// ucur, vcur, wcur, thcur restart from the step-start values (stages 2, 3).
void restart_fields(Model& m, const SubStepCall& c);
// flxu = flxv = 0 over the faces the averages are built on.
void clear_horizontal_fluxes(Model& m);
// Phase speeds (irbc = 2) of the open edges from the winds u, v.
void phase_speeds(Model& m, View<const float, 3> u, View<const float, 3> v);
// Phase speeds, boundary-face velocities and outflow restriction.
void open_boundaries(Model& m, const SubStepCall& c);
void finish_gradient_exchange(Model& m);
// G interpolated to w levels into gw, columns i = 0..ni+1, rows j = 0..nj+1 (terrain).
void pressure_at_w(const Grid& g, View<const float, 3> G, View<float, 3> gw);
// The terrain-following winds U* = u/zmet at the u faces, V* = v/zmet at the v faces; of
// every level, or of level k.
void terrain_winds(const Grid& g, View<const float, 3> u, View<const float, 3> v,
                   View<float, 3> us, View<float, 3> vs);
void terrain_winds_level(const Grid& g, View<const float, 3> u, View<const float, 3> v,
                         View<float, 3> us, View<float, 3> vs, int k);
// u and v forward with the gradient pressure G.
void horizontal_momentum(Model& m, const SubStepCall& c, bool kinematic);
// With terrain: u = u0 + dt*(uten - cp*theta*grad_x pres), v likewise, over one step dt;
// pw receives pres at the w levels.
void momentum_terrain_from(Model& m, float dt, View<const float, 3> pres,
                           View<const float, 3> u0, View<const float, 3> v0, View<float, 3> pw);
// The same for level k alone, without terrain.
void horizontal_momentum_flat_level(Model& m, const SubStepCall& c, bool kinematic, int k);
// Whether forced convergence acts on the sub-steps of this call.
bool forced_convergence_on(const SubStepCall& c);
bool forced_convergence_on(float tnext);
// The forced convergence of u, of v, and of both when it acts on this call.
void convergence_u(Model& m);
void convergence_v(Model& m);
void forced_convergence(Model& m, const SubStepCall& c);
void restart_gradient_exchange(Model& m);
// The sub-step's share of the averaged fluxes, without terrain.
void add_average_fluxes(Model& m, const SubStepCall& c, float wweight);
// ppx (stage 3; unless the sub-steps stored D there themselves) and the boundary fills
// on return.
void finish_call(Model& m, const SubStepCall& c, bool ppx_stored = false);

}  // namespace substep_parts

template <class S>
concept FusedSubStep = requires(S& s, const S& cs, Model& m, const SubStepCall& c) {
  { cs.fused(c) } -> std::convertible_to<bool>;
  s.fused_start(m, c);
  s.fused_step(m, c, 1);
};

// One call of a solver's sub-steps; returns whether they went through its fused step.
template <class Solver>
bool run_substeps(Model& m, Solver& solver, int rkstage, float dt, float tnext, int avgflx) {
  namespace f = substep_parts;
  const SubSteps n = substep_count(rkstage, dt, parami.nsound);
  const SubStepCall c{rkstage, dt, tnext, avgflx, n.nsubstep, n.dtsub};
  const bool terrain = paraml.terrain_flag;

  bool fused = false;
  if constexpr (FusedSubStep<Solver>) fused = solver.fused(c);

  f::start_gradient_pressure(m, c);
  bool started = false;
  if constexpr (FusedSubStep<Solver>) {
    if (fused) {
      solver.fused_start(m, c);
      started = true;
    }
  }
  if (!started) {
    for (int k = 1; k <= parami.nk; ++k) {
      f::entry_copies(m, k);
      solver.level_coefficients(m, c, k);
    }
    solver.column_coefficients(m, c);
    if (terrain) f::clear_terrain_w(m);
    f::restart_fields(m, c);
    if (avgflx == 1) {
      f::clear_horizontal_fluxes(m);
      solver.flux_start(m, c);
    }
    solver.after_start(m, c);
  }
  charge(&TimeStat::sound);

  for (int s = 1; s <= c.nsubstep; ++s) {
    f::open_boundaries(m, c);
    f::finish_gradient_exchange(m);
    if constexpr (FusedSubStep<Solver>) {
      if (fused) {
        solver.fused_step(m, c, s);
        charge(&TimeStat::sound);
        if (s < c.nsubstep) f::restart_gradient_exchange(m);
        charge(&TimeStat::sound);
        continue;
      }
    }
    f::horizontal_momentum(m, c, Solver::kinematic);
    f::forced_convergence(m, c);
    solver.update(m, c, s);
    charge(&TimeStat::sound);
    if (s < c.nsubstep) f::restart_gradient_exchange(m);
    if (avgflx == 1 && !terrain)
      f::add_average_fluxes(m, c, s == c.nsubstep ? solver.last_w_weight() : 1.0f);
    charge(&TimeStat::sound);
  }
  f::finish_call(m, c, fused);
  return fused;
}

}  // namespace ko5
