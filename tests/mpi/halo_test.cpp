// Halo exchanges and edge fills under mpirun on 1, 2 or 4 processes.
//
// Interior points hold a code of their global index (exact in float), every other point a
// sentinel. After an exchange every halo point the exchange serves must hold the owner's
// code at the wrapped global index, and every other point must be as it was.
//
//   halo_test            the exchange, in-flight, fill and consistency cases
//   halo_test tagcheck   a tag counter pushed past its family's range stops the run
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "init/grid.hpp"
#include "core/records.hpp"
#include "config/steps.hpp"
#include "driver/alloc.hpp"
#include "core/fields.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"

using namespace ko5;

namespace {

using i64 = std::int64_t;
// Codes are always positive, so a sentinel cannot be mistaken for one.
constexpr float sentinel = -1.0f;
// Each layout below divides NX and NY without remainder and leaves at least 4 points a side, more
// than the deepest halo of 3. The two sizes differ, so that a mix-up of x and y shows.
constexpr int NX = 16, NY = 12, NZ = 5;

int rank = 0, nprocs = 1;
int failures = 0;  // on this process, in the current case
int printed = 0;
bool all_ok = true;

void fail(const std::string& what) {
  // Only the first 12 messages of a case are printed on each process, but every failure is
  // counted.
  if (printed++ < 12) std::printf("  rank %d: %s\n", rank, what.c_str());
  ++failures;
}

bool run_case(const std::string& name, const std::function<void()>& body) {
  failures = 0;
  printed = 0;
  body();
  int total = 0;
  // The sum makes the verdict the same on every process, and with it all_ok. The call is
  // collective: all processes must run the same cases in the same order, and a body must not leave
  // early on one of them.
  MPI_Allreduce(&failures, &total, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  if (rank == 0) std::printf("%-64s %s\n", name.c_str(), total == 0 ? "ok" : "FAILED");
  std::fflush(stdout);
  if (total != 0) all_ok = false;
  return total == 0;
}

float code(i64 ig, i64 jg, i64 k, int f) {
  // Each index gets its own base-64 digit: f = 0, k = 1, jg = 2, ig = 3 gives ((64 + 1) * 64 + 2)
  // * 64 + 3 = 266371. Indices must stay within 0..63 for codes to be unique, and the largest code
  // used here is far below 2^24, up to which float holds every integer.
  return static_cast<float>((((f + 1) * 64 + k) * 64 + jg) * 64 + ig);
}

// Edge codes of one boundary set.
struct Edges {
  const char* name;
  int w, e, s, n;
};

// nodex * nodey should equal the number of processes, except when one process holds the whole
// domain by itself.
struct Layout {
  int nodex, nodey;
};

// One model serves all cases; configure allocates its buffers anew for each layout, so views into
// them must not be kept from one layout to the next.
Model model;

void set_flags() {
  ParamI& p = parami;
  // An edge is flagged only where the subdomain touches the domain's edge and the code there is
  // not 1, periodic. In a 2x1 layout with open edges the first process has ibw = 1 and ibe = 0,
  // the second the reverse.
  p.ibw = (p.myi == 1 && p.wbc != 1) ? 1 : 0;
  p.ibe = (p.myi == p.nodex && p.ebc != 1) ? 1 : 0;
  p.ibs = (p.myj == 1 && p.sbc != 1) ? 1 : 0;
  p.ibn = (p.myj == p.nodey && p.nbc != 1) ? 1 : 0;
  set_corner_flags();
}

// The configuration records and buffers of one layout. alone: this process by itself
// holds the whole domain (every neighbour is this process).
void configure(Layout lay, const Edges& bc, bool alone = false) {
  // The records start from their defaults, so no setting of an earlier case carries over.
  parami = ParamI{};
  paramr = ParamR{};
  paraml = ParamL{};
  ParamI& p = parami;
  p.nx = NX, p.ny = NY, p.nz = NZ;
  p.nodex = lay.nodex, p.nodey = lay.nodey;
  p.numprocs = nprocs;
  // With alone, process_grid runs under id 0, the only position in a 1x1 grid; the real rank is
  // put back afterwards.
  p.myid = alone ? 0 : rank;
  p.ni = NX / p.nodex, p.nj = NY / p.nodey, p.nk = NZ;
  // Three halo points on each side and one ghost level below and above: ni = 8 gives i = -2..11,
  // nk = 5 gives k = 0..6.
  p.ib = -2, p.ie = p.ni + 3, p.jb = -2, p.je = p.nj + 3, p.kb = 0, p.ke = p.nk + 1;
  p.wbc = bc.w, p.ebc = bc.e, p.sbc = bc.s, p.nbc = bc.n;
  p.bbc = 1, p.tbc = 1;
  // The comm_3q kind carries three fields and the tracer slice uses slot 2, so numq and npt must
  // not be smaller than this.
  p.numq = 3, p.npt = 2, p.stat_out = 1;
  p.ppnode = 1;
  // The two sets of weights differ, so swapping bottom and top would show. All are exact binary
  // fractions, which lets the extrapolation test compare with ==.
  paramr.cgs1 = 1.5f, paramr.cgs2 = -0.75f, paramr.cgs3 = 0.25f;
  paramr.cgt1 = 1.25f, paramr.cgt2 = -0.5f, paramr.cgt3 = 0.25f;
  process_grid();
  if (alone) {
    // With every neighbour set to this process, each exchange becomes a message to itself, and no
    // other process need take part.
    p.myid = rank;
    p.mywest = p.myeast = p.mysouth = p.mynorth = rank;
    p.mysw = p.mynw = p.myne = p.myse = rank;
  }
  // The flags depend on myi and myj, which this function does not set itself, so process_grid has
  // to come first. The allocations follow once the dimensions are known.
  set_flags();
  allocate_grid_and_buffers(model);
  allocate_base_state(model);
  reset_tag_counters();
}

// ---------------------------------------------------------------------------------------
// A field kind as the tests see it, with the call that exchanges it.

enum class Moves { sides, x_only, y_only, corners };

struct Kind {
  const char* name;
  // depth is the halo width moved; xs and ys are 1 for an array with one extra point in that
  // direction, as for u in x and v in y.
  int depth, xs, ys;
  // With nk = 5, comm_3t (1 and 1) moves levels 1..6, while comm_3w (2 and 0) moves 2..5.
  int k0, k1_above;  // levels moved: k0 .. nk + k1_above
  bool wlevel;       // array spans kb..ke+1
  bool planar;       // two-dimensional array
  int nf;            // fields carried
  Moves moves;
  // The tag counter of the kind's family, held as a pointer to member so that one loop can check
  // all families.
  int ParamI::*counter;
  // Tags used up by one exchange: 4 for the four sides, 2 for a single direction, and 0 for the
  // corner exchanges, which must leave ntags alone.
  int advance;
};

// Test fields: (ib:ie+xs, jb:je+ys, kb:ke[+1], 1:nf); two-dimensional kinds use level 1.
struct TestField {
  Field4 a;
  F3 f3(int n = 1) const { return a.slab(n); }
  // The view covers the array's lowest level, which is level 1 only because make_field gives
  // planar kinds the level bounds 1..1.
  F2 f2() const { return F2(a.data(), {a.bounds()[0], a.bounds()[1]}); }
};

void make_field(TestField& t, const Kind& K) {
  const ParamI& p = parami;
  // Own columns get codes on the ghost levels too, so an exchange that moves a level it should not
  // would put a code where the halo must still hold the sentinel.
  const Bounds kb = K.planar ? Bounds{1, 1} : Bounds{p.kb, p.ke + (K.wlevel ? 1 : 0)};
  t.a.allocate({Bounds{p.ib, p.ie + K.xs}, Bounds{p.jb, p.je + K.ys}, kb, Bounds{1, K.nf}});
  const i64 ni = p.ni, nj = p.nj;
  for (int f = 1; f <= K.nf; ++f)
    for (i64 k = kb.lo; k <= kb.hi; ++k)
      for (i64 j = p.jb; j <= p.je + K.ys; ++j)
        for (i64 i = p.ib; i <= p.ie + K.xs; ++i) {
          // The extra staggered point counts as own on both sides of a shared face. With ni = 8
          // the first subdomain's i = 9 and the second's i = 1 are both global index 9 and hold
          // the same code.
          const bool own = i >= 1 && i <= ni + K.xs && j >= 1 && j <= nj + K.ys;
          t.a(i, j, k, f) = own ? code((p.myi - 1) * ni + i, (p.myj - 1) * nj + j, k, f) : sentinel;
        }
}

// Position along one direction: 0 own, -1 halo below within depth, +1 halo above, 2 other.
int place(i64 i, i64 n, int stag, int depth) {
  // With n = 8, stag = 1 and depth = 3, points 1..9 give 0, -2..0 give -1, 10..12 give 1, and
  // anything farther gives 2.
  if (i >= 1 && i <= n + stag) return 0;
  if (i >= 1 - depth && i <= 0) return -1;
  if (i >= n + stag + 1 && i <= n + stag + depth) return 1;
  return 2;
}

// In C++ the remainder of a negative number is not positive, hence the added n: with n = 16,
// wrap(0) is 16, wrap(-2) is 14 and wrap(17) is 1.
i64 wrap(i64 g, i64 n) { return ((g - 1) % n + n) % n + 1; }

// Works out from the indices alone what a point must hold after the exchange, without using the
// exchange code or its buffers.
float expected(const Kind& K, i64 i, i64 j, i64 k, int f) {
  const ParamI& p = parami;
  const i64 ni = p.ni, nj = p.nj;
  const int px = place(i, ni, K.xs, K.depth), py = place(j, nj, K.ys, K.depth);
  const i64 ig = (p.myi - 1) * ni + i, jg = (p.myj - 1) * nj + j;
  // Own points must come through unchanged on every level, including levels the exchange does not
  // move.
  if (px == 0 && py == 0) return code(ig, jg, k, f);
  const i64 k1 = K.planar ? 1 : p.nk + K.k1_above;
  const i64 k0 = K.planar ? 1 : K.k0;
  if (k < k0 || k > k1 || px == 2 || py == 2) return sentinel;
  // A halo side is open unless its domain edge is flagged; a direction in which the point is own
  // puts no limit on it.
  const bool x_open = px == 0 || (px < 0 ? p.ibw == 0 : p.ibe == 0);
  const bool y_open = py == 0 || (py < 0 ? p.ibs == 0 : p.ibn == 0);
  bool served = false;
  switch (K.moves) {
    // On two bools != means exactly one: the point is in the halo in one direction and own in the
    // other, so corners are left out.
    case Moves::sides: served = (px == 0) != (py == 0); break;
    case Moves::x_only: served = py == 0 && px != 0; break;
    case Moves::y_only: served = px == 0 && py != 0; break;
    case Moves::corners: served = px != 0 && py != 0; break;
  }
  if (!served || !x_open || !y_open) return sentinel;
  // Wrapping by nx also suits staggered arrays. For u on the last subdomain with nx = 16, the
  // first halo point above is global 18 and wraps to 2, not 1, because face 17 already stands for
  // face 1.
  return code(px == 0 ? ig : wrap(ig, p.nx), py == 0 ? jg : wrap(jg, p.ny), k, f);
}

void check_field(const Kind& K, const TestField& t, const std::string& label) {
  // The walk covers the whole allocation, so stray writes on ghost levels or in unserved corners
  // are caught as well. Values are only copied, never computed, so != is exact.
  const auto& b = t.a.bounds();
  for (int f = 1; f <= K.nf; ++f)
    for (i64 k = b[2].lo; k <= b[2].hi; ++k)
      for (i64 j = b[1].lo; j <= b[1].hi; ++j)
        for (i64 i = b[0].lo; i <= b[0].hi; ++i) {
          const float want = expected(K, i, j, k, f), got = t.a(i, j, k, f);
          if (got != want) {
            char msg[200];
            std::snprintf(msg, sizeof msg, "%s: (%lld,%lld,%lld,%d) = %.1f, expected %.1f",
                          label.c_str(), (long long)i, (long long)j, (long long)k, f, got,
                          want);
            fail(msg);
          }
        }
}

// Buffers the driver does not allocate (the 1-point u and v members have no caller).
struct SpareBuffers {
  Field2 b[8];
  Requests1 req1, req2;
  // The first four buffers hold strips of we points, the last four strips of sn points, by nk
  // levels. They are one point deep, so they suit only the depth-1 exchanges.
  void allocate(int we, int sn) {
    const ParamI& p = parami;
    for (int n = 0; n < 8; ++n)
      b[n].allocate({Bounds{1, n < 4 ? we : sn}, Bounds{1, p.nk}});
    for (auto* r : {&req1, &req2}) {
      r->allocate({Bounds{1, 8}});
      // MPI's completion calls pass over null requests, so slots that an exchange does not use
      // cause no wait.
      r->fill(MPI_REQUEST_NULL);
    }
  }
};

// Expands to the eight buffers of one group in the order the exchange calls take them. The macros
// name m, so a Model called m must be in scope where they are used.
#define B8(f) m.comm.f.ws, m.comm.f.wr, m.comm.f.es, m.comm.f.er, m.comm.f.ss, \
              m.comm.f.sr, m.comm.f.ns, m.comm.f.nr
// The same eight for buffer groups with a trailing slot index, such as pt3 for tracers; n picks
// the slot.
#define S8(f, n)                                                                         \
  m.comm.f.ws.slab(n), m.comm.f.wr.slab(n), m.comm.f.es.slab(n),                  \
      m.comm.f.er.slab(n), m.comm.f.ss.slab(n), m.comm.f.sr.slab(n),              \
      m.comm.f.ns.slab(n), m.comm.f.nr.slab(n)
#define C1 m.comm.cor1.nws, m.comm.cor1.nwr, m.comm.cor1.nes, m.comm.cor1.ner, \
           m.comm.cor1.sws, m.comm.cor1.swr, m.comm.cor1.ses, m.comm.cor1.ser
#define C3 m.comm.cor3.nws, m.comm.cor3.nwr, m.comm.cor3.nes, m.comm.cor3.ner, \
           m.comm.cor3.sws, m.comm.cor3.swr, m.comm.cor3.ses, m.comm.cor3.ser

SpareBuffers spare_u, spare_v;

using Run = std::function<void(TestField&)>;

// Buffers and requests are looked up when start or end runs, not when the table is built.
struct Row {
  Kind kind;
  Run start, end;  // a corner exchange has no end
};

// tag_cases picks rows by position (0, 5, 7, 8 and 9), so a new kind belongs after these. The
// lambdas run after this function has returned: they may capture the references m, su and sv,
// which are bound to globals, but not a local object.
std::vector<Row> rows() {
  Model& m = model;
  const Moves sd = Moves::sides, cr = Moves::corners;
  int ParamI::*S = &ParamI::ntags;
  int ParamI::*U = &ParamI::ntagu;
  int ParamI::*V = &ParamI::ntagv;
  int ParamI::*W = &ParamI::ntagw;
  auto& su = spare_u.b;
  auto& sv = spare_v.b;
  std::vector<Row> r = {
      {{"comm_3s", 3, 0, 0, 1, 0, false, false, 1, sd, S, 4},
       [&](TestField& t) { comm_3s_start(t.f3(), B8(s3), m.comm.req_s); },
       [&](TestField& t) { comm_3s_end(t.f3(), B8(s3), m.comm.req_s); }},
      {{"comm_3s (tracer slice)", 3, 0, 0, 1, 0, false, false, 1, sd, S, 4},
       [&](TestField& t) { comm_3s_start(t.f3(), S8(pt3, 2), m.comm.req_pt.slab(2)); },
       [&](TestField& t) { comm_3s_end(t.f3(), S8(pt3, 2), m.comm.req_pt.slab(2)); }},
      {{"comm_1s", 1, 0, 0, 1, 0, false, false, 1, sd, S, 4},
       [&](TestField& t) { comm_1s_start(t.f3(), B8(s1), m.comm.req_s); },
       [&](TestField& t) { comm_1s_end(t.f3(), B8(s1), m.comm.req_s); }},
      {{"comm_3t", 3, 0, 0, 1, 1, true, false, 1, sd, S, 4},
       [&](TestField& t) { comm_3t_start(t.f3(), B8(t3), m.comm.req_t); },
       [&](TestField& t) { comm_3t_end(t.f3(), B8(t3), m.comm.req_t); }},
      {{"comm_1t (slot 3)", 1, 0, 0, 1, 1, true, false, 1, sd, S, 4},
       [&](TestField& t) { comm_1t_start(t.f3(), S8(t1, 3), m.comm.req_t); },
       [&](TestField& t) { comm_1t_end(t.f3(), S8(t1, 3), m.comm.req_t); }},
      {{"comm_3u", 3, 1, 0, 1, 0, false, false, 1, sd, U, 4},
       [&](TestField& t) { comm_3u_start(t.f3(), B8(u3), m.comm.req_u); },
       [&](TestField& t) { comm_3u_end(t.f3(), B8(u3), m.comm.req_u); }},
      {{"comm_1u", 1, 1, 0, 1, 0, false, false, 1, sd, U, 4},
       [&](TestField& t) {
         // This kind has no buffers in the model, so it uses the spare ones, which
         // configure_with_spares must have sized for the current layout.
         comm_1u_start(t.f3(), su[0], su[1], su[2], su[3], su[4], su[5], su[6], su[7],
                       spare_u.req1);
       },
       [&](TestField& t) {
         comm_1u_end(t.f3(), su[0], su[1], su[2], su[3], su[4], su[5], su[6], su[7],
                     spare_u.req1);
       }},
      {{"comm_3v", 3, 0, 1, 1, 0, false, false, 1, sd, V, 4},
       [&](TestField& t) { comm_3v_start(t.f3(), B8(v3), m.comm.req_v); },
       [&](TestField& t) { comm_3v_end(t.f3(), B8(v3), m.comm.req_v); }},
      {{"comm_1v", 1, 0, 1, 1, 0, false, false, 1, sd, V, 4},
       [&](TestField& t) {
         comm_1v_start(t.f3(), sv[0], sv[1], sv[2], sv[3], sv[4], sv[5], sv[6], sv[7],
                       spare_v.req1);
       },
       [&](TestField& t) {
         comm_1v_end(t.f3(), sv[0], sv[1], sv[2], sv[3], sv[4], sv[5], sv[6], sv[7],
                     spare_v.req1);
       }},
      {{"comm_3w", 3, 0, 0, 2, 0, true, false, 1, sd, W, 4},
       [&](TestField& t) { comm_3w_start(t.f3(), B8(w3), m.comm.req_w); },
       [&](TestField& t) { comm_3w_end(t.f3(), B8(w3), m.comm.req_w); }},
      {{"comm_1w", 1, 0, 0, 2, 0, true, false, 1, sd, W, 4},
       [&](TestField& t) { comm_1w_start(t.f3(), B8(w1), m.comm.req_w); },
       [&](TestField& t) { comm_1w_end(t.f3(), B8(w1), m.comm.req_w); }},
      {{"comm_2d (s3buf)", 3, 0, 0, 1, 0, false, true, 1, sd, S, 4},
       [&](TestField& t) { comm_2d_start(t.f2(), B8(s3), m.comm.req_s); },
       [&](TestField& t) {
         // The 2-D exchange is finished in two calls, each with its four buffers and both with the
         // request array of the start. Both are needed before the field can be checked.
         comm_2dew_end(t.f2(), m.comm.s3.ws, m.comm.s3.wr, m.comm.s3.es,
                       m.comm.s3.er, m.comm.req_s);
         comm_2dns_end(t.f2(), m.comm.s3.ss, m.comm.s3.sr, m.comm.s3.ns,
                       m.comm.s3.nr, m.comm.req_s);
       }},
      {{"comm_1s2d", 1, 0, 0, 1, 0, false, true, 1, sd, S, 4},
       [&](TestField& t) { comm_1s2d_start(t.f2(), B8(s1b), m.comm.req_p); },
       [&](TestField& t) { comm_1s2d_end(t.f2(), B8(s1b), m.comm.req_p); }},
      {{"comm_2we", 2, 0, 0, 1, 0, false, false, 1, Moves::x_only, S, 2},
       [&](TestField& t) {
         // A single-direction exchange takes four buffers. It borrows those of the depth-3 scalar
         // exchange, which have room to spare for a depth of 2, so the two must not be in flight
         // together.
         comm_2we_start(t.f3(), m.comm.s3.ws, m.comm.s3.wr, m.comm.s3.es,
                        m.comm.s3.er, m.comm.req_s);
       },
       [&](TestField& t) {
         comm_2we_end(t.f3(), m.comm.s3.ws, m.comm.s3.wr, m.comm.s3.es,
                      m.comm.s3.er, m.comm.req_s);
       }},
      {{"comm_2sn", 2, 0, 0, 1, 0, false, false, 1, Moves::y_only, S, 2},
       [&](TestField& t) {
         comm_2sn_start(t.f3(), m.comm.s3.ss, m.comm.s3.sr, m.comm.s3.ns,
                        m.comm.s3.nr, m.comm.req_s);
       },
       [&](TestField& t) {
         comm_2sn_end(t.f3(), m.comm.s3.ss, m.comm.s3.sr, m.comm.s3.ns,
                      m.comm.s3.nr, m.comm.req_s);
       }},
      {{"comm_3r", 3, 0, 0, 1, 0, false, false, 2, sd, S, 4},
       [&](TestField& t) { comm_3r_start(t.f3(1), t.f3(2), B8(r3), m.comm.req_p); },
       [&](TestField& t) { comm_3r_end(t.f3(1), t.f3(2), B8(r3), m.comm.req_p); }},
      {{"comm_3q", 3, 0, 0, 1, 0, false, false, 3, sd, S, 4},
       [&](TestField& t) { comm_3q_start(t.a, B8(q3), m.comm.req_q.slab(1)); },
       [&](TestField& t) { comm_3q_end(t.a, B8(q3), m.comm.req_q.slab(1)); }},
      {{"getcorner", 1, 0, 0, 1, 0, false, false, 1, cr, S, 0},
       [&](TestField& t) { getcorner(t.f3(), C1); }, nullptr},
      {{"getcornert", 1, 0, 0, 1, 1, true, false, 1, cr, S, 0},
       [&](TestField& t) { getcornert(t.f3(), C1); }, nullptr},
      {{"getcorneru", 1, 1, 0, 1, 0, false, false, 1, cr, S, 0},
       [&](TestField& t) { getcorneru(t.f3(), C1); }, nullptr},
      {{"getcornerv", 1, 0, 1, 1, 0, false, false, 1, cr, S, 0},
       [&](TestField& t) { getcornerv(t.f3(), C1); }, nullptr},
      {{"getcornerw", 1, 0, 0, 1, 0, true, false, 1, cr, S, 0},
       [&](TestField& t) { getcornerw(t.f3(), C1); }, nullptr},
      {{"getcorner3", 3, 0, 0, 1, 0, false, false, 1, cr, S, 0},
       [&](TestField& t) { getcorner3(t.f3(), C3); }, nullptr},
      {{"getcorneru3", 3, 1, 0, 1, 0, false, false, 1, cr, S, 0},
       [&](TestField& t) { getcorneru3(t.f3(), C3); }, nullptr},
      {{"getcornerv3", 3, 0, 1, 1, 0, false, false, 1, cr, S, 0},
       [&](TestField& t) { getcornerv3(t.f3(), C3); }, nullptr},
      {{"getcornerw3", 3, 0, 0, 1, 1, true, false, 1, cr, S, 0},
       [&](TestField& t) { getcornerw3(t.f3(), C3); }, nullptr},
      {{"comm_2d_corner", 1, 0, 0, 1, 0, false, true, 1, cr, S, 0},
       [&](TestField& t) { comm_2d_corner(t.f2()); }, nullptr},
      {{"getcorner3_2d", 3, 0, 0, 1, 0, false, true, 1, cr, S, 0},
       [&](TestField& t) { getcorner3_2d(t.f2()); }, nullptr},
  };
  return r;
}

// Code 1 has to appear on both ends of a direction or on neither: the consistency cases judge x by
// the west code and y by the south code alone.
const Edges edge_sets[] = {
    {"periodic", 1, 1, 1, 1},
    {"open", 2, 2, 2, 2},
    {"x periodic, y free-slip", 1, 1, 3, 3},
    {"x no-slip, y open", 4, 4, 2, 2},
    {"x open, y periodic", 2, 2, 1, 1},
};

std::vector<Layout> layouts() {
  // Any count other than 1 or 2 gets the four-process layouts, so the test must be started on 1, 2
  // or 4 processes.
  if (nprocs == 1) return {{1, 1}};
  if (nprocs == 2) return {{2, 1}, {1, 2}};
  return {{2, 2}, {4, 1}};
}

std::string label(Layout lay, const Edges& bc) {
  return std::to_string(lay.nodex) + "x" + std::to_string(lay.nodey) + " " + bc.name;
}

void configure_with_spares(Layout lay, const Edges& bc, bool alone = false) {
  configure(lay, bc, alone);
  // A strip along the south or north edge of u has ni + 1 points, and one along the west or east
  // edge of v has nj + 1; hence the differing sizes.
  spare_u.allocate(parami.nj, parami.ni + 1);
  spare_v.allocate(parami.nj + 1, parami.ni);
}

// Every field kind, one exchange at a time, then all side exchanges in flight together.
void exchange_cases(Layout lay, const Edges& bc) {
  configure_with_spares(lay, bc);
  const std::vector<Row> table = rows();
  run_case("exchange, every kind: " + label(lay, bc), [&] {
    for (const Row& row : table) {
      TestField t;
      make_field(t, row.kind);
      // The counter runs on from row to row, so the difference is checked and not the value. The
      // scalar family uses 40 tags in one pass through the table.
      const int before = parami.*row.kind.counter;
      row.start(t);
      // Corner rows hold an empty function here; their start call completes the exchange by
      // itself.
      if (row.end) row.end(t);
      if (parami.*row.kind.counter != before + row.kind.advance)
        fail(std::string(row.kind.name) + ": tag counter did not advance as expected");
      check_field(row.kind, t, row.kind.name);
    }
  });

  run_case("exchanges in flight together: " + label(lay, bc), [&] {
    Model& m = model;
    // Needed for the count at the end of this case, which assumes that the counter starts from 0.
    reset_tag_counters();
    // Starts in one order, ends in the reverse order, each with its own buffers and
    // request array; the tags alone keep the messages apart.
    struct InFlight {
      // The table row supplies the kind for filling and checking; start and end may differ from
      // that row's own.
      int row;
      Run start, end;
    };
    std::vector<Row> tab = rows();
    auto find = [&](const char* n) {
      for (size_t q = 0; q < tab.size(); ++q)
        if (std::strcmp(tab[q].kind.name, n) == 0) return static_cast<int>(q);
      // A misspelt or renamed kind stops the test at once, since no valid index could be returned.
      std::abort();
    };
    // Where a table row's request array is already taken, another stands in: comm_3s holds req_s,
    // comm_3r holds req_p and comm_3t holds req_t. comm_1t flies twice, with buffer slots 1 and 2.
    // comm_1v is not among the flights, which leaves spare_v.req1 free for comm_1s2d.
    std::vector<InFlight> flights = {
        {find("comm_3s"), tab[find("comm_3s")].start, tab[find("comm_3s")].end},
        {find("comm_3s (tracer slice)"), tab[find("comm_3s (tracer slice)")].start,
         tab[find("comm_3s (tracer slice)")].end},
        {find("comm_1s"),
         [&](TestField& t) { comm_1s_start(t.f3(), B8(s1), m.comm.req_pt.slab(1)); },
         [&](TestField& t) { comm_1s_end(t.f3(), B8(s1), m.comm.req_pt.slab(1)); }},
        {find("comm_1s2d"),
         [&](TestField& t) { comm_1s2d_start(t.f2(), B8(s1b), spare_v.req1); },
         [&](TestField& t) { comm_1s2d_end(t.f2(), B8(s1b), spare_v.req1); }},
        {find("comm_3t"), tab[find("comm_3t")].start, tab[find("comm_3t")].end},
        {find("comm_1t (slot 3)"),
         [&](TestField& t) { comm_1t_start(t.f3(), S8(t1, 1), spare_v.req2); },
         [&](TestField& t) { comm_1t_end(t.f3(), S8(t1, 1), spare_v.req2); }},
        {find("comm_1t (slot 3)"),
         [&](TestField& t) { comm_1t_start(t.f3(), S8(t1, 2), spare_u.req2); },
         [&](TestField& t) { comm_1t_end(t.f3(), S8(t1, 2), spare_u.req2); }},
        {find("comm_3u"), tab[find("comm_3u")].start, tab[find("comm_3u")].end},
        {find("comm_1u"), tab[find("comm_1u")].start, tab[find("comm_1u")].end},
        {find("comm_3v"), tab[find("comm_3v")].start, tab[find("comm_3v")].end},
        {find("comm_3w"), tab[find("comm_3w")].start, tab[find("comm_3w")].end},
        {find("comm_3r"), tab[find("comm_3r")].start, tab[find("comm_3r")].end},
        {find("comm_3q"), tab[find("comm_3q")].start, tab[find("comm_3q")].end},
    };
    // All fields are in place before the first start and the vector does not grow afterwards, so
    // their storage stays put while messages are pending.
    std::vector<TestField> fields(flights.size());
    for (size_t q = 0; q < flights.size(); ++q) make_field(fields[q], tab[flights[q].row].kind);
    for (size_t q = 0; q < flights.size(); ++q) flights[q].start(fields[q]);
    // The test comes before the decrement, so the unsigned index runs from 12 down to 0 for the 13
    // flights and the loop then ends.
    for (size_t q = flights.size(); q-- > 0;) flights[q].end(fields[q]);
    // Checking waits until every exchange has ended, so a message that landed in another flight's
    // field is seen too.
    for (size_t q = 0; q < flights.size(); ++q)
      check_field(tab[flights[q].row].kind, fields[q], tab[flights[q].row].kind.name);
    // Nine of the flights draw on ntags, the t, r and q exchanges among them, at 4 tags each: 36.
    if (parami.ntags != 4 * 9) fail("ntags after nine scalar-family starts");
  });
}

// ---------------------------------------------------------------------------------------
// Edge fill followed by the complete exchange, against the same fill of the whole domain
// on one process.

void fill_global_codes(Field3& s) {
  const ParamI& p = parami;
  s.allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}, Bounds{p.kb, p.ke}});
  for (i64 k = p.kb; k <= p.ke; ++k)
    for (i64 j = p.jb; j <= p.je; ++j)
      for (i64 i = p.ib; i <= p.ie; ++i) {
        // Ghost levels 0 and nk + 1 get the sentinel here, unlike in make_field, so only interior
        // points start with a code.
        const bool own = i >= 1 && i <= p.ni && j >= 1 && j <= p.nj && k >= 1 && k <= p.nk;
        s(i, j, k) = own ? code((p.myi - 1) * p.ni + i, (p.myj - 1) * p.nj + j, k, 0)
                         : sentinel;
      }
}

