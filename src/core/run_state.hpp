// Run-state of the driver: counters, time step, model time and the next-event times.
// Owned by the driver, passed by reference to the step, statistics and restart routines.
#pragma once
#include <array>
#include <string>

namespace ko5 {

constexpr int maxq = 100;  // most moisture variables a run can hold
constexpr int nbudget = 10;

struct RunState {
  int nstep = 0;   // time-step counter
  int nrec = 1;    // next record of the statistics file
  int prec = 1;    // next record of the parcel file
  int nwrite = 1;  // number of the next history output
  int nrst = 0;    // restart-file counter
  int rbufsz = 0;  // size of the radiation work buffer
  int nsoil = 5;   // soil layers
  int ndtsum = 0;  // steps summed in dtsum and cflsum
  int ntdiag = 1, nqdiag = 1;

  float dt = 0.0f, dtprev = 0.0f;
  double mtime = 0.0;
  double stattim = 0.0, taptim = 0.0, rsttim = 0.0, radtim = 0.0, prcltim = 0.0;
  double dtsum = 0.0, cflsum = 0.0;
  double dt8 = 0.0;
  double mass1 = 0.0, massnow = 0.0;

  bool dosfcflx = false;
  std::array<bool, maxq> iscloud{}, ismoment{};
  std::array<std::string, maxq> qlabel;       // 3 characters each
  std::array<std::string, nbudget> budlabel;  // 6 characters each
  std::string ctlstart;                       // 15 characters

  float rtime = 0.0f;
  int restarted = 0;
  int sfcupdate = 1;
  int parcels_restored = 0;
  int statreset = 0;  // set to 1 by the statistics when they have reported the step averages
};

}  // namespace ko5
