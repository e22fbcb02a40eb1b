#include "parallel/openbc.hpp"

namespace ko5 {

void radbcew(View<float, 2>, View<float, 2>, View<const float, 3>) {}
void radbcns(View<float, 2>, View<float, 2>, View<const float, 3>) {}
void radbcew4(View<const float, 1>, View<float, 2>, View<float, 2>, View<const float, 3>,
              View<const float, 3>, float) {}
void radbcns4(View<const float, 1>, View<float, 2>, View<float, 2>, View<const float, 3>,
              View<const float, 3>, float) {}
void ssopenbcw(const Grid&, View<const float, 2>, View<float, 3>, View<float, 3>,
               View<const float, 3>, float) {}
void ssopenbce(const Grid&, View<const float, 2>, View<float, 3>, View<float, 3>,
               View<const float, 3>, float) {}
void ssopenbcs(const Grid&, View<const float, 2>, View<float, 3>, View<float, 3>,
               View<const float, 3>, float) {}
void ssopenbcn(const Grid&, View<const float, 2>, View<float, 3>, View<float, 3>,
               View<const float, 3>, float) {}
void restrict_openbc_we(const Grid&, View<const float, 3>, View<float, 3>, Work&) {}
void restrict_openbc_sn(const Grid&, View<const float, 3>, View<float, 3>, Work&) {}
void movesfc(float, float, double, View<const float, 1>, View<const float, 1>, View<float, 2>,
             View<float, 2>, View<float, 2>, View<float, 2>, Requests1&, SideBuffers<Field3>&) {}

}  // namespace ko5
