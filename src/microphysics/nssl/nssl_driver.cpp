// NSSL scheme driver: the tile one x-z row at a time, gathered into a slab (numbers, CCN
// and volumes per m^3 inside it), sedimentation, surface precipitation, the process rates,
// nucleation and condensation, reflectivity, and the scatter back (per kg).
//
//   slab:   theta, qv, q_x as given; N_x, CCN, V_x times rho (per m^3)
//   ground: liquid depth d = rho dt (F_r + 1000 F_ice / rho_w) of the level-1 fall fluxes
#include <algorithm>
#include <array>
#include <cmath>

#include <mpi.h>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_column.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

// Hands out consecutive windows of a float block; counts only when the block is null.
struct Carver {
  float* base = nullptr;
  std::int64_t used = 0;
  template <int R>
  View<float, R> take(const std::array<Bounds, R>& b) {
    std::int64_t n = 1;
    for (const Bounds& d : b) n *= d.extent();
    View<float, R> v = base ? View<float, R>(base + used, b) : View<float, R>();
    used += n;
    return v;
  }
};

Bounds upto(std::int64_t n) { return Bounds{1, n}; }

NsslSlab carve(Carver& c, int ni, int nk, int na) {
  NsslSlab s;
  s.nx = ni;
  s.nz = nk;
  const Bounds bi = upto(ni), bk = upto(nk), bs{3, 8};
  auto slab = [&] { return c.take<2>({bi, bk}); };
  s.an = c.take<3>({bi, bk, upto(na)});
  for (V2* v : {&s.t0, &s.t7, &s.dn, &s.p2, &s.pres, &s.pqs, &s.wz, &s.dzs, &s.rdzs, &s.dbzs})
    *v = slab();
  for (V2& v : s.zero) v = slab();
  for (V2& v : s.wk) v = slab();
  s.xfall = c.take<2>({bi, upto(na)});
  s.vfall = c.take<4>({upto(nk + 1), bi, upto(3), bs});
  s.db = slab();
  s.dbi = slab();
  s.dbfac = slab();
  s.rdz = c.take<3>({bi, bk, Bounds{0, 1}});
  s.gnum = slab();
  s.hmom = slab();
  s.umom = c.take<3>({bi, bk, bs});
  s.flux = c.take<1>({upto(nk + 1)});
  s.klev = c.take<1>({bk});
  s.gtmp = c.take<3>({bi, bk, upto(2)});
  GsPoints& p = s.pts;
  p.ngs = nk;
  p.pq = c.take<2>({bk, upto(8)});
  p.cx = c.take<2>({bk, bs});
  for (V1* v : {&p.prho, &p.pvtfac, &p.pvisc, &p.pcnos, &p.pcni, &p.pgra, &p.pgrb, &p.phla, &p.phlb})
    *v = c.take<1>({bk});
  for (V2* v : {&p.pmass, &p.pdens, &p.pshape, &p.xv}) *v = c.take<2>({bk, bs});
  p.xdia = c.take<3>({bk, bs, upto(3)});
  p.pvt = c.take<3>({bk, bs, upto(3)});
  return s;
}

bool has(const V3& v) { return v.data() != nullptr; }

}  // namespace

std::int64_t nssl_work_size(int ni, int nk, int na) {
  Carver c;
  carve(c, std::max(ni, 1), std::max(nk, 1), std::max(na, 1));
  return c.used;
}

NsslSlab nssl_slab(float* block, int ni, int nk, int na) {
  Carver c{block, 0};
  return carve(c, ni, nk, na);
}

void allocate_nssl_work(Work& w, int ni, int nk, int na) {
  w.nsslwk.allocate({Bounds{1, nssl_work_size(ni, nk, na)}});
}

