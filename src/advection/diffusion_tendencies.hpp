// Explicit second-order and constant-viscosity diffusion of the slow terms, and the implied
// numerical diffusion of odd-order momentum advection (diagnostic).
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Divergence of the stresses left by diff2def added to utens, vtens, wtens (timer diffu).
// mode 1: artificial diffusion, 2: constant viscosity; these three do not read it.
void diff2u(int mode, Model& m);
void diff2v(int mode, Model& m);
void diff2w(int mode, Model& m);
// Diffusion of the scalar s added to stend; mode 1: coefficient kdiff2, mode 2:
// viscosity/pr_num with the bc_temp conditions (timer diffu).
void diff2s(int mode, View<const float, 3> s, View<float, 3> stend, Model& m);

// Implied numerical diffusion of the velocity u (v, w) with the mass fluxes flxu, flxv,
// flxw, written into out (timer misc).
void impldiffu(View<const float, 3> u, View<float, 3> out, Model& m);
void impldiffv(View<const float, 3> v, View<float, 3> out, Model& m);
void impldiffw(View<const float, 3> w, View<float, 3> out, Model& m);

}  // namespace ko5
