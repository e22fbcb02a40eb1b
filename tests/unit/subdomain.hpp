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

// The optional arrays a test does not read shrink to one point; with moisture the moisture set
// keeps the whole box. The surface arrays shrink as well.
inline void shrink_unread_arrays(bool moisture = false) {
  ParamI& p = parami;
  auto off = [](int& ib, int& ie, int& jb, int& je, int& kb, int& ke) {
    ib = ie = jb = je = kb = ke = 1;
  };
  if (moisture) {
    p.ibm = p.ib, p.iem = p.ie, p.jbm = p.jb, p.jem = p.je, p.kbm = p.kb, p.kem = p.ke;
  } else {
    off(p.ibm, p.iem, p.jbm, p.jem, p.kbm, p.kem);
  }
  off(p.ibt, p.iet, p.jbt, p.jet, p.kbt, p.ket);
  off(p.ibp, p.iep, p.jbp, p.jep, p.kbp, p.kep);
  off(p.ibc, p.iec, p.jbc, p.jec, p.kbc, p.kec);
  off(p.ibb, p.ieb, p.jbb, p.jeb, p.kbb, p.keb);
  off(p.ibr, p.ier, p.jbr, p.jer, p.kbr, p.ker);
  off(p.ipb, p.ipe, p.jpb, p.jpe, p.kpb, p.kpe);
  off(p.ibd, p.ied, p.jbd, p.jed, p.kbd, p.ked);
  p.ibl = p.iel = p.jbl = p.jel = 1;
}

// Walls on all four sides of a one-process box.
inline void close_by_walls() {
  ParamI& p = parami;
  p.wbc = p.ebc = p.sbc = p.nbc = 3;
  p.ibw = p.ibe = p.ibs = p.ibn = 1;
}

}  // namespace ko5
