// The history record writer: a variable's levels gathered from every process (node masters,
// then rank 0) into whole-domain records, or each process's own slab, written by record
// number.
#include "io/history_records.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/log.hpp"
#include "core/records.hpp"

namespace ko5 {

namespace {

// Turns one variable into numbered records, one per level, either as whole-domain fields on rank 0
// or as one slab per process. In the gathered layouts, other ranks send their slab to the node
// master, masters forward a block of ppnode slabs, and rank 0 places them all in gfield before
// writing. The level position n fixes the tags, 2n+1 for slabs and 2n+2 for blocks, so all ranks
// must pass the same k1..k2. Receive buffers are laid out by global rank, which lets a node block
// land directly in its final position.
WriteoTrace trace = nullptr;
double write_seconds = 0.0;

// One record, timed.
void write_record(HistFile& file, std::int64_t irec, const float* v) {
  const double t0 = MPI_Wtime();
  // Cleared first, so that a failure reports the reason of this write and not an errno left by an
  // earlier call.
  errno = 0;
  if (!file.f.write(irec, v)) record_file_failure("write", file.name, irec);
  write_seconds += MPI_Wtime() - t0;
}

// Slabs of the other ranks that rank 0 has received at this level (sized once per run).
std::vector<char>& arrived_flags() {
  static std::vector<char> v;
  return v;
}

// Slab of rank r into its place in the whole-domain record: column p*ni + i, row q*nj + j.
void place(float* gfield, int gnx, const float* slab, int r, int numi, int numj) {
  const ParamI& p = parami;
  // Offsets use ni and nj even when the slab is one wider. With nodex 4, rank 6 starts at column
  // 2*ni, row nj. With ni 10 and numi 11, rank 1 starts at offset 10, on top of rank 0's last
  // column.
  const std::int64_t i0 = static_cast<std::int64_t>(r % p.nodex) * p.ni;
  const std::int64_t j0 = static_cast<std::int64_t>(r / p.nodex) * p.nj;
  for (int j = 0; j < numj; ++j)
    std::memcpy(gfield + (j0 + j) * gnx + i0, slab + static_cast<std::int64_t>(j) * numi,
                sizeof(float) * static_cast<std::size_t>(numi));
}

void copy_slab(float* dst, View<const float, 3> field, int numi, int numj, int k) {
  for (int j = 1; j <= numj; ++j) {
    const float* src = &field(1, j, k);
    float* d = dst + static_cast<std::int64_t>(j - 1) * numi;
    for (int i = 0; i < numi; ++i) d[i] = src[i];
  }
}

// Rank 0's receives of the level at position n: the single slabs of its own node, then the
// blocks of the other node masters.
void post_level(int n, int numi, int numj, const GatherBufs& g) {
  // Request slots hold the slabs first, then the blocks: with ppnode 4 and nodes 3, slots 0..2 are
  // ranks 1..3 and slots 3 and 4 are masters 4 and 8. The decoding in writeo depends on this
  // order.
  const ParamI& p = parami;
  const std::int64_t slab = static_cast<std::int64_t>(numi) * numj;
  for (int s = 1; s <= p.ppnode - 1; ++s)
    MPI_Irecv(g.grecv + s * slab, static_cast<int>(slab), MPI_FLOAT, s, 2 * n + 1,
              MPI_COMM_WORLD, &g.greq[s - 1]);
  for (int m = 1; m <= p.nodes - 1; ++m)
    MPI_Irecv(g.grecv + static_cast<std::int64_t>(m) * p.ppnode * slab,
              static_cast<int>(p.ppnode * slab), MPI_FLOAT, m * p.ppnode, 2 * n + 2,
              MPI_COMM_WORLD, &g.greq[p.ppnode - 1 + m - 1]);
}

}  // namespace

GatherBufs gather_buffers(Physics& f) {
  GatherBufs g;
  g.gslab = f.gslab.data();
  g.nslab = f.gslab.size();
  g.gfield = f.gfield.data();
  g.nfield = f.gfield.size();
  g.grecv = f.grecv.data();
  g.nrecv = f.grecv.size();
  g.greq = f.greq.data();
  g.nreq = f.greq.size();
  return g;
}

void record_file_failure(const char* what, const std::string& name, std::int64_t rec) {
  output_file_failure(what, "history file", name, errno, rec);
}

// Counts the records of the nwrite-1 earlier outputs and adds one. With maxk 40, sout3d 5, sout2d
// 3 and nwrite 3 this gives 203*2+1 = 407.
std::int64_t history_first_record(int kind, int nwrite) {
  const ParamI& p = parami;
  const std::int64_t n = nwrite - 1, maxk = p.maxk;
  switch (kind) {
    case hk_u: return maxk * p.u_out * n + 1;
    case hk_v: return maxk * p.v_out * n + 1;
    case hk_w: return (maxk + 1) * p.w_out * n + 1;
    default: return (maxk * p.sout3d + p.sout2d) * n + 1;
  }
}

std::string history_file_tail(int layout, int kind, int iunit, int myid, int nwrite) {
  // Indexed by HistKind, so the order must follow that enum.
  static constexpr const char* tails[4] = {"_s.dat", "_u.dat", "_v.dat", "_w.dat"};
  std::string t;
  if (layout == 3) {
    t += '_';
    t += ffmt("(i6.6)", myid);
  }
  if (layout >= 2) {
    t += '_';
    t += ffmt("(i6.6)", nwrite);
  }
  t += kind == hk_s && iunit == unit_history_interp ? "_i.dat" : tails[kind];
  return t;
}

void set_writeo_trace(WriteoTrace t) { trace = t; }

double writeo_write_seconds() { return write_seconds; }

void writeo(int numi, int numj, int k1, int k2, int gnx, int gny, View<const float, 3> field,
            std::string_view varname, std::int64_t& irec, int iunit, HistFile& file,
            const GatherBufs& g) {
  const ParamI& p = parami;
  if (trace) trace(varname, iunit, k1, k2);
  // With any other output_format the messages still flow, but no record is written and irec stays
  // put.
  const bool advance = p.output_format == 1;
  const std::int64_t slab = static_cast<std::int64_t>(numi) * numj;

  // No messages are needed here, and the return comes before the closing barrier.
  if (p.output_filetype == 3) {
    for (int k = k1; k <= k2; ++k) {
      if (advance) {
        copy_slab(g.gslab, field, numi, numj, k);
        write_record(file, irec, g.gslab);
        ++irec;
      }
    }
    return;
  }
  if (p.output_filetype != 1 && p.output_filetype != 2) return;

  const int myid = p.myid;
  if (myid == 0) {
    std::vector<char>& arrived = arrived_flags();
    if (arrived.size() != static_cast<std::size_t>(p.numprocs))
      arrived.assign(static_cast<std::size_t>(p.numprocs), 0);
    const int nposted = p.ppnode - 1 + p.nodes - 1;
    for (int k = k1; k <= k2; ++k) {
      const int n = k - k1;
      if (n == 0) post_level(n, numi, numj, g);
      // Rank 0's own slab first, the others in rank order as they become complete, so
      // that a column or row shared by two slabs always holds the higher rank's copy.
      copy_slab(g.grecv, field, numi, numj, k);
      place(g.gfield, gnx, g.grecv, 0, numi, numj);
      std::fill(arrived.begin(), arrived.end(), 0);
      int next = 1;
      for (int c = 0; c < nposted; ++c) {
        int idx = MPI_UNDEFINED;
        MPI_Waitany(nposted, g.greq, &idx, MPI_STATUS_IGNORE);
        // Undoes the slot order of post_level. With ppnode 4, idx 1 is rank 2, while idx 4 gives x
        // 5 and m 2, the block of ranks 8..11.
        const int x = idx + 1;
        if (x < p.ppnode) {
          arrived[static_cast<std::size_t>(x)] = 1;
        } else {
          const int m = x - p.ppnode + 1;
          for (int r = m * p.ppnode; r < (m + 1) * p.ppnode; ++r)
            arrived[static_cast<std::size_t>(r)] = 1;
        }
        // Places the unbroken run of arrived ranks: if 3 comes before 2, it waits in grecv and
        // both are placed once 2 is there.
        while (next < p.numprocs && arrived[static_cast<std::size_t>(next)]) {
          place(g.gfield, gnx, g.grecv + next * slab, next, numi, numj);
          ++next;
        }
      }
      // Everything of this level is now in gfield, so grecv may be reused, and the next level can
      // arrive while this record is written. Posting earlier could overwrite slabs not yet placed.
      if (k < k2) post_level(n + 1, numi, numj, g);
      if (advance) {
        write_record(file, irec, g.gfield);
        ++irec;
      }
    }
  } else if (myid == p.nodemaster) {
    for (int k = k1; k <= k2; ++k) {
      const int n = k - k1;
      for (int s = myid + 1; s <= myid + p.ppnode - 1; ++s)
        MPI_Irecv(g.grecv + s * slab, static_cast<int>(slab), MPI_FLOAT, s, 2 * n + 1,
                  MPI_COMM_WORLD, &g.greq[s - myid - 1]);
      copy_slab(g.grecv + myid * slab, field, numi, numj, k);
      // The block goes out as one message, so every slab of the node must be in place first.
      if (p.ppnode > 1) MPI_Waitall(p.ppnode - 1, g.greq, MPI_STATUSES_IGNORE);
      MPI_Request req;
      MPI_Isend(g.grecv + myid * slab, static_cast<int>(p.ppnode * slab), MPI_FLOAT, 0,
                2 * n + 2, MPI_COMM_WORLD, &req);
      MPI_Wait(&req, MPI_STATUS_IGNORE);
      if (advance) ++irec;
    }
  } else {
    for (int k = k1; k <= k2; ++k) {
      const int n = k - k1;
      copy_slab(g.gslab, field, numi, numj, k);
      MPI_Request req;
      MPI_Isend(g.gslab, static_cast<int>(slab), MPI_FLOAT, p.nodemaster, 2 * n + 1,
                MPI_COMM_WORLD, &req);
      // gslab is refilled for the next level, so the send has to complete before the loop goes on.
      MPI_Wait(&req, MPI_STATUS_IGNORE);
      if (advance) ++irec;
    }
  }
  (void)gny;
  flush_output();
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace ko5
