// Land-use table: surface properties of 33 categories for two seasons, from "LANDUSE.TBL".
#pragma once
#include <array>
#include <string>

#include "core/fields.hpp"

namespace ko5 {

constexpr int nlucat = 33;  // categories per season
constexpr int luwater = 16;  // the water category

// Seven values per category and season, element (season-1)*33 + category - 1 of each.
struct LanduseTable {
  std::array<std::array<float, 2 * nlucat>, 7> v{};
};

// Reads the table from a file: two header records, then per season a title record and 33
// rows of a category number (unused: a row's position is its category) and seven numbers,
// free format, a row possibly continued on the next record, anything after the eighth value
// ignored. Returns false with the message lines in error when the file cannot be opened, is
// short or a row does not hold an integer and seven numbers.
bool read_landuse_table(const std::string& path, LanduseTable& t, std::string& error);

// Properties of every point (halos included) from its category (0 stands for water):
// albd, mavail, emiss, znt, thc and xland (2 water, 1 land). Returns the first category
// without a defined row (albedo <= 0), or 0 when all are defined.
int landuse_lookup(int season, const LanduseTable& t, Physics& f);

// The message of a category outside its range, written before the run stops.
void lu_index_message();

// Rank 0 reads "LANDUSE.TBL", seven broadcasts give every process the tables, then every
// process fills its own points. A season other than 1 or 2, a category outside 0..33, an
// unreadable table or an undefined category in use stops the run.
void getlanduse(int season, Model& m);

}  // namespace ko5
