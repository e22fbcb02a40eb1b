// Cloud optical thickness and effective sizes of one radiation column.
#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/stop.hpp"
#include "radiation/rad_schemes.hpp"

namespace ko5 {

namespace {

// Optical thickness of rain or graupel (mixing ratio q, layer mass h in g cm-2) with the
// microphysics' effective radius (um, element kk of eff) or 3 / lambda of an exponential
// size spectrum of density rhox and intercept n0x.
float precip_tau(float q, bool morr, const float* eff, int kk, float rhox, float n0x, float rho,
                 float h) {
  using ko5::pi;
  if (!(q >= 1.0e-6f)) return 0.0f;
  float r;
  if (morr) {
    r = eff[kk] * 1.0e-4f;
  } else {
    const float lam = std::pow(pi * rhox * n0x / (0.001f * rho * q), 0.25f);
    r = 3.0f / lam;
  }
  return h * q / r;
}

}  // namespace

void cldoptd(int nradi, int nradj, const CloudIn& in, const CloudOut& o) {
  if (nradi != 1 || nradj != 1) {
    // Every process reaches this alike: say why and end them all.
    say("  cldoptd: one column per call, nradi,nradj = ", nradi, nradj);
    say("  stop 23323");
    stopko5();
  }
  const int nk = in.nk;
  const int nradk = nk + 3;
  const bool morr = in.ptype == 5;
  for (int m = 1; m <= 2 && m <= nradk - 1; ++m) {
    o.taulw[m] = 0.0f;
    o.tauice[m] = 0.0f;
    o.tauliq[m] = 0.0f;
    o.reice[m] = 0.0f;
    o.reliq[m] = 0.0f;
  }
  if (nradk <= 3) return;
  for (int m = 3; m <= nradk - 1; ++m) {
    const int k = nk + 3 - m;
    const int kk = k + 1;
    const float rho = in.rho[kk];
    // layer mass, g cm-2
    const float h = (in.zf[kk + 1] - in.zf[kk]) * rho * 0.1f;

    float tauc = 0.0f, reliq = 0.0f;
    const float qc = in.qc[kk];
    if (qc >= 1.0e-6f) {
      float r = 0.0015f;
      reliq = 15.0f;
      if (morr) {
        r = in.effc[kk] * 1.0e-4f;
        reliq = in.effc[kk];
      }
      tauc = qc * h / r;
    }

    const float taur = precip_tau(in.qr[kk], morr, in.effr, kk, in.rhor, in.n0r, rho, h);

    float a = 0.0f, b = 0.0f, reice = 0.0f;
    const float sq = in.qi[kk] + in.qs[kk];
    if (sq >= 1.0e-6f) {
      const float t = in.tlay[m];
      float re;
      if (t > 243.16f)
        re = 0.0125f;
      else if (t < 223.16f)
        re = 0.0025f;
      else
        re = 0.0125f + 0.0005f * (t - 243.16f);
      const float wice = sq * h * 10000.0f;  // g m-2
      float ra = re, rb = re;
      reice = re * 10000.0f;
      if (morr) {
        ra = in.effi[kk] * 1.0e-4f;
        rb = in.effs[kk] * 1.0e-4f;
        reice = in.effis[kk];
      }
      // The fits fall through zero for sizes beyond their range (a near 361 um, b near
      // 554 um): a crystal never emits negatively.
      a = std::max(0.0f, 0.000411f / ra - 0.0115f + 1.73e-7f / (ra * ra)) * wice;
      b = std::max(0.0f, 0.0003686f / rb - 0.006656f) * wice;
    }

    const float taug = precip_tau(in.qg[kk], morr, in.effg, kk, in.rhog, in.n0g, rho, h);

    o.tauliq[m] = 1.5f * (tauc + taur);
    o.tauice[m] = a + b + taug;
    o.taulw[m] = a + 0.75f * (tauc + taur) + taug;
    o.reice[m] = reice;
    o.reliq[m] = reliq;
  }
}

}  // namespace ko5
