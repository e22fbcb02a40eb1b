// Halo exchange across the process grid: split side exchanges (start posts the receives,
// packs and sends; end unpacks in arrival order and waits for the sends), diagonal corner
// exchanges, and the complete exchange of one scalar.
//
// Every side exchange moves the rows and columns next to the four sides of a field into
// the halos of the neighbours on those sides; sides where this process owns a
// non-periodic domain edge (ibw, ibe, ibs, ibn) neither send nor receive. Tags come from
// the counters ntags (scalar family), ntagu, ntagv, ntagw of parami plus the family bases
// 0, 1000, 2000, 3000; every start advances its counter once per direction it serves.
//
// Buffers and request arrays belong to the caller (the driver's CommBuffers); a message is
// packed densely at the start of its buffer, i fastest, whatever the buffer's declared
// shape. Between a start and its end nothing may touch the buffers, the request array or
// the halo of the field.
#pragma once
#include <mpi.h>

#include <cstdint>

#include "core/fields.hpp"
#include "platform/array.hpp"

namespace ko5 {

// A message buffer: any contiguous float array or slab (s3.ws, t1.ws.slab(2), ...).
struct Buf {
  float* p = nullptr;
  std::int64_t n = 0;
  Buf() = default;
  template <int R>
  Buf(const View<float, R>& v) : p(v.data()), n(v.size()) {}
  template <int R>
  Buf(const Array<float, R>& a) : p(a.data()), n(a.size()) {}
};

using Reqs = View<MPI_Request, 1>;  // eight handles (four for the one-direction pairs)
using F3 = View<float, 3>;
using F2 = View<float, 2>;
using F4 = View<float, 4>;

// Sets the four tag counters to 0 (start of every step and of the start-up routines that
// exchange); every process must do it at the same point.
void reset_tag_counters();

// Scalar (ib:ie, jb:je, kb:ke), levels 1..nk.
void comm_3s_start(F3 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_3s_end(F3 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
void comm_1s_start(F3 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_1s_end(F3 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
// w-level scalar (.., kb:ke+1), levels 1..nk+1.
void comm_3t_start(F3 t, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_3t_end(F3 t, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
void comm_1t_start(F3 t, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_1t_end(F3 t, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
// u (ib:ie+1, ..): faces i = 1 and ni+1 are interior points of both neighbours.
void comm_3u_start(F3 u, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_3u_end(F3 u, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
void comm_1u_start(F3 u, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_1u_end(F3 u, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
// v (.., jb:je+1, ..).
void comm_3v_start(F3 v, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_3v_end(F3 v, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
void comm_1v_start(F3 v, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_1v_end(F3 v, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
// w (.., kb:ke+1): interior w levels 2..nk only.
void comm_3w_start(F3 w, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_3w_end(F3 w, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);
void comm_1w_start(F3 w, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_1w_end(F3 w, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);

// Two-dimensional (ib:ie, jb:je), three points; the end comes in two halves, always both,
// in this order: after comm_2dew_end rows 1..nj are complete in x.
void comm_2d_start(F2 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_2dew_end(F2 s, Buf ws, Buf wr, Buf es, Buf er, Reqs reqs);
void comm_2dns_end(F2 s, Buf ss, Buf sr, Buf ns, Buf nr, Reqs reqs);
// Two-dimensional, one point.
void comm_1s2d_start(F2 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                     Reqs reqs);
void comm_1s2d_end(F2 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
// Scalar, two points, in x only or in y only (four request handles).
void comm_2we_start(F3 s, Buf ws, Buf wr, Buf es, Buf er, Reqs reqs);
void comm_2we_end(F3 s, Buf ws, Buf wr, Buf es, Buf er, Reqs reqs);
void comm_2sn_start(F3 s, Buf ss, Buf sr, Buf ns, Buf nr, Reqs reqs);
void comm_2sn_end(F3 s, Buf ss, Buf sr, Buf ns, Buf nr, Reqs reqs);

// Two scalars in one message per direction (r3buf), and every moisture species (q3buf).
void comm_3r_start(F3 s1, F3 s2, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns,
                   Buf nr, Reqs reqs);
void comm_3r_end(F3 s1, F3 s2, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns,
                 Buf nr, Reqs reqs);
void comm_3q_start(F4 q, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                   Reqs reqs);
void comm_3q_end(F4 q, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs);

// Diagonal corners, completed within the call, fixed tags 5001..5064. Buffers in the order
// nw-send, nw-receive, ne-send, ne-receive, sw-send, sw-receive, se-send, se-receive
// (the cor1 family for the one-column members, cor3 for the 3x3 ones).
void getcorner(F3 s, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser);
void getcornert(F3 t, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser);
void getcorneru(F3 u, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser);
void getcornerv(F3 v, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser);
void getcornerw(F3 w, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser);
void getcorner3(F3 s, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser);
void getcorneru3(F3 u, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,
                 Buf ser);
void getcornerv3(F3 v, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,
                 Buf ser);
void getcornerw3(F3 w, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,
                 Buf ser);
void comm_2d_corner(F2 s);
void getcorner3_2d(F2 s);

// Side exchange (3 points), 3x3 corner exchange and corner patch of one scalar; the
// caller fills the non-periodic edges (bcs) first.
void comm_all_s(F3 s, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses, Buf ser,
                Reqs reqs);

// Ghost points of a scalar (w-level field) for interpolation at positions inside the
// subdomain; with flag 1 also the edge fill and the 1-point side exchange first.
void prepcorners(F3 s, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,
                 Buf ser, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs, int flag);
void prepcornert(F3 t, Buf nws, Buf nwr, Buf nes, Buf ner, Buf sws, Buf swr, Buf ses,
                 Buf ser, Buf ws, Buf wr, Buf es, Buf er, Buf ss, Buf sr, Buf ns, Buf nr,
                 Reqs reqs, int flag);


// One line per exchange: the field, its buffer family (m.comm.s3, ...) and the requests.
template <class A>
SideBuffers<Buf> bufs(SideBuffers<A>& b) {
  return {b.ws, b.wr, b.es, b.er, b.ss, b.sr, b.ns, b.nr};
}
template <class A>
CornerBuffers<Buf> bufs(CornerBuffers<A>& b) {
  return {b.nws, b.nwr, b.nes, b.ner, b.sws, b.swr, b.ses, b.ser};
}
// Slab n of each buffer of a 4-D family (tracer n).
inline SideBuffers<View<float, 3>> slab(SideBuffers<Field4>& b, int n) {
  return {b.ws.slab(n), b.wr.slab(n), b.es.slab(n), b.er.slab(n),
          b.ss.slab(n), b.sr.slab(n), b.ns.slab(n), b.nr.slab(n)};
}
// Column n of each buffer of a 2-D family (one of several 2-D fields in flight together).
inline SideBuffers<View<float, 1>> slab(SideBuffers<Field2>& b, int n) {
  return {b.ws.slab(n), b.wr.slab(n), b.es.slab(n), b.er.slab(n),
          b.ss.slab(n), b.sr.slab(n), b.ns.slab(n), b.nr.slab(n)};
}
#define KO5_SIDE8(b) b.ws, b.wr, b.es, b.er, b.ss, b.sr, b.ns, b.nr
#define KO5_CORNER8(c) c.nws, c.nwr, c.nes, c.ner, c.sws, c.swr, c.ses, c.ser
template <class A>
inline void comm_3s_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3s_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3s_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3s_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1s_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1s_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1s_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1s_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3t_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3t_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3t_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3t_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1t_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1t_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1t_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1t_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3u_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3u_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3u_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3u_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1u_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1u_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1u_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1u_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3v_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3v_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3v_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3v_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1v_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1v_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1v_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1v_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3w_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3w_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3w_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3w_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1w_start(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1w_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1w_end(F3 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1w_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1s2d_start(F2 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1s2d_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_1s2d_end(F2 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_1s2d_end(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3r_start(F3 f1, F3 f2, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3r_start(f1, f2, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3q_start(F4 q, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3q_start(q, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3r_end(F3 f1, F3 f2, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3r_end(f1, f2, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_3q_end(F4 q, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_3q_end(q, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_2d_start(F2 f, SideBuffers<A>& b, Reqs r) {
  const auto x = bufs(b);
  comm_2d_start(f, KO5_SIDE8(x), r);
}
template <class A>
inline void comm_2dew_end(F2 f, SideBuffers<A>& b, Reqs r) {
  comm_2dew_end(f, b.ws, b.wr, b.es, b.er, r);
}
template <class A>
inline void comm_2dns_end(F2 f, SideBuffers<A>& b, Reqs r) {
  comm_2dns_end(f, b.ss, b.sr, b.ns, b.nr, r);
}
template <class A>
inline void comm_2we_start(F3 f, SideBuffers<A>& b, Reqs r) {
  comm_2we_start(f, b.ws, b.wr, b.es, b.er, r);
}
template <class A>
inline void comm_2sn_start(F3 f, SideBuffers<A>& b, Reqs r) {
  comm_2sn_start(f, b.ss, b.sr, b.ns, b.nr, r);
}
template <class A>
inline void comm_2we_end(F3 f, SideBuffers<A>& b, Reqs r) {
  comm_2we_end(f, b.ws, b.wr, b.es, b.er, r);
}
template <class A>
inline void comm_2sn_end(F3 f, SideBuffers<A>& b, Reqs r) {
  comm_2sn_end(f, b.ss, b.sr, b.ns, b.nr, r);
}
template <class A>
inline void getcorner(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcorner(f, KO5_CORNER8(x));
}
template <class A>
inline void getcornert(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcornert(f, KO5_CORNER8(x));
}
template <class A>
inline void getcorneru(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcorneru(f, KO5_CORNER8(x));
}
template <class A>
inline void getcornerv(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcornerv(f, KO5_CORNER8(x));
}
template <class A>
inline void getcornerw(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcornerw(f, KO5_CORNER8(x));
}
template <class A>
inline void getcorner3(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcorner3(f, KO5_CORNER8(x));
}
template <class A>
inline void getcorneru3(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcorneru3(f, KO5_CORNER8(x));
}
template <class A>
inline void getcornerv3(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcornerv3(f, KO5_CORNER8(x));
}
template <class A>
inline void getcornerw3(F3 f, CornerBuffers<A>& c) {
  const auto x = bufs(c);
  getcornerw3(f, KO5_CORNER8(x));
}
template <class A, class B>
inline void comm_all_s(F3 f, SideBuffers<A>& b, CornerBuffers<B>& c, Reqs r) {
  const auto x = bufs(b);
  const auto y = bufs(c);
  comm_all_s(f, KO5_SIDE8(x), KO5_CORNER8(y), r);
}
template <class A, class B>
inline void prepcorners(F3 f, CornerBuffers<A>& c, SideBuffers<B>& b, Reqs r, int flag) {
  const auto x = bufs(b);
  const auto y = bufs(c);
  prepcorners(f, KO5_CORNER8(y), KO5_SIDE8(x), r, flag);
}
template <class A, class B>
inline void prepcornert(F3 f, CornerBuffers<A>& c, SideBuffers<B>& b, Reqs r, int flag) {
  const auto x = bufs(b);
  const auto y = bufs(c);
  prepcornert(f, KO5_CORNER8(y), KO5_SIDE8(x), r, flag);
}
#undef KO5_SIDE8
#undef KO5_CORNER8

}  // namespace ko5
