// Motion of the Lagrangian parcels over one step.
#pragma once
#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// Each process moves the parcels of its subdomain (pown) over dt with the velocities
// uprcl, vprcl, wprcl (their halos are filled here), keeps their positions in pdata and
// hands those that cross to the neighbour owning them. Collective.
void parcel_driver(float dt, Model& m);

// Once, from the positions in pdata (complete on every process at start-up): the parcels
// of this subdomain and every process's subdomain edges. Collective.
void parcel_claim(Model& m);

// The records of psend, nrec of len floats (the parcel number's bits first), into precv
// on rank 0 in rank order; returns how many rank 0 received. Collective.
int parcel_gather(Model& m, int nrec, int len);

// Every parcel's position into pdata on rank 0 (the missing value for parcels nowhere),
// as a restart file takes them. Collective.
void parcel_positions_to_root(Model& m);

// Halos, corners and the ground and lid levels of winds at u, v and w points for parcel
// interpolation: with exchange the edge fills, 3-point side exchanges and 3x3 corner
// blocks; otherwise only the 1-point corners (the side halos are already there). Then
// level 0 and nk+1 of u and v by bbc and tbc, and w = 0 at levels 1 and nk+1. Collective.
void prepare_parcel_winds(View<float, 3> u, View<float, 3> v, View<float, 3> w, bool exchange,
                          CommBuffers& c);

}  // namespace ko5