void nssl_2mom_driver(const NsslMoist& m, V3 th, V3 pii, V3 p, V3 w, V3 dn, V3 dz, float dtp,
                      int /*itimestep*/, V3 rain, int nrain, ExactSum8& train, V1 ruh, V1 rvh,
                      float dx, float dy, V3 dbz, int reflflag, int ni, int nj, int nk,
                      float* work) {
  ipelec = 0;
  int ifallopt = infall == 1 ? 0 : 1;
  if (infall > 2 || ipconc > 5) ifallopt = 2;
  NsslSlab s = nssl_slab(work, ni, nk, na);
  double accum = 0.0;
  const int lscale = std::max(lhl, 7) + 1;
  // The tile's fields and their slab slots, in the order gathered and scattered.
  struct SlotField {
    int l;
    V3 v;
  };
  std::array<SlotField, 17> slots;
  int nslot = 0;
  auto slot = [&](int l, const V3& v) { slots[nslot++] = SlotField{l, v}; };
  for (const SlotField& f : {SlotField{lt, th}, SlotField{lv, m.qv}, SlotField{lc, m.qc},
                             SlotField{lr, m.qr}, SlotField{li, m.qi}, SlotField{ls, m.qs},
                             SlotField{lg, m.qg}})
    slot(f.l, f.v);
  if (lhl > 1) slot(lhl, m.qhl);
  if (lccn > 1) slot(lccn, m.cn);
  if (ipconc > 4) {
    slot(lnc, m.ccw);
    slot(lnr, m.crw);
    slot(lni, m.cci);
    slot(lns, m.csw);
    slot(lnh, m.chw);
    if (lhl > 1) slot(lnhl, m.chl);
  }
  if (lvh > 0) slot(lvh, m.vhw);
  if (lvhl > 0) slot(lvhl, m.vhl);

  for (int j = 1; j <= nj; ++j) {
    // gather
    for (int k = 1; k <= nk; ++k) {
      for (int n = 0; n < nslot; ++n) {
        const SlotField& f = slots[n];
        for (int i = 1; i <= ni; ++i) s.an(i, k, f.l) = f.v(i, j, k);
      }
      for (int i = 1; i <= ni; ++i) {
        s.t0(i, k) = th(i, j, k) * pii(i, j, k);
        for (V2& z : s.zero) z(i, k) = 0.0f;
        s.dbzs(i, k) = 0.0f;
        s.t7(i, k) = 0.0f;
        s.pqs(i, k) = 380.0f / p(i, j, k);
        s.p2(i, k) = pii(i, j, k);
        s.dn(i, k) = dn(i, j, k);
        s.pres(i, k) = p(i, j, k);
        s.wz(i, k) = w(i, j, k);
        s.dzs(i, k) = dz(i, j, k);
        s.rdzs(i, k) = 1.0f / dz(i, j, k);
      }
      // ice nuclei where the air is supersaturated over ice
      for (int i = 1; i <= ni; ++i) {
        const float t = s.t0(i, k);
        const int n = tabindex(t);
        const float qvs = s.pqs(i, k) * tabqvs(n), qis = s.pqs(i, k) * tabqis(n);
        const float ssi = std::min(std::max(s.an(i, k, lv), 0.0f), qvs) / qis;
        if (!(ssi > 1.0f)) continue;
        double x = 0.0;
        if (t > 243.15f && t <= 268.15f) {
          const float e = 12.96f * (ssi - 1.0f) - 0.639f;
          x = e < 57.0f ? static_cast<double>(60.0f * std::exp(e)) : 3.411432e26;
        } else if (t <= 243.15f) {
          const float e = 12.96f * (ssi - 1.1f);
          x = e < 57.0f ? static_cast<double>(1000.0f * std::pow(std::exp(e), 0.3f))
                        : 2.669537e10;
        }
        s.t7(i, k) = static_cast<float>(std::min(x, 1.0e30));
      }
    }
    // per kg to per m^3
    for (int l = lscale; l <= na; ++l)
      if (denscale(l) == 1)
        for (int k = 1; k <= nk; ++k)
          for (int i = 1; i <= ni; ++i) s.an(i, k, l) = s.an(i, k, l) * dn(i, j, k);

    NsslProfile& prof = nssl_profile;
    double t0 = prof.on ? MPI_Wtime() : 0.0;
    s.xfall.fill(0.0f);
    sediment1d(dtp, s, ifallopt);
    if (prof.on) {
      const double t1 = MPI_Wtime();
      prof.sed += t1 - t0;
      prof.sed_points += static_cast<long>(ni) * nk;
      t0 = t1;
    }

    // what reached the ground: liquid depth d (mm) into every rain plane (cm) and train
    for (int i = 1; i <= ni; ++i) {
      float ice = s.xfall(i, ls) + s.xfall(i, lg);
      if (lhl > 1) ice = ice + s.xfall(i, lhl);
      const float d = s.dn(i, 1) * dtp * (s.xfall(i, lr) + 1000.0f * ice / xdn0(lr));
      for (int n = 1; n <= nrain; ++n) rain(i, j, n) = rain(i, j, n) + 0.1f * d;
      train.add(static_cast<double>(d * ruh(i) * rvh(j) * dx * dy));
    }

    if (isedonly != 1) nssl_2mom_gs(s, j, dtp, accum, reflflag);
    if (prof.on) {
      const double t1 = MPI_Wtime();
      prof.rates += t1 - t0;
      t0 = t1;
    }
    nucond(s, j, dtp, reflflag, 0);
    if (prof.on) prof.cond += MPI_Wtime() - t0;

    if (has(dbz) && reflflag != 0) {
      radardd02(s);
      for (int k = 1; k <= nk; ++k)
        for (int i = 1; i <= ni; ++i) dbz(i, j, k) = s.dbzs(i, k);
    }

    // per m^3 back to per kg
    for (int l = lscale; l <= na; ++l)
      if (denscale(l) == 1)
        for (int k = 1; k <= nk; ++k)
          for (int i = 1; i <= ni; ++i) s.an(i, k, l) = s.an(i, k, l) / dn(i, j, k);

    // scatter
    for (int k = 1; k <= nk; ++k)
      for (int n = 0; n < nslot; ++n) {
        const SlotField& f = slots[n];
        for (int i = 1; i <= ni; ++i) f.v(i, j, k) = s.an(i, k, f.l);
      }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
