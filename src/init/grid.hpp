// The model grid: face positions, coordinates, map factors and heights.
#pragma once
#include "core/fields.hpp"
#include "core/run_state.hpp"

namespace ko5 {

// Uniform global faces, the first local coordinates and the edge flags ibw, ibe, ibs, ibn.
void global_faces_and_edge_flags(Grid& g);
// Stretching, local coordinates, map factors, global face copies and the grid tables.
void horizontal_grid(Grid& g);
// Heights of the w and scalar levels, vertical map factors, sigma, maxz and the table.
void vertical_grid(Grid& g);
// Drops the 8-byte reference faces held between the grid steps.
void reset_grid_reference();
// The corner flags patch... and p2tch... from the edge flags ibw, ibe, ibs, ibn.
void set_corner_flags();
// Corner flags, terrain, final map factors, spacings, interpolation weights, damping,
// the start time step and the boundary weights.
void finish_geometry(RunState& rs, Grid& g, CommBuffers& c);

}  // namespace ko5