// Along one direction: -1 beyond the low non-periodic domain edge, 1 beyond the high one,
// 0 inside the domain (or across a periodic edge).
int beyond(i64 g, i64 n, bool periodic) {
  if (periodic) return 0;
  // With n = 16, g = 0 gives -1 and g = 17 gives 1; in a periodic direction both give 0, because
  // wrap then finds their owner inside the domain.
  return g < 1 ? -1 : (g > n ? 1 : 0);
}

void consistency_cases(Layout lay, const Edges& bc) {
  // The whole domain on this process alone.
  configure(Layout{1, 1}, bc, true);
  // g and gp have storage of their own and whole-domain bounds, so they outlive the second
  // configure below, which replaces parami and the model's buffers. The reference must therefore
  // be finished before it.
  Field3 g;
  fill_global_codes(g);
  Model& m = model;
  bcs(g);
  comm_all_s(g, B8(s3), C3, m.comm.req_s);
  Field3 gp;  // the interpolation preparation of the whole domain
  fill_global_codes(gp);
  prepcorners(gp, C1, B8(s1), m.comm.req_s, 1);

  // From here on p describes the subdomain layout; fresh arrays are filled under it with the same
  // global codes.
  configure(lay, bc);
  const ParamI& p = parami;
  Field3 s, sp;
  fill_global_codes(s);
  // prepcorners gets its own copy, because the first case alters s.
  fill_global_codes(sp);

  run_case("bcs + comm_all_s equals the one-process fill: " + label(lay, bc), [&] {
    bcs(s);
    comm_all_s(s, B8(s3), C3, m.comm.req_s);
    // The whole array is compared, halo and ghost levels included; levels that neither run writes
    // hold the sentinel on both sides.
    for (i64 k = p.kb; k <= p.ke; ++k)
      for (i64 j = p.jb; j <= p.je; ++j)
        for (i64 i = p.ib; i <= p.ie; ++i) {
          const i64 ig = (p.myi - 1) * p.ni + i, jg = (p.myj - 1) * p.nj + j;
          // Points beyond an edge in both directions are compared as well; only the two cases
          // below are skipped.
          const int bx = beyond(ig, p.nx, bc.w == 1), by = beyond(jg, p.ny, bc.s == 1);
          // Beyond one non-periodic edge, at the ends of this subdomain's stretch of it:
          // only the first line beyond an open edge's end is patched like the whole-domain
          // fill; the mirror of a wall and the outer lines are not.
          if (bx != 0 && by == 0 && (j < 1 || j > p.nj)) {
            const int code_x = bx < 0 ? bc.w : bc.e;
            // On an open west edge with nj = 6, rows 0 and 7 are still compared, while -2, -1, 8
            // and 9 are skipped. On a wall all six are skipped.
            if (!(code_x == 2 && (j == 0 || j == p.nj + 1))) continue;
          }
          // The same rule with x and y exchanged, for the ends of a stretch of the south or north
          // edge.
          if (by != 0 && bx == 0 && (i < 1 || i > p.ni)) {
            const int code_y = by < 0 ? bc.s : bc.n;
            if (!(code_y == 2 && (i == 0 || i == p.ni + 1))) continue;
          }
          // The same point of the whole-domain array (periodic wraps by the domain size).
          const i64 gi2 = bx != 0 ? ig : wrap(ig, p.nx);
          // Beyond a non-periodic edge the global index is used as it is and reads the reference
          // array's own halo; otherwise it is wrapped to an interior point, so 17 reads 1 when nx
          // = 16.
          const i64 gj = by != 0 ? jg : wrap(jg, p.ny);
          if (s(i, j, k) != g(gi2, gj, k)) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "(%lld,%lld,%lld) = %.1f, whole domain %.1f",
                          (long long)i, (long long)j, (long long)k, s(i, j, k),
                          g(gi2, gj, k));
            fail(msg);
          }
        }
  });

  run_case("prepcorners box equals the one-process preparation: " + label(lay, bc), [&] {
    // Only the first halo ring and the ghost levels 0 and nk + 1 are compared. Within that box no
    // point is exempt, corners and ends of edges included.
    prepcorners(sp, C1, B8(s1), m.comm.req_s, 1);
    for (i64 k = 0; k <= p.nk + 1; ++k)
      for (i64 j = 0; j <= p.nj + 1; ++j)
        for (i64 i = 0; i <= p.ni + 1; ++i) {
          const i64 ig = (p.myi - 1) * p.ni + i, jg = (p.myj - 1) * p.nj + j;
          const i64 gi = beyond(ig, p.nx, bc.w == 1) != 0 ? ig : wrap(ig, p.nx);
          const i64 gj = beyond(jg, p.ny, bc.s == 1) != 0 ? jg : wrap(jg, p.ny);
          if (sp(i, j, k) != gp(gi, gj, k)) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "(%lld,%lld,%lld) = %g, whole domain %g",
                          (long long)i, (long long)j, (long long)k, sp(i, j, k), gp(gi, gj, k));
            fail(msg);
          }
        }
  });
}

