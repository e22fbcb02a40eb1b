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

#include "platform/array.hpp"

namespace ko5 {

// A message buffer: any contiguous float array or slab (s3buf_ws, t1buf_ws.slab(2), ...).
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
// (cor1buf_* for the one-column members, cor3buf_* for the 3x3 ones).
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

}  // namespace ko5
