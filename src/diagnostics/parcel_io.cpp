// Parcel sampling at the output times and the parcel file.
#include <mpi.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/thermo.hpp"
#include "core/timers.hpp"
#include "diagnostics/parcel_driver.hpp"
#include "diagnostics/parcel_kernels.hpp"
#include "diagnostics/stats.hpp"
#include "parallel/comm.hpp"
#include "platform/record_file.hpp"

namespace ko5 {
namespace {

// Scratch of one sampling call, by what it holds.
struct SampleWork {
  View<float, 3> qsl, qsi, uadj, vadj, zv, qt, b, thr;  // scalar levels
  View<float, 3> bw, vpg;                               // w levels
  View<float, 3> th, t;                                 // scalar levels
  // The views borrow the model's dummy and tendency arrays as scratch, so a sampling call
  // overwrites whatever those arrays held. Call it only when no later code still needs their
  // contents.
  explicit SampleWork(Model& m)
      : qsl(m.base.dum1), qsi(m.base.dum2), uadj(m.base.dum3), vadj(m.base.dum4),
        zv(m.base.dum5), qt(m.base.dum6), b(m.base.dum7), thr(m.base.dum8), bw(m.state.wten),
        vpg(m.state.wtens), th(m.state.thten), t(m.state.thtens) {}
};

// Potential temperature, temperature, buoyancy and density potential temperature on the
// interior points, each only when a recorded column needs it.
void derived_fields(Model& m, SampleWork& w) {
  const ParamI& p = parami;
  const State& s = m.state;
  const BaseState& bs = m.base;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // The pressure-gradient column needs b as well, because pressure_gradient sets its ground and
  // lid values from the buoyancy on w levels.
  const bool need_b = p.prb > 0 || p.prvpg > 0;
  // Temperature is built from th, and both saturation columns need temperature, so any of these
  // columns switches on the whole th and t loop. The pressure gradient needs th for thr.
  const bool need_th = p.prth > 0 || p.prt > 0 || p.prqsl > 0 || p.prqsi > 0 || p.prvpg > 0;
  const Field4& q = s.qcur;
  if (p.imoist == 1 && need_b)
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j) {
        // qt starts from vapour and then collects the liquid species and, with iice = 1, the ice
        // species. It is total water, so users that want condensate alone must subtract qv.
        for (int i = 1; i <= ni; ++i) w.qt(i, j, k) = q(i, j, k, p.nqv);
        for (int n = p.nql1; n <= p.nql2; ++n)
          for (int i = 1; i <= ni; ++i) w.qt(i, j, k) += q(i, j, k, n);
        if (p.iice == 1)
          for (int n = p.nqs1; n <= p.nqs2; ++n)
            for (int i = 1; i <= ni; ++i) w.qt(i, j, k) += q(i, j, k, n);
      }
  if (need_th)
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          // Both fields are full values: base state plus perturbation for th, then th times the
          // full nondimensional pressure for t. Only interior points are set; prepare_halos
          // exchanges the rest for the recorded columns.
          w.th(i, j, k) = bs.th0(i, j, k) + s.thcur(i, j, k);
          w.t(i, j, k) = w.th(i, j, k) * (bs.pi0(i, j, k) + s.ppcur(i, j, k));
        }
  if (need_b && p.imoist == 1)
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) {
          const float qv = q(i, j, k, p.nqv);
          // Three parts: the relative theta perturbation, the vapour departure from the base
          // state, and the condensate loading. With qt = 0.016, qv = 0.014 and no base-state
          // condensate, the loading term is 0.002 and lowers b by 0.002 g.
          w.b(i, j, k) = g * (s.thcur(i, j, k) * bs.rth0(i, j, k) +
                              repsm1 * (qv - bs.qv0(i, j, k)) -
                              (w.qt(i, j, k) - qv - bs.qc0(i, j, k) - bs.qi0(i, j, k)));
        }
  else if (need_b)
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) w.b(i, j, k) = g * s.thcur(i, j, k) * bs.rth0(i, j, k);
  // qt is already filled here, since prvpg > 0 also sets need_b. Without moisture thr is just th.
  if (p.prvpg > 0 && p.imoist == 1)
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i)
          w.thr(i, j, k) = (1.0f + reps * q(i, j, k, p.nqv)) * w.th(i, j, k) /
                           (1.0f + w.qt(i, j, k));
  else if (p.prvpg > 0)
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) w.thr(i, j, k) = w.th(i, j, k);
}

