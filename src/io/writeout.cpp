// One history output time: the data files of that time, every selected variable in the
// order of the descriptor lists, each derived into a work array and handed to writeo.
#include <mpi.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "advection/diffusion_tendencies.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/timers.hpp"
#include "io/calcuh.hpp"
#include "io/column_diag.hpp"
#include "io/history_records.hpp"
#include "io/history_vars.hpp"
#include "io/output.hpp"
#include "io/vorticity.hpp"
#include "parallel/bc.hpp"
#include "parallel/comm.hpp"
#include "turbulence/turb_tend.hpp"

namespace ko5 {

namespace {

enum Kind { ks = hk_s, ku = hk_u, kv = hk_v, kw = hk_w };

// The data files of one output time, s (or i), u, v, w, and which of them this process
// opened; kept between calls so that their names' storage is reused.
struct HistoryFiles {
  HistFile file[4];
  bool opened[4] = {false, false, false, false};

  // empty: the file starts with no records (else the records it holds are kept)
  void open(int kind, const std::string& name, int values, bool empty) {
    HistFile& h = file[kind];
    h.name = name;
    errno = 0;
    if (!h.f.open(name, empty ? RecordFile::Mode::write : RecordFile::Mode::update, values))
      record_file_failure("open", name);
    opened[kind] = true;
  }
  // The files opened by this call, s or i first; a failed close ends the run.
  void close_opened() {
    for (int kind = hk_s; kind <= hk_w; ++kind) {
      if (!opened[kind]) continue;
      opened[kind] = false;
      errno = 0;
      if (!file[kind].f.close()) record_file_failure("close", file[kind].name);
    }
  }
  // Back to the start of a run: whatever is still open is closed without a check.
  void reset() {
    for (int kind = hk_s; kind <= hk_w; ++kind) {
      file[kind].f.close();
      file[kind].name.clear();
      opened[kind] = false;
    }
  }
};

HistoryFiles hist_files;

void put_field(Str70& dst, int pos, std::string_view text, int width) {
  for (int c = 0; c < width && pos + c < 70; ++c)
    dst[static_cast<std::size_t>(pos + c)] =
        c < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(c)] : ' ';
}

View<const float, 3> as3(View<const float, 2> v) {
  const auto& b = v.bounds();
  return View<const float, 3>(v.data(), {b[0], b[1], Bounds{1, 1}});
}

bool covers(const std::array<Bounds, 3>& b, int ihi, int jhi, int khi) {
  return b[0].lo <= 1 && b[0].hi >= ihi && b[1].lo <= 1 && b[1].hi >= jhi && b[2].lo <= 1 &&
         b[2].hi >= khi;
}

struct Sizes {
  int numi, numj, gnx, gny, levels;
};

Sizes kind_sizes(int kind) {
  const ParamI& p = parami;
  switch (kind) {
    case ku: return {p.ni + 1, p.nj, p.nx + 1, p.ny, p.maxk};
    case kv: return {p.ni, p.nj + 1, p.nx, p.ny + 1, p.maxk};
    case kw: return {p.ni, p.nj, p.nx, p.ny, p.maxk + 1};
    default: return {p.ni, p.nj, p.nx, p.ny, p.maxk};
  }
}

// A fresh run starts each history file empty at its first open: with output_filetype 1 at
// the first output time, with the others (a file per time) always. Only the process that
// writes the file empties it; a restart keeps the records its files hold.
bool starts_empty(int layout, int nwrite) {
  const ParamI& p = parami;
  const bool writer = layout == 3 || p.myid == 0;
  return p.irst == 0 && writer && (layout != 1 || nwrite == 1);
}

// Data files of this output time (step 2 of the output time).
void open_files(const RunState& rs, int iunit) {
  const ParamI& p = parami;
  const int layout = p.output_filetype;
  const bool empty = starts_empty(layout, rs.nwrite);
  const bool scalar_pass = iunit == unit_history;
  const int counts[4] = {p.s_out, p.u_out, p.v_out, p.w_out};
  std::string base(paramc.fullname.data(), static_cast<std::size_t>(p.totlen));
  if (layout == 1 || layout == 2) {
    if (p.myid != p.nodemaster) return;
    if (layout == 1) prt("");
    for (int kind = ks; kind <= kw; ++kind) {
      if (kind != ks && !scalar_pass) break;
      if (counts[kind] <= 0) continue;
      const std::string tail = history_file_tail(layout, kind, iunit, p.myid, rs.nwrite);
      put_field(paramc.fullname, p.totlen, tail, 22);
      prt(std::string(paramc.fullname.data(), paramc.fullname.size()));
      const Sizes z = kind_sizes(kind);
      hist_files.open(kind, trimmed(paramc.fullname), z.gnx * z.gny, empty);
    }
  } else if ((layout == 3) || (layout == 4 && p.myid == 0)) {
    static constexpr const char* labels[4] = {"  myid,sname=", "  myid,uname=", "  myid,vname=",
                                              "  myid,wname="};
    prt("");
    for (int kind = ks; kind <= kw; ++kind) {
      if (kind != ks && (!scalar_pass || counts[kind] <= 0)) continue;
      const std::string tail = history_file_tail(layout, kind, iunit, p.myid, rs.nwrite);
      std::string name80 = base + tail;
      name80.resize(80, ' ');
      prt(labels[kind], p.myid, "   ", name80);
      const Sizes z = kind_sizes(kind);
      const int values = layout == 3 ? z.numi * z.numj : z.gnx * z.gny;
      hist_files.open(kind, base + tail, values, empty);
    }
  }
}

// The record array of the u, v or w files: the step's tendency of that wind, free while the
// output runs (it also receives the diagnostic tendencies written there).
Field3& kind_record(State& s, int kind) {
  return kind == ku ? s.uten : kind == kv ? s.vten : s.wten;
}

// The writer of one pass: hands each variable to writeo with the sizes of its kind. The
// base state's scratch arrays are free while the output runs: rec (dum1) holds the scalar
// record being written (a 2-D field in its level 1), zwork (dum2) the column work of the
// interpolation to flat heights.
struct Pass {
  RunState& rs;
  Model& m;
  int iunit;
  bool interp;
  GatherBufs g;
  Field3& rec;
  Field3& zwork;
  std::int64_t irec = 1;

