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
// flag per point. The exchanges use the west/east (x) or south/north (y) buffers of s3.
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