// ---------------------------------------------------------------------------------------
// Edge fills on one subdomain that owns every edge (no communication).

void fill_cases() {
  // One process that holds the whole domain with open edges has all four edge flags set, so each
  // fill acts on every side.
  configure(Layout{1, 1}, Edges{"open", 2, 2, 2, 2}, true);
  const ParamI& p = parami;
  const i64 ni = p.ni, nj = p.nj, nk = p.nk;

  struct FillRow {
    const char* name;
    int xs, ys;
    bool wlevel, planar;
    std::function<void(Field3&)> fill;
  };
  // The next case takes rows 0 to 3 of this table by position, so their order must stay.
  const std::vector<FillRow> fills = {
      {"bcs", 0, 0, false, false, [](Field3& a) { bcs(a); }},
      {"bcu", 1, 0, false, false, [](Field3& a) { bcu(a); }},
      {"bcv", 0, 1, false, false, [](Field3& a) { bcv(a); }},
      {"bcw", 0, 0, true, false, [](Field3& a) { bcw(a, 0); }},
      {"bc2d", 0, 0, false, true,
       [](Field3& a) { bc2d(F2(a.data(), {a.bounds()[0], a.bounds()[1]})); }},
  };
  // With a single subdomain local and global indices agree, so i and j go straight into the code.
  auto make = [&](Field3& a, const FillRow& r) {
    const Bounds kb = r.planar ? Bounds{1, 1} : Bounds{p.kb, p.ke + (r.wlevel ? 1 : 0)};
    a.allocate({Bounds{p.ib, p.ie + r.xs}, Bounds{p.jb, p.je + r.ys}, kb});
    for (i64 k = kb.lo; k <= kb.hi; ++k)
      for (i64 j = p.jb; j <= p.je + r.ys; ++j)
        for (i64 i = p.ib; i <= p.ie + r.xs; ++i)
          a(i, j, k) = (i >= 1 && i <= ni + r.xs && j >= 1 && j <= nj + r.ys) ? code(i, j, k, 0)
                                                                               : sentinel;
  };

  run_case("edge fills: open, walls, other codes (one subdomain)", [&] {
    for (const FillRow& r : fills)
      for (int c : {2, 3, 4, 7}) {
        // The codes are changed without setting the flags again. That works because none of the
        // four values is 1, so every edge stays flagged. Code 7 stands for one the fills do not
        // handle and must leave the array as it was.
        parami.wbc = parami.ebc = parami.sbc = parami.nbc = c;
        Field3 a, before;
        make(a, r);
        // Filled the same way as a, so it keeps the state from before the fill.
        make(before, r);
        r.fill(a);
        // For w the fill serves levels 2..nk; levels 1 and nk + 1 have to stay untouched when bcw
        // is called with flag 0.
        const i64 k0 = r.planar ? 1 : (r.wlevel ? 2 : 1), k1 = r.planar ? 1 : nk;
        const std::string tag = std::string(r.name) + " code " + std::to_string(c);
        // Along each edge, beside the interior: ghost m = 1..3 outward from the edge point.
        for (i64 k = a.lbound(3); k <= a.ubound(3); ++k) {
          const bool lev = k >= k0 && k <= k1;
          for (int side = 0; side < 4; ++side) {
            // Sides 0 and 1 are the low and high x edges, 2 and 3 the low and high y edges; an
            // even number is a low edge.
            const bool xdir = side < 2;
            const int st = xdir ? r.xs : r.ys;  // normal velocity at this edge
            const i64 n = xdir ? ni : nj;
            // For u with ni = 16 the edge points are 1 and 17, so ghost m = 1 is point 0 on the
            // low side and 18 on the high side.
            const i64 edge = (side % 2 == 0) ? 1 : n + st;
            const i64 out = (side % 2 == 0) ? -1 : 1;
            const i64 len = xdir ? nj + r.ys : ni + r.xs;
            for (i64 q = 1; q <= len; ++q) {
              auto at = [&](Field3& f, i64 mm) -> float& {
                // Positive mm goes outward into the ghosts, 0 is the edge point and negative mm
                // goes inward.
                return xdir ? f(edge + out * mm, q, k) : f(q, edge + out * mm, k);
              };
              // Sources are read after the fill: an earlier edge may have set a wall
              // face that a later edge copies. The edge point itself changes only for the
              // normal velocity at a wall.
              for (int mm = 0; mm <= 3; ++mm) {
                // Starts from the old value, which stays the expected one on unserved levels and
                // for code 7.
                float want = mm == 0 ? at(before, 0) : at(before, mm);
                if (lev && c != 7) {
                  // At an open edge every ghost repeats the edge point.
                  if (c == 2) want = mm == 0 ? at(before, 0) : at(a, 0);
                  else if (st == 1) want = mm == 0 ? 0.0f : -at(a, -mm);
                  else if (mm > 0) want = at(a, 1 - mm);
                }
                // This point may have been changed from another side: u(1,1) lies on the west wall
                // and is set to zero there, which the walk along the south edge must not count as
                // an error.
                if (mm == 0 && st == 0) continue;
                if (at(a, mm) != want) {
                  fail(tag + ": side " + std::to_string(side) + " line " +
                       std::to_string(q) + " level " + std::to_string(k) + " point " +
                       std::to_string(mm));
                  // One message is enough for a line, so the remaining points of that line are not
                  // compared.
                  break;
                }
              }
            }
          }
        }
        // The outer corner points are left to the patches, except in the 2-D fill.
        const float outer = a(-2, -2, 1);
        if (!r.planar && outer != sentinel) fail(tag + ": outer corner written");
        if (r.planar && c != 7 && outer == sentinel) fail(tag + ": corner block not filled");
      }
  });

  run_case("edge fills: corner and level details", [&] {
    // The case before this one left code 7 behind; the edge flags are still those of fill_cases.
    parami.wbc = parami.ebc = parami.sbc = parami.nbc = 2;
    Field3 s;
    make(s, fills[0]);
    // Read before the fill, when (1,0) is still a halo point and holds the sentinel. The values
    // expected below fit an x pass that reaches row 0 first and a y pass that covers column 0
    // afterwards: s(0,1) takes s(1,1), and s(0,0) then takes s(0,1).
    const float s10 = s(1, 0, 1);
    bcs(s);
    if (s(0, 0, 1) != s(1, 1, 1)) fail("bcs: s(0,0) should be s(1,1)");
    if (s(-1, 0, 1) != s10 || s(-2, 0, 1) != s10) fail("bcs: s(-1..-2,0) should be old s(1,0)");
    if (s(0, -1, 1) != s(1, 1, 1) || s(0, -2, 1) != s(1, 1, 1)) fail("bcs: s(0,-1..-2)");
    if (s(-1, -1, 1) != sentinel || s(-2, -2, 1) != sentinel) fail("bcs: outer corner");
    if (s(0, 1, 0) != sentinel || s(0, 1, nk + 1) != sentinel) fail("bcs: ghost levels written");

    // Rigid bottom and lid, on a subdomain with no flagged edge.
    parami.ibw = parami.ibe = parami.ibs = parami.ibn = 0;
    Field3 w;
    make(w, fills[3]);
    // Both boundary levels are loaded with 9, halo included, so zeros that were written and points
    // left alone can be told apart.
    for (i64 j = p.jb; j <= p.je; ++j)
      for (i64 i = p.ib; i <= p.ie; ++i) w(i, j, 1) = w(i, j, nk + 1) = 9.0f;
    bcw(w, 1);
    for (i64 k : {i64{1}, nk + 1})
      for (i64 j = p.jb; j <= p.je; ++j)
        for (i64 i = p.ib; i <= p.ie; ++i) {
          // bcw with flag 1 must clear the interior and the first halo ring and leave the second
          // and third rings at 9.
          const bool ring = i >= 0 && i <= ni + 1 && j >= 0 && j <= nj + 1;
          if (w(i, j, k) != (ring ? 0.0f : 9.0f)) {
            fail("bcw flag 1 at (" + std::to_string(i) + "," + std::to_string(j) + ")");
            // This leaves only the loop over i, so each row reports at most one point.
            break;
          }
        }
    if (w(0, 2, 3) != sentinel) fail("bcw flag 1 changed a lateral ghost without flags");

    // Ghost levels by extrapolation over every column.
    Field3 e;
    make(e, fills[0]);
    // Each column holds its level number, in the halo as well, so the same two extrapolated values
    // are expected everywhere.
    for (i64 k = 1; k <= nk; ++k)
      for (i64 j = p.jb; j <= p.je; ++j)
        for (i64 i = p.ib; i <= p.ie; ++i) e(i, j, k) = static_cast<float>(k);
    extrapbcs(e);
    // With the weights set in configure this gives 1.5 - 1.5 + 0.75 = 0.75 at the bottom, and 6.25
    // - 2 + 0.75 = 5 at the top for nk = 5.
    const float bottom = 1.5f * 1 - 0.75f * 2 + 0.25f * 3;
    const float top = 1.25f * nk - 0.5f * (nk - 1) + 0.25f * (nk - 2);
    if (e(-2, -2, 0) != bottom || e(p.ie, p.je, 0) != bottom) fail("extrapbcs bottom");
    if (e(-2, p.je, nk + 1) != top || e(3, 3, nk + 1) != top) fail("extrapbcs top");

    // Flat terrain: w at level 1 is zero over the first ghost ring and nowhere else.
    Field2 zmet, dzx, dzy;
    for (Field2* f : {&zmet, &dzx, &dzy}) f->allocate({Bounds{p.ib, p.ie}, Bounds{p.jb, p.je}});
    zmet.fill(1.0f);
    Field3 u, v;
    make(u, fills[1]);
    make(v, fills[2]);
    make(w, fills[3]);
    // A value other than zero everywhere shows which points the call writes.
    w.fill(5.0f);
    bcwsfc(zmet, dzx, dzy, u, v, w);
    // The samples are two opposite corners of the first ring, a point of the second ring and a
    // point on level 2.
    if (w(0, 0, 1) != 0.0f || w(ni + 1, nj + 1, 1) != 0.0f || w(-1, 0, 1) != 5.0f ||
        w(1, 1, 2) != 5.0f)
      fail("bcwsfc over flat terrain");
  });
}