  void put(int kind, std::string_view name, View<const float, 3> f, int levels) {
    const Sizes z = kind_sizes(kind);
    const int unit = kind == ks ? iunit : unit_history + kind;
    writeo(z.numi, z.numj, 1, levels, z.gnx, z.gny, f, name, irec, unit, hist_files.file[kind],
           g);
  }
  // 2-D field: straight from its array, or through level 1 of rec where the array holds
  // no element at some interior point.
  void w2d(std::string_view name, View<const float, 2> f) {
    const auto& b = f.bounds();
    if (b[0].lo <= 1 && b[0].hi >= parami.ni && b[1].lo <= 1 && b[1].hi >= parami.nj) {
      put(ks, name, as3(f), 1);
    } else {
      hv_copy2d(rec, f);
      put(ks, name, rec, 1);
    }
  }
  void w2d_level(std::string_view name, int level) {
    put(ks, name, as3(rec.slab(level)), 1);
  }
  // 3-D scalar entry already derived into rec: interpolated to flat heights first in the
  // interpolated pass.
  void w3d(std::string_view name) {
    if (interp) zinterp(m.grid.sigma, m.grid.zs, m.grid.zh, rec, zwork);
    put(ks, name, rec, parami.maxk);
  }
  void copy3d(std::string_view name, View<const float, 3> f) {
    hv_copy(rec, f, parami.maxk);
    w3d(name);
  }
  // u, v, w entry straight from its array, or through the kind's record array.
  void wkind(int kind, std::string_view name, View<const float, 3> f) {
    const Sizes z = kind_sizes(kind);
    if (covers(f.bounds(), z.numi, z.numj, z.levels)) {
      put(kind, name, f, z.levels);
      return;
    }
    const Field3& t = kind_record(m.state, kind);
    const auto& b = f.bounds();
    for (int k = 1; k <= z.levels; ++k)
      for (int j = 1; j <= z.numj; ++j)
        for (int i = 1; i <= z.numi; ++i)
          t(i, j, k) = (i >= b[0].lo && i <= b[0].hi && j >= b[1].lo && j <= b[1].hi &&
                        k >= b[2].lo && k <= b[2].hi)
                           ? f(i, j, k)
                           : 0.0f;
    put(kind, name, t, z.levels);
  }
};

void group_2d(Pass& w) {
  const ParamI& p = parami;
  Model& m = w.m;
  Physics& f = m.phys;
  Grid& g = m.grid;
  BaseState& b = m.base;
  State& s = m.state;
  Field3& rec = w.rec;
  const int ni = p.ni, nj = p.nj, nk = p.nk;

  Field3* swaths[8] = {&f.rain, &f.sws, &f.svs, &f.sps, &f.srs, &f.sgs, &f.sus, &f.shs};
  const int on[8] = {p.output_rain, p.output_sws, p.output_svs, p.output_sps,
                     p.output_srs,  p.output_sgs, p.output_sus, p.output_shs};
  static constexpr const char* names1[8] = {"rn", "sws", "svs", "sps", "srs", "sgs", "sus", "shs"};
  static constexpr const char* names2[8] = {"rn2",  "sws2", "svs2", "sps2",
                                            "srs2", "sgs2", "sus2", "shs2"};
  for (int n = 0; n < 8; ++n)
    if (on[n] == 1) w.w2d(names1[n], swaths[n]->slab(1));
  if (p.nrain == 2)
    for (int n = 0; n < 8; ++n)
      if (on[n] == 1) w.w2d(names2[n], swaths[n]->slab(2));

  if (p.output_uh == 1) {
    // heights above ground of the scalar and w levels, the corner vorticity and the winds
    // at w levels on free scratch
    const Field3 &zh_agl = b.dum3, &zf_agl = kind_record(s, kw);
    const Field3 &zeta = w.zwork, &uw = b.dum5, &vw = b.dum6;
    for (int k = 1; k <= nk + 1; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          if (paraml.terrain_flag) {
            zh_agl(i, j, k) = g.zh(i, j, k) - g.zs(i, j);
            zf_agl(i, j, k) = g.zf(i, j, k) - g.zs(i, j);
          } else {
            zh_agl(i, j, k) = g.zh(i, j, k);
            zf_agl(i, j, k) = g.zf(i, j, k);
          }
        }
    charge(&TimeStat::write);
    calcuh(g.uf, g.vf, zh_agl, zf_agl, s.ua, s.va, s.wa, rec.slab(1), zeta, uw, vw,
           g.zs, g.rzmetu, g.rzmetv, g.rdsigw, g.sigma, g.rdsigs, g.sigmaf);
    w.w2d_level("uh", 1);
  }
  if (p.output_coldpool == 1) {
    charge(&TimeStat::write);
    calccpch(m, rec.slab(1), rec.slab(2));
    w.w2d_level("cpc", 1);
    w.w2d_level("cph", 2);
  }
  if (p.output_sfcflx == 1) {
    w.w2d("thflux", f.thflux);
    w.w2d("qvflux", f.qvflux);
    w.w2d("tsk", f.tsk);
  }
  if (p.output_sfcparams == 1) {
    w.w2d("cd", f.cd);
    w.w2d("ch", f.ch);
    w.w2d("cq", f.cq);
    w.w2d("tlh", f.tlh);
  }
  if (p.output_psfc == 1) w.w2d("psfc", f.psfc);
  if (p.output_zs == 1) w.w2d("zs", g.zs);
  if (p.output_dbz == 1) {
    charge(&TimeStat::write);
    calccref(rec.slab(1), s.dbz);
    w.w2d_level("cref", 1);
  }
  const bool land = p.sfcmodel >= 2 && p.sfcmodel <= 4;
  if (p.output_sfcparams == 1) {
    w.w2d("xland", f.xland);
    hv_copy2d(rec, View<const int, 2>(f.lu_index));
    w.w2d_level("lu", 1);
    w.w2d("mavail", f.mavail);
    if (land || p.oceanmodel == 2) {
      w.w2d("tmn", f.tmn);
      w.w2d("hfx", f.hfx);
      w.w2d("qfx", f.qfx);
      w.w2d("gsw", f.gsw);
      w.w2d("glw", f.glw);
    }
    if (land) {
      static constexpr const char* layers[5] = {"tslb1", "tslb2", "tslb3", "tslb4", "tslb5"};
      for (int n = 1; n <= 5; ++n) {
        hv_copy2d(rec, n <= f.tslb.bounds()[2].hi ? f.tslb.slab(n) : View<float, 2>());
        w.w2d_level(layers[n - 1], 1);
      }
    }
    if (p.oceanmodel == 2) {
      w.w2d("tml", f.tml);
      w.w2d("hml", f.hml);
      w.w2d("huml", f.huml);
      w.w2d("hvml", f.hvml);
    }
  }
  if (p.output_radten == 1) {
    const Field2* rad[6] = {&f.radsw, &f.rnflx, &f.radswnet, &f.radlwin, &f.olr, &f.dsr};
    static constexpr const char* names[6] = {"radsw", "rnflx", "radswnet",
                                             "radlwin", "olr", "dsr"};
    for (int n = 0; n < 6; ++n) {
      hv_copy2d(rec, *rad[n]);
      w.w2d_level(names[n], 1);
    }
  }
  if (p.output_sfcdiags == 1) {
    const Field2* d[13] = {&f.u10, &f.v10,  &f.t2, &f.q2,   &f.znt,  &f.ust, &f.hpbl,
                           &f.zol, &f.mol,  &f.br, &f.psim, &f.psih, &f.qsfc};
    static constexpr const char* names[13] = {"u10", "v10", "t2",   "q2",   "znt",
                                              "ust", "hpbl", "zol", "mol",  "br",
                                              "psim", "psih", "qsfc"};
    for (int n = 0; n < 13; ++n) w.w2d(names[n], *d[n]);
  }
}

void group_3d(Pass& w) {
  const ParamI& p = parami;
  Model& m = w.m;
  Physics& f = m.phys;
  Grid& g = m.grid;
  BaseState& b = m.base;
  State& s = m.state;
  const Field3& d1 = w.rec;
  const bool cb = p.psolver == 6;
  const float dt = w.rs.dt;

  if (p.output_zh == 1) {
    if (w.interp) {
      for (int k = 1; k <= p.nk; ++k)
        for (int j = 1; j <= p.nj; ++j)
          for (int i = 1; i <= p.ni; ++i) d1(i, j, k) = g.sigma(k) - g.zs(i, j);
      w.put(ks, "zh", d1, p.maxk);
    } else {
      w.copy3d("zh", g.zh);
    }
  }
  if (p.output_th == 1) {
    hv_sum(d1, b.th0, s.tha);
    w.w3d("th");
  }
  if (p.output_thpert == 1) w.copy3d("thpert", s.tha);
  if (p.output_prs == 1) {
    if (cb) {
      cb_pressure(d1, b.pi0, s.ppi, b.th0, nullptr);
      w.w3d("prs");
    } else {
      w.copy3d("prs", s.prs);
    }
  }
  if (p.output_prspert == 1) {
    if (cb) {
      const View<const float, 3> prs0 = b.prs0;
      cb_pressure(d1, b.pi0, s.ppi, b.th0, &prs0);
    } else {
      hv_diff(d1, s.prs, b.prs0);
    }
    w.w3d("prspert");
  }
  if (p.output_pi == 1) {
    if (cb)
      cb_exner(d1, b.pi0, s.ppi, b.th0, true);
    else
      hv_sum(d1, b.pi0, s.ppi);
    w.w3d("pi");
  }
  if (p.output_pipert == 1) {
    if (cb) {
      cb_exner(d1, b.pi0, s.ppi, b.th0, false);
      w.w3d("pipert");
    } else {
      w.copy3d("pipert", s.ppi);
    }
  }
  if (p.output_rho == 1) w.copy3d("rho", s.rho);
  if (p.output_rhopert == 1) {
    hv_diff(d1, s.rho, b.rho0);
    w.w3d("rhopert");
  }
  if (p.iptra == 1)
    for (int n = 1; n <= p.npt; ++n) w.copy3d("pt" + std::to_string(n), s.pta.slab(n));
  if (p.imoist == 1) {
    if (p.output_qv == 1) w.copy3d("qv", s.qa.slab(p.nqv));
    if (p.output_qvpert == 1) {
      hv_diff(d1, s.qa.slab(p.nqv), b.qv0);
      w.w3d("qvpert");
    }
    if (p.output_q == 1)
      for (int n = 1; n <= p.numq; ++n)
        if (n != p.nqv) {
          const std::string& l = w.rs.qlabel[static_cast<std::size_t>(n - 1)];
          w.copy3d(std::string_view(l).substr(0, l.find_last_not_of(' ') + 1), s.qa.slab(n));
        }
    if (p.output_dbz == 1) w.copy3d("dbz", s.dbz);
  }
  if (p.output_buoyancy == 1) {
    buoyancy(d1, s.tha, b.th0, s.qa, b.qv0);
    w.w3d("buoyancy");
  }
  if (p.output_uinterp == 1) {
    to_scalar_u(d1, s.ua);
    w.w3d("uinterp");
    to_scalar_u(d1, s.uturb);
    w.w3d("uturb");
    to_scalar_u(d1, s.udiff);
    w.w3d("udiff");
    flux_to_scalar(d1, s.uwflux, s.rho);
    w.w3d("upwp");
  }
  if (p.output_vinterp == 1) {
    to_scalar_v(d1, s.va);
    w.w3d("vinterp");
    to_scalar_v(d1, s.vturb);
    w.w3d("vturb");
    to_scalar_v(d1, s.vdiff);
    w.w3d("vdiff");
    flux_to_scalar(d1, s.vwflux, s.rho);
    w.w3d("vpwp");
  }
  if (p.output_winterp == 1) {
    to_scalar_w(d1, s.wa);
    w.w3d("winterp");
    to_scalar_w(d1, s.wturb);
    w.w3d("wturb");
    to_scalar_w(d1, s.wdiff);
    w.w3d("wdiff");
  }
  if (p.output_vort == 1 || p.output_pv == 1) {
    charge(&TimeStat::write);
    // the three components and pv on free scratch; rec is the staggered-component work
    const Field3 &xvort = w.zwork, &yvort = b.dum3, &zvort = b.dum4, &pv = b.dum8;
    const Field3 &aux1 = b.dum5, &aux2 = b.dum6, &theta = b.dum7;
    calcvort(m, xvort, yvort, zvort, d1, aux1, aux2, pv, theta);
    if (p.output_vort == 1) {
      w.copy3d("xvort", xvort);
      w.copy3d("yvort", yvort);
      w.copy3d("zvort", zvort);
    }
    if (p.output_pv == 1) w.copy3d("pv", pv);
  }
  if (p.output_basestate == 1) {
    w.copy3d("pi0", b.pi0);
    w.copy3d("th0", b.th0);
    w.copy3d("prs0", b.prs0);
    w.copy3d("qv0", b.qv0);
  }
  if (p.output_pblten == 1) {
    w.copy3d("thpten", f.thpten);
    w.copy3d("qvpten", f.qvpten);
    w.copy3d("qcpten", f.qcpten);
    w.copy3d("qipten", f.qipten);
    w.copy3d("upten", f.upten);
    w.copy3d("vpten", f.vpten);
  }
  if (p.output_radten == 1) {
    rad_theta_tendency(d1, f.swten, b.pi0, s.ppi, b.th0, s.tha, dt);
    w.w3d("swten");
    rad_theta_tendency(d1, f.lwten, b.pi0, s.ppi, b.th0, s.tha, dt);
    w.w3d("lwten");
  }
  if (p.output_turbten == 1) {
    // the vertical diffusion coefficients of the faces below and above each scalar level,
    // where the scalar turbulence tendency reads them
    const ScalarFaceCoefficients kface = scalar_face_coefficients(b);
    turb_theta_setup(s.thadv, kface.below, kface.above, b.th0, s.tha, f.khv, g.mf, s.rhof, g.mh,
                     s.rrho);
    s.thten.fill(0.0f);
    charge(&TimeStat::write);
    turbs(1, dt, true, f.thflux, s.thadv, s.thten, m);
    w.copy3d("ftt", s.thten);
    if (p.imoist == 1) {
      s.thten.fill(0.0f);
      charge(&TimeStat::write);
      turbs(1, dt, true, f.qvflux, s.qa.slab(p.nqv), s.thten, m);
      w.copy3d("ftq", s.thten);
    }
  }
  if (p.output_dissheat == 1) w.copy3d("dissheat", f.tdiag.slab(p.td_diss));
  if (p.output_mptend == 1) w.copy3d("mptend", f.tdiag.slab(p.td_mptend));
  if (p.output_fallvel == 1) {
    const int slots[5] = {p.qd_vtc, p.qd_vtr, p.qd_vts, p.qd_vtg, p.qd_vti};
    const int species[5] = {p.nqc, p.nqr, p.nqs, p.nqg, p.nqi};
    static constexpr const char* names[5] = {"vtc", "vtr", "vts", "vtg", "vti"};
    for (int n = 0; n < 5; ++n)
      if (slots[n] > 0) {
        fall_speed(d1, f.qdiag.slab(slots[n]), s.qa.slab(species[n]), paramr.qsmall);
        w.w3d(names[n]);
      }
  }
}

// Mass fluxes, ghost levels and corner points of the current winds for "fdu", "fdv", "fdw".
void prepare_impdiff(Model& m) {
  State& s = m.state;
  impdiff_fluxes(m);
  charge(&TimeStat::write);
  getcorneru(s.ucur, m.comm.cor1);
  bcu2(s.ucur);
  getcornerv(s.vcur, m.comm.cor1);
  bcv2(s.vcur);
  getcornerw(s.wcur, m.comm.cor1);
  bcw2(s.wcur);
}

using TurbTend = void (*)(float, View<const float, 3>, View<float, 3>, Model&);
using ImplTend = void (*)(View<const float, 3>, View<float, 3>, Model&);

// One wind component of the u, v or w pass: the wind, its base state (u and v), the current
// wind the implicit diffusion reads, its tendency kernels and the names of its entries.
struct WindKind {
  int kind;
  const Field3& a;
  const Field3* a0;
  const Field3& cur;
  TurbTend turb;
  ImplTend impl;
  const char *name, *pert, *base, *ftname, *fdname;
};

// The turbulence and implicit-diffusion tendencies of one component, each through the
// kind's record array.
void wind_tendencies(Pass& w, const WindKind& c) {
  const ParamI& p = parami;
  Model& m = w.m;
  const Field3& rec = kind_record(m.state, c.kind);
  const int levels = kind_sizes(c.kind).levels;
  if (p.output_turbten == 1) {
    rec.fill(0.0f);
    charge(&TimeStat::write);
    c.turb(w.rs.dt, c.a, rec, m);
    w.put(c.kind, c.ftname, rec, levels);
  }
  if (p.output_impdiften == 1) {
    rec.fill(0.0f);
    charge(&TimeStat::write);
    c.impl(c.cur, rec, m);
    w.put(c.kind, c.fdname, rec, levels);
  }
}

// The u or v pass: the wind, its perturbation from the base state, the base state and the
// tendencies.
void horizontal_wind(Pass& w, const WindKind& c, int out_wind, int out_pert) {
  const ParamI& p = parami;
  const Field3& rec = kind_record(w.m.state, c.kind);
  const Sizes z = kind_sizes(c.kind);
  if (out_wind == 1) w.wkind(c.kind, c.name, c.a);
  if (out_pert == 1) {
    for (int k = 1; k <= z.levels; ++k)
      for (int j = 1; j <= z.numj; ++j)
        for (int i = 1; i <= z.numi; ++i) rec(i, j, k) = c.a(i, j, k) - (*c.a0)(i, j, k);
    w.put(c.kind, c.pert, rec, z.levels);
  }
  if (p.output_basestate == 1) w.wkind(c.kind, c.base, *c.a0);
  wind_tendencies(w, c);
}

// The u pass (kind ku) or the v pass (kv).
void group_uv(Pass& w, int kind) {
  const ParamI& p = parami;
  Model& m = w.m;
  State& s = m.state;
  if (kind == ku)
    horizontal_wind(w, {ku, s.ua, &m.base.u0, s.ucur, turbu, impldiffu, "u", "upert", "u0", "ftu",
                        "fdu"},
                    p.output_u, p.output_upert);
  else
    horizontal_wind(w, {kv, s.va, &m.base.v0, s.vcur, turbv, impldiffv, "v", "vpert", "v0", "ftv",
                        "fdv"},
                    p.output_v, p.output_vpert);
}

void group_w(Pass& w) {
  const ParamI& p = parami;
  Model& m = w.m;
  State& s = m.state;
  Physics& f = m.phys;
  if (p.output_w == 1) w.wkind(kw, "w", s.wa);
  if (p.output_tke == 1 && p.iturb == 1) w.wkind(kw, "tke", s.tkea);
  if (p.output_km == 1) {
    w.wkind(kw, "kmh", f.kmh);
    w.wkind(kw, "kmv", f.kmv);
    w.wkind(kw, "t13", f.t13);
    w.wkind(kw, "t23", f.t23);
  }
  if (p.output_kh == 1) {
    w.wkind(kw, "khh", f.khh);
    w.wkind(kw, "khv", f.khv);
  }
  if (p.output_dissten == 1) w.wkind(kw, "dissten", f.dissten);
  if (p.output_nm == 1) w.wkind(kw, "nm", f.nm);
  if (p.output_def == 1) {
    w.wkind(kw, "defv", f.defv);
    w.wkind(kw, "defh", f.defh);
  }
  wind_tendencies(w, {kw, s.wa, nullptr, s.wcur, turbw, impldiffw, "w", "", "", "ftw", "fdw"});
}

}  // namespace

