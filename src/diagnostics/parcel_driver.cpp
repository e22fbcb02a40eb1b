#include "diagnostics/parcel_driver.hpp"

#include <mpi.h>

#include <cstring>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "diagnostics/parcel_kernels.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

namespace ko5 {

void prepare_parcel_winds(View<float, 3> u, View<float, 3> v, View<float, 3> w, bool exchange,
                          CommBuffers& c) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const int nk = p.nk;
  if (exchange) {
    bcu(u);
    comm_3u_start(u, c.u3, c.req_u);
    bcv(v);
    comm_3v_start(v, c.v3, c.req_v);
    bcw(w, 1);
    comm_3w_start(w, c.w3, c.req_w);
    comm_3u_end(u, c.u3, c.req_u);
    comm_3v_end(v, c.v3, c.req_v);
    comm_3w_end(w, c.w3, c.req_w);
    getcorneru3(u, c.cor3);
    getcornerv3(v, c.cor3);
    getcornerw3(w, c.cor3);
  } else {
    getcorneru(u, c.cor1);
    getcornerv(v, c.cor1);
    getcornerw(w, c.cor1);
  }
  bcu2(u);
  bcv2(v);
  bcw2(w);

  // Ground and lid levels of the horizontal winds, over the whole array.
  const int ib = p.ib, ie = p.ie, jb = p.jb, je = p.je;
  auto ends = [&](View<float, 3> a, int i1, int j) {
    if (p.bbc == 1)
      for (int i = ib; i <= i1; ++i)
        a(i, j, 0) = r.cgs1 * a(i, j, 1) + r.cgs2 * a(i, j, 2) + r.cgs3 * a(i, j, 3);
    else if (p.bbc == 2)
      for (int i = ib; i <= i1; ++i) a(i, j, 0) = 0.0f;
    if (p.tbc == 1)
      for (int i = ib; i <= i1; ++i)
        a(i, j, nk + 1) =
            r.cgt1 * a(i, j, nk) + r.cgt2 * a(i, j, nk - 1) + r.cgt3 * a(i, j, nk - 2);
    else if (p.tbc == 2)
      for (int i = ib; i <= i1; ++i) a(i, j, nk + 1) = 0.0f;
  };
  for (int j = jb; j <= je + 1; ++j) {
    if (j <= je) ends(u, ie + 1, j);
    ends(v, ie, j);
  }
  for (int j = jb; j <= je; ++j)
    for (int i = ib; i <= ie; ++i) {
      w(i, j, 1) = 0.0f;
      w(i, j, nk + 1) = 0.0f;
    }
}

void parcel_driver(float dt, Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  Physics& f = m.phys;
  prepare_parcel_winds(s.uprcl, s.vprcl, s.wprcl, true, m.comm);

  const ParcelGrid g = parcel_grid(m.grid);
  const ParcelWinds W{s.uprcl, s.vprcl, s.wprcl, f.znt};
  Field2& pdata = f.pdata;
  Field2& ploc = f.ploc;
  const int n = p.nparcels;
  for (int np = 1; np <= n; ++np) {
    float x = pdata(1, np), y = pdata(2, np), z = pdata(3, np);
    const ParcelCell c = parcel_owner(g, x, y);
    bool moved = false;
    if (c.owned) {
      moved = move_parcel(g, W, dt, np, x, y, z, c.i, c.j);
      if (!moved) x = y = z = parcel_missing;
      pdata(1, np) = x;
      pdata(2, np) = y;
      pdata(3, np) = z;
    }
    if (moved) {
      ploc(1, np) = x;
      ploc(2, np) = y;
      ploc(3, np) = z;
    } else {
      ploc(1, np) = ploc(2, np) = ploc(3, np) = parcel_missing;
    }
  }

  // Every process takes the owners' positions.
  float* merged = f.pdatabuf.data();
  MPI_Allreduce(ploc.data(), merged, 3 * n, MPI_FLOAT, MPI_MAX, MPI_COMM_WORLD);
  for (int np = 1; np <= n; ++np)
    for (int q = 1; q <= 3; ++q) pdata(q, np) = merged[3 * (np - 1) + (q - 1)];

#ifndef NDEBUG
  // The merged table must be the same everywhere: its minimum over the processes is it.
  MPI_Allreduce(merged, ploc.data(), 3 * n, MPI_FLOAT, MPI_MIN, MPI_COMM_WORLD);
  if (std::memcmp(merged, ploc.data(), sizeof(float) * 3 * static_cast<std::size_t>(n)) != 0) {
    say("  parcel positions differ between processes after the merge ");
    stopko5();
  }
#endif
}

}  // namespace ko5
