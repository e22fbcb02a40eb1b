// One row of ni surface columns for the surface-layer, land and ocean schemes: the model's
// own allocation with moisture and the surface set on, and a setter for the lowest-level
// inputs and the ground of each point.
#pragma once
#include <cmath>

#include "turb_fixture.hpp"

namespace ko5 {

struct SfcPoint {
  float u = 5.0f, v = 0.0f;
  float t = 300.0f;         // temperature of the lowest level (K)
  float qv = 0.01f;         // vapour at the lowest level
  float p = 100000.0f;      // pressure at the lowest level and at the ground (Pa)
  float dz1 = 20.0f;        // thickness of the lowest layer: z1 = 10 m
  float tsk = 300.0f;       // skin temperature
  float xland = 1.0f;       // 1 land, 2 water
  float znt = 0.1f, ust = 0.3f, mol = 0.0f, hfx = 0.0f, qfx = 0.0f, qsfc = 0.01f;
  float zol = 0.0f, mavail = 1.0f, hpbl = 1000.0f, rho = 1.16f, dx2d = 1000.0f;
};

struct SfcRow {
  TurbBox box;
  Model& m;
  explicit SfcRow(int ni, int isftcflx = 0, int iz0tlnd = 0)
      : box(ni, 1, 2,
            [&](ParamI& p, ParamR&) {
              p.sfcmodel = 2, p.oceanmodel = 2, p.bbc = 3, p.imoist = 1;
              p.isftcflx = isftcflx, p.iz0tlnd = iz0tlnd;
            }),
        m(box.m) {}

  void set(int i, const SfcPoint& c) {
    Physics& f = m.phys;
    m.base.dum1(i, 1, 1) = c.u;
    m.base.dum2(i, 1, 1) = c.v;
    m.base.dum4(i, 1, 1) = c.t;
    m.base.dum5(i, 1, 1) = c.dz1;
    m.state.qa(i, 1, 1, parami.nqv) = c.qv;
    m.state.prs(i, 1, 1) = c.p;
    m.state.rhof(i, 1, 1) = c.rho;
    f.psfc(i, 1) = c.p;
    f.tsk(i, 1) = c.tsk;
    f.xland(i, 1) = c.xland;
    f.znt(i, 1) = c.znt;
    f.ust(i, 1) = c.ust;
    f.ustm(i, 1) = c.ust;
    f.mol(i, 1) = c.mol;
    f.hfx(i, 1) = c.hfx;
    f.qfx(i, 1) = c.qfx;
    f.qsfc(i, 1) = c.qsfc;
    f.zol(i, 1) = c.zol;
    f.mavail(i, 1) = c.mavail;
    f.hpbl(i, 1) = c.hpbl;
    f.dx2d(i, 1) = c.dx2d;
  }
};

}  // namespace ko5
