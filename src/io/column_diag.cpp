// Column diagnostics of the history output.
//   cold pool: B = g th'/th0 + g (repsm1 (qv - qv0) - q_cond); where B(1) < -0.01 m/s2 and
//     th'(1) <= -1 K, the intensity C = sqrt( sum over the layer with B < -0.01 of -2 B dz )
//     and the depth h = height above ground where B crosses -0.01;
//   composite reflectivity: the column maximum of dbz, never below 0;
//   reflectivity of rain, snow and graupel for exponential size spectra:
//     Z = 720 N0 / lambda^7, lambda = (pi N0 rho_x / (q rho))^(1/4), dBZ = 10 log10(Z 1e18);
//   interpolation of a scalar field from the model levels to flat heights above the ground.
#include "io/column_diag.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"
#include "core/vectorize.hpp"
#include "microphysics/startup.hpp"

namespace ko5 {

void calccpch(const Model& m, View<float, 2> cpc, View<float, 2> cph) {
  const ParamI& p = parami;
  const int nk = p.nk;
  const bool moist = p.imoist == 1, ice = p.iice == 1;
  const View<const float, 3> zh = m.grid.zh, zf = m.grid.zf, th0 = m.base.th0, qv0 = m.base.qv0,
                             tha = m.state.tha;
  const View<const float, 4> qa = m.state.qa;
  for (int j = 1; j <= p.nj; ++j)
    for (int i = 1; i <= p.ni; ++i) {
      // buoyancy of level k: thermal, plus vapour and condensate loading in a moist run
      auto buoy = [&](int k) {
        float b = g * tha(i, j, k) / th0(i, j, k);
        if (moist) {
          float qcond = 0.0f;
          for (int n = p.nql1; n <= p.nql2; ++n) qcond = qcond + qa(i, j, k, n);
          if (ice)
            for (int n = p.nqs1; n <= p.nqs2; ++n) qcond = qcond + qa(i, j, k, n);
          b = b + g * (repsm1 * (qa(i, j, k, p.nqv) - qv0(i, j, k)) - qcond);
        }
        return b;
      };
      cpc(i, j) = 0.0f;
      cph(i, j) = 0.0f;
      const float b1 = buoy(1);
      if (!(b1 < -0.01f && tha(i, j, 1) <= -1.0f)) continue;
      // the integral of -2B over the cold layer; level nk never counts
      float s = -2.0f * b1 * (zf(i, j, 2) - zf(i, j, 1));
      int top = 1;
      float btop = b1;
      for (int k = 2; k <= nk - 1; ++k) {
        const float b = buoy(k);
        if (!(b < -0.01f)) break;
        s = std::max(s, 0.0f) - 2.0f * b * (zf(i, j, k + 1) - zf(i, j, k));
        top = k;
        btop = b;
      }
      if (!(s > 0.0f)) {
        cpc(i, j) = s;
        continue;
      }
      cpc(i, j) = std::sqrt(s);
      if (top == nk - 1) {
        cph(i, j) = zf(i, j, nk + 1) - zf(i, j, 1);
      } else {
        // where B crosses -0.01 between levels top and top+1
        const float bup = buoy(top + 1);
        cph(i, j) = zh(i, j, top) +
                    (-0.01f - btop) * (zh(i, j, top + 1) - zh(i, j, top)) / (bup - btop) -
                    zf(i, j, 1);
      }
    }
}

void calccref(View<float, 2> cref, View<const float, 3> dbz) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj;
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) cref(i, j) = 0.0f;
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) {
        const float d = dbz(i, j, k);
        cref(i, j) = d > cref(i, j) ? d : cref(i, j);
      }
    }
  charge(&TimeStat::write);
}