// Buoyancy on w levels, extrapolated in height to the ground and the lid.
void buoyancy_w(Model& m, SampleWork& w) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // Levels 2 to nk lie between two scalar levels. The weights of column (1,1) serve every column.
  for (int k = 2; k <= nk; ++k) {
    const float c1 = g.c1(1, 1, k), c2 = g.c2(1, 1, k);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) w.bw(i, j, k) = c1 * w.b(i, j, k - 1) + c2 * w.b(i, j, k);
  }
  // The exchange has to come before the extrapolation below, which runs over one halo cell on each
  // side and reads the interior levels there.
  prepcornert(w.bw, m.comm.cor1, m.comm.s1, m.comm.req_p, 1);
  const Field3& zf = g.zf;
  for (int j = 0; j <= nj + 1; ++j)
    for (int i = 0; i <= ni + 1; ++i) {
      // Linear in height through levels 2 and 3. With faces at 0, 100 and 200 m and bw of 0.02 and
      // 0.03 at the upper two, the ground gets 0.02 - 100 * 0.01 / 100 = 0.01. Both levels must be
      // computed ones, so nk has to be at least 3.
      w.bw(i, j, 1) = w.bw(i, j, 2) + (zf(i, j, 1) - zf(i, j, 2)) *
                                          (w.bw(i, j, 3) - w.bw(i, j, 2)) /
                                          (zf(i, j, 3) - zf(i, j, 2));
      w.bw(i, j, nk + 1) = w.bw(i, j, nk) + (zf(i, j, nk + 1) - zf(i, j, nk)) *
                                                (w.bw(i, j, nk) - w.bw(i, j, nk - 1)) /
                                                (zf(i, j, nk) - zf(i, j, nk - 1));
    }
}

// Vertical pressure-gradient acceleration; at the rigid ground and lid it cancels b.
void pressure_gradient(Model& m, SampleWork& w) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const Field3& pp = m.state.ppcur;
  const float rdz = paramr.rdz;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  // The pressure difference across each w level is multiplied by thr averaged to that level, so
  // pressure falling with height gives an upward, positive value.
  for (int k = 2; k <= nk; ++k) {
    const float c1 = g.c1(1, 1, k), c2 = g.c2(1, 1, k), mf = g.mf(1, 1, k);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i)
        w.vpg(i, j, k) = -(c1 * w.thr(i, j, k - 1) + c2 * w.thr(i, j, k)) * cp * rdz *
                         (pp(i, j, k) - pp(i, j, k - 1)) * mf;
  }
  prepcornert(w.vpg, m.comm.cor1, m.comm.s1, m.comm.req_p, 1);
  for (int j = 0; j <= nj + 1; ++j)
    for (int i = 0; i <= ni + 1; ++i) {
      // There is no pressure point on the far side of these faces to difference with, so the value
      // comes from bw. buoyancy_w must have run first, including its halo cells.
      w.vpg(i, j, 1) = -w.bw(i, j, 1);
      w.vpg(i, j, nk + 1) = -w.bw(i, j, nk + 1);
    }
}

