// Motion of the Lagrangian parcels over one step: ownership, handover between processes and
// the two-stage position update with the step's winds.
#include "diagnostics/parcel_driver.hpp"

#include <mpi.h>

#include <bit>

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

namespace {

// Handover record: parcel number and position, sent as bytes.
constexpr int rec_len = 4;
constexpr int handover_tag = 7300;

int own_number(float v) { return std::bit_cast<int>(v); }
float number_slot(int n) { return std::bit_cast<float>(n); }

// Rank of the process (i, j) of the process grid, periodic in both directions.
int periodic_rank(int i, int j) {
  const ParamI& p = parami;
  const int ii = ((i - 1) % p.nodex + p.nodex) % p.nodex;
  const int jj = ((j - 1) % p.nodey + p.nodey) % p.nodey;
  return jj * p.nodex + ii;
}

// Process column (row) owning the coordinate x, by the rule of parcel_owner: from the first
// face up to the last, the upper face of a subdomain going to the next one except at the
// end of the domain; 0 when there is none (a NaN or the missing value).
int owner_index(const Field2& edge, int lo, int hi, int n, int stride, float x) {
  for (int q = 1; q <= n; ++q) {
    const int r = (q - 1) * stride + 1;
    const float a = edge(lo, r), b = edge(hi, r);
    if (a <= x && (x < b || (q == n && x == b))) return q;
  }
  return 0;
}

// Direction 0..8 ((dj+1)*3 + di+1, 4 here) of the neighbour (i, j) of the process grid, 9
// when it is no neighbour.
int direction(int i, int j) {
  const ParamI& p = parami;
  auto step = [](int to, int from, int n) {
    for (int d : {0, -1, 1})
      if (((from - 1 + d) % n + n) % n + 1 == to) return d;
    return 2;
  };
  const int di = step(i, p.myi, p.nodex), dj = step(j, p.myj, p.nodey);
  if (di == 2 || dj == 2) return 9;
  return (dj + 1) * 3 + di + 1;
}

// Takes the parcels of the records it owns into the list (the others are lost).
void adopt(Model& m, const ParcelGrid& g, const float* rec, int nrec) {
  Physics& f = m.phys;
  for (int r = 0; r < nrec; ++r, rec += rec_len) {
    const float x = rec[1], y = rec[2], z = rec[3];
    if (!parcel_owner(g, x, y).owned) continue;
    const int np = own_number(rec[0]);
    f.pdata(1, np) = x;
    f.pdata(2, np) = y;
    f.pdata(3, np) = z;
    f.pown(++f.npown) = np;
  }
}

// Records of the parcels far from their owner, to every process.
void hand_over_far(Model& m, const ParcelGrid& g, const float* rec, int nrec) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  int mine = nrec * rec_len;
  MPI_Allgather(&mine, 1, MPI_INT, f.pcount.data(), 1, MPI_INT, MPI_COMM_WORLD);
  int total = 0;
  for (int r = 1; r <= p.numprocs; ++r) {
    f.pdispl(r) = total;
    total += f.pcount(r);
  }
  MPI_Allgatherv(rec, mine, MPI_FLOAT, f.precv.data(), f.pcount.data(), f.pdispl.data(),
                 MPI_FLOAT, MPI_COMM_WORLD);
  // a process's own records are no longer in its list
  adopt(m, g, f.precv.data(), total / rec_len);
}

}  // namespace

void parcel_claim(Model& m) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  if (f.pclaimed) return;
  const Grid& gr = m.grid;
  const float mine[4] = {gr.xf(1), gr.xf(p.ni + 1), gr.yf(1), gr.yf(p.nj + 1)};
  MPI_Allgather(mine, 4, MPI_FLOAT, f.pedge.data(), 4, MPI_FLOAT, MPI_COMM_WORLD);
  const ParcelGrid g = parcel_grid(gr);
  f.npown = 0;
  for (int np = 1; np <= p.nparcels; ++np)
    if (parcel_owner(g, f.pdata(1, np), f.pdata(2, np)).owned) f.pown(++f.npown) = np;
  f.pclaimed = true;
}

