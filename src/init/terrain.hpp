// The steps of the terrain set-up, each over the arrays of one process; init_terrain
// (init.hpp) runs them in order with the halo exchanges between them.
#pragma once
#include <cstdint>
#include <string>

#include "core/fields.hpp"

namespace ko5 {

// Terrain height by itern at every point of (ib:ie, jb:je) for the analytic shapes 1, 2, 3;
// any other value leaves zs as it is.
void analytic_terrain(int itern, Grid& g);

// Reads this process's ni x nj heights from a file of one 4-byte real per record, record
// nx*(jg-1) + ig for global indices (ig, jg); the file must hold exactly nx*ny records and
// every height read must be finite. Returns "" or what went wrong; bad_record (when given)
// receives the record of a non-finite height, 0 for any other failure.
std::string read_terrain_file(const std::string& path, Grid& g, std::int64_t* bad_record = nullptr);

// Heights of scalar levels 1..nk and w levels 0..nk+2 in every column from zs.
void terrain_heights(Grid& g);
// Sixth-order slopes of zs at the interior points.
void terrain_slopes(Grid& g);
// zmet, rzmet at every point.
void terrain_metric(Grid& g);
// zmetu, rzmetu, zmetv, rzmetv and the slopes of the coordinate surfaces.
void terrain_staggered_metrics(Grid& g);
// Ghost levels of zh and zf, and rdsigw, rdsigs.
void terrain_ghost_levels(Grid& g);

}  // namespace ko5