// Halos, corners and ghost levels of the sampled fields, in a fixed order on every process.
void prepare_halos(Model& m, SampleWork& w) {
  const ParamI& p = parami;
  State& s = m.state;
  Physics& f = m.phys;
  CommBuffers& c = m.comm;
  // The calls below communicate, so every process must make the same calls in the same order. The
  // conditions therefore test only run parameters, not local data; a new field must keep to that.
  auto scalar = [&](View<float, 3> a, int flag) { prepcorners(a, c.cor1, c.s1, c.req_p, flag); };
  auto wlevel = [&](View<float, 3> a) { prepcornert(a, c.cor1, c.s1, c.req_p, 0); };
  if (p.prth > 0) scalar(w.th, 1);
  if (p.prt > 0) scalar(w.t, 1);
  if (p.prprs > 0) scalar(s.prs, 1);
  if (p.prrho > 0) scalar(s.rho, 1);
  if (p.prpt1 > 0)
    for (int n = 1; n <= p.npt; ++n) scalar(s.ptcur.slab(n), 0);
  if (p.prqv > 0) scalar(s.qcur.slab(p.nqv), 0);
  if (p.prq1 > 0 || p.prnc1 > 0)
    for (int n = 1; n <= p.numq; ++n) scalar(s.qcur.slab(n), 0);
  if (p.prkm > 0) {
    wlevel(f.kmh);
    wlevel(f.kmv);
  }
  if (p.prkh > 0) {
    wlevel(f.khh);
    wlevel(f.khv);
  }
  if (p.prtke > 0) wlevel(s.tkecur);
  if (p.prdbz > 0) scalar(s.dbz, 1);
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  if (p.prqsl > 0) {
    // Saturation is computed on interior points from t, which derived_fields fills whenever this
    // column is recorded, and then exchanged like any other scalar.
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) w.qsl(i, j, k) = rslf(s.prs(i, j, k), w.t(i, j, k));
    scalar(w.qsl, 1);
  }
  if (p.prqsi > 0) {
    for (int k = 1; k <= nk; ++k)
      for (int j = 1; j <= nj; ++j)
        for (int i = 1; i <= ni; ++i) w.qsi(i, j, k) = rsif(s.prs(i, j, k), w.t(i, j, k));
    scalar(w.qsi, 1);
  }
}

// Vertical vorticity at the vorticity points (xf, yf, zh).
void vorticity(Model& m, SampleWork& w) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const Field3& u = m.state.uprcl;
  const Field3& v = m.state.vprcl;
  const float rdx = paramr.rdx, rdy = paramr.rdy;
  // Levels 0 and nk+1 are included so that parcels below the first or above the last scalar level
  // have a pair to interpolate between. They and the points at i - 1 and j - 1 read the ghost
  // levels and halos set by prepare_parcel_winds. Running to ni+1 and nj+1 covers every corner of
  // the owned cells, so zv needs no exchange.
  for (int k = 0; k <= p.nk + 1; ++k)
    for (int j = 1; j <= p.nj + 1; ++j)
      for (int i = 1; i <= p.ni + 1; ++i)
        w.zv(i, j, k) = (v(i, j, k) - v(i - 1, j, k)) * rdx * g.uf(i) -
                        (u(i, j, k) - u(i, j - 1, k)) * rdy * g.vf(j);
}

// Copies the whole storage, halos included, in memory order. Both arrays must have the same shape,
// as only the size of the source is looked at.
void copy_all(Field3& to, const Field3& from) {
  const float* a = from.data();
  float* b = to.data();
  for (std::int64_t n = 0; n < from.size(); ++n) b[n] = a[n];
}

