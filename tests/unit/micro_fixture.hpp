// A few columns for the microphysics kernels: configuration records for one process holding
// the whole nx x ny x nz domain, uniform grid factors, and the kernels' scratch.
#pragma once
#include <cmath>

#include "core/fields.hpp"
#include "core/records.hpp"
#include "subdomain.hpp"

namespace ko5 {

struct MicroColumns {
  Field1 ruh, rvh;
  Field3 mh, rmh, zh, mf;  // mf on w levels
  Work w;

  // Moisture layout of ptype 1 (qv, qc, qr) or 6 (qv, ql).
  MicroColumns(int nx, int ny, int nz, int ptype = 1, float dz = 500.0f) {
    reset_records_for_subdomain(nx, ny, nz);
    ParamI& p = parami;
    ParamR& r = paramr;
    p.imoist = 1;
    p.ptype = ptype;
    p.eqtset = 2;
    p.nrain = 1;
    p.nqv = 1, p.nqc = 2, p.nqr = ptype == 1 ? 3 : 0;
    p.numq = ptype == 1 ? 3 : 2;
    p.nql1 = 2, p.nql2 = p.numq;
    p.nqs1 = 1, p.nqs2 = 0;
    p.iice = 0;
    p.timestats = 0;
    r.dx = 1000.0f, r.dy = 1000.0f, r.dz = dz, r.rdz = 1.0f / dz;
    r.tsmall = 1.0e-4f, r.qsmall = 1.0e-14f;
    ruh.allocate({Bounds{p.ib, p.ie}});
    rvh.allocate({Bounds{p.jb, p.je}});
    ruh.fill(1.0f);
    rvh.fill(1.0f);
    scalar(mh, 1.0f);
    scalar(rmh, 1.0f);
    scalar(zh, 0.0f);
    wlevel(mf, 1.0f);
    for (int k = p.kb; k <= p.ke; ++k)
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) zh(i, j, k) = (static_cast<float>(k) - 0.5f) * dz;
    w.mpflux.allocate({Bounds{1, nz + 1}});
    w.pdcol.allocate({Bounds{1, 4 * nx}});
  }

  static void scalar(Field3& a, float v) {
    const ParamI& p = parami;
    a.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}});
    a.fill(v);
  }
  static void wlevel(Field3& a, float v) {
    const ParamI& p = parami;
    a.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke + 1}});
    a.fill(v);
  }
  static void moisture(Field4& a) {
    const ParamI& p = parami;
    a.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}, Bounds{1, p.numq}});
  }
};

// Saturation mixing ratio over liquid water, as the warm routines form it.
inline float qsat(float p, float t) {
  const float es = 611.2f * std::exp(17.67f * (t - 273.15f) / (t - 29.65f));
  return 0.62197185f * es / (p - es);
}

}  // namespace ko5
