// Diagonal corner exchanges (completed within the call, fixed tags) and the composite
// exchanges built on the side exchanges, corner exchanges and patches.
#include <array>

#include "core/extrap.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "parallel/halo_engine.hpp"

namespace ko5 {
namespace {

using namespace halo;

// One row of constants per public exchange, so that a single engine, corner_exchange, serves them
// all. The name only labels the buffer check.
struct CornerKind {
  const char* name;
  int depth;     // 1 column or a 3x3 block
  int xs, ys;    // staggered direction
  int k1_above;  // levels 1 .. nk + k1_above
  bool planar;   // two-dimensional field: one level
  int base;      // tags base+1 .. base+4
};

// Five kinds share base 5000. That works because each call completes its own messages before it
// returns and MPI keeps same-tag messages between two processes in order, so all processes must
// make these calls in the same sequence.
constexpr CornerKind c1s{"getcorner", 1, 0, 0, 0, false, 5000};
constexpr CornerKind c1t{"getcornert", 1, 0, 0, 1, false, 5000};
constexpr CornerKind c1u{"getcorneru", 1, 1, 0, 0, false, 5000};
constexpr CornerKind c1v{"getcornerv", 1, 0, 1, 0, false, 5010};
constexpr CornerKind c1w{"getcornerw", 1, 0, 0, 0, false, 5020};
constexpr CornerKind c2d{"comm_2d_corner", 1, 0, 0, 0, true, 5060};
constexpr CornerKind c3s{"getcorner3", 3, 0, 0, 0, false, 5000};
constexpr CornerKind c3s2d{"getcorner3_2d", 3, 0, 0, 0, true, 5000};
constexpr CornerKind c3u{"getcorneru3", 3, 1, 0, 0, false, 5030};
constexpr CornerKind c3v{"getcornerv3", 3, 0, 1, 0, false, 5040};
constexpr CornerKind c3w{"getcornerw3", 3, 0, 0, 1, false, 5050};

// Corners in the buffer argument order nw, ne, sw, se.
enum Corner { NW = 0, NE = 1, SW = 2, SE = 3 };
// Both side tables are indexed by Corner and must follow the order of the enum: entry 1, NE, reads
// E and N.
constexpr Side xside[4] = {W, E, W, E};
constexpr Side yside[4] = {N, N, S, S};
constexpr Corner diagonal[4] = {SE, SW, NE, NW};

// Receives are posted nw, sw, ne, se with tags base+1..base+4; the sends go to the
// partner that expects them under the same tag: se, ne, sw, nw.
constexpr Corner recv_order[4] = {NW, SW, NE, SE};

// A corner has a partner only when both sides that meet there are open; one owned non-periodic
// edge is enough to drop it from sending and receiving.
bool takes_part(Corner c) {
  const ParamI& p = parami;
  const bool x_open = xside[c] == W ? p.ibw == 0 : p.ibe == 0;
  const bool y_open = yside[c] == S ? p.ibs == 0 : p.ibn == 0;
  return x_open && y_open;
}

int partner(Corner c) {
  const ParamI& p = parami;
  switch (c) {
    case NW: return p.mynw;
    case NE: return p.myne;
    case SW: return p.mysw;
    default: return p.myse;
  }
}

// The stagger widens or shifts the range only along its own direction, hence xs goes with x and ys
// with y.
Box sent_block(const CornerKind& K, Corner c) {
  return {sent_range(xside[c], K.depth, K.xs, parami.ni),
          sent_range(yside[c], K.depth, K.ys, parami.nj)};
}
Box filled_block(const CornerKind& K, Corner c) {
  return {filled_range(xside[c], K.depth, K.xs, parami.ni),
          filled_range(yside[c], K.depth, K.ys, parami.nj)};
}

// bufs: send and receive buffer of nw, ne, sw, se.
void corner_exchange(const CornerKind& K, const Fields& f, const Buf (&bufs)[8]) {
  // The message length follows from the kind: with nk = 40 a 3x3 block has 40 * 9 = 360 values, or
  // 369 when k1_above is 1, and a planar one has 9.
  const i64 k0 = 1, k1 = K.planar ? 1 : parami.nk + K.k1_above;
  const i64 n = (k1 - k0 + 1) * K.depth * K.depth;
  MPI_Request req[8];
  Corner got[4];
  int nrecv = 0;
  // Skipped corners leave no gaps in req, so a request index is not a corner; got keeps the
  // mapping. With only the east corners open, NE is request 0 and SE is request 1.
  for (int p = 0; p < 4; ++p) {
    const Corner c = recv_order[p];
    if (!takes_part(c)) continue;
    const Buf& b = bufs[2 * c + 1];
    check_fit(K.name, f, filled_block(K, c), k0, k1, b, n);
    got[nrecv] = c;
    MPI_Irecv(b.p, static_cast<int>(n), MPI_FLOAT, partner(c), K.base + p + 1, MPI_COMM_WORLD,
              &req[nrecv]);
    ++nrecv;
  }
  int nsend = 0;
  for (int p = 0; p < 4; ++p) {
    // Step p sends towards the opposite corner of the one it receives from. For p = 0 this process
    // receives from nw and sends to se, whose own nw receive waits under the same tag, base+1.
    const Corner c = diagonal[recv_order[p]];
    if (!takes_part(c)) continue;
    const Buf& b = bufs[2 * c];
    const Box blk = sent_block(K, c);
    check_fit(K.name, f, blk, k0, k1, b, n);
    pack(f, blk, k0, k1, b.p);
    // Sends occupy req[4] onwards, apart from the receives, so each group can be waited on
    // separately.
    MPI_Isend(b.p, static_cast<int>(n), MPI_FLOAT, partner(c), K.base + p + 1, MPI_COMM_WORLD,
              &req[4 + nsend++]);
  }
  for (int m = 0; m < nrecv; ++m) {
    int idx = MPI_UNDEFINED;
    // A completed receive becomes a null handle, so Waitany reports each one once.
    MPI_Waitany(nrecv, req, &idx, MPI_STATUS_IGNORE);
    if (idx < 0 || idx >= nrecv) continue;
    unpack(f, filled_block(K, got[idx]), k0, k1, bufs[2 * got[idx] + 1].p);
  }
  // The send buffers must stay alive until here; the two-dimensional callers pass stack storage
  // that vanishes on return.
  if (nsend > 0) MPI_Waitall(nsend, req + 4, MPI_STATUSES_IGNORE);
  charge(&TimeStat::mptk1);
}

void corner_exchange(const CornerKind& K, const F3& s, Buf nws, Buf nwr, Buf nes, Buf ner,
                     Buf sws, Buf swr, Buf ses, Buf ser) {
  const Buf bufs[8] = {nws, nwr, nes, ner, sws, swr, ses, ser};
  corner_exchange(K, fields_of(s), bufs);
}

// The two-dimensional members carry at most nine values per message: stack buffers.
void corner_exchange_2d(const CornerKind& K, const F2& s) {
  // No initial values are needed, since only packed or received elements are read. A one-point
  // exchange uses just the first of the nine.
  std::array<std::array<float, 9>, 8> store;
  Buf bufs[8];
  for (int n = 0; n < 8; ++n) {
    bufs[n].p = store[n].data();
    bufs[n].n = 9;
  }
  corner_exchange(K, fields_of(s), bufs);
}

}  // namespace

#define KO5_CORNER(name, kind)                                                         \
  void name(F3 s, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,     \
            Buf ser) {                                                                \
    corner_exchange(kind, s, nws, nwr, nes, ner, sws, swr, ses, ser);                 \
  }
KO5_CORNER(getcorner, c1s)
KO5_CORNER(getcornert, c1t)
KO5_CORNER(getcorneru, c1u)
KO5_CORNER(getcornerv, c1v)
KO5_CORNER(getcornerw, c1w)
KO5_CORNER(getcorner3, c3s)
KO5_CORNER(getcorneru3, c3u)
KO5_CORNER(getcornerv3, c3v)
KO5_CORNER(getcornerw3, c3w)
#undef KO5_CORNER

void comm_2d_corner(F2 s) { corner_exchange_2d(c2d, s); }
void getcorner3_2d(F2 s) { corner_exchange_2d(c3s2d, s); }

void comm_all_s(F3 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser,
                Reqs reqs) {
  // The side exchange is finished before the corners start, and bcs2 comes last so that it patches
  // after both exchanges have written their halos.
  comm_3s_start(s, ws, wr, es, er, ss, sr, ns, nr, reqs);
  comm_3s_end(s, ws, wr, es, er, ss, sr, ns, nr, reqs);
  getcorner3(s, nws, nwr, nes, ner, sws, swr, ses, ser);
  bcs2(s);
}

void prepcorners(F3 s, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,
                 Buf ser, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs, int flag) {
  const ParamI& p = parami;
  if (flag == 1) {
    bcs(s);
    comm_1s_start(s, ws, wr, es, er, ss, sr, ns, nr, reqs);
    comm_1s_end(s, ws, wr, es, er, ss, sr, ns, nr, reqs);
  }
  // With any flag other than 1 the caller must already have filled the edges and the one-point
  // side halos.
  getcorner(s, nws, nwr, nes, ner, sws, swr, ses, ser);
  bcs2(s);
  const int nk = p.nk;
  const Extrap3 gs = ground_weights(), gt = top_weights();
  // The loops include the halo columns 0 and ni+1, 0 and nj+1, so they must follow the exchanges
  // and bcs2. Other bbc values leave level 0 as it was.
  if (p.bbc == 1 || p.bbc == 2 || p.bbc == 3)
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 0; i <= p.ni + 1; ++i) s(i, j, 0) = ground_value(gs, s, i, j);
  if (p.tbc == 1 || p.tbc == 2)
    for (int j = 0; j <= p.nj + 1; ++j)
      for (int i = 0; i <= p.ni + 1; ++i) s(i, j, nk + 1) = top_value(gt, s, i, j, nk);
}

void prepcornert(F3 t, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,
                 Buf ser, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs, int flag) {
  if (flag == 1) {
    bcw(t, 0);
    comm_1s_start(t, ws, wr, es, er, ss, sr, ns, nr, reqs);
    comm_1s_end(t, ws, wr, es, er, ss, sr, ns, nr, reqs);
  }
  bct2(t);
  getcorner(t, nws, nwr, nes, ner, sws, swr, ses, ser);
}

}  // namespace ko5