// The owner's values of parcel np into its column of pdata.
void sample_parcel(Model& m, SampleWork& w, const ParcelGrid& g, const ParcelWinds& W, int np,
                   const ParcelCell& c) {
  const ParamI& p = parami;
  const State& s = m.state;
  const Physics& f = m.phys;
  Field2& pd = m.phys.pdata;
  const float x = pd(1, np), y = pd(2, np), z = pd(3, np);
  const int kflag = vertical_cell(g, c.i, c.j, z);

  // The recorded wind comes from the same routine that moves the parcels, near-surface log law
  // included.
  const ParcelVelocity vel = wind_at(g, W, x, y, z, c.i, c.j);

  // One set of weights serves every field on w levels, since they share their points; the scalars
  // get their own set below.
  const Stencil sw = w_stencil(g, c.i, c.j, kflag, x, y, z);
  if (p.prkm > 0) {
    pd(p.prkm, np) = tri_interp(f.kmh, sw);
    pd(p.prkm + 1, np) = tri_interp(f.kmv, sw);
  }
  if (p.prkh > 0) {
    pd(p.prkh, np) = tri_interp(f.khh, sw);
    pd(p.prkh + 1, np) = tri_interp(f.khv, sw);
  }
  if (p.prtke > 0) pd(p.prtke, np) = tri_interp(s.tkecur, sw);
  if (p.prb > 0) pd(p.prb, np) = tri_interp(w.bw, sw);
  if (p.prvpg > 0) pd(p.prvpg, np) = tri_interp(w.vpg, sw);

  const Stencil ss = s_stencil(g, c.i, c.j, kflag, x, y, z);
  if (p.imoist == 1) {
    if (p.prdbz > 0) pd(p.prdbz, np) = tri_interp(s.dbz, ss);
    if (p.prqv > 0) pd(p.prqv, np) = tri_interp(s.qcur.slab(p.nqv), ss);
    // Columns prq1 to prq2 take consecutive species from nql1 on. With prq1 = 10, prq2 = 12 and
    // nql1 = 2, columns 10, 11 and 12 get species 2, 3 and 4.
    if (p.prq1 > 0)
      for (int n = 0; n <= p.prq2 - p.prq1; ++n)
        pd(p.prq1 + n, np) = tri_interp(s.qcur.slab(p.nql1 + n), ss);
    if (p.prnc1 > 0)
      for (int n = 0; n <= p.prnc2 - p.prnc1; ++n)
        pd(p.prnc1 + n, np) = tri_interp(s.qcur.slab(p.nnc1 + n), ss);
    if (p.prqsl > 0) pd(p.prqsl, np) = tri_interp(w.qsl, ss);
    if (p.prqsi > 0) pd(p.prqsi, np) = tri_interp(w.qsi, ss);
  }
  if (p.prth > 0) pd(p.prth, np) = tri_interp(w.th, ss);
  if (p.prt > 0) pd(p.prt, np) = tri_interp(w.t, ss);
  if (p.prprs > 0) pd(p.prprs, np) = tri_interp(s.prs, ss);
  if (p.prrho > 0) pd(p.prrho, np) = tri_interp(s.rho, ss);
  if (p.prpt1 > 0)
    for (int n = 1; n <= p.npt; ++n) pd(p.prpt1 + n - 1, np) = tri_interp(s.ptcur.slab(n), ss);

  if (p.przv > 0) pd(p.przv, np) = tri_interp(w.zv, zv_stencil(g, c.i, c.j, kflag, x, y, z));

  if (p.prznt > 0 || p.prust > 0 || p.bbc == 3) {
    // Surface fields sit at cell centres, so the horizontal indices of the scalar stencil fit
    // them.
    if (p.prznt > 0) pd(p.prznt, np) = get2d(ss.i, ss.j, x, y, g.xh, g.yh, f.znt);
    if (p.prust > 0) pd(p.prust, np) = get2d(ss.i, ss.j, x, y, g.xh, g.yh, f.ust);
    if (p.bbc == 3 && z < g.zh1 && p.przv > 0) {
      // near-surface vorticity from the log-law winds around the cell
      const Field2& znt = f.znt;
      const Field3& u = s.uprcl;
      const Field3& v = s.vprcl;
      const int i0 = c.i, j0 = c.j;
      // The four corners of the cell each need u on both sides in y, hence three rows of u by two
      // columns. The loop for v below is the mirror image.
      for (int j = j0 - 1; j <= j0 + 1; ++j)
        for (int i = i0; i <= i0 + 1; ++i) {
          const float z0u = (znt(i - 1, j) + znt(i, j)) / 2.0f;
          // Scales the wind of the first level to the parcel's height. With z0u = 0.1, zh1 = 9.9
          // and z = 0.9 the factor is log(10) / log(100) = 0.5; it is 0 at the ground and 1 at
          // zh1, where it meets the ordinary interpolation.
          w.uadj(i, j, 1) = u(i, j, 1) * std::log((z + z0u) / z0u) /
                            std::log((g.zh1 + z0u) / z0u);
        }
      for (int j = j0; j <= j0 + 1; ++j)
        for (int i = i0 - 1; i <= i0 + 1; ++i) {
          const float z0v = (znt(i, j - 1) + znt(i, j)) / 2.0f;
          w.vadj(i, j, 1) = v(i, j, 1) * std::log((z + z0v) / z0v) /
                            std::log((g.zh1 + z0v) / z0v);
        }
      const float rdx = paramr.rdx, rdy = paramr.rdy;
      // Level 1 of b serves as scratch for the corner vorticity. This is possible because
      // buoyancy_w has already moved the buoyancy to bw, and each parcel refills its own corners
      // before reading them.
      for (int j = j0; j <= j0 + 1; ++j)
        for (int i = i0; i <= i0 + 1; ++i)
          w.b(i, j, 1) = (w.vadj(i, j, 1) - w.vadj(i - 1, j, 1)) * rdx * m.grid.uf(i) -
                         (w.uadj(i, j, 1) - w.uadj(i, j - 1, 1)) * rdy * m.grid.vf(j);
      // Replaces the value interpolated from zv above, so this has to stay after it.
      pd(p.przv, np) = get2d(i0, j0, x, y, g.xf, g.yf, w.b.slab(1));
    }
  }

  // Written without a test, unlike the other columns, so pru, prv and prw must be valid column
  // numbers in every run.
  pd(p.pru, np) = vel.u;
  pd(p.prv, np) = vel.v;
  pd(p.prw, np) = vel.w;
}

}  // namespace

