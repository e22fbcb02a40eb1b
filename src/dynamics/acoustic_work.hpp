// Named views of the memory the pressure solvers borrow. The driver owns every array; a
// solver lays its own quantities onto stage scratch and onto fields whose contents it does
// not need during the call, and reaches each through the name of what it holds there.
#pragma once
#include "core/fields.hpp"

namespace ko5 {

// What the stage hands every pressure solver.
struct StageCoefficients {
  View<const float, 3> theta;  // t11: full theta (theta-rho when moist), of the cp*theta*grad(pi') terms
  View<const float, 3> pifac;  // t22: (rd/cv)*pi, divergence factor of the pi' equation
  View<float, 3> ppten;        // dbz: slow tendency of pi' (kinematic pressure: unused)
  explicit StageCoefficients(Model& m)
      : theta(m.phys.t11), pifac(m.phys.t22), ppten(m.state.dbz) {}
};

// u, v, w at the entry of a call (with terrain: the stage's mass fluxes), for the advection
// by the velocity change of the sub-steps.
struct EntryVelocities {
  View<float, 3> u, v, w;  // uprcl, vprcl, wprcl
  explicit EntryVelocities(Model& m) : u(m.state.uprcl), v(m.state.vprcl), w(m.state.wprcl) {}
};

// The sub-step frame: the pressure of the horizontal gradients, its damping increment and
// the terrain part of w.
struct SubStepWork {
  View<float, 3> G;       // dum7: gradient pressure, pi' + D
  View<float, 3> d;       // dum1: damping increment D = kdiv*(pi'new - pi'old)
  View<float, 3> gw;      // dum1: G at w levels (terrain momentum step, before D is formed)
  View<float, 3> obc;     // dum1: scratch of the open-boundary face velocities
  View<float, 3> wt;      // dum3: terrain part of w; zero on the rigid levels
  explicit SubStepWork(Model& m)
      : G(m.base.dum7), d(m.base.dum1), gw(m.base.dum1), obc(m.base.dum1), wt(m.base.dum3) {}
};

// The vertically implicit solver: coefficients of the stage, explicit parts of a sub-step
// and the elimination of the tridiagonal system in w.
struct ImplicitWork {
  View<float, 3> ap, at;    // rrho, t13: pi' and theta' divergence factors times dtsub/dz
  View<float, 3> bpu, bpd;  // prs, rhof: vertical advection of pi by w above, below
  View<float, 3> btu, btd;  // t33, t23: the same of theta
  View<float, 3> gk, pk;    // dum6, dum5: buoyancy and vertical pressure-gradient factors
  View<float, 3> rp, rt;    // dum8, t12: explicit parts of pi' and theta'
  View<float, 3> rw;        // dum4: explicit part of w
  View<float, 3> fc;        // dum2: eliminated right-hand sides
  View<float, 3> d;         // dum1: damping increment D (after the elimination)
  View<float, 3> um, vm;    // dum1, dum2 (terrain): U*, V*, then the mass fluxes Ur, Vr
  View<float, 3> wt;        // dum3: terrain part of w
  View<float, 3> G;         // dum7: gradient pressure
  explicit ImplicitWork(Model& m)
      : ap(m.state.rrho), at(m.phys.t13), bpu(m.state.prs), bpd(m.state.rhof),
        btu(m.phys.t33), btd(m.phys.t23), gk(m.base.dum6), pk(m.base.dum5), rp(m.base.dum8),
        rt(m.phys.t12), rw(m.base.dum4), fc(m.base.dum2), d(m.base.dum1),
        um(m.base.dum1), vm(m.base.dum2), wt(m.base.dum3), G(m.base.dum7) {}
};

// The unfused vertically implicit sub-steps (terrain, forced convergence) keep the
// elimination of the call.
struct CallElimination {
  View<float, 3> lc;   // snd1: lower coefficient of the tridiagonal row
  View<float, 3> den;  // snd2: pivots
  View<float, 3> ec;   // snd3: upper ratios
  explicit CallElimination(Model& m) : lc(m.base.snd1), den(m.base.snd2), ec(m.base.snd3) {}
};

// The vertically implicit sub-steps without terrain keep the stage's elimination.
struct FusedElimination {
  View<float, 3> lc;   // dum3: lower coefficient of the tridiagonal row
  View<float, 3> den;  // dum4: pivots
  View<float, 3> ec;   // dum6: upper ratios; on the top level the buoyancy factor Gk
  explicit FusedElimination(Model& m) : lc(m.base.dum3), den(m.base.dum4), ec(m.base.dum6) {}
};

// The sums of the stage's coefficients the fused sub-steps apply to w above and below.
struct CoefficientSums {
  View<float, 3> pu, pd, tu, td;  // snd1..snd4: Bpu - Ap, Bpd + Ap, Btu - At, Btd + At
  explicit CoefficientSums(Model& m)
      : pu(m.base.snd1), pd(m.base.snd2), tu(m.base.snd3), td(m.base.snd4) {}
};

// The solvers forward in w (psolver 2 and 6).
struct ForwardWork {
  View<float, 3> bpu, bpd, btu, btd;  // prs, rhof, t33, t23: vertical advection of pi, theta
  View<float, 3> us, vs, ur, vr;      // dum2, dum4, dum5, dum6 (terrain): U*, V*, Ur, Vr
  View<float, 3> wc, wr;              // dum3, dum1 (terrain): Wc, Wr; wr shares D's array
  View<float, 3> d, G;                // dum1, dum7: damping increment, gradient pressure
  explicit ForwardWork(Model& m)
      : bpu(m.state.prs), bpd(m.state.rhof), btu(m.phys.t33), btd(m.phys.t23),
        us(m.base.dum2), vs(m.base.dum4), ur(m.base.dum5), vr(m.base.dum6), wc(m.base.dum3),
        wr(m.base.dum1), d(m.base.dum1), G(m.base.dum7) {}
};

// The pressure step without sub-steps (psolver 1).
struct UnsplitWork {
  View<float, 3> pw;      // dum1 (terrain): pi' at w levels for the horizontal gradients
  View<float, 3> obc;     // dum1: scratch of the open-boundary face velocities
  View<float, 3> us, vs;  // dum2, dum3 (terrain): U*, V*
  View<float, 3> wc;      // dum1 (terrain): contravariant vertical velocity
  View<float, 3> div;     // dum4: divergence of the new winds
  explicit UnsplitWork(Model& m)
      : pw(m.base.dum1), obc(m.base.dum1), us(m.base.dum2), vs(m.base.dum3), wc(m.base.dum1),
        div(m.base.dum4) {}
};

}  // namespace ko5
