// The NSSL scheme's start-up for one form, as the unit tests use it: ptype 26 (two-moment),
// 27 (with hail and its volume) or 28 (one-moment); the activation line is swallowed.
#pragma once
#include <gtest/gtest.h>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/startup.hpp"

inline void nssl_test_init(int ptype, int eqtset = 1) {
  namespace nssl = ko5::module_mp_nssl_2mom;
  const int ipctmp = ptype == 28 ? 0 : 5, ihvol = ptype == 27 ? 1 : -1;
  nssl::irfall = -1;
  testing::internal::CaptureStderr();
  nssl::nssl_2mom_init(ipctmp, 0, ihvol, nullptr, &eqtset);
  testing::internal::GetCapturedStderr();
}