// Samples the fields at the owned parcels and collects the values on rank 0. It is collective:
// halo exchanges and the gather need every process, including those that own no parcels.
// Afterwards only rank 0 has complete columns in pdata, which parcel_write relies on.
void parcel_interp(RunState& rs, Model& m) {
  const ParamI& p = parami;
  State& s = m.state;
  SampleWork w(m);
  parcel_claim(m);

  derived_fields(m, w);
  charge(&TimeStat::parcels);
  // pressure_gradient reads bw at the ground and lid, so bw is also built when only prvpg is
  // recorded.
  if (p.prb > 0 || p.prvpg > 0) buoyancy_w(m, w);
  charge(&TimeStat::parcels);
  if (p.prvpg > 0) pressure_gradient(m, w);
  charge(&TimeStat::parcels);

  // The stage winds with their corners and ghost levels, in the parcel wind arrays (free
  // until the next step fills them): the model's own winds keep their ghost levels.
  copy_all(s.uprcl, s.ucur);
  copy_all(s.vprcl, s.vcur);
  copy_all(s.wprcl, s.wcur);
  // The side halos came along with the copies above, so only the corners are exchanged. This must
  // precede vorticity and the sampling, which read corners and ghost levels.
  prepare_parcel_winds(s.uprcl, s.vprcl, s.wprcl, false, m.comm);
  prepare_halos(m, w);
  if (p.przv > 0) vorticity(m, w);
  charge(&TimeStat::parcels);

  const ParcelGrid g = parcel_grid(m.grid);
  const ParcelWinds W{s.uprcl, s.vprcl, s.wprcl, m.phys.znt};
  Physics& f = m.phys;
  Field2& pd = f.pdata;
  // One extra float in front carries the parcel number, so the values keep their 1-based column
  // numbers as offsets in the record. psend has to hold len floats for each owned parcel.
  const int nv = p.npvals, len = nv + 1;
  float* out = f.psend.data();
  int nrec = 0;
  for (int q = 1; q <= f.npown; ++q) {
    const int np = f.pown(q);
    const ParcelCell c = parcel_owner(g, pd(1, np), pd(2, np));
    // No record is sent for such a parcel, so it ends up with the missing value on rank 0.
    if (!c.owned) continue;
    sample_parcel(m, w, g, W, np, c);
    float* r = out + static_cast<std::ptrdiff_t>(len) * nrec++;
    // The bits are stored, not the value: a float cannot hold every integer above 16777216, so
    // converting would merge large parcel numbers. The slot must only be copied, never used in
    // arithmetic.
    r[0] = std::bit_cast<float>(np);
    for (int n = 1; n <= nv; ++n) r[n] = pd(n, np);
  }
  charge(&TimeStat::parcels);

  // Rank 0 takes the owners' values; a parcel nowhere has the missing value throughout.
  const int total = parcel_gather(m, nrec, len);
  // Rank 0's own parcels are also in the gathered records, so clearing all columns first loses
  // nothing and removes stale values of parcels now owned elsewhere.
  if (p.myid == 0) {
    for (int np = 1; np <= p.nparcels; ++np)
      for (int n = 1; n <= nv; ++n) pd(n, np) = parcel_missing;
    const float* in = f.precv.data();
    for (int r = 0; r < total; ++r, in += len) {
      const int np = std::bit_cast<int>(in[0]);
      for (int n = 1; n <= nv; ++n) pd(n, np) = in[n];
    }
  }
  charge(&TimeStat::parcels);
}

