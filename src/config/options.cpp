#include "config/options.hpp"

namespace ko5 {

void option_pass() {}

}  // namespace ko5