void parcel_driver(float dt, Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  Physics& f = m.phys;
  parcel_claim(m);
  prepare_parcel_winds(s.uprcl, s.vprcl, s.wprcl, true, m.comm);

  const ParcelGrid g = parcel_grid(m.grid);
  const ParcelWinds W{s.uprcl, s.vprcl, s.wprcl, f.znt};
  Field2& pdata = f.pdata;
  int kept = 0, nleave = 0;
  for (int q = 1; q <= f.npown; ++q) {
    const int np = f.pown(q);
    float x = pdata(1, np), y = pdata(2, np), z = pdata(3, np);
    const ParcelCell c = parcel_owner(g, x, y);
    if (c.owned && move_parcel(g, W, dt, np, x, y, z, c.i, c.j)) {
      pdata(1, np) = x;
      pdata(2, np) = y;
      pdata(3, np) = z;
      if (parcel_owner(g, x, y).owned) {
        f.pown(++kept) = np;
        continue;
      }
      int dest = 9;
      if (p.nx == 1) {
        const int j = owner_index(f.pedge, 3, 4, p.nodey, p.nodex, y);
        dest = j > 0 ? direction(p.myi, j) : -1;
      } else {
        const int i = owner_index(f.pedge, 1, 2, p.nodex, 1, x);
        const int j = owner_index(f.pedge, 3, 4, p.nodey, p.nodex, y);
        dest = i > 0 && j > 0 ? direction(i, j) : -1;
      }
      if (dest == 4) dest = 9;  // the edges disagree with the owner test: ask everyone
      if (dest >= 0) {
        f.pleave(++nleave) = np;
        f.pdest(nleave) = dest;
        continue;
      }
    }
    // lost, or nowhere in the domain
    pdata(1, np) = pdata(2, np) = pdata(3, np) = parcel_missing;
  }
  f.npown = kept;

  // Records by destination, the far ones last.
  int start[11] = {};
  for (int q = 1; q <= nleave; ++q) ++start[f.pdest(q) + 1];
  for (int d = 1; d <= 10; ++d) start[d] += start[d - 1];
  int fill[10];
  for (int d = 0; d < 10; ++d) fill[d] = start[d];
  float* out = f.psend.data();
  for (int q = 1; q <= nleave; ++q) {
    const int np = f.pleave(q);
    float* r = out + rec_len * fill[f.pdest(q)]++;
    r[0] = number_slot(np);
    r[1] = pdata(1, np);
    r[2] = pdata(2, np);
    r[3] = pdata(3, np);
  }

  // Neighbour exchange: direction d goes to the neighbour there with tag d and comes from
  // the opposite one.
  int nb[9];
  for (int d = 0; d < 9; ++d) nb[d] = periodic_rank(p.myi + d % 3 - 1, p.myj + d / 3 - 1);
  MPI_Request req[9];
  int nreq = 0;
  for (int d = 0; d < 9; ++d) {
    if (d == 4 || nb[d] == p.myid) continue;
    MPI_Isend(out + rec_len * start[d], rec_len * (start[d + 1] - start[d]), MPI_FLOAT, nb[d],
              handover_tag + d, MPI_COMM_WORLD, &req[nreq++]);
  }
  float* in = f.precv.data();
  int got = 0;
  for (int d = 0; d < 9; ++d) {
    const int from = nb[8 - d];
    if (d == 4 || from == p.myid) continue;
    MPI_Status st;
    MPI_Probe(from, handover_tag + d, MPI_COMM_WORLD, &st);
    int len = 0;
    MPI_Get_count(&st, MPI_FLOAT, &len);
    MPI_Recv(in + got, len, MPI_FLOAT, from, handover_tag + d, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    got += len;
  }
  MPI_Waitall(nreq, req, MPI_STATUSES_IGNORE);
  adopt(m, g, in, got / rec_len);

  // Guard: a parcel beyond the neighbours goes through every process.
  int far = start[10] - start[9], anyfar = 0;
  MPI_Allreduce(&far, &anyfar, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (anyfar > 0) hand_over_far(m, g, out + rec_len * start[9], far);
}

// Counts and offsets of the records every process sends to rank 0, len floats each.
int parcel_gather(Model& m, int nrec, int len) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  int mine = nrec * len;
  MPI_Gather(&mine, 1, MPI_INT, f.pcount.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  int total = 0;
  if (p.myid == 0)
    for (int r = 1; r <= p.numprocs; ++r) {
      f.pdispl(r) = total;
      total += f.pcount(r);
    }
  MPI_Gatherv(f.psend.data(), mine, MPI_FLOAT, f.precv.data(), f.pcount.data(),
              f.pdispl.data(), MPI_FLOAT, 0, MPI_COMM_WORLD);
  return total / len;
}

void parcel_positions_to_root(Model& m) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  if (p.iprcl != 1) return;
  parcel_claim(m);
  Field2& pd = f.pdata;
  float* out = f.psend.data();
  for (int q = 1; q <= f.npown; ++q, out += rec_len) {
    const int np = f.pown(q);
    out[0] = number_slot(np);
    out[1] = pd(1, np);
    out[2] = pd(2, np);
    out[3] = pd(3, np);
  }
  const int total = parcel_gather(m, f.npown, rec_len);
  if (p.myid != 0) return;
  for (int np = 1; np <= p.nparcels; ++np) pd(1, np) = pd(2, np) = pd(3, np) = parcel_missing;
  const float* in = f.precv.data();
  for (int r = 0; r < total; ++r, in += rec_len) {
    const int np = own_number(in[0]);
    pd(1, np) = in[1];
    pd(2, np) = in[2];
    pd(3, np) = in[3];
  }
}

}  // namespace ko5