void calcdbz(View<const float, 3> rho, View<const float, 3> qr, View<const float, 3> qs,
             View<const float, 3> qg, View<float, 3> dbz) {
  const ParamI& p = parami;
  if (p.ptype != 2) {
    prt("");
    prt(" ptype = ", p.ptype);
    prt("");
    prt(" calcdbz is not valid for this value of ptype");
    prt("");
    stopko5();
  }
  // exponential size distributions: N0 in m^-4, particle densities in kg m^-3
  const float n0r = 1.0e8f * gsize.n0rain, n0s = 1.0e8f * gsize.n0snow, n0g = 1.0e8f * gsize.n0grau;
  const float rhor = 1000.0f * gsize.rhorain, rhos = 1000.0f * gsize.rhosnow,
              rhog = 1000.0f * gsize.rhograu;
  const float rs = rhos / rhor, rg = rhog / rhor;
  // sixth moment 720 N0 / lambda^7, lambda = (pi N0 rhox / (q rho))^(1/4)
  auto z6 = [](float q, float r, float n0, float rhox) {
    const float lam = std::pow(3.14159f * n0 * rhox / (q * r), 0.25f);
    const float l2 = lam * lam, l4 = l2 * l2;
    return 720.0f * n0 / (l4 * (l2 * lam));
  };
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        const float r = rho(i, j, k);
        float zr = 0.0f, zsn = 0.0f, zg = 0.0f;
        if (qr(i, j, k) >= 1.0e-8f) zr = z6(qr(i, j, k), r, n0r, rhor);
        if (qs(i, j, k) >= 1.0e-8f) zsn = z6(qs(i, j, k), r, n0s, rhos) * (rs * rs) * 0.224f;
        if (qg(i, j, k) >= 1.0e-8f) zg = z6(qg(i, j, k), r, n0g, rhog) * (rg * rg) * 0.224f;
        const float z = zr + zsn + zg;
        dbz(i, j, k) = z > 1.0e-18f ? 10.0f * std::log10(z * 1.0e18f) : 0.0f;
      }
  charge(&TimeStat::write);
}

void zinterp(View<const float, 1> sigma, View<const float, 2> zs, View<const float, 3> zh,
             View<float, 3> field, View<float, 3> work) {
  const ParamI& p = parami;
  const int ni = p.ni, nj = p.nj, nk = p.nk;
  const View<float, 3> f = work;
  for (int k = 1; k <= nk; ++k)
    for (int j = 1; j <= nj; ++j) {
      KO5_COLUMNS
      for (int i = 1; i <= ni; ++i) f(i, j, k) = field(i, j, k);
    }

  constexpr float missing = -1.0e8f;
  for (int k = 1; k <= nk; ++k) {
    const float h = sigma(k);
    for (int j = 1; j <= nj; ++j)
      for (int i = 1; i <= ni; ++i) {
        const float z1 = zh(i, j, 1), zsfc = zs(i, j);
        if (h > zh(i, j, nk)) {
          // above the column's top (terrain below sea level): no value
          field(i, j, k) = missing;
        } else if (h < z1) {
          // below the lowest level: extrapolated above the ground and half the lowest level
          if (h > 0.5f * z1 && h > zsfc)
            field(i, j, k) = f(i, j, 1) - (4.0f * f(i, j, 2) - 3.0f * f(i, j, 1) - f(i, j, 3)) *
                                              (z1 - h) * 0.25f / (z1 - zsfc);
          else
            field(i, j, k) = missing;
        } else if (zsfc < 0.1f || h == z1) {
          field(i, j, k) = f(i, j, k);
        } else {
          int d = 0;
          for (int l = 1; l <= nk; ++l)
            if (zh(i, j, l) < h) d = l;
          if (d < 1 || d >= nk) {
            say(d, d + 1);
            say(zsfc, zh(i, j, d), h, zh(i, j, d + 1));
            say(i, j, k);
            stopko5();
          }
          field(i, j, k) = f(i, j, d) + (f(i, j, d + 1) - f(i, j, d)) * (h - zh(i, j, d)) /
                                            (zh(i, j, d + 1) - zh(i, j, d));
        }
      }
  }
}

}  // namespace ko5
