// Output unit numbers of the history passes. The model-level pass writes its scalar file on
// unit_history and the u, v and w files on unit_history + 1, + 2, + 3; the pass interpolated
// to flat heights above the ground writes on unit_history_interp.
#pragma once

namespace ko5 {

constexpr int unit_history = 51;
constexpr int unit_history_interp = 71;
// Descriptors kept by pass: the parcel descriptor carries no unit.
constexpr int pass_parcels = 0;

}  // namespace ko5
