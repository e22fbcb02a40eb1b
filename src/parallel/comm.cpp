// Split side exchanges of every field kind over one engine.
#include "parallel/comm.hpp"

#include <algorithm>

#include "core/records.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"
#include "parallel/halo_engine.hpp"

namespace ko5 {
namespace halo {

// Exchanges halo strips with the neighbouring subdomains in two halves, so that the caller can
// compute between them. Each public routine turns its array into a Fields description and hands
// it, with a constant SideKind, to shared code: side_start posts receives, then packs and sends;
// the end routines unpack arrivals and wait for the sends. The caller owns the buffers and
// requests and must pass the same ones to both halves, leaving them untouched in between. Tags
// come from counters in parami, which must advance alike on every process and be reset before they
// run out.
Fields fields_of(const F3& a) {
  Fields f;
  f.data[0] = a.data();
  f.ilo = a.lbound(1), f.ihi = a.ubound(1);
  f.jlo = a.lbound(2), f.jhi = a.ubound(2);
  f.klo = a.lbound(3), f.khi = a.ubound(3);
  f.sj = a.stride(2), f.sk = a.stride(3);
  return f;
}

Fields fields_of(const F2& a) {
  Fields f;
  f.data[0] = a.data();
  f.ilo = a.lbound(1), f.ihi = a.ubound(1);
  f.jlo = a.lbound(2), f.jhi = a.ubound(2);
  // A two-dimensional field has a single level, so the level loops of pack and unpack run once.
  f.klo = f.khi = 1;
  f.sj = a.stride(2);
  return f;
}

Fields fields_of(const F4& a) {
  Fields f;
  f.data[0] = a.data();
  // The fourth dimension is described by its extent and stride, which lets one message carry its
  // three-dimensional fields together.
  f.per_array = static_cast<int>(a.extent(4));
  f.ilo = a.lbound(1), f.ihi = a.ubound(1);
  f.jlo = a.lbound(2), f.jhi = a.ubound(2);
  f.klo = a.lbound(3), f.khi = a.ubound(3);
  f.sj = a.stride(2), f.sk = a.stride(3), f.sf = a.stride(4);
  return f;
}

Fields fields_of(const F3& a, const F3& b) {
  Fields f = fields_of(a);
  // Only the data pointer of b is kept; bounds and strides are taken from a. Different shapes
  // would therefore address wrong points in b, so they stop the run.
  for (int d = 1; d <= 3; ++d)
    if (b.lbound(d) != a.lbound(d) || b.ubound(d) != a.ubound(d))
      shape_fault("comm_3r", "the two fields differ in shape");
  f.data[1] = b.data();
  f.narrays = 2;
  return f;
}

// Rows of a side box are either whole interior rows (along i) or the few halo points of a
// column: short rows are moved by a plain loop rather than a library call each.
void pack(const Fields& f, const Box& b, i64 k0, i64 k1, float* buf) {
  // The buffer order is field, then level, then row j, with i fastest. unpack must walk the same
  // order, because the message carries no positions.
  const i64 len = b.i.hi - b.i.lo + 1;
  for (int n = 0; n < f.count(); ++n)
    for (i64 k = k0; k <= k1; ++k)
      for (i64 j = b.j.lo; j <= b.j.hi; ++j) {
        const float* src = f.at(n, b.i.lo, j, k);
        if (len <= 4)
          for (i64 i = 0; i < len; ++i) buf[i] = src[i];
        else
          std::copy(src, src + len, buf);
        // The buffer pointer moves on by one row and no offsets are computed, so the total written
        // equals message_length for the same box and levels.
        buf += len;
      }
}

void unpack(const Fields& f, const Box& b, i64 k0, i64 k1, const float* buf) {
  // Mirrors pack loop for loop; a change of order in one must be made in the other.
  const i64 len = b.i.hi - b.i.lo + 1;
  for (int n = 0; n < f.count(); ++n)
    for (i64 k = k0; k <= k1; ++k)
      for (i64 j = b.j.lo; j <= b.j.hi; ++j) {
        float* dst = f.at(n, b.i.lo, j, k);
        if (len <= 4)
          for (i64 i = 0; i < len; ++i) dst[i] = buf[i];
        else
          std::copy(buf, buf + len, dst);
        buf += len;
      }
}

void shape_fault(const char* routine, const char* what) {
  say("  ", routine, ": ", what);
  say("   stopping model .... ");
  stopko5();
}

void check_fit(const char* routine, const Fields& f, const Box& b, i64 k0, i64 k1,
               const Buf& buf, i64 n) {
  // Bounds are inclusive. Both the box and the level range must lie inside the array, and this is
  // tested before the strip is packed, received or unpacked.
  if (b.i.lo < f.ilo || b.i.hi > f.ihi || b.j.lo < f.jlo || b.j.hi > f.jhi || k0 < f.klo ||
      k1 > f.khi)
    shape_fault(routine, "field too small for its halo");
  // n counts floats, not bytes. A buffer longer than the message is accepted.
  if (buf.p == nullptr || buf.n < n) shape_fault(routine, "message buffer too small");
}

}  // namespace halo

namespace {

using namespace halo;

// Tags of one family stay within base+1 .. base+tag_span between two counter resets, so
// no message of one family can match a receive of another.
constexpr int tag_span = 1000;

// One field kind of the side exchanges.
struct SideKind {
  const char* start_name;
  const char* end_name;
  int depth;       // halo points moved across each side
  int xs, ys;      // staggered direction (u: xs = 1, v: ys = 1)
  int k0;          // first level moved
  int k1_above;    // last level moved is nk + k1_above
  bool planar;     // two-dimensional field: one level
  // A pointer to member lets a compile-time constant name its counter; parami supplies the current
  // value when an exchange starts.
  int ParamI::*counter;
  const char* counter_name;
  // Added to the counter to form the tag: with base 2000 and a counter of 8, the four directions
  // use tags 2009 to 2012.
  int base;        // tag base of the family
  int ndir;        // directions served
  Side order[4];   // receive order; receive p has tag c+p+1, the opposite side's send too
  // Receive requests fill slots from 0 and sends start here, so it must be at least ndir. The
  // request array needs send0 + ndir slots, 8 for a four-direction exchange.
  int send0;       // first send slot (0-based)
  float TimeStat::*t_start;
  float TimeStat::*t_end;
  bool strict;     // a completion index that names no posted receive stops the run
};

// The position in this order sets the tag, so every process must use the same order for one
// exchange. East and west come first in both orders, which the split ends of the two-dimensional
// exchange rely on.
constexpr Side south_first[4] = {E, W, S, N};
constexpr Side north_first[4] = {E, W, N, S};

// Fills in what the four-direction kinds share: four directions, with sends starting at slot 4.
// one_direction overrides these for the shorter exchanges.
constexpr SideKind make(const char* s, const char* e, int depth, int xs, int ys, int k0,
                        int k1_above, bool planar, int ParamI::*counter, const char* cname,
                        int base, const Side (&order)[4], float TimeStat::*t1,
                        float TimeStat::*t2, bool strict = false) {
  SideKind k{};
  k.start_name = s, k.end_name = e;
  k.depth = depth, k.xs = xs, k.ys = ys;
  k.k0 = k0, k.k1_above = k1_above, k.planar = planar;
  k.counter = counter, k.counter_name = cname, k.base = base;
  k.ndir = 4;
  for (int p = 0; p < 4; ++p) k.order[p] = order[p];
  k.send0 = 4;
  k.t_start = t1, k.t_end = t2;
  k.strict = strict;
  return k;
}

// Kinds sharing a counter may be in flight together, since each start takes fresh tags from it.
constexpr SideKind k3s = make("comm_3s_start", "comm_3s_end", 3, 0, 0, 1, 0, false,
                              &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mps1,
                              &TimeStat::mps2);
constexpr SideKind k1s = make("comm_1s_start", "comm_1s_end", 1, 0, 0, 1, 0, false,
                              &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mps1,
                              &TimeStat::mps2);
// One level more than k3s: with nk = 40 it moves levels 1 to 41.
constexpr SideKind k3t = make("comm_3t_start", "comm_3t_end", 3, 0, 0, 1, 1, false,
                              &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mps1,
                              &TimeStat::mps2);
constexpr SideKind k1t = make("comm_1t_start", "comm_1t_end", 1, 0, 0, 1, 1, false,
                              &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mps1,
                              &TimeStat::mps2);
constexpr SideKind k3u = make("comm_3u_start", "comm_3u_end", 3, 1, 0, 1, 0, false,
                              &ParamI::ntagu, "ntagu", 1000, north_first, &TimeStat::mpu1,
                              &TimeStat::mpu2);
constexpr SideKind k1u = make("comm_1u_start", "comm_1u_end", 1, 1, 0, 1, 0, false,
                              &ParamI::ntagu, "ntagu", 1000, south_first, &TimeStat::mpu1,
                              &TimeStat::mpu2);
constexpr SideKind k3v = make("comm_3v_start", "comm_3v_end", 3, 0, 1, 1, 0, false,
                              &ParamI::ntagv, "ntagv", 2000, north_first, &TimeStat::mpv1,
                              &TimeStat::mpv2);
constexpr SideKind k1v = make("comm_1v_start", "comm_1v_end", 1, 0, 1, 1, 0, false,
                              &ParamI::ntagv, "ntagv", 2000, south_first, &TimeStat::mps1,
                              &TimeStat::mps2);
// Starts at level 2 and ends at nk, so levels 1 and nk + 1 are not exchanged. With nk = 40 that
// makes 39 levels.
constexpr SideKind k3w = make("comm_3w_start", "comm_3w_end", 3, 0, 0, 2, 0, false,
                              &ParamI::ntagw, "ntagw", 3000, north_first, &TimeStat::mpw1,
                              &TimeStat::mpw2);
constexpr SideKind k1w = make("comm_1w_start", "comm_1w_end", 1, 0, 0, 2, 0, false,
                              &ParamI::ntagw, "ntagw", 3000, north_first, &TimeStat::mpw1,
                              &TimeStat::mpw2);
// One start serves two ends, comm_2dew_end for order positions 0 and 1 and comm_2dns_end for 2 and
// 3.
constexpr SideKind k2d = make("comm_2d_start", "comm_2dns_end", 3, 0, 0, 1, 0, true,
                              &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mpq1,
                              &TimeStat::mpq2);
constexpr SideKind k1s2d = make("comm_1s2d_start", "comm_1s2d_end", 1, 0, 0, 1, 0, true,
                                &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mps1,
                                &TimeStat::mps2);
constexpr SideKind k3r = make("comm_3r_start", "comm_3r_end", 3, 0, 0, 1, 0, false,
                              &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mps1,
                              &TimeStat::mps2, true);
constexpr SideKind k3q = make("comm_3q_start", "comm_3q_end", 3, 0, 0, 1, 0, false,
                              &ParamI::ntags, "ntags", 0, south_first, &TimeStat::mps1,
                              &TimeStat::mps2, true);

// Keeps two directions of a four-direction kind. The last two entries of order remain but are not
// reached, as the loops stop at ndir. Sends move to slot 2, so 4 requests are enough, and the null
// timers passed to make are replaced here.
constexpr SideKind one_direction(SideKind k, Side a, Side b) {
  k.ndir = 2;
  k.order[0] = a;
  k.order[1] = b;
  k.send0 = 2;
  k.t_start = &TimeStat::mps3;
  k.t_end = &TimeStat::mps4;
  return k;
}
constexpr SideKind k2we = one_direction(
    make("comm_2we_start", "comm_2we_end", 2, 0, 0, 1, 0, false, &ParamI::ntags, "ntags", 0,
         south_first, nullptr, nullptr),
    E, W);
constexpr SideKind k2sn = one_direction(
    make("comm_2sn_start", "comm_2sn_end", 2, 0, 0, 1, 0, false, &ParamI::ntags, "ntags", 0,
         south_first, nullptr, nullptr),
    S, N);

// Buffers in argument order: send and receive buffer of W, E, S, N.
struct Bufs {
  // The lookups below use 2 * s, so the Side values must run 0 to 3 in the order W, E, S, N.
  Buf b[8];
  const Buf& send(Side s) const { return b[2 * s]; }
  const Buf& recv(Side s) const { return b[2 * s + 1]; }
};

constexpr Side opposite(Side s) {
  switch (s) {
    case W: return E;
    case E: return W;
    case S: return N;
    default: return S;
  }
}

// True at a non-periodic domain edge owned by this process. Nothing is sent or received there, and
// the ghost points are left to the boundary fills.
bool closed(Side s) {
  const ParamI& p = parami;
  switch (s) {
    case W: return p.ibw == 1;
    case E: return p.ibe == 1;
    case S: return p.ibs == 1;
    default: return p.ibn == 1;
  }
}

int neighbour(Side s) {
  const ParamI& p = parami;
  switch (s) {
    case W: return p.mywest;
    case E: return p.myeast;
    case S: return p.mysouth;
    default: return p.mynorth;
  }
}

// A periodic direction held by one process: the neighbour across the side is this
// process itself, and its message is packed straight into the receive buffer.
bool to_self(Side s) { return neighbour(s) == parami.myid; }

// Sides whose message goes through MPI.
bool posted(Side s) { return !closed(s) && !to_self(s); }

// The level functions are used by both halves, so the strip packed at the start and the one
// unpacked at the end have equal heights.
i64 first_level(const SideKind& K) { return K.planar ? 1 : K.k0; }
i64 last_level(const SideKind& K) { return K.planar ? 1 : parami.nk + K.k1_above; }

Box sent_box(const SideKind& K, Side to) {
  const i64 ni = parami.ni, nj = parami.nj;
  // The strip covers rows 1 to nj + ys and leaves out the corner blocks, which these exchanges
  // don't carry. The staggered direction has one more row or column.
  if (to == W || to == E) return {sent_range(to, K.depth, K.xs, ni), {1, nj + K.ys}};
  return {{1, ni + K.xs}, sent_range(to, K.depth, K.ys, nj)};
}

Box filled_box(const SideKind& K, Side from) {
  const i64 ni = parami.ni, nj = parami.nj;
  if (from == W || from == E) return {filled_range(from, K.depth, K.xs, ni), {1, nj + K.ys}};
  return {{1, ni + K.xs}, filled_range(from, K.depth, K.ys, nj)};
}

i64 message_length(const SideKind& K, const Fields& f, const Box& b) {
  // Two fields, 40 levels and a strip of 3 by 50 points give 2 * 40 * 150 = 12000 floats.
  return f.count() * (last_level(K) - first_level(K) + 1) * b.points();
}

[[noreturn]] void tag_fault(const SideKind& K, int c) {
  say("  message tag counter out of range in ", K.start_name);
  say("  ", K.counter_name, " = ", c, " , limit = ", tag_span - K.ndir);
  say("  (the counters must be reset before the next exchanges)");
  say("   stopping model .... ");
  stopko5();
}

void side_start(const SideKind& K, const Fields& f, const Bufs& bufs, Reqs reqs) {
  int& counter = parami.*K.counter;
  const int c = counter;
  // With four directions the largest accepted counter is 996, which uses tags 997 to 1000 and
  // stays inside the span. Going further would run into the tags of the next family.
  if (c < 0 || c > tag_span - K.ndir) tag_fault(K, c);
  if (reqs.size() < K.send0 + K.ndir) shape_fault(K.start_name, "request array too small");
  MPI_Request* r = reqs.data();
  const i64 k0 = first_level(K), k1 = last_level(K);

  int nrecv = 0;
  for (int p = 0; p < K.ndir; ++p) {
    // Counts closed and self-facing sides too. Processes differ in which sides they post, and
    // skipping here would let their counters drift apart so that later tags no longer matched.
    ++counter;
    const Side from = K.order[p];
    if (!posted(from)) continue;
    const Box b = filled_box(K, from);
    const i64 n = message_length(K, f, b);
    check_fit(K.start_name, f, b, k0, k1, bufs.recv(from), n);
    // Requests are stored without gaps, so the slot depends on how many earlier sides were posted;
    // side_receive rebuilds this numbering. The tag uses the position p instead, which is the same
    // on both processes.
    MPI_Irecv(bufs.recv(from).p, static_cast<int>(n), MPI_FLOAT, neighbour(from),
              K.base + c + p + 1, MPI_COMM_WORLD, &r[nrecv++]);
  }
  int nsend = 0;
  for (int p = 0; p < K.ndir; ++p) {
    // Sending opposite to the receive side pairs the tags: position 0 receives from the east, and
    // the eastern neighbour's position 0 sends west with the same tag.
    const Side to = opposite(K.order[p]);
    if (closed(to)) continue;
    const Box b = sent_box(K, to);
    const i64 n = message_length(K, f, b);
    if (to_self(to)) {
      // what is sent across side `to` comes back across the opposite side
      const Side from = K.order[p];
      // The receive buffer is the target, so its size is what is checked; the send buffer stays
      // unused. With one process across x, the western strip goes into the east receive buffer and
      // later fills the eastern ghosts.
      check_fit(K.start_name, f, b, k0, k1, bufs.recv(from), n);
      pack(f, b, k0, k1, bufs.recv(from).p);
      continue;
    }
    check_fit(K.start_name, f, b, k0, k1, bufs.send(to), n);
    pack(f, b, k0, k1, bufs.send(to).p);
    // The send buffer belongs to MPI until the matching end has waited for it. Sends are also
    // stored without gaps, counted from send0.
    MPI_Isend(bufs.send(to).p, static_cast<int>(n), MPI_FLOAT, neighbour(to),
              K.base + c + p + 1, MPI_COMM_WORLD, &r[K.send0 + nsend++]);
  }
  charge(K.t_start);
}

// Completes the receives of directions p0 .. p1-1 of the order, unpacking each message as
// it arrives (the halo regions of the sides do not overlap).
void side_receive(const SideKind& K, const Fields& f, const Bufs& bufs, Reqs reqs, int p0,
                  int p1) {
  Side side[4];
  Side self[4];
  int first = 0, count = 0, slot = 0, nself = 0;
  // Repeats the decisions of side_start to find which request belongs to which side. Closed and
  // self-facing sides took no slot, while posted sides before p0 are counted but not completed.
  for (int p = 0; p < K.ndir; ++p) {
    if (closed(K.order[p])) continue;
    if (to_self(K.order[p])) {
      if (p >= p0 && p < p1) self[nself++] = K.order[p];
      continue;
    }
    if (p < p0) {
      ++slot;
      continue;
    }
    if (p >= p1) break;
    // Example for the north-south end: if west is closed and the other sides are posted, east
    // holds slot 0, south slot 1 and north slot 2, so first becomes 1.
    if (count == 0) first = slot;
    side[count++] = K.order[p];
    ++slot;
  }
  const i64 k0 = first_level(K), k1 = last_level(K);
  // Self-facing sides were packed in side_start and need no waiting, so they are unpacked straight
  // away.
  for (int n = 0; n < nself; ++n) {
    const Box b = filled_box(K, self[n]);
    check_fit(K.end_name, f, b, k0, k1, bufs.recv(self[n]), message_length(K, f, b));
    unpack(f, b, k0, k1, bufs.recv(self[n]).p);
  }
  for (int n = 0; n < count; ++n) {
    int idx = MPI_UNDEFINED;
    // A completed request becomes null, so later passes return the remaining ones. The index
    // counts from first, which matches the positions in side.
    MPI_Waitany(count, reqs.data() + first, &idx, MPI_STATUS_IGNORE);
    if (idx < 0 || idx >= count) {
      // MPI gives MPI_UNDEFINED when no request in the range is active. Kinds that aren't strict
      // skip the pass and unpack nothing.
      if (!K.strict) continue;
      say("  unknown index ");
      // The printed index is counted from 1 over the whole request array, not from the first
      // request of this range.
      say("  myid,index = ", parami.myid, idx == MPI_UNDEFINED ? idx : first + idx + 1);
      stopko5();
    }
    const Side from = side[idx];
    const Box b = filled_box(K, from);
    check_fit(K.end_name, f, b, k0, k1, bufs.recv(from), message_length(K, f, b));
    unpack(f, b, k0, k1, bufs.recv(from).p);
  }
}

void side_wait_sends(const SideKind& K, Reqs reqs) {
  // Counts receive sides although it waits for sends. The numbers agree because order holds both
  // sides of each direction, so the opposites form the same set.
  int nsend = 0;
  for (int p = 0; p < K.ndir; ++p)
    if (posted(K.order[p])) ++nsend;
  // After this the send buffers may be reused. With nothing posted the call is skipped, and the
  // request slots, which were not set, are not read.
  if (nsend > 0) MPI_Waitall(nsend, reqs.data() + K.send0, MPI_STATUSES_IGNORE);
}

// The end of the four-direction exchanges: receives, charge, sends, charge.
void side_end(const SideKind& K, const Fields& f, const Bufs& bufs, Reqs reqs) {
  side_receive(K, f, bufs, reqs, 0, K.ndir);
  charge(K.t_end);
  side_wait_sends(K, reqs);
  charge(K.t_end);
}

// The end that waits for its sends right after its receives and charges once.
void side_end_once(const SideKind& K, const Fields& f, const Bufs& bufs, Reqs reqs) {
  side_receive(K, f, bufs, reqs, 0, K.ndir);
  side_wait_sends(K, reqs);
  charge(K.t_end);
}

Bufs bufs8(Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr) {
  return Bufs{{ws, wr, es, er, ss, sr, ns, nr}};
}

}  // namespace

void reset_tag_counters() {
  // All processes must reset at the same point between exchanges, with none outstanding; otherwise
  // tags would disagree or be reused while a message is still under way.
  parami.ntags = parami.ntagu = parami.ntagv = parami.ntagw = 0;
}

// Start and end come from one kind, so boxes, levels and request slots can't differ between them.
// The field and the ten arguments that follow it must be the same in both calls.
#define KO5_SIDE_PAIR(name, kind, Field, end_fn)                                          \
  void name##_start(Field s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns,      \
                    Buf nr, Reqs reqs) {                                                  \
    side_start(kind, fields_of(s), bufs8(ws, wr, es, er, ss, sr, ns, nr), reqs);          \
  }                                                                                       \
  void name##_end(Field s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr, \
                  Reqs reqs) {                                                            \
    end_fn(kind, fields_of(s), bufs8(ws, wr, es, er, ss, sr, ns, nr), reqs);              \
  }

