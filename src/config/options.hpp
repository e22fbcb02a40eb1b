// The option pass: silent normalisations, announced corrections and the stopping checks,
// identical on every process.
#pragma once

namespace ko5 {

void option_pass();

}  // namespace ko5