// ---------------------------------------------------------------------------------------
// The message tags on the wire: on two processes, rank 1 stands in for the neighbour with
// plain sends and receives under the tags the protocol gives, rank 0 runs the exchange.

bool wait_for(MPI_Request* r, int n) {
  // Polls for at most 5 seconds instead of blocking, so a message sent under an unexpected tag
  // leads to a report and not to a hang. After false the requests are still pending, and their
  // buffers must not be released.
  const double t0 = MPI_Wtime();
  int done = 0;
  while (!done) {
    MPI_Testall(n, r, &done, MPI_STATUSES_IGNORE);
    if (!done && MPI_Wtime() - t0 > 5.0) return false;
  }
  return true;
}

void tag_cases() {
  if (nprocs != 2) return;
  struct TagRow {
    const char* name;
    Layout lay;
    Edges bc;
    // These two must match: base is the offset that the family of this row's kind adds to its
    // counter.
    int row;       // kind in the exchange table
    int base;      // tag base of the family
    bool north_first;
  };
  // The periodic direction has two processes, so rank 1 is rank 0's neighbour on both sides, and
  // the tag alone tells the two messages apart. The other direction is open and sends nothing.
  const Edges xper{"x periodic", 1, 1, 2, 2}, yper{"y periodic", 2, 2, 1, 1};
  const TagRow tag_rows[] = {
      {"comm_3s tags, x", {2, 1}, xper, 0, 0, false},
      {"comm_3s tags, y", {1, 2}, yper, 0, 0, false},
      {"comm_3u tags, x", {2, 1}, xper, 5, 1000, true},
      {"comm_3u tags, y", {1, 2}, yper, 5, 1000, true},
      {"comm_3v tags, y", {1, 2}, yper, 7, 2000, true},
      {"comm_1v tags, y", {1, 2}, yper, 8, 2000, false},
      {"comm_3w tags, y", {1, 2}, yper, 9, 3000, true},
  };
  for (const TagRow& tr : tag_rows) {
    configure_with_spares(tr.lay, tr.bc);
    const std::vector<Row> tab = rows();
    const Kind& K = tab[tr.row].kind;
    const ParamI& p = parami;
    const int c = 8;  // counter value on entry
    // Starting from a value other than zero shows that the counter enters the tag: comm_3u in y
    // must use 1000 + 8 + 3 = 1011 and 1012.
    parami.*K.counter = c;
    const bool x = tr.lay.nodex == 2;
    // Receives of rank 0 in tag order c+1, c+2 (x) or c+3, c+4 (y), and the halo each fills.
    const int t1 = tr.base + c + (x ? 1 : 3), t2 = t1 + 1;
    // x: from east, from west. y: south-first from south, from north; north-first reversed.
    const bool first_low = x ? false : !tr.north_first;  // first tag fills the low halo
    // Five levels for comm_3s, but 5 + 0 - 2 + 1 = 4 for comm_3w, which starts at level 2.
    const i64 nlev = p.nk + K.k1_above - K.k0 + 1;
    // Points in one message: comm_3u in x has 3 * 12 * 5 = 180. The receives below are posted with
    // exactly this length.
    const i64 len = K.depth * (x ? p.nj + K.ys : p.ni + K.xs) * nlev;
    run_case(std::string(tr.name) + " on the wire", [&] {
      TestField t;
      make_field(t, K);
      if (rank == 0) {
        tab[tr.row].start(t);
        tab[tr.row].end(t);
        // The first pair is a point in the halo that t1 must fill, the second one in the halo for
        // t2. For comm_3s in x with ni = 8 these are i = 9 and i = -2.
        const i64 ilo = x ? (first_low ? -K.depth + 1 : p.ni + K.xs + 1) : 1;
        const i64 jlo = x ? 1 : (first_low ? -K.depth + 1 : p.nj + K.ys + 1);
        const i64 ihi = x ? (first_low ? p.ni + K.xs + 1 : -K.depth + 1) : 1;
        const i64 jhi = x ? 1 : (first_low ? p.nj + K.ys + 1 : -K.depth + 1);
        // All values of a message equal its tag, so a single halo point tells which message
        // arrived there.
        if (t.a(ilo, jlo, K.k0, 1) != static_cast<float>(t1))
          fail("the message with tag " + std::to_string(t1) + " filled the wrong halo");
        if (t.a(ihi, jhi, K.k0, 1) != static_cast<float>(t2))
          fail("the message with tag " + std::to_string(t2) + " filled the wrong halo");
        // All four tags are used up even though only two messages travel in this layout.
        if (parami.*K.counter != c + 4) fail("counter");
      } else {
        std::vector<float> out1(len, static_cast<float>(t1)), out2(len, static_cast<float>(t2));
        std::vector<float> in1(len), in2(len);
        MPI_Request r[4];
        // Sends and receives are all nonblocking, so rank 1 does not depend on the order in which
        // rank 0 posts its own.
        MPI_Isend(out1.data(), static_cast<int>(len), MPI_FLOAT, 0, t1, MPI_COMM_WORLD, &r[0]);
        MPI_Isend(out2.data(), static_cast<int>(len), MPI_FLOAT, 0, t2, MPI_COMM_WORLD, &r[1]);
        MPI_Irecv(in1.data(), static_cast<int>(len), MPI_FLOAT, 0, t1, MPI_COMM_WORLD, &r[2]);
        MPI_Irecv(in2.data(), static_cast<int>(len), MPI_FLOAT, 0, t2, MPI_COMM_WORLD, &r[3]);
        if (!wait_for(r, 4)) {
          std::printf("  rank 1: no message under tags %d, %d: FAILED\n", t1, t2);
          std::fflush(stdout);
          // Rank 0 may be waiting inside its exchange and would never reach the sum in run_case,
          // so the whole run is stopped here.
          MPI_Abort(MPI_COMM_WORLD, 1);
        }
        // Tag t1 carries rank 0's points next to the side opposite the one t1 fills.
        const i64 ni = p.ni, nj = p.nj;
        // Rank 0 uses a tag for opposite sides: what it sends to one side under t1 pairs with what
        // it receives from the other side under t1.
        const bool t1_high = first_low;  // sent toward the high side
        // The low strip starts at 1 + xs because the shared face is not sent: comm_3u starts at 2,
        // comm_3s at 1. The high strip starts at ni - depth + 1, which is 6 for ni = 8 and depth
        // 3.
        const i64 si = x ? (t1_high ? ni - K.depth + 1 : 1 + K.xs) : 1;
        const i64 sj = x ? 1 : (t1_high ? nj - K.depth + 1 : 1 + K.ys);
        // rank 0 sits at column/row 1: its global index equals the local one
        if (in1[0] != code(si, sj, K.k0, 1)) fail("first value under tag " + std::to_string(t1));
        const i64 si2 = x ? (t1_high ? 1 + K.xs : ni - K.depth + 1) : 1;
        const i64 sj2 = x ? 1 : (t1_high ? 1 + K.ys : nj - K.depth + 1);
        // The first value of a message must be the strip's lowest i and j at level k0, so this
        // also checks where packing begins.
        if (in2[0] != code(si2, sj2, K.k0, 1)) fail("first value under tag " + std::to_string(t2));
      }
    });
  }
}

