// Test set-up: fresh configuration records for process (myi, myj) of a nodex x nodey grid
// over nx x ny x nz points, with the driver's sizes and bounds.
#pragma once
#include "core/records.hpp"
#include "driver/reset.hpp"

namespace ko5 {

inline void reset_records_for_subdomain(int nx, int ny, int nz, int nodex = 1, int nodey = 1,
                                        int myi = 1, int myj = 1) {
  reset_run_globals();
  parami = ParamI{};
  paramr = ParamR{};
  paraml = ParamL{};
  ParamI& p = parami;
  p.nx = nx, p.ny = ny, p.nz = nz, p.nk = nz;
  p.nodex = nodex, p.nodey = nodey, p.myi = myi, p.myj = myj;
  p.ni = nx / nodex, p.nj = ny / nodey;
  p.ib = -2, p.ie = p.ni + 3, p.jb = -2, p.je = p.nj + 3, p.kb = 0, p.ke = nz + 1;
  p.nhalo = 3, p.nhaloz = 1;
}

}  // namespace ko5
