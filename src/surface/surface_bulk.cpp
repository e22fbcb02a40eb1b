// Bulk surface layer (sfcmodel = 1): a neutral logarithmic wind profile between the ground
// and the lowest level,
//   u* = kappa |V| / ln((za + z0)/z0),  H = rho cp Ch |V10| (theta_s - theta_1),
//   E = rho Cq |V10| (q_s - q_1)
// with drag and exchange coefficients from the 10-m wind (cecd), the gust terms of the wind
// speed, and the boundary-layer depth without a boundary-layer scheme (the height where
// theta_v first exceeds its lowest-level value by 0.5 K).
#include "surface/surface_bulk.hpp"

#include <cmath>
#include <utility>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/thermo.hpp"
#include "core/timers.hpp"
#include "surface/surface_schemes.hpp"

namespace ko5 {
namespace {


// Drag law of the 10-m wind speed.
inline float drag(int cecd, float s10) {
  if (cecd == 1) {
    const float c = paramr.cnstcd;
    return c >= 1.0e-4f ? c : 1.0e-4f;
  }
  if (cecd == 2) return 1.1e-3f + 4.0e-5f * s10;
  float c = 1.0e-3f + 7.0e-5f * (s10 - 5.0f);
  if (!(c <= 2.4e-3f)) c = 2.4e-3f;  // a non-number too
  if (c < 1.0e-3f) c = 1.0e-3f;
  return c;
}

// Roughness of the neutral log law with drag cd at 10 m.
inline float roughness(float cd) { return 10.0f / (std::exp(karman / std::sqrt(cd)) - 1.0f); }

// Ratio of the 10-m wind to the lowest-level wind.
inline float ratio10(float za, float z0) {
  return std::log((10.0f + z0) / z0) / std::log((za + z0) / z0);
}

}  // namespace

void gethpbl(Model& m) {
  const ParamI& p = parami;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  const State& s = m.state;
  Physics& f = m.phys;
  const Field3& qv = surface_columns(std::as_const(m)).qv;
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      auto thv = [&](int k) {
        return (b.th0(i, j, k) + s.tha(i, j, k)) * (1.0f + ep1 * qv(i, j, k));
      };
      const float target = thv(1) + 0.5f;
      float h = 0.0f;
      bool found = false;
      for (int k = 2; k <= p.nk - 1 && !found; ++k) {
        const float t = thv(k);
        if (t >= target) {
          const float tm = thv(k - 1);
          h = g.zh(i, j, k - 1) + (g.zh(i, j, k) - g.zh(i, j, k - 1)) * (target - tm) / (t - tm);
          found = h >= 1.0e-12f;
        }
      }
      f.hpbl(i, j) = found ? h : 0.0f;
    }
  charge(&TimeStat::sfcphys);
}

void getcecd(Model& m) {
  const ParamI& p = parami;
  Physics& f = m.phys;
  const Field3& zlow = surface_columns(std::as_const(m)).za;
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      const float za = zlow(i, j, 1);
      const float s1 = f.s1(i, j);
      float z0 = f.znt(i, j);
      float cd;
      float s10;
      if (f.xland(i, j) > 1.5f) {
        // Roughness and drag together: the wind-dependent drag law and the log law.
        s10 = s1 * ratio10(za, z0);
        float prev = -1.0f;
        int n = 0;
        cd = f.cd(i, j);
        while (std::fabs(s10 - prev) > 0.001f) {
          ++n;
          cd = drag(p.cecd, s10);
          z0 = roughness(cd);
          prev = s10;
          s10 = s1 * ratio10(za, z0);
          if (n > 10) {
            say("  getcecd:  myid,n,s10 = ", p.myid, n, s10);
            if (n > 20) stopko5();
          }
        }
      } else if (p.cecd == 1) {
        cd = drag(1, 0.0f);
        z0 = roughness(cd);
        s10 = s1 * ratio10(za, z0);
      } else {
        const float t = karman / std::log((10.0f + z0) / z0);
        cd = t * t;
        s10 = s1 * ratio10(za, z0);
      }
      const float r10 = ratio10(za, z0);
      f.cd(i, j) = cd;
      f.znt(i, j) = z0;
      f.s10(i, j) = s10;
      f.u10(i, j) = f.u1(i, j) * r10;
      f.v10(i, j) = f.v1(i, j) * r10;
      const float u = karman * s1 / std::log((za + z0) / z0);
      f.ust(i, j) = u >= 1.0e-6f ? u : 1.0e-6f;  // a non-number too
      if (p.isfcflx == 1) {
        float c = cd;
        if (f.xland(i, j) > 1.5f) {
          if (p.cecd == 1) c = paramr.cnstce;
          else if (p.cecd == 2) c = 1.1e-3f + 4.0e-5f * s10;
          else c = 1.2e-3f;
        }
        f.ch(i, j) = c;
        f.cq(i, j) = c;
      }
    }
  charge(&TimeStat::sfcphys);
}

