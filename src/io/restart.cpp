// Restart sets: the writer, the reader, and the gathers and scatters of their fields.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "core/exact_sum.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "io/output.hpp"
#include "io/restart_io.hpp"
#include "platform/record_file.hpp"

namespace ko5 {

namespace {

float* cflmax_ptr = nullptr;
float cflmax_none = 0.0f;
bool skip_stats = false, skip_history = false;

float& cflmax_ref() { return cflmax_ptr ? *cflmax_ptr : cflmax_none; }

enum Kind { ks = 0, ku = 1, kv = 2, kw = 3 };

// Interior of one field: the address of point (1,1,level 1) and the strides of j and k.
struct Fld {
  float* p = nullptr;
  std::int64_t sj = 0, sk = 0;
  float* at(int i, int j, int k) const { return p + (i - 1) + (j - 1) * sj + (k - 1) * sk; }
};

Fld f3(const Field3& a) {
  const auto& v = a.view();
  return {&a(1, 1, 1), v.extent(1), v.extent(1) * v.extent(2)};
}
Fld f2(const Field2& a) { return {&a(1, 1), a.view().extent(1), 0}; }
Fld slice(const Field3& a, int n) { return {&a(1, 1, n), a.view().extent(1), 0}; }
Fld f4(const Field4& a, int n) {
  const auto& v = a.view();
  return {&a(1, 1, 1, n), v.extent(1), v.extent(1) * v.extent(2)};
}

int ni_k(int kind) { return parami.ni + (kind == ku ? 1 : 0); }
int nj_k(int kind) { return parami.nj + (kind == kv ? 1 : 0); }
int nx_k(int kind) { return parami.nx + (kind == ku ? 1 : 0); }
int ny_k(int kind) { return parami.ny + (kind == kv ? 1 : 0); }

// The files of one set and their record counters.
struct Set {
  bool writing = false;
  int layout = 2;
  SeqFile seq;                // header file (layout 2, rank 0) or node file (layout 3)
  std::string seqname;
  RecordFile lev[4];          // level files s, u, v, w (layout 2, rank 0)
  std::string levname[4];
  std::int64_t rec[4] = {1, 1, 1, 1};
  float* gslab = nullptr;
  float* gfield = nullptr;
  float* grecv = nullptr;
  MPI_Request* greq = nullptr;
};

[[noreturn]] void file_failure(const char* what, const std::string& name) {
  const int err = errno;
  say("  cannot ", what, " restart file ", name, " : ",
      err != 0 ? std::strerror(err) : "unexpected length or end of file");
  say("    ... stopping ko5 ... ");
  stopko5();
}

// The name as the 80-character name buffer holds it, blank-filled.
std::string padded(const std::string& name) {
  std::string b = name;
  if (b.size() < 80) b.resize(80, ' ');
  return b;
}

bool is_master() { return parami.myid == parami.nodemaster; }

void copy_out(float* dst, const Fld& f, int ni, int nj, int k, std::int64_t row) {
  for (int j = 1; j <= nj; ++j) {
    const float* s = f.at(1, j, k);
    float* d = dst + (j - 1) * row;
    for (int i = 0; i < ni; ++i) d[i] = s[i];
  }
}
void copy_in(const Fld& f, const float* src, int ni, int nj, int k, std::int64_t row) {
  for (int j = 1; j <= nj; ++j) {
    float* d = f.at(1, j, k);
    const float* s = src + (j - 1) * row;
    for (int i = 0; i < ni; ++i) d[i] = s[i];
  }
}
// Offset of rank r's slab in a whole-domain record of nx_k values per row.
std::int64_t place_offset(int r, int gnx) {
  const ParamI& p = parami;
  return static_cast<std::int64_t>((r / p.nodex) * p.nj) * gnx + (r % p.nodex) * p.ni;
}

void seq_write(Set& s, const void* v, std::int64_t bytes) {
  errno = 0;
  if (!s.seq.write(v, bytes)) file_failure("write", s.seqname);
}
void seq_read(Set& s, void* v, std::int64_t bytes) {
  errno = 0;
  if (!s.seq.read(v, bytes)) file_failure("read", s.seqname);
}

// One field, level by level: gathered to the files (writing) or scattered from them.
void field(Set& s, int kind, int nlev, const Fld& f) {
  const ParamI& p = parami;
  const int ni = ni_k(kind), nj = nj_k(kind), gnx = nx_k(kind), gny = ny_k(kind);
  const std::int64_t slab = static_cast<std::int64_t>(ni) * nj;
  const int myid = p.myid, pp = p.ppnode;
  for (int k = 1; k <= nlev; ++k) {
    const int t1 = 2 * k - 1, t2 = 2 * k;
    if (s.layout == 3) {
      const std::int64_t row = static_cast<std::int64_t>(ni) * pp;
      if (is_master()) {
        MPI_Request* rq = s.greq;
        if (s.writing) {
          for (int x = 1; x < pp; ++x)
            MPI_Irecv(s.grecv + x * slab, static_cast<int>(slab), MPI_FLOAT, myid + x, k,
                      MPI_COMM_WORLD, &rq[x - 1]);
          copy_out(s.gfield, f, ni, nj, k, row);
          if (pp > 1) MPI_Waitall(pp - 1, rq, MPI_STATUSES_IGNORE);
          for (int x = 1; x < pp; ++x)
            for (int j = 0; j < nj; ++j)
              std::memcpy(s.gfield + j * row + x * ni, s.grecv + x * slab + j * ni,
                          sizeof(float) * static_cast<std::size_t>(ni));
          seq_write(s, s.gfield, 4 * row * nj);
        } else {
          seq_read(s, s.gfield, 4 * row * nj);
          for (int x = 1; x < pp; ++x) {
            for (int j = 0; j < nj; ++j)
              std::memcpy(s.grecv + x * slab + j * ni, s.gfield + j * row + x * ni,
                          sizeof(float) * static_cast<std::size_t>(ni));
            MPI_Isend(s.grecv + x * slab, static_cast<int>(slab), MPI_FLOAT, myid + x, k,
                      MPI_COMM_WORLD, &rq[x - 1]);
          }
          copy_in(f, s.gfield, ni, nj, k, row);
          if (pp > 1) MPI_Waitall(pp - 1, rq, MPI_STATUSES_IGNORE);
        }
      } else if (s.writing) {
        copy_out(s.gslab, f, ni, nj, k, ni);
        MPI_Send(s.gslab, static_cast<int>(slab), MPI_FLOAT, p.nodemaster, k, MPI_COMM_WORLD);
      } else {
        MPI_Recv(s.gslab, static_cast<int>(slab), MPI_FLOAT, p.nodemaster, k, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        copy_in(f, s.gslab, ni, nj, k, ni);
      }
      continue;
    }
    // layout 2: whole-domain records through the node masters to rank 0
    if (myid == 0) {
      const int nreq = pp - 1 + p.nodes - 1;
      MPI_Request* rq = s.greq;
      if (s.writing) {
        for (int r = 1; r < pp; ++r)
          MPI_Irecv(s.grecv + r * slab, static_cast<int>(slab), MPI_FLOAT, r, t1,
                    MPI_COMM_WORLD, &rq[r - 1]);
        for (int m = 1; m < p.nodes; ++m)
          MPI_Irecv(s.grecv + static_cast<std::int64_t>(m) * pp * slab,
                    static_cast<int>(pp * slab), MPI_FLOAT, m * pp, t2, MPI_COMM_WORLD,
                    &rq[pp - 2 + m]);
        copy_out(s.gfield, f, ni, nj, k, gnx);
        if (nreq > 0) MPI_Waitall(nreq, rq, MPI_STATUSES_IGNORE);
        // slabs in rank order, so a shared face always holds the higher rank's copy
        for (int r = 1; r < p.numprocs; ++r)
          for (int j = 0; j < nj; ++j)
            std::memcpy(s.gfield + place_offset(r, gnx) + static_cast<std::int64_t>(j) * gnx,
                        s.grecv + r * slab + j * ni, sizeof(float) * static_cast<std::size_t>(ni));
        errno = 0;
        if (!s.lev[kind].write(s.rec[kind], s.gfield)) file_failure("write", s.levname[kind]);
      } else {
        errno = 0;
        if (!s.lev[kind].read(s.rec[kind], s.gfield)) file_failure("read", s.levname[kind]);
        for (int r = 1; r < p.numprocs; ++r)
          for (int j = 0; j < nj; ++j)
            std::memcpy(s.grecv + r * slab + j * ni,
                        s.gfield + place_offset(r, gnx) + static_cast<std::int64_t>(j) * gnx,
                        sizeof(float) * static_cast<std::size_t>(ni));
        for (int m = 1; m < p.nodes; ++m)
          MPI_Isend(s.grecv + static_cast<std::int64_t>(m) * pp * slab,
                    static_cast<int>(pp * slab), MPI_FLOAT, m * pp, t2, MPI_COMM_WORLD,
                    &rq[pp - 2 + m]);
        for (int r = 1; r < pp; ++r)
          MPI_Isend(s.grecv + r * slab, static_cast<int>(slab), MPI_FLOAT, r, t1,
                    MPI_COMM_WORLD, &rq[r - 1]);
        copy_in(f, s.gfield, ni, nj, k, gnx);
        if (nreq > 0) MPI_Waitall(nreq, rq, MPI_STATUSES_IGNORE);
      }
    } else if (is_master()) {
      MPI_Request* rq = s.greq;
      float* block = s.grecv + myid * slab;
      if (s.writing) {
        for (int x = 1; x < pp; ++x)
          MPI_Irecv(block + x * slab, static_cast<int>(slab), MPI_FLOAT, myid + x, t1,
                    MPI_COMM_WORLD, &rq[x - 1]);
        copy_out(block, f, ni, nj, k, ni);
        if (pp > 1) MPI_Waitall(pp - 1, rq, MPI_STATUSES_IGNORE);
        MPI_Send(block, static_cast<int>(pp * slab), MPI_FLOAT, 0, t2, MPI_COMM_WORLD);
      } else {
        MPI_Recv(block, static_cast<int>(pp * slab), MPI_FLOAT, 0, t2, MPI_COMM_WORLD,
                 MPI_STATUS_IGNORE);
        for (int x = 1; x < pp; ++x)
          MPI_Isend(block + x * slab, static_cast<int>(slab), MPI_FLOAT, myid + x, t1,
                    MPI_COMM_WORLD, &rq[x - 1]);
        copy_in(f, block, ni, nj, k, ni);
        if (pp > 1) MPI_Waitall(pp - 1, rq, MPI_STATUSES_IGNORE);
      }
    } else if (s.writing) {
      copy_out(s.gslab, f, ni, nj, k, ni);
      MPI_Send(s.gslab, static_cast<int>(slab), MPI_FLOAT, p.nodemaster, t1, MPI_COMM_WORLD);
    } else {
      MPI_Recv(s.gslab, static_cast<int>(slab), MPI_FLOAT, p.nodemaster, t1, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      copy_in(f, s.gslab, ni, nj, k, ni);
    }
    s.rec[kind] += 1;
    (void)gny;
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// Records counted instead of moved: the reader's expectation of a set's contents.
struct Plan {
  std::vector<std::int64_t> seq;  // lengths of the records of the sequential file in order
  std::int64_t count[4] = {0, 0, 0, 0};
};

// The field groups a set may hold, in file order. After the laid-out records a set carries
// one more x record, the group record: group_tag, the number of groups, then for each group
// of this table the number of fields it holds and the values of its two switches. The
// reader compares it with what it would read before it reads any field.
enum Group {
  g_none = -1,
  g_swath2, g_moist, g_eqt, g_tke, g_rad, g_eff, g_sfc, g_land, g_ocean,
  g_bcw, g_bce, g_bcs, g_bcn,
  g_theta, g_dbz, g_th0, g_prs0, g_pi0, g_rho0, g_qv0, g_u0, g_v0, g_zs, g_zh, g_zf, g_diags,
  ngroups
};
enum Lev { l1, lnk, lnk1 };  // levels of each field of an inspection group: 1, nk, nk+1

struct GroupDef {
  const char* name;
  const char* sw[2];  // the switches that select the group (nullptr: none)
  int (*val[2])();
  // inspection groups: a continuing run reads none of them (theta: with restart_use_theta);
  // their switches are logicals, and each of their fields has this kind and these levels
  bool inspection;
  int kind;
  Lev lev;
};

template <int ParamI::*M>
int iv() { return parami.*M; }
template <bool ParamL::*M>
int lv() { return paraml.*M ? 1 : 0; }

using I = ParamI;
using L = ParamL;
const GroupDef groups[ngroups] = {
    {"second swath slot", {"nrain", nullptr}, {iv<&I::nrain>, nullptr}, false, ks, l1},
    {"moisture", {"imoist", "numq"}, {iv<&I::imoist>, iv<&I::numq>}, false, ks, l1},
    {"moisture tendencies", {"eqtset", "imoist"}, {iv<&I::eqtset>, iv<&I::imoist>}, false, ks,
     l1},
    {"turbulence kinetic energy", {"iturb", nullptr}, {iv<&I::iturb>, nullptr}, false, ks, l1},
    {"radiation", {"radopt", nullptr}, {iv<&I::radopt>, nullptr}, false, ks, l1},
    {"effective radii", {"radopt", "ptype"}, {iv<&I::radopt>, iv<&I::ptype>}, false, ks, l1},
    {"surface layer", {"sfcmodel", nullptr}, {iv<&I::sfcmodel>, nullptr}, false, ks, l1},
    {"land surface", {"sfcmodel", nullptr}, {iv<&I::sfcmodel>, nullptr}, false, ks, l1},
    {"ocean mixed layer", {"oceanmodel", nullptr}, {iv<&I::oceanmodel>, nullptr}, false, ks, l1},
    {"west boundary phase speeds", {"irbc", "wbc"}, {iv<&I::irbc>, iv<&I::wbc>}, false, ks, l1},
    {"east boundary phase speeds", {"irbc", "ebc"}, {iv<&I::irbc>, iv<&I::ebc>}, false, ks, l1},
    {"south boundary phase speeds", {"irbc", "sbc"}, {iv<&I::irbc>, iv<&I::sbc>}, false, ks, l1},
    {"north boundary phase speeds", {"irbc", "nbc"}, {iv<&I::irbc>, iv<&I::nbc>}, false, ks, l1},
    {"theta", {"restart_file_theta", nullptr}, {lv<&L::restart_file_theta>, nullptr}, true, ks,
     lnk},
    {"dbz", {"restart_file_dbz", nullptr}, {lv<&L::restart_file_dbz>, nullptr}, true, ks, lnk},
    {"th0", {"restart_file_th0", nullptr}, {lv<&L::restart_file_th0>, nullptr}, true, ks, lnk},
    {"prs0", {"restart_file_prs0", nullptr}, {lv<&L::restart_file_prs0>, nullptr}, true, ks, lnk},
    {"pi0", {"restart_file_pi0", nullptr}, {lv<&L::restart_file_pi0>, nullptr}, true, ks, lnk},
    {"rho0", {"restart_file_rho0", nullptr}, {lv<&L::restart_file_rho0>, nullptr}, true, ks, lnk},
    {"qv0", {"restart_file_qv0", nullptr}, {lv<&L::restart_file_qv0>, nullptr}, true, ks, lnk},
    {"u0", {"restart_file_u0", nullptr}, {lv<&L::restart_file_u0>, nullptr}, true, ku, lnk},
    {"v0", {"restart_file_v0", nullptr}, {lv<&L::restart_file_v0>, nullptr}, true, kv, lnk},
    {"zs", {"restart_file_zs", nullptr}, {lv<&L::restart_file_zs>, nullptr}, true, ks, l1},
    {"zhalf", {"restart_file_zh", nullptr}, {lv<&L::restart_file_zh>, nullptr}, true, ks, lnk},
    {"zfull", {"restart_file_zf", nullptr}, {lv<&L::restart_file_zf>, nullptr}, true, kw, lnk1},
    {"diagnostics", {"restart_file_diags", nullptr}, {lv<&L::restart_file_diags>, nullptr}, true,
     ks, lnk},
};

using Dbl2 = Array<double, 2>;

// As a real, a NaN: no record of an older set that ends its x records begins with it.
constexpr int group_tag = 0x7FC04752;
constexpr int group_words = 2 + 3 * ngroups;

int levels(Lev l) { return l == l1 ? 1 : l == lnk ? parami.nk : parami.nk + 1; }

// The buffer of a field the set holds in another form than its array: an integer field as
// reals, the 8-byte ocean temperature as two 4-byte records, the full potential temperature,
// a tracer read past. The base state's scratch, free while a set is written or read.
Field3& set_record(Model& m) { return m.base.dum1; }

// The fields of entries 24 to 53, in order; op(kind, levels, field) for each. Integer
// fields go through set_record (reading: rounded back afterwards by the caller's hook); the 8-byte
// ocean temperature goes as two 4-byte records of its difference from tml (dblop), which
// give it back exactly. mark(g) opens group g of the table (g_none: fields every set holds).
template <class Op, class IntOp, class DblOp, class Mark>
void surface_and_state(Model& m, Op&& op, IntOp&& intop, DblOp&& dblop, Mark&& mark) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  State& st = m.state;
  for (int slot = 1; slot <= p.nrain; ++slot) {
    mark(slot == 1 ? g_none : g_swath2);
    for (const Field3* a : {&f.rain, &f.sws, &f.svs, &f.sps, &f.srs, &f.sgs, &f.sus, &f.shs})
      op(ks, 1, slice(*a, slot));
  }
  mark(g_none);
  op(ks, 1, f2(f.tsk));
  op(ks, p.nk, f3(st.rho));
  op(ks, p.nk, f3(st.prs));
  op(ku, p.nk, f3(st.ua));
  op(kv, p.nk, f3(st.va));
  op(kw, p.nk + 1, f3(st.wa));
  op(ks, p.nk, f3(st.ppi));
  op(ks, p.nk, f3(st.tha));
  op(ks, p.nk, f3(st.ppx));
  if (p.imoist == 1) {
    mark(g_moist);
    for (int n = 1; n <= p.numq; ++n) op(ks, p.nk, f4(st.qa, n));
    mark(g_eqt);
    if (p.eqtset == 2)
      for (const Field3* a : {&st.qpten, &st.qtten, &st.qvten, &st.qcten}) op(ks, p.nk, f3(*a));
  }
  mark(g_tke);
  if (p.iturb == 1) op(kw, p.nk + 1, f3(st.tkea));
  mark(g_rad);
  if (p.radopt == 1) {
    op(ks, p.nk, f3(f.lwten));
    op(ks, p.nk, f3(f.swten));
    for (const Field2* a : {&f.radsw, &f.rnflx, &f.radswnet, &f.radlwin}) op(ks, 1, f2(*a));
    for (int n = 1; n <= nrad2d; ++n) op(ks, 1, slice(f.rad2d, n));
  }
  mark(g_eff);
  if (p.radopt >= 1 && p.ptype == 5)
    for (const Field3* a : {&f.effc, &f.effi, &f.effs, &f.effr, &f.effg, &f.effis})
      op(ks, p.nk, f3(*a));
  mark(g_sfc);
  if (p.sfcmodel >= 1)
    for (const Field2* a : {&f.ust, &f.znt, &f.cd, &f.ch, &f.cq, &f.u1, &f.v1, &f.s1, &f.u10,
                            &f.v10, &f.s10, &f.xland, &f.thflux, &f.qvflux, &f.psfc})
      op(ks, 1, f2(*a));
  // the land model runs with sfcmodel 2, 3 and 4
  mark(g_land);
  if (p.sfcmodel >= 2 && p.sfcmodel <= 4) {
    intop(f.lu_index);
    intop(f.kpbl2d);
    for (const Field2* a :
         {&f.hfx,   &f.qfx,   &f.hpbl,  &f.wspd,  &f.psim,  &f.psih,    &f.gz1oz0, &f.br,
          &f.chs,   &f.chs2,  &f.cqs2,  &f.cpmm,  &f.zol,   &f.mavail,  &f.mol,    &f.rmol,
          &f.regime, &f.lh,   &f.tmn,   &f.flhc,  &f.flqc,  &f.qgh,     &f.ck,     &f.cka,
          &f.cda,   &f.ustm,  &f.qsfc,  &f.t2,    &f.q2,    &f.th2,     &f.emiss,  &f.thc,
          &f.albd,  &f.gsw,   &f.glw,   &f.chklowq, &f.capg, &f.snowc,  &f.fm,     &f.fh})
      op(ks, 1, f2(*a));
    for (int n = 1; n <= 5; ++n) op(ks, 1, slice(f.tslb, n));
  }
  mark(g_ocean);
  if (p.oceanmodel == 2)
    for (const Field2* a : {&f.tml, &f.t0ml, &f.hml, &f.h0ml, &f.huml, &f.hvml, &f.tmoml})
      op(ks, 1, f2(*a));
  if (p.oceanmodel == 2) dblop(f.tml8, f.tml);
  mark(g_none);
}

// Sides whose phase speeds the set holds: west, east, south, north (groups g_bcw..g_bcn).
std::array<bool, 4> open_sides() {
  const ParamI& p = parami;
  return {p.irbc == 4 && p.wbc == 2, p.irbc == 4 && p.ebc == 2, p.irbc == 4 && p.sbc == 2,
          p.irbc == 4 && p.nbc == 2};
}

// The processes along one open edge (side 0 west, 1 east, 2 south, 3 north) as a phase-speed
// row of the set sees them: nq processes of n values each, nglob in all, the process of
// position q at rank(q); rank 0 lies on the edge itself when rank0_on_edge, and this process
// when own.
struct EdgeLine {
  int side, n, nq, nglob;
  bool rank0_on_edge, own;
  int rank(int q) const {
    const ParamI& p = parami;
    switch (side) {
      case 0: return (q - 1) * p.nodex;
      case 1: return q * p.nodex - 1;
      case 2: return q - 1;
      default: return q - 1 + p.nodex * (p.nodey - 1);
    }
  }
};
EdgeLine edge_line(int side) {
  const ParamI& p = parami;
  const int owner[4] = {p.ibw, p.ibe, p.ibs, p.ibn};
  const bool own = owner[side] == 1;
  if (side < 2) return {side, p.nj, p.nodey, p.ny, side == 0 || p.nodex == 1, own};
  return {side, p.ni, p.nodex, p.nx, side == 2 || p.nodey == 1, own};
}

// The fields for inspection (entries 64 to 78), in order; op(group, field). The theta field
// is set_record, which the writer fills first.
template <class Op>
void inspection_fields(Model& m, Op&& op) {
  const ParamI& p = parami;
  const ParamL& l = paraml;
  BaseState& b = m.base;
  if (l.restart_file_theta) op(g_theta, f3(set_record(m)));
  if (l.restart_file_dbz) op(g_dbz, f3(m.state.dbz));
  if (l.restart_file_th0) op(g_th0, f3(b.th0));
  if (l.restart_file_prs0) op(g_prs0, f3(b.prs0));
  if (l.restart_file_pi0) op(g_pi0, f3(b.pi0));
  if (l.restart_file_rho0) op(g_rho0, f3(b.rho0));
  if (l.restart_file_qv0) op(g_qv0, f3(b.qv0));
  if (l.restart_file_u0) op(g_u0, f3(b.u0));
  if (l.restart_file_v0) op(g_v0, f3(b.v0));
  if (l.restart_file_zs) op(g_zs, f2(m.grid.zs));
  if (l.restart_file_zh) op(g_zh, f3(m.grid.zh));
  if (l.restart_file_zf) op(g_zf, f3(m.grid.zf));
  if (l.restart_file_diags) {
    if (p.td_diss > 0) op(g_diags, f4(m.phys.tdiag, p.td_diss));
    if (p.td_mptend > 0) op(g_diags, f4(m.phys.tdiag, p.td_mptend));
    for (int slot : {p.qd_vtc, p.qd_vtr, p.qd_vts, p.qd_vtg, p.qd_vti})
      if (slot > 0) op(g_diags, f4(m.phys.qdiag, slot));
  }
}

// The group record of this run's configuration.
std::vector<int> group_record(Model& m) {
  std::vector<int> r(group_words, 0);
  r[0] = group_tag;
  r[1] = ngroups;
  int cur = g_none;
  auto count = [&](int g) {
    if (g != g_none) ++r[static_cast<std::size_t>(2 + 3 * g)];
  };
  surface_and_state(
      m, [&](int, int, const Fld&) { count(cur); }, [&](const Int2&) { count(cur); },
      [&](const Dbl2&, const Field2&) {
        count(cur);
        count(cur);
      },
      [&](int g) { cur = g; });
  const std::array<bool, 4> sides = open_sides();
  for (int n = 0; n < 4; ++n)
    if (sides[static_cast<std::size_t>(n)]) count(g_bcw + n);
  inspection_fields(m, [&](int g, const Fld&) { count(g); });
  for (int g = 0; g < ngroups; ++g)
    for (int v = 0; v < 2; ++v)
      if (groups[g].val[v]) r[static_cast<std::size_t>(3 + 3 * g + v)] = groups[g].val[v]();
  return r;
}

std::string base_name() {
  const ParamI& p = parami;
  std::string b(paramc.output_path.data(), static_cast<std::size_t>(p.strlen));
  b.append(paramc.output_basename.data(), static_cast<std::size_t>(p.baselen));
  return b;
}

void open_set(Set& s, int number) {
  const ParamI& p = parami;
  static const char kinds[4] = {'s', 'u', 'v', 'w'};
  const char* verb = s.writing ? "  Writing to restart file!" : "  Reading from restart file!";
  if (s.layout == 2) {
    if (!is_master()) return;
    s.seqname = restart_file_name('x', number, 0);
    prt("");
    prt(verb);
    prt("  fname=", padded(s.seqname));
    if (p.myid == 0) {
      errno = 0;
      if (!s.seq.open(s.seqname, s.writing ? SeqFile::Mode::write : SeqFile::Mode::read)) {
        if (!s.writing) say("  error opening restart file ");
        file_failure("open", s.seqname);
      }
    }
    for (int kd = 0; kd < 4; ++kd) {
      s.levname[kd] = restart_file_name(kinds[kd], number, 0);
      prt("  fname=", padded(s.levname[kd]));
      s.rec[kd] = 1;
      // only rank 0 touches the shared level files
      if (p.myid != 0) continue;
      errno = 0;
      if (!s.lev[kd].open(s.levname[kd],
                          s.writing ? RecordFile::Mode::write : RecordFile::Mode::read,
                          nx_k(kd) * ny_k(kd))) {
        if (!s.writing) say("  error opening restart file ");
        file_failure("open", s.levname[kd]);
      }
    }
    prt("");
  } else {
    if (!is_master()) return;
    s.seqname = restart_file_name('n', number, p.mynode);
    prt("");
    prt(verb);
    prt("  fname=", padded(s.seqname));
    prt("");
    errno = 0;
    if (!s.seq.open(s.seqname, s.writing ? SeqFile::Mode::write : SeqFile::Mode::read)) {
      if (!s.writing) say("  error opening restart file ");
      file_failure("open", s.seqname);
    }
  }
}

void close_set(Set& s) {
  errno = 0;
  if (s.seq.is_open() && !s.seq.close()) file_failure("close", s.seqname);
  for (int kd = 0; kd < 4; ++kd)
    if (s.lev[kd].is_open() && !s.lev[kd].close()) file_failure("close", s.levname[kd]);
}

void format_check() {
  if (parami.restart_format == 1) return;
  if (parami.myid == 0) {
    say("");
    say("  unrecognized value for restart_format ");
    say("");
    say("      restart_format = ", parami.restart_format);
    say("");
  }
  stop_after_barrier();
}

void init_set(Set& s, Model& m, bool writing) {
  s.writing = writing;
  s.layout = parami.restart_filetype;
  s.gslab = m.phys.gslab.data();
  s.gfield = m.phys.gfield.data();
  s.grecv = m.phys.grecv.data();
  s.greq = m.phys.greq.data();
}

// Rank 0's x records: header values and arrays (both layouts go to the sequential file).
template <class T>
void xw(Set& s, const T* v, std::int64_t n) {
  if (parami.myid == 0) seq_write(s, v, static_cast<std::int64_t>(sizeof(T)) * n);
}
template <class T>
void xr(Set& s, T* v, std::int64_t n) {
  if (parami.myid == 0) seq_read(s, v, static_cast<std::int64_t>(sizeof(T)) * n);
}

// ---- checks of a set before it is read ----

struct Expect {
  std::vector<std::int64_t> seq;   // sequential-file record lengths (this node's file)
  std::int64_t count[4] = {0, 0, 0, 0};
};

// What the set holds when it fits the reading configuration, given the tracer and parcel
// counts of the file and its group record (nullptr: up to the tracer count only). x records
// are included only when with_x (rank 0).
Expect expectation(Model& m, int layout, bool with_x, int ntr, int npar,
                   const std::vector<int>* grec) {
  const ParamI& p = parami;
  Expect e;
  auto x = [&](std::int64_t b) {
    if (with_x) e.seq.push_back(b);
  };
  auto fld = [&](int kind, int nlev) {
    if (layout == 3)
      for (int k = 0; k < nlev; ++k)
        e.seq.push_back(4LL * ni_k(kind) * p.ppnode * nj_k(kind));
    else
      e.count[kind] += nlev;
  };
  for (int n = 0; n < 7; ++n) x(4);
  for (int n = 0; n < 3; ++n) x(4);
  for (int n = 0; n < 10; ++n) x(8);
  x(8LL * p.nbud);
  x(8LL * p.numq);
  x(8LL * p.numq);
  surface_and_state(
      m, [&](int kind, int nlev, const Fld&) { fld(kind, nlev); }, [&](const Int2&) { fld(ks, 1); },
      [&](const Dbl2&, const Field2&) {
        fld(ks, 1);
        fld(ks, 1);
      },
      [](int) {});
  x(4);
  if (!grec) return e;
  for (int n = 0; n < ntr; ++n) fld(ks, p.nk);
  x(4);
  if (npar > 0) x(12LL * npar);
  const std::array<bool, 4> open = open_sides();
  for (int n = 0; n < 4; ++n)
    if (open[static_cast<std::size_t>(n)])
      for (int k = 0; k < p.nk; ++k) x(4LL * (n < 2 ? p.ny : p.nx));
  // the inspection fields as the writing run stored them
  for (int g = 0; g < ngroups; ++g)
    if (groups[g].inspection)
      for (int n = 0; n < (*grec)[static_cast<std::size_t>(2 + 3 * g)]; ++n)
        fld(groups[g].kind, levels(groups[g].lev));
  x(4LL * group_words);
  return e;
}

[[noreturn]] void refuse_set(const std::string& name, const std::string& what,
                           long long expected, long long found) {
  say("");
  say("  restart file ", name, " does not fit this run: ", what);
  say("     expected: ", expected, "   found: ", found);
  say("    ... stopping ko5 ... ");
  say("");
  stopko5();
}

// A refusal every process makes alike: rank 0 prints the lines, then every process stops.
[[noreturn]] void refuse_everywhere(const std::vector<std::string>& lines) {
  if (parami.myid == 0) {
    say("");
    for (const std::string& l : lines) say(l);
    say("    ... stopping ko5 ... ");
    say("");
  }
  stop_after_barrier();
}

std::int64_t file_size(const std::string& name);

// A sequential file whose last record is incomplete: the bytes of its whole records
// against the file's size.
[[noreturn]] void refuse_cut(const std::string& name, const std::vector<std::int64_t>& len) {
  std::int64_t whole = 0;
  for (std::int64_t n : len) whole += 8 + n;
  refuse_set(name, "cut short or damaged after record " + std::to_string(len.size()) +
                       " (bytes of whole records, file size)",
             static_cast<long long>(whole), static_cast<long long>(file_size(name)));
}

bool file_exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

std::int64_t file_size(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return -1;
  return st.st_size;
}

// The first n 4-byte integers of the record with index idx (from 0) of a sequential file;
// -1 where they cannot be read.
std::vector<int> peek_ints(const std::string& name, const std::vector<std::int64_t>& len,
                           std::size_t idx, std::size_t n) {
  std::int64_t off = 0;
  for (std::size_t r = 0; r < idx; ++r) off += 8 + len[r];
  std::vector<int> v(n, -1);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f || fseeko(f, static_cast<off_t>(off + 4), SEEK_SET) != 0 ||
      std::fread(v.data(), 4, n, f) != n)
    std::fill(v.begin(), v.end(), -1);
  if (f) std::fclose(f);
  return v;
}
int peek_int(const std::string& name, const std::vector<std::int64_t>& len, std::size_t idx) {
  return peek_ints(name, len, idx, 1)[0];
}

// Compares the records found with those expected, the first upto of them: each must be
// there with its length.
void compare_seq(const std::string& name, const std::vector<std::int64_t>& found,
                 const std::vector<std::int64_t>& expected, std::size_t upto) {
  for (std::size_t n = 0; n < upto && n < expected.size(); ++n) {
    if (n >= found.size())
      refuse_set(name, "too few records", static_cast<long long>(expected.size()),
               static_cast<long long>(found.size()));
    if (found[n] != expected[n])
      refuse_set(name, "length in bytes of record " + std::to_string(n + 1),
               static_cast<long long>(expected[n]), static_cast<long long>(found[n]));
  }
}
// All of them, and nothing after them.
void compare_seq_exact(const std::string& name, const std::vector<std::int64_t>& found,
                       const std::vector<std::int64_t>& expected) {
  compare_seq(name, found, expected, expected.size());
  if (found.size() != expected.size())
    refuse_set(name, "number of records", static_cast<long long>(expected.size()),
             static_cast<long long>(found.size()));
}

// The group record, the last record of rank 0's sequential file. Its first word is
// group_tag when found, 0 when the set has none, 1 when it has one of another table
// (second word: its number of groups).
std::vector<int> find_group_record(const std::string& name, const std::vector<std::int64_t>& len) {
  std::vector<int> none(group_words, 0);
  if (len.empty() || len.back() < 8) return none;
  const std::vector<int> head = peek_ints(name, len, len.size() - 1, 2);
  if (head[0] != group_tag) return none;
  if (len.back() != 4LL * group_words || head[1] != ngroups) {
    none[0] = 1;
    none[1] = head[1];
    return none;
  }
  return peek_ints(name, len, len.size() - 1, group_words);
}

std::string settings(int g, const int* v, bool use_theta) {
  if (use_theta) return "restart_use_theta = T";
  std::string t;
  for (int n = 0; n < 2; ++n) {
    if (!groups[g].sw[n]) continue;
    if (!t.empty()) t += ", ";
    t += groups[g].sw[n];
    t += " = ";
    t += groups[g].inspection ? (v[n] != 0 ? "T" : "F") : std::to_string(v[n]);
  }
  return t;
}

// Every process compares the set's group record w with what it would read.
void compare_groups(Model& m, const std::string& name, const std::vector<int>& w) {
  if (w[0] == 0)
    refuse_everywhere({"  restart file " + name + " holds no record of its field groups:",
                       "     it was written before restart sets recorded them; not read"});
  if (w[0] != group_tag)
    refuse_everywhere({"  restart file " + name + " holds a record of " + std::to_string(w[1]) +
                       " field groups; this run knows " + std::to_string(ngroups)});
  const std::vector<int> now = group_record(m);
  for (int g = 0; g < ngroups; ++g) {
    const int* fw = &w[static_cast<std::size_t>(2 + 3 * g)];
    const int* fr = &now[static_cast<std::size_t>(2 + 3 * g)];
    // inspection fields are not read, theta only with restart_use_theta
    const bool theta = g == g_theta && paraml.restart_use_theta;
    if (groups[g].inspection && !theta) continue;
    if (theta ? fw[0] > 0 : fw[0] == fr[0]) continue;
    auto fields = [](int n) {
      return " (" + std::to_string(n) + (n == 1 ? " field)" : " fields)");
    };
    refuse_everywhere(
        {"  restart file " + name + " does not fit this run: field group " + groups[g].name,
         "     written with " + settings(g, fw + 1, false) + fields(fw[0]),
         "     read with    " + settings(g, fr + 1, theta) + fields(theta ? 1 : fr[0])});
  }
}

// Before anything is read: the group record against this run, then every node master
// checks that its files hold exactly those records. Rank 0 learns the tracer and parcel
// counts on the way and hands them to all.
void check_set(Model& m, int number) {
  const ParamI& p = parami;
  const int layout = p.restart_filetype;
  const std::string name = layout == 2 ? restart_file_name('x', number, 0)
                                       : restart_file_name('n', number, 0);
  std::vector<std::int64_t> len;
  std::vector<int> grec(group_words, 0);
  if (p.myid == 0) {
    SeqFile f;
    errno = 0;
    if (!f.open(name, SeqFile::Mode::read)) {
      say("  error opening restart file ");
      file_failure("open", name);
    }
    const bool whole = f.scan(len);
    f.close();
    if (!whole) refuse_cut(name, len);
    grec = find_group_record(name, len);
  }
  MPI_Bcast(grec.data(), group_words, MPI_INT, 0, MPI_COMM_WORLD);
  compare_groups(m, name, grec);

  int counts[2] = {0, 0};
  if (p.myid == 0) {
    Expect e = expectation(m, layout, true, 0, 0, nullptr);
    compare_seq(name, len, e.seq, e.seq.size());
    counts[0] = peek_int(name, len, e.seq.size() - 1);
    if (counts[0] < 0 || counts[0] > 99) refuse_set(name, "number of tracer fields", p.npt, counts[0]);
    // the parcel count follows the tracers; its index is that of the first record after them
    std::size_t ipc = e.seq.size() + (layout == 3 ? static_cast<std::size_t>(counts[0]) * p.nk : 0);
    e = expectation(m, layout, true, counts[0], 0, &grec);
    compare_seq(name, len, e.seq, ipc + 1);
    counts[1] = peek_int(name, len, ipc);
    if (counts[1] < 0) refuse_set(name, "number of parcels", p.nparcels, counts[1]);
    e = expectation(m, layout, true, counts[0], counts[1], &grec);
    compare_seq_exact(name, len, e.seq);
    if (layout == 2) {
      static const char kinds[4] = {'s', 'u', 'v', 'w'};
      for (int kd = 0; kd < 4; ++kd) {
        const std::string ln = restart_file_name(kinds[kd], number, 0);
        const std::int64_t size = file_size(ln);
        if (size < 0) {
          say("  error opening restart file ");
          errno = ENOENT;
          file_failure("open", ln);
        }
        const std::int64_t reclen = 4LL * nx_k(kd) * ny_k(kd);
        const std::int64_t want = e.count[kd];
        if (size % reclen != 0)
          refuse_set(ln, "size in bytes (records of " + std::to_string(reclen) + " bytes)",
                   static_cast<long long>(want * reclen), static_cast<long long>(size));
        if (size / reclen != want)
          refuse_set(ln, "number of records", static_cast<long long>(want),
                   static_cast<long long>(size / reclen));
      }
    } else if (file_exists(restart_file_name('n', number, p.nodes))) {
      refuse_set(restart_file_name('n', number, p.nodes), "one node file per node: nodes",
               p.nodes, p.nodes + 1);
    }
  }
  MPI_Bcast(counts, 2, MPI_INT, 0, MPI_COMM_WORLD);
  if (layout == 3 && is_master() && p.myid != 0) {
    const std::string nname = restart_file_name('n', number, p.mynode);
    SeqFile f;
    errno = 0;
    if (!f.open(nname, SeqFile::Mode::read)) {
      say("  error opening restart file ");
      file_failure("open", nname);
    }
    std::vector<std::int64_t> nlen;
    const bool whole = f.scan(nlen);
    f.close();
    if (!whole) refuse_cut(nname, nlen);
    compare_seq_exact(nname, nlen, expectation(m, 3, false, counts[0], counts[1], &grec).seq);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

void set_restart_cflmax(float* p) { cflmax_ptr = p; }
bool restart_skip_initial_stats() { return skip_stats; }
bool restart_skip_initial_history() { return skip_history; }

std::string restart_file_name(char kind, int number, int node) {
  std::string n = base_name() + "_rst_";
  if (kind == 'n') {
    n += ffmt("(i6.6)", node);
    n += '_';
    n += ffmt("(i6.6)", number);
    n += ".dat";
  } else {
    n += ffmt("(i6.6)", number);
    n += '_';
    n += kind;
    n += ".dat";
  }
  return n;
}

void write_restart(RunState& rs, Model& m) {
  const ParamI& p = parami;
  format_check();
  if (p.restart_filetype != 2 && p.restart_filetype != 3) stop_with_code(12388);
  Set s;
  init_set(s, m, true);
  open_set(s, rs.nrst);

  // header
  {
    const int iv[7] = {rs.nstep, rs.nrec, rs.prec, rs.nwrite, rs.nrst, rs.ndtsum, p.output_format};
    for (int v : iv) xw(s, &v, 1);
    const float fv[3] = {rs.dt, rs.dtprev, cflmax_ref()};
    for (float v : fv) xw(s, &v, 1);
    const double dv[10] = {rs.mtime, rs.stattim, rs.taptim, rs.rsttim, rs.radtim,
                           rs.prcltim, rs.dtsum, rs.cflsum, rs.dt8, rs.mass1};
    for (double v : dv) xw(s, &v, 1);
  }
  // budgets: every process's terms folded into the totals on rank 0 (zeros elsewhere), as
  // the statistics fold them, so that a continuation starts from the same totals
  State& st = m.state;
  ExactSum8::fold_to_root(st.budsum.data(), st.bud.data(), p.nbud);
  if (p.imoist == 1) {
    ExactSum8::fold_to_root(st.asqsum.data(), st.asq.data(), p.numq);
    ExactSum8::fold_to_root(st.bsqsum.data(), st.bsq.data(), p.numq);
  }
  xw(s, &st.bud(1), p.nbud);
  xw(s, &st.asq(1), p.numq);
  xw(s, &st.bsq(1), p.numq);

  Field3& rec = set_record(m);
  surface_and_state(
      m, [&](int kind, int nlev, const Fld& f) { field(s, kind, nlev, f); },
      [&](const Int2& a) {
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) rec(i, j, 1) = static_cast<float>(a(i, j));
        field(s, ks, 1, slice(rec, 1));
      },
      [&](const Dbl2& a, const Field2& lo) {
        // a - lo has at most 29 significant bits: two floats hold it exactly
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) {
            const double d = a(i, j) - static_cast<double>(lo(i, j));
            rec(i, j, 1) = static_cast<float>(d);
            rec(i, j, 2) = static_cast<float>(d - static_cast<double>(rec(i, j, 1)));
          }
        field(s, ks, 1, slice(rec, 1));
        field(s, ks, 1, slice(rec, 2));
      },
      [](int) {});

  // tracers
  {
    const int n = p.iptra == 1 ? p.npt : 0;
    xw(s, &n, 1);
    for (int t = 1; t <= n; ++t) {
      if (t == 100) stop_with_code(11512);
      field(s, ks, p.nk, f4(st.pta, t));
    }
  }
  // parcels
  {
    const int n = p.iprcl == 1 ? p.nparcels : 0;
    xw(s, &n, 1);
    if (n > 0 && p.myid == 0) {
      Field2& ploc = m.phys.ploc;
      for (int q = 1; q <= n; ++q)
        for (int c = 1; c <= 3; ++c) ploc(c, q) = m.phys.pdata(c, q);
      xw(s, &ploc(1, 1), 3LL * n);
    }
  }
  // open-boundary phase speeds, gathered row by row onto rank 0
  if (p.irbc == 4) {
    Physics& f = m.phys;
    auto put_edge = [&](Field2& a, int side) {
      const EdgeLine e = edge_line(side);
      const int tag = side < 2 ? 31 : 32;
      std::vector<float> row(static_cast<std::size_t>(p.myid == 0 ? e.nglob : 1));
      for (int k = 1; k <= p.nk; ++k) {
        if (p.myid == 0) {
          for (int q = 1; q <= e.nq; ++q) {
            float* dst = row.data() + (q - 1) * e.n;
            if (q == 1 && e.rank0_on_edge) {
              for (int n = 1; n <= e.n; ++n) dst[n - 1] = a(n, k);
            } else {
              MPI_Recv(dst, e.n, MPI_FLOAT, e.rank(q), tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            }
          }
          xw(s, row.data(), e.nglob);
        } else if (e.own) {
          MPI_Send(&a(1, k), e.n, MPI_FLOAT, 0, tag, MPI_COMM_WORLD);
        }
      }
    };
    const std::array<bool, 4> open = open_sides();
    Field2* speeds[4] = {&f.radbcw, &f.radbce, &f.radbcs, &f.radbcn};
    for (int side = 0; side < 4; ++side)
      if (open[static_cast<std::size_t>(side)]) put_edge(*speeds[side], side);
  }
  // fields for inspection, then the record of the groups the set holds
  inspection_fields(m, [&](int g, const Fld& f) {
    if (g == g_theta)
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) rec(i, j, k) = m.base.th0(i, j, k) + st.tha(i, j, k);
    field(s, groups[g].kind, levels(groups[g].lev), f);
  });
  const std::vector<int> grec = group_record(m);
  xw(s, grec.data(), static_cast<std::int64_t>(grec.size()));
  close_set(s);
  if (p.timestats >= 1) MPI_Barrier(MPI_COMM_WORLD);
}

void read_restart(RunState& rs, Model& m) {
  const ParamI& p = parami;
  format_check();
  if (p.restart_filetype != 2 && p.restart_filetype != 3) stop_with_code(12389);
  check_set(m, p.rstnum);
  Set s;
  init_set(s, m, false);
  open_set(s, p.rstnum);

  // header
  int iv[7] = {0, 0, 0, 0, 0, 0, 0};
  float fv[3] = {0, 0, 0};
  double dv[10] = {};
  for (int& v : iv) xr(s, &v, 1);
  for (float& v : fv) xr(s, &v, 1);
  for (double& v : dv) xr(s, &v, 1);
  for (int& v : iv) MPI_Bcast(&v, 1, MPI_INT, 0, MPI_COMM_WORLD);
  for (float& v : fv) MPI_Bcast(&v, 1, MPI_FLOAT, 0, MPI_COMM_WORLD);
  for (double& v : dv) MPI_Bcast(&v, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  rs.nstep = iv[0];
  rs.nrec = iv[1];
  rs.prec = iv[2];
  rs.nwrite = iv[3];
  rs.nrst = iv[4];
  rs.ndtsum = iv[5];
  const int old_format = iv[6];
  rs.dt = fv[0];
  rs.dtprev = fv[1];
  cflmax_ref() = fv[2];
  rs.mtime = dv[0];
  rs.stattim = dv[1];
  rs.taptim = dv[2];
  rs.rsttim = dv[3];
  rs.radtim = dv[4];
  rs.prcltim = dv[5];
  rs.dtsum = dv[6];
  rs.cflsum = dv[7];
  rs.dt8 = dv[8];
  rs.mass1 = dv[9];

  // budgets: rank 0 holds the domain sums, the others start from zero
  State& st = m.state;
  if (p.myid == 0) {
    xr(s, &st.bud(1), p.nbud);
    xr(s, &st.asq(1), p.numq);
    xr(s, &st.bsq(1), p.numq);
  } else {
    for (int i = 1; i <= p.nbud; ++i) st.bud(i) = 0.0;
    for (int i = 1; i <= p.numq; ++i) st.asq(i) = st.bsq(i) = 0.0;
  }

  Field3& rec = set_record(m);
  surface_and_state(
      m, [&](int kind, int nlev, const Fld& f) { field(s, kind, nlev, f); },
      [&](Int2& a) {
        field(s, ks, 1, slice(rec, 1));
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) a(i, j) = static_cast<int>(std::lround(rec(i, j, 1)));
      },
      [&](Dbl2& a, const Field2& lo) {
        field(s, ks, 1, slice(rec, 1));
        field(s, ks, 1, slice(rec, 2));
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i)
            a(i, j) = static_cast<double>(lo(i, j)) +
                      (static_cast<double>(rec(i, j, 1)) + static_cast<double>(rec(i, j, 2)));
      },
      [](int) {});

  // tracers: as many as file and run share; the rest of the file's are read past
  int nvar_npt = 0;
  xr(s, &nvar_npt, 1);
  if (p.myid == 0) say("  nvar_npt = ", nvar_npt);
  MPI_Bcast(&nvar_npt, 1, MPI_INT, 0, MPI_COMM_WORLD);
  if (p.iptra == 1 && nvar_npt == 0 && p.myid == 0) {
    say("");
    say("  Note:  no passive tracer data in the restart file ");
    say("");
  }
  for (int t = 1; t <= nvar_npt; ++t) {
    if (t == 100) stop_with_code(p.iptra == 1 && t <= p.npt ? 11512 : 11513);
    if (p.iptra == 1 && t <= p.npt)
      field(s, ks, p.nk, f4(st.pta, t));
    else
      field(s, ks, p.nk, f3(rec));
  }

  // parcels
  int nvar_parcels = 0;
  xr(s, &nvar_parcels, 1);
  if (p.myid == 0) say("  nvar_parcels = ", nvar_parcels);
  MPI_Bcast(&nvar_parcels, 1, MPI_INT, 0, MPI_COMM_WORLD);
  Field2& ploc = m.phys.ploc;
  Field2& pdata = m.phys.pdata;
  if (nvar_parcels > 0 && p.myid == 0) {
    if (p.iprcl == 1 && nvar_parcels == p.nparcels) {
      xr(s, &ploc(1, 1), 3LL * p.nparcels);
    } else {
      if (p.iprcl == 1)
        for (int q = 1; q <= p.nparcels; ++q)
          for (int c = 1; c <= 3; ++c) ploc(c, q) = pdata(c, q);
      say("  start pfoo ");
      std::vector<float> pfoo(3 * static_cast<std::size_t>(nvar_parcels));
      xr(s, pfoo.data(), 3LL * nvar_parcels);
      if (p.iprcl == 1)
        for (int q = 1; q <= std::min(nvar_parcels, p.nparcels); ++q)
          for (int c = 1; c <= 3; ++c) ploc(c, q) = pfoo[3 * (q - 1) + (c - 1)];
      say("  end pfoo ");
    }
  }
  if (p.iprcl == 1 && nvar_parcels > 0) {
    MPI_Bcast(&ploc(1, 1), 3 * p.nparcels, MPI_FLOAT, 0, MPI_COMM_WORLD);
    for (int q = 1; q <= p.nparcels; ++q)
      for (int c = 1; c <= 3; ++c) pdata(c, q) = ploc(c, q);
    rs.parcels_restored = 1;
  } else if (p.iprcl == 1) {
    if (p.myid == 0) {
      say("");
      say("  Note:  no parcel data in the restart file ");
      say("");
    }
    rs.parcels_restored = 0;
  }

  // open-boundary phase speeds, row by row from rank 0
  if (p.irbc == 4) {
    Physics& f = m.phys;
    auto get_edge = [&](Field2& a, int side) {
      const EdgeLine e = edge_line(side);
      const int tag = side < 2 ? 33 : 34;
      std::vector<float> row(static_cast<std::size_t>(p.myid == 0 ? e.nglob : 1));
      for (int k = 1; k <= p.nk; ++k) {
        if (p.myid == 0) {
          xr(s, row.data(), e.nglob);
          for (int q = 1; q <= e.nq; ++q) {
            const float* src = row.data() + (q - 1) * e.n;
            if (q == 1 && e.rank0_on_edge) {
              for (int n = 1; n <= e.n; ++n) a(n, k) = src[n - 1];
            } else {
              MPI_Send(src, e.n, MPI_FLOAT, e.rank(q), tag, MPI_COMM_WORLD);
            }
          }
        } else if (e.own) {
          MPI_Recv(&a(1, k), e.n, MPI_FLOAT, 0, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
      }
    };
    const std::array<bool, 4> open = open_sides();
    Field2* speeds[4] = {&f.radbcw, &f.radbce, &f.radbcs, &f.radbcn};
    for (int side = 0; side < 4; ++side)
      if (open[static_cast<std::size_t>(side)]) get_edge(*speeds[side], side);
  }

  // full potential temperature (the set holds it: checked before) against this run's base state
  if (paraml.restart_use_theta) {
    field(s, ks, p.nk, f3(rec));
    for (int k = 1; k <= p.nk; ++k)
      for (int j = 1; j <= p.nj; ++j)
        for (int i = 1; i <= p.ni; ++i) st.tha(i, j, k) = rec(i, j, k) - m.base.th0(i, j, k);
  }
  close_set(s);

  prt("");
  prt("  From restart file: ");
  prt("");
  prt("   mtime   = ", rs.mtime);
  prt("   stattim = ", rs.stattim);
  prt("   taptim  = ", rs.taptim);
  prt("   rsttim  = ", rs.rsttim);
  prt("   radtim  = ", rs.radtim);
  prt("   prcltim = ", rs.prcltim);
  prt("");
  prt("   nstep   = ", rs.nstep);
  prt("   nrec    = ", rs.nrec);
  prt("   prec    = ", rs.prec);
  prt("   nwrite  = ", rs.nwrite);
  prt("   nrst    = ", rs.nrst);
  prt("");

  if (p.adapt_dt == 0) {
    rs.dt = paramr.dtl;
    rs.dt8 = paramr.dtl;
  }
  // Step back only over an output the writing step made: its next time less its frequency
  // is the restart time, or the output is every step. Else the initial output is skipped,
  // so that the last record, from an earlier time, is kept.
  const double near = 0.1 * static_cast<double>(rs.dt);
  const ParamR& r = paramr;
  const bool stat_written =
      r.statfrq < 0.0f || std::fabs(rs.stattim - static_cast<double>(r.statfrq) - rs.mtime) <= near;
  const bool hist_written =
      std::fabs(rs.taptim - static_cast<double>(r.tapfrq) - rs.mtime) <= near;
  skip_stats = !stat_written;
  skip_history = !hist_written && !paraml.restart_reset_frqtim;
  if (stat_written) rs.nrec = rs.nrec - p.stat_out;
  if (p.output_format != old_format) {
    rs.nrec = 1;
    rs.nwrite = 1;
    rs.prec = 1;
    skip_stats = skip_history = false;
  }
  if (p.timestats >= 1) MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace ko5
