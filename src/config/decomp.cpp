// Node groups and gather sizes; the process grid, its neighbours and the halo-message
// lengths. Every process derives the same values from the broadcast configuration.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/records.hpp"
#include "config/steps.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "config/neighbour_rank.hpp"

namespace ko5 {
namespace {

using i64 = std::int64_t;

// A size formed in 64 bits and stored in a 4-byte field. One that the field cannot hold
// would wrap into a wrong (often negative) message or buffer length, so the run stops;
// every process forms the same sizes, so every process takes this path alike.
int checked(const char* name, i64 v) {
  using lim = std::numeric_limits<std::int32_t>;
  if (v >= lim::min() && v <= lim::max()) return static_cast<int>(v);
  if (parami.myid == 0) {
    say("");
    say("  size too large for a 4-byte integer: ", name, " =", v);
    say("    ... stopping ko5 ... ");
    say("");
  }
  stop_after_barrier();
}

}  // namespace

void node_groups() {
  ParamI& p = parami;
  const i64 nprocs = i64{p.nodex} * p.nodey;
  // Integer quotient: the same as a truncated 4-byte float quotient for every rank below
  // 2^23, and still exact beyond.
  p.mynode = p.myid / p.ppnode;
  p.nodemaster = p.mynode * p.ppnode;
  p.nodes = checked("nodes", nprocs / p.ppnode);
  const bool master = p.myid == p.nodemaster;

  const i64 ni = p.ni, nj = p.nj;
  const int d2i = checked("d2i", i64{p.nodex} * (ni + 1));
  const int d2j = checked("d2j", i64{p.nodey} * (nj + 1));
  const i64 nx = p.nx, ny = p.ny;
  const int d2iu = checked("d2iu", nx + 1);
  const int d2jv = checked("d2jv", ny + 1);
  const int d3i = checked("d3i", ni + 1);
  const int d3j = checked("d3j", nj + 1);
  const int d3n = checked("d3n", std::max<i64>(p.numprocs, 1));
  const int d3t = checked("d3t", std::max<i64>(i64{p.ppnode} + p.nodes - 2, 1));

  p.d2i = p.d2is = p.d2iu = p.d2iv = 1;
  p.d2j = p.d2js = p.d2ju = p.d2jv = 1;
  p.d3i = p.d3is = p.d3iu = p.d3iv = 1;
  p.d3j = p.d3js = p.d3ju = p.d3jv = 1;
  p.d3n = p.d3t = 1;
  if (master) {
    p.d2i = d2i;
    p.d2is = p.nx;
    p.d2iu = d2iu;
    p.d2iv = p.nx;
    p.d2j = d2j;
    p.d2js = p.ny;
    p.d2ju = p.ny;
    p.d2jv = d2jv;
    p.d3i = d3i;
    p.d3is = p.ni;
    p.d3iu = d3i;
    p.d3iv = p.ni;
    p.d3j = d3j;
    p.d3js = p.nj;
    p.d3ju = p.nj;
    p.d3jv = d3j;
    p.d3n = d3n;
    p.d3t = d3t;
  }

  prt("");
  prt("  myid,mynode             = ", p.myid, p.mynode);
  prt("  nodemaster,nodes,ppnode = ", p.nodemaster, p.nodes, p.ppnode);
  prt("  nodex,nodey             = ", p.nodex, p.nodey);
  prt("");
  prt("  d2i   = ", p.d2i);
  prt("  d2is  = ", p.d2is);
  prt("  d2iu  = ", p.d2iu);
  prt("  d2iv  = ", p.d2iv);
  prt("");
  prt("  d2j   = ", p.d2j);
  prt("  d2js  = ", p.d2js);
  prt("  d2ju  = ", p.d2ju);
  prt("  d2jv  = ", p.d2jv);
  prt("");
  prt("  d3i   = ", p.d3i);
  prt("  d3is  = ", p.d3is);
  prt("  d3iu  = ", p.d3iu);
  prt("  d3iv  = ", p.d3iv);
  prt("");
  prt("  d3j   = ", p.d3j);
  prt("  d3js  = ", p.d3js);
  prt("  d3ju  = ", p.d3ju);
  prt("  d3jv  = ", p.d3jv);
  prt("");
  prt("  d3n   = ", p.d3n);
  prt("  d3t   = ", p.d3t);
  prt("");
}

void process_grid() {
  ParamI& p = parami;
  ParamL& l = paraml;
  // The grid construction sets these for the edges and corners this process owns.
  p.ibw = p.ibe = p.ibs = p.ibn = 0;
  for (bool* f : {&l.patchsws, &l.patchsww, &l.patchses, &l.patchsee, &l.patchnwn, &l.patchnww,
                  &l.patchnen, &l.patchnee, &l.p2tchsws, &l.p2tchsww, &l.p2tchses, &l.p2tchsee,
                  &l.p2tchnwn, &l.p2tchnww, &l.p2tchnen, &l.p2tchnee})
    *f = false;

  // Ranks run along x first.
  p.myj = p.myid / p.nodex + 1;
  p.myi = p.myid - p.nodex * (p.myid / p.nodex) + 1;
  prt("  myi,myj=", p.myi, p.myj);
  prt("");

  p.mynorth = nabor(p.myi, p.myj + 1, p.nodex, p.nodey);
  p.mysouth = nabor(p.myi, p.myj - 1, p.nodex, p.nodey);
  p.myeast = nabor(p.myi + 1, p.myj, p.nodex, p.nodey);
  p.mywest = nabor(p.myi - 1, p.myj, p.nodex, p.nodey);
  prt("  mywest  =", p.mywest);
  prt("  myeast  =", p.myeast);
  prt("  mysouth =", p.mysouth);
  prt("  mynorth =", p.mynorth);
  prt("");
  p.mysw = nabor(p.myi - 1, p.myj - 1, p.nodex, p.nodey);
  p.mynw = nabor(p.myi - 1, p.myj + 1, p.nodex, p.nodey);
  p.myne = nabor(p.myi + 1, p.myj + 1, p.nodex, p.nodey);
  p.myse = nabor(p.myi + 1, p.myj - 1, p.nodex, p.nodey);
  prt("  mysw    =", p.mysw);
  prt("  mynw    =", p.mynw);
  prt("  myne    =", p.myne);
  prt("  myse    =", p.myse);

  // Message lengths in 4-byte reals, formed in 64 bits.
  const i64 ni = p.ni, nj = p.nj, nk = p.nk;
  const struct {
    const char* label;  // echo label
    const char* name;
    int ParamI::*field;
    i64 value;
  } sizes[] = {
      {"  cs1we   =", "cs1we", &ParamI::cs1we, nj * nk},
      {"  cs1sn   =", "cs1sn", &ParamI::cs1sn, ni * nk},
      {"  ct1we   =", "ct1we", &ParamI::ct1we, nj * (nk + 1)},
      {"  ct1sn   =", "ct1sn", &ParamI::ct1sn, ni * (nk + 1)},
      {"  cv1we   =", "cv1we", &ParamI::cv1we, nk * (nj + 1)},
      {"  cu1sn   =", "cu1sn", &ParamI::cu1sn, nk * (ni + 1)},
      {"  cw1we   =", "cw1we", &ParamI::cw1we, nj * (nk - 1)},
      {"  cw1sn   =", "cw1sn", &ParamI::cw1sn, ni * (nk - 1)},
      {"  cs2we   =", "cs2we", &ParamI::cs2we, 2 * nj * nk},
      {"  cs2sn   =", "cs2sn", &ParamI::cs2sn, 2 * ni * nk},
      {"  cs3we   =", "cs3we", &ParamI::cs3we, 3 * nj * nk},
      {"  cs3sn   =", "cs3sn", &ParamI::cs3sn, 3 * ni * nk},
      {"  ct3we   =", "ct3we", &ParamI::ct3we, nj * (3 * nk + 3)},
      {"  ct3sn   =", "ct3sn", &ParamI::ct3sn, ni * (3 * nk + 3)},
      {"  cv3we   =", "cv3we", &ParamI::cv3we, nk * (3 * nj + 3)},
      {"  cu3sn   =", "cu3sn", &ParamI::cu3sn, nk * (3 * ni + 3)},
      {"  cw3we   =", "cw3we", &ParamI::cw3we, nj * (3 * nk - 3)},
      {"  cw3sn   =", "cw3sn", &ParamI::cw3sn, ni * (3 * nk - 3)},
  };
  for (const auto& s : sizes) p.*(s.field) = checked(s.name, s.value);

  prt("");
  for (const auto& s : sizes) prt(s.label, p.*(s.field));
  prt("");
}

}  // namespace ko5