void parcel_write(RunState& rs, Model& m) {
  const ParamI& p = parami;
  if (p.myid != 0) return;
  Str70& name = paramc.fullname;
  const std::string suffix = "_pdata.dat";
  // Writes the suffix behind the first totlen characters and blanks after it, 22 characters in
  // all, which clears the remains of a longer suffix. The second test stops at 70 characters.
  for (int c = 0; c < 22 && p.totlen + c < 70; ++c)
    name[static_cast<std::size_t>(p.totlen + c)] =
        c < static_cast<int>(suffix.size()) ? suffix[static_cast<std::size_t>(c)] : ' ';
  {
    // Null characters become blanks in a copy for printing only; the name itself stays as it is.
    std::string all(name.data(), name.size());
    for (char& ch : all)
      if (ch == '\0') ch = ' ';
    prt(all);
  }
  const int nv = p.npvals, n = p.nparcels;
  RecordFile f;
  const std::string path = trimmed(name);
  // a fresh run starts the file empty; a restart adds to the records it holds
  const bool fresh = p.irst == 0 && rs.prec == 1;
  // Cleared before each file operation so that a failure does not report an error number left by
  // an earlier call.
  errno = 0;
  if (!f.open(path, fresh ? RecordFile::Mode::write : RecordFile::Mode::update, nv * n))
    output_file_failure("open", "parcel file", path, errno);
  prt("");
  prt("  pdata prec = ", rs.prec);
  // variable-major: every parcel's value of column 1, then of column 2, ...
  float* rec = m.phys.pdatabuf.data();
  const Field2& pd = m.phys.pdata;
  // With 100 parcels, column 2 of parcel 1 lands at rec[100]. Readers of the file depend on this
  // order and on the record length nv * n given at the open.
  for (int v = 1; v <= nv; ++v)
    for (int q = 1; q <= n; ++q) rec[(v - 1) * n + (q - 1)] = pd(v, q);
  errno = 0;
  if (!f.write(rs.prec, rec)) output_file_failure("write", "parcel file", path, errno, rs.prec);
  // Advanced after the write, so the next output takes the following record.
  rs.prec += 1;
  // the record's tail reaches the file only at the close
  errno = 0;
  if (!f.close()) output_file_failure("close", "parcel file", path, errno);
  prt("");
}

}  // namespace ko5
