#include "radiation/radiation.hpp"

namespace ko5 {

// The radiation schemes are not built yet: swten and lwten keep their values.
void setradwrk(int, int, int) {}
void radiation_tendencies(RunState&, Model&, float) {}

}  // namespace ko5
