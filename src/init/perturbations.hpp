// Routines of the initial conditions shared by init3d and the balanced vortex.
#pragma once
#include <cstdint>
#include <vector>

#include "core/fields.hpp"

namespace ko5 {

// The generator seed for a reported seed length n (raised to 2): n integers evenly spaced
// from -2.0e9 + 4 to 2.0e9 + 4.
std::vector<std::int32_t> generator_seed(int n);

// Balanced vortex in the middle of the domain (iinit = 7): ua, va, tha, ppi, vapour, prs.
void balanced_vortex(Model& m);

// Largest parcel count of the start lattice.
constexpr int parcel_lattice_size = 60 * 60 * 10;

}  // namespace ko5
