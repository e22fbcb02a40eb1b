// Positive-definite flux correction of one scalar's directional tendencies: a provisional
// mass per direction, deficits borrowed from the two neighbours along that direction, and
// the tendencies of the points that gave or received recomputed. The x and y pairs are
// split around a 2-point halo exchange of the provisional values.
#pragma once
#include <mpi.h>

#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// tendx/tendy/tendz: the directional tendencies (flux divergences in mass units);
// pdx/pdy/fwork: the provisional values; pdmass: mass moved by borrowing; pdwork: one
// flag per point (1 = tendency recomputed). The map factors, terrain metrics, rho0 and
// the mass fluxes flxu, flxv, flxw come from m. The exchanges use the west/east (x) or
// south/north (y) buffers of s3 and take two scalar tags per start: x1 starts the x
// exchange and x2 ends it, y1 and y2 likewise; nothing else may use those buffers or the
// request handles in between. pdmass and pdwork are scratch of x2, y2 and z only.
void pdefx1(Model& m, View<float, 3> tendx, View<float, 3> pdx, View<float, 3> pdmass,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3> pdwork, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqx);
void pdefx2(Model& m, View<float, 3> tendx, View<float, 3> pdx, View<float, 3> pdmass,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3> pdwork, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqx);
void pdefy1(Model& m, View<float, 3> tendy, View<float, 3> pdy, View<float, 3> pdmass,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3> pdwork, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqy);
void pdefy2(Model& m, View<float, 3> tendy, View<float, 3> pdy, View<float, 3> pdmass,
            View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
            View<float, 3> pdwork, SideBuffers<Field3>& s3, View<MPI_Request, 1> reqy);
void pdefz(Model& m, View<float, 3> tendz, View<float, 3> fwork, View<float, 3> pdmass,
           View<const float, 3> sstart, View<const float, 3> scur, float dtrk,
           View<float, 3> pdwork);

}  // namespace ko5
