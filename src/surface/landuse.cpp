/*
 * Turns a text table of land categories into the surface property fields of this process's points.
 * getlanduse drives it: it checks the season and the categories, has rank 0 parse the file with
 * read_landuse_table, broadcasts the values and lets landuse_lookup fill the fields. The checks
 * have to come first, because landuse_lookup indexes the table without testing its range. The
 * parser and the lookup report failure through their return values, and getlanduse turns a failure
 * into a stop of the run.
 */
#include "surface/landuse.hpp"

#include <mpi.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"

namespace ko5 {
namespace {

// Blanks and commas separate the values of a free-format record.
std::vector<std::string> tokens(const std::string& line) {
  // A run of separators counts as one, so "7,, 18" gives two values and no empty one. The carriage
  // return is a separator so that a file with CR LF line ends still parses.
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\r') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last value of a record has no separator after it and would be lost without this.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The whole token must be a number: "12." fails because the parse stops at the point, and an empty
// token fails because nothing was consumed.
bool to_int(const std::string& s, int& v) {
  char* end = nullptr;
  const long x = std::strtol(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0') return false;
  v = static_cast<int>(x);
  return true;
}

// The token is taken by value because Fortran double exponents are rewritten before parsing:
// "1.5D-2" becomes "1.5e-2".
bool to_real(std::string s, float& v) {
  for (char& c : s)
    if (c == 'd' || c == 'D') c = 'e';
  char* end = nullptr;
  const double x = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0') return false;
  v = static_cast<float>(x);
  return true;
}

}  // namespace

void lu_index_message() {
  say("");
  say("  Invalid value for lu_index ");
  say("");
  say("    lu_index must be between 1 and 33 ");
  say("    (see LANDUSE.TBL for more info) ");
  say("");
  say("  Stopping KO5 .... ");
  say("");
}

bool read_landuse_table(const std::string& path, LanduseTable& t, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "\n  There was an error opening the LANDUSE.TBL file \n\n"
            "  Please make sure that LANDUSE.TBL is in the same directory \n"
            "  as ko5.exe ... it is distributed with KO5 in the \"run\" directory \n";
    return false;
  }
  int nrec = 0;
  std::string line;
  auto next = [&]() -> bool {
    if (!std::getline(in, line)) return false;
    ++nrec;
    return true;
  };
  // Returns false itself, so a failed read can fill error and leave the function in one statement.
  auto short_file = [&]() {
    std::ostringstream s;
    s << "\n  LANDUSE.TBL: the file ends after record " << nrec
      << "; it needs two header records and, per season, a title and 33 rows \n";
    error = s.str();
    return false;
  };
  for (int h = 0; h < 2; ++h)
    if (!next()) return short_file();
  for (int season = 1; season <= 2; ++season) {
    if (!next()) return short_file();
    for (int c = 1; c <= nlucat; ++c) {
      std::vector<std::string> vals;
      // A row may span several records, so its first one is kept for the message; nrec has moved
      // on by then.
      const int first = nrec + 1;
      // vals starts empty for each row, which drops surplus values; a new row therefore has to
      // begin on a new record.
      while (vals.size() < 8) {
        if (!next()) return short_file();
        for (const auto& x : tokens(line)) vals.push_back(x);
      }
      int cat = 0;
      bool ok = to_int(vals[0], cat);
      float v[7];
      for (int n = 0; n < 7 && ok; ++n) ok = to_real(vals[n + 1], v[n]);
      if (!ok) {
        std::ostringstream s;
        s << "\n  LANDUSE.TBL: record " << first
          << " does not hold a category number and seven numbers \n";
        error = s.str();
        return false;
      }
      // Season 2, category 3 goes to element 33 + 3 - 1 = 35.
      for (int n = 0; n < 7; ++n) t.v[n][(season - 1) * nlucat + c - 1] = v[n];
    }
  }
  return true;
}

int landuse_lookup(int season, const LanduseTable& t, Physics& f) {
  const ParamI& p = parami;
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      const int c = f.lu_index(i, j) == 0 ? luwater : f.lu_index(i, j);
      const int n = (season - 1) * nlucat + c - 1;
      // The albedo doubles as the mark of a defined row. Returning here leaves the remaining
      // points unfilled, so the caller must not go on after a nonzero result.
      if (t.v[0][n] <= 0.0f) return c;
      // Albedo, roughness and thc are stored in the table a hundred times larger than the model
      // uses them: 18 becomes 0.18.
      f.albd(i, j) = t.v[0][n] / 100.0f;
      f.thc(i, j) = t.v[4][n] / 100.0f;
      f.emiss(i, j) = t.v[2][n];
      f.znt(i, j) = t.v[3][n] / 100.0f;
      f.mavail(i, j) = t.v[1][n];
      f.xland(i, j) = c == luwater ? 2.0f : 1.0f;
    }
  return 0;
}

void getlanduse(int season, Model& m) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  // The tables hold seasons 1 and 2 and categories 1..33 (0 stands for water): anything
  // else would be read from outside them or from the other season.
  if (season != 1 && season != 2) {
    if (p.myid == 0) {
      say("");
      say("  season = ", season);
      say("");
      say("  season must have a value of 1 or 2 ");
      say("");
      say("  Stopping KO5 .... ");
      say("");
    }
    stop_after_barrier();
  }
  for (int j = p.jb; j <= p.je; ++j)
    for (int i = p.ib; i <= p.ie; ++i) {
      const int c = f.lu_index(i, j);
      // Unchecked, category 40 in season 1 would give element 39, which is category 7 of season 2.
      // The bad point may belong to one process alone, so the message is not limited to rank 0.
      if (c < 0 || c > nlucat) {
        lu_index_message();
        stopko5();
      }
    }

  LanduseTable t;
  if (p.myid == 0) {
    std::string error;
    if (!read_landuse_table("LANDUSE.TBL", t, error)) {
      // The error text holds several lines, which are passed to say one at a time.
      std::istringstream s(error);
      std::string line;
      while (std::getline(s, line)) say(line);
      say("");
      stopko5();
    }
  }
  // The broadcast is collective, so every process has to reach it; the other ranks hold zeros in t
  // until then.
  for (auto& v : t.v) MPI_Bcast(v.data(), 2 * nlucat, MPI_FLOAT, 0, MPI_COMM_WORLD);

  if (landuse_lookup(season, t, f) != 0) {
    say("  category not found ");
    stopko5();
  }
}

}  // namespace ko5
