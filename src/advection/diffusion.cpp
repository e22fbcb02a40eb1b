#include "advection/diffusion.hpp"

namespace ko5 {

// Explicit diffusion and the implied-diffusion diagnostics are not built yet: every
// tendency and diagnostic is left as it stands.
void diff2u(int, Model&) {}
void diff2v(int, Model&) {}
void diff2w(int, Model&) {}
void diff2s(int, View<const float, 3>, View<float, 3>, Model&) {}

void impldiffu(View<const float, 3>, View<float, 3>, Model&) {}
void impldiffv(View<const float, 3>, View<float, 3>, Model&) {}
void impldiffw(View<const float, 3>, View<float, 3>, Model&) {}

}  // namespace ko5