void reset_history_files() { hist_files.reset(); }

void writeout(RunState& rs, Model& m, int iunit) {
  const ParamI& p = parami;
  const bool interp = iunit == unit_history_interp;
  const int layout = p.output_filetype;
  if (p.myid == 0) say("  nwrite = ", rs.nwrite);

  open_files(rs, iunit);
  Pass w{rs, m, iunit, interp, gather_buffers(m.phys), m.base.dum1, m.base.dum2};
  if (layout == 1 && p.myid == p.nodemaster && p.s_out > 0) w.irec = history_first_record(ks, rs.nwrite);

  // With more than 1000 processes writing their own files, rank r waits for rank r-1000.
  const bool chain = layout == 3 && p.numprocs > 1000;
  if (chain && p.myid >= 1000) {
    int token = 0;
    MPI_Request req;
    MPI_Irecv(&token, 1, MPI_INT, p.myid - 1000, 999999, MPI_COMM_WORLD, &req);
    MPI_Wait(&req, MPI_STATUS_IGNORE);
  }

  if (p.myid == 0) say("    2d vars ");
  group_2d(w);
  if (p.myid == 0) say("    s vars ");
  group_3d(w);

  if (p.output_impdiften == 1) prepare_impdiff(m);

  const auto first = [&](int kind) {
    return layout == 1 ? history_first_record(kind, rs.nwrite) : std::int64_t{1};
  };
  if (p.myid == 0) say("    u vars ");
  if (!interp) {
    w.irec = first(ku);
    group_uv(w, ku);
  }
  if (p.myid == 0) say("    v vars ");
  if (!interp) {
    w.irec = first(kv);
    group_uv(w, kv);
  }
  if (p.myid == 0) say("    w vars ");
  if (!interp) {
    w.irec = first(kw);
    group_w(w);
  }

  if (chain && p.myid + 1000 <= p.numprocs - 1) {
    int token = 1;
    MPI_Request req;
    MPI_Isend(&token, 1, MPI_INT, p.myid + 1000, 999999, MPI_COMM_WORLD, &req);
    MPI_Wait(&req, MPI_STATUS_IGNORE);
  }

  prt("");
  prt("Done Writing Data to File ");
  prt("");
  hist_files.close_opened();
  describe_history_on_file(iunit, rs.nwrite);
  if (p.timestats >= 1) {
    flush_output();
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace ko5
