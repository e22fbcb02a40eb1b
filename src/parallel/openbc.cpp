#include "parallel/openbc.hpp"

namespace ko5 {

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
}  // namespace ko5
