#include "advection/pdef.hpp"

namespace ko5 {

void pdefx1(Model&, View<float, 3>, View<float, 3>, View<float, 3>, View<const float, 3>,
            View<const float, 3>, float, View<float, 3>, SideBuffers<Field3>&,
            View<MPI_Request, 1>) {}
void pdefx2(Model&, View<float, 3>, View<float, 3>, View<float, 3>, View<const float, 3>,
            View<const float, 3>, float, View<float, 3>, SideBuffers<Field3>&,
            View<MPI_Request, 1>) {}
void pdefy1(Model&, View<float, 3>, View<float, 3>, View<float, 3>, View<const float, 3>,
            View<const float, 3>, float, View<float, 3>, SideBuffers<Field3>&,
            View<MPI_Request, 1>) {}
void pdefy2(Model&, View<float, 3>, View<float, 3>, View<float, 3>, View<const float, 3>,
            View<const float, 3>, float, View<float, 3>, SideBuffers<Field3>&,
            View<MPI_Request, 1>) {}
void pdefz(Model&, View<float, 3>, View<float, 3>, View<float, 3>, View<const float, 3>,
           View<const float, 3>, float, View<float, 3>) {}

}  // namespace ko5
