// The NSSL scheme's start-up for one form, as the unit tests use it: ptype 26 (two-moment),
// 27 (with hail and its volume) or 28 (one-moment), with the options opt; the activation
// line is swallowed.
#pragma once
#include <gtest/gtest.h>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/startup.hpp"

inline void nssl_test_init(int ptype, int eqtset = 1,
                           const ko5::module_mp_nssl_2mom::NsslOptions& opt = {}) {
  namespace nssl = ko5::module_mp_nssl_2mom;
  const int ipctmp = ptype == 28 ? 0 : 5, ihvol = ptype == 27 ? 1 : -1;
  testing::internal::CaptureStderr();
  nssl::nssl_2mom_init(opt, ipctmp, ihvol, &eqtset);
  testing::internal::GetCapturedStderr();
}

// Puts in use a copy of the set-up with change applied to it (change(NsslSetup&)); returns
// the set-up it replaced, for nssl_install to put back.
template <class F>
ko5::module_mp_nssl_2mom::NsslSetup nssl_test_change(F change) {
  namespace nssl = ko5::module_mp_nssl_2mom;
  const nssl::NsslSetup before = nssl::nssl_setup;
  nssl::NsslSetup s = before;
  change(s);
  nssl::nssl_install(s);
  return before;
}