// The last argument picks the end variant; comm_1w alone uses the one that charges once.
KO5_SIDE_PAIR(comm_3s, k3s, F3, side_end)
KO5_SIDE_PAIR(comm_1s, k1s, F3, side_end)
KO5_SIDE_PAIR(comm_3t, k3t, F3, side_end)
KO5_SIDE_PAIR(comm_1t, k1t, F3, side_end)
KO5_SIDE_PAIR(comm_3u, k3u, F3, side_end)
KO5_SIDE_PAIR(comm_1u, k1u, F3, side_end)
KO5_SIDE_PAIR(comm_3v, k3v, F3, side_end)
KO5_SIDE_PAIR(comm_1v, k1v, F3, side_end)
KO5_SIDE_PAIR(comm_3w, k3w, F3, side_end)
KO5_SIDE_PAIR(comm_1w, k1w, F3, side_end_once)
KO5_SIDE_PAIR(comm_1s2d, k1s2d, F2, side_end)
KO5_SIDE_PAIR(comm_3q, k3q, F4, side_end)
#undef KO5_SIDE_PAIR

void comm_2d_start(F2 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs) {
  side_start(k2d, fields_of(s), bufs8(ws, wr, es, er, ss, sr, ns, nr), reqs);
}

void comm_2dew_end(F2 s, Buf ws, Buf wr, Buf es, Buf er, Reqs reqs) {
  // The empty south and north buffers are not touched, because the range stops before position 2.
  // No sends are waited for here, so the west and east send buffers stay in use after this
  // returns.
  side_receive(k2d, fields_of(s), bufs8(ws, wr, es, er, {}, {}, {}, {}), reqs, 0, 2);
  charge(k2d.t_end);
}