void sfcflux(float dt, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  const float vfac = dt * r.dx * r.dy;
  for (int j = 1; j <= p.nj; ++j) {
    for (int i = 1; i <= p.ni; ++i) {
      const float pisfc = std::pow(1.0e-5f * f.psfc(i, j), rovcp);
      const float thetas = f.tsk(i, j) / pisfc;
      const float theta1 = b.th0(i, j, 1) + s.tha(i, j, 1);
      f.thflux(i, j) = f.ch(i, j) * f.s10(i, j) * (thetas - theta1);
    }
    if (p.imoist == 1) {
      ExactSum8& qsfc = s.budsum(8);
      for (int i = 1; i <= p.ni; ++i) {
        const float qs = rslf(f.psfc(i, j), f.tsk(i, j));
        f.qsfc(i, j) = qs;
        const float qf = f.cq(i, j) * f.s10(i, j) * f.mavail(i, j) * (qs - s.qa(i, j, 1, p.nqv));
        f.qvflux(i, j) = qf;
        qsfc.add(static_cast<double>(s.rhof(i, j, 1) * qf * g.ruh(i) * g.rvh(j)) * vfac);
      }
    }
  }
  charge(&TimeStat::sfcphys);
}

void sfcdiags(Model& m) {
  const ParamI& p = parami;
  const BaseState& b = m.base;
  const State& s = m.state;
  Physics& f = m.phys;
  const SurfaceInputs c = surface_columns(std::as_const(m));
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      const float za = c.za(i, j, 1);
      const float z0 = f.znt(i, j);
      const float tsk = f.tsk(i, j);
      const float pisfc = std::pow(1.0e-5f * f.psfc(i, j), rovcp);
      const float thetas = tsk / pisfc;
      const float theta1 = b.th0(i, j, 1) + s.tha(i, j, 1);
      const float qv1 = c.qv(i, j, 1);
      const float qs = rslf(f.psfc(i, j), tsk);
      f.qsfc(i, j) = qs;
      const float gz = std::log((za + z0) / z0);
      f.gz1oz0(i, j) = gz;
      const float thvs = thetas * (1.0f + ep1 * qs);
      const float thv1 = theta1 * (1.0f + ep1 * qv1);
      // Gusts: convective velocity of the buoyancy flux, and a grid-size term.
      float bflx = f.thflux(i, j) + ep1 * thvs * f.qvflux(i, j);
      if (!(bflx > 0.0f)) bflx = 0.0f;
      const float wg = std::pow(g / tsk * f.hpbl(i, j) * bflx, 0.33f);
      const float x = f.dx2d(i, j) / 5000.0f - 1.0f;
      const float wd = x >= 0.0f ? 0.32f * std::pow(x, 0.33f) : 0.0f;
      const float w = std::sqrt(f.s1(i, j) * f.s1(i, j) + wg * wg + wd * wd);
      const float w2 = w > 0.1f ? w * w : 0.010000001f;
      f.br(i, j) = (g / theta1) * za * (thv1 - thvs) / w2;
      f.hfx(i, j) = cp * f.thflux(i, j) * s.rhof(i, j, 1);
      f.qfx(i, j) = s.rhof(i, j, 1) * f.qvflux(i, j);
      f.cda(i, j) = f.cd(i, j);
      f.psim(i, j) = 0.0f;
      f.psih(i, j) = 0.0f;
      f.zol(i, j) = 0.0f;
      f.mol(i, j) = 0.0f;
      f.fm(i, j) = gz;
      f.fh(i, j) = gz;
      const float r2 = std::log((2.0f + z0) / z0) / gz;
      const float th2 = thetas + (theta1 - thetas) * r2;
      f.th2(i, j) = th2;
      f.q2(i, j) = qs + (qv1 - qs) * r2;
      f.t2(i, j) = th2 * pisfc;
    }
  charge(&TimeStat::sfcphys);
}

}  // namespace ko5