// ---------------------------------------------------------------------------------------

int tag_check() {
  configure(Layout{nprocs >= 2 ? 2 : 1, 1}, Edges{"periodic", 1, 1, 1, 1});
  Model& m = model;
  Field3 s;
  fill_global_codes(s);
  // At 4 tags each, 250 exchanges use up tags 1 to 1000, the full range of the scalar family.
  for (int n = 0; n < 250; ++n) {
    comm_1s_start(s, B8(s1), m.comm.req_s);
    comm_1s_end(s, B8(s1), m.comm.req_s);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank == 0) std::printf("250 scalar exchanges within one reset passed\n");
  std::fflush(stdout);
  // The second barrier holds every process until rank 0 has flushed its line, so the stop cannot
  // overtake it.
  MPI_Barrier(MPI_COMM_WORLD);
  comm_1s_start(s, B8(s1), m.comm.req_s);  // tags 1001..1004 would be the u family's
  comm_1s_end(s, B8(s1), m.comm.req_s);
  // A run in which the check works ends inside the start call above, so getting this far is the
  // failure.
  std::printf("ERROR: the 251st exchange was not stopped\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &nprocs);
  int rc = 0;
  if (argc > 1 && std::strcmp(argv[1], "tagcheck") == 0) {
    rc = tag_check();
  } else {
    // Every process goes through the same layouts and edge sets in the same order, as the
    // collective calls in run_case require.
    for (Layout lay : layouts())
      for (const Edges& bc : edge_sets) {
        exchange_cases(lay, bc);
        consistency_cases(lay, bc);
      }
    fill_cases();
    tag_cases();
    // all_ok comes from summed counts, so every process returns the same code.
    rc = all_ok ? 0 : 1;
  }
  MPI_Finalize();
  return rc;
}