void comm_2dns_end(F2 s, Buf ss, Buf sr, Buf ns, Buf nr, Reqs reqs) {
  side_receive(k2d, fields_of(s), bufs8({}, {}, {}, {}, ss, sr, ns, nr), reqs, 2, 4);
  // Waits for the sends of all four directions, including west and east, so this end must be
  // called even after comm_2dew_end.
  side_wait_sends(k2d, reqs);
  charge(k2d.t_end);
}

void comm_2we_start(F3 s, Buf ws, Buf wr, Buf es, Buf er, Reqs reqs) {
  // The empty buffers are not looked up, since this kind's order names only east and west.
  side_start(k2we, fields_of(s), bufs8(ws, wr, es, er, {}, {}, {}, {}), reqs);
}
void comm_2we_end(F3 s, Buf ws, Buf wr, Buf es, Buf er, Reqs reqs) {
  side_end_once(k2we, fields_of(s), bufs8(ws, wr, es, er, {}, {}, {}, {}), reqs);
}
void comm_2sn_start(F3 s, Buf ss, Buf sr, Buf ns, Buf nr, Reqs reqs) {
  // Here west and east are the empty ones; south and north take order positions 0 and 1 and slots
  // from 0.
  side_start(k2sn, fields_of(s), bufs8({}, {}, {}, {}, ss, sr, ns, nr), reqs);
}
void comm_2sn_end(F3 s, Buf ss, Buf sr, Buf ns, Buf nr, Reqs reqs) {
  side_end_once(k2sn, fields_of(s), bufs8({}, {}, {}, {}, ss, sr, ns, nr), reqs);
}

void comm_3r_start(F3 s1, F3 s2, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns,
                   Buf nr, Reqs reqs) {
  // The message holds s1 first and then s2, so both halves and both neighbours must pass the two
  // fields in the same order.
  side_start(k3r, fields_of(s1, s2), bufs8(ws, wr, es, er, ss, sr, ns, nr), reqs);
}
void comm_3r_end(F3 s1, F3 s2, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns,
                 Buf nr, Reqs reqs) {
  side_end(k3r, fields_of(s1, s2), bufs8(ws, wr, es, er, ss, sr, ns, nr), reqs);
}

}  // namespace ko5
