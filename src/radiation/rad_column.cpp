// One model column of radiation: the top-down radiation column with two layers above the
// model top, cloud fraction, aerosol, overlap regions, the two schemes and the outputs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "core/stop.hpp"
#include "radiation/rad_schemes.hpp"

namespace ko5 {

// Turns one bottom-up model column into top-down layers, runs the longwave and shortwave schemes
// on it, and maps the net fluxes back to heating rates and surface and top outputs. Scratch arrays
// come from a shared arena that works as a stack: radtrns notes the fill mark on entry, irrad
// borrows above it, and the mark is put back at the end. Cloud optics must be filled before either
// scheme reads them. Layer m corresponds to model element nk + 4 - m, and layers 1 and 2 lie above
// the model top.
float* RadArena::take(long n) {
  // One float more than asked is reserved, so indices 0..n are all valid and callers can count
  // from 1.
  if (used + n + 1 > size) {
    say("  radiation work space too small: ", size, used + n + 1);
    stopko5();
  }
  float* p = base + used;
  std::memset(p, 0, static_cast<size_t>(n + 1) * sizeof(float));
  used += n + 1;
  return p;
}

void radtrns(const RadColumn& c, RadColumnOut& o, const RadTableView& tab, RadArena& ar) {
  const int nk = c.nk;
  const int nradk = nk + 3;
  const int np = nradk - 1;
  const long mark = ar.used;
  const long n = nradk + 1;

  // Level 1 is fixed at 1 hPa below, so the model top must lie at a higher pressure to leave room
  // for the two added layers.
  if (0.01f * c.prs0[nk + 2] <= 1.0f) {
    say("Program stopped in RADTRNS.");
    stopko5();
  }

  float* plinv = ar.take(n);
  float* tlay = ar.take(n);
  float* qvlay = ar.take(n);
  float* fcld = ar.take(n);
  float* taual = ar.take(n);
  float* taulw = ar.take(n);
  float* tauice = ar.take(n);
  float* tauliq = ar.take(n);
  float* reice = ar.take(n);
  float* reliq = ar.take(n);
  float* flxlw = ar.take(n);
  float* flclw = ar.take(n);
  float* dfdts = ar.take(n);
  float* flxsw = ar.take(n);
  float* flcsw = ar.take(n);
  float* pa = ar.take(n);

  // total pressure (Pa) at column element kk
  auto p = [&](int kk) { return c.prs0[kk] + c.pp[kk]; };
  const float psfc = c.prs0sfc + c.pp[1];
  int ict = 0, icb = 0;
  for (int m = 3; m <= nradk - 1; ++m) {
    const int k = nk + 3 - m;
    const int kk = k + 1;
    // Mean of two neighbouring pressures, with Pa turned into hPa. The value for m = 3 is
    // provisional and is replaced after the loop.
    plinv[m] = 0.005f * (p(kk) + p(kk + 1));
    tlay[m] = std::max(190.0f, (c.th0[kk] + c.th[kk]) * c.pi[kk]);
    qvlay[m] = std::max(1.0e-6f, c.qv[kk]);
    const float s = c.qc[kk] + c.qr[kk] + c.qi[kk] + c.qs[kk] + c.qg[kk];
    // Cloud fraction is linear in the log of total condensate: 1e-6 gives 0, 1e-4 gives 0.5, 1e-2
    // or more gives 1. The threshold keeps log10 away from zero.
    fcld[m] = s <= 1.0e-20f
                  ? 0.0f
                  : std::min(1.0f, std::max(0.0f, 0.25f * std::log10(s) + 1.5f));
    const float pk = p(kk);
    float ca;
    if (pk < 0.225f * psfc)
      ca = 0.0f;
    else if (pk < 0.8f * psfc)
      ca = 0.025f / (0.575f * psfc);
    else
      ca = 0.05f / (0.2f * psfc);
    // The difference spans about two layers, so the optical depths sum to roughly 0.05 over the
    // middle pressure range and 0.1 below it.
    taual[m] = ca * (p(kk - 1) - p(kk + 1));
    // height of the bottom face of level k above the ground
    const float h = c.zf[kk] - c.zf[2];
    // The scan runs downward, so each index keeps the first layer at or below its height; 0 means
    // none was found.
    if (ict == 0 && h <= 5500.0f) ict = m;
    if (icb == 0 && h <= 3000.0f) icb = m;
  }
  plinv[1] = 1.0f;
  // Top and surface levels are extrapolated from the three nearest elements. Level 2 is set
  // halfway to 1 hPa, so it needs this value first: 50 hPa gives 25.5.
  plinv[3] = 0.01f * (c.cgt1 * p(nk + 1) + c.cgt2 * p(nk) + c.cgt3 * p(nk - 1));
  plinv[2] = (plinv[3] + 1.0f) / 2.0f;
  plinv[nradk] = 0.01f * (c.cgs1 * p(2) + c.cgs2 * p(3) + c.cgs3 * p(4));
  tlay[1] = 223.0f;
  tlay[2] = std::max(190.0f, (tlay[3] + 223.0f) / 2.0f);
  qvlay[1] = 1.0e-6f;
  qvlay[2] = std::max(1.0e-6f, c.qv[nk + 1]);
  fcld[1] = fcld[2] = 0.0f;
  taual[1] = taual[2] = 0.0f;

  for (int m = 2; m <= nradk; ++m) {
    const float dp = plinv[m] - plinv[m - 1];
    // Pressure must increase strictly downward, because the heating rates divide by these
    // differences.
    if (dp <= 0.0f) {
      say("dp is=", dp);
      say("location is=", c.i, c.j, m);
      std::string line = "plinv =";
      for (int mm = 1; mm <= nradk; ++mm) line += free_line(plinv[mm]);
      say(line);
      say("Program stopped in RADTRNS.");
      stopko5();
    }
  }
  if (ict == 0 || icb == 0) {
    say("");
    say("  Could not find ict,icb ");
    say("");
    say("  ict,icb = ", ict, icb);
    say("");
    stopko5();
  }

  CloudIn ci;
  ci.nk = nk;
  ci.ptype = c.ptype;
  ci.tlay = tlay;
  ci.qc = c.qc;
  ci.qr = c.qr;
  ci.qi = c.qi;
  ci.qs = c.qs;
  ci.qg = c.qg;
  ci.rho = c.rho;
  ci.zf = c.zf;
  ci.effc = c.effc;
  ci.effi = c.effi;
  ci.effs = c.effs;
  ci.effr = c.effr;
  ci.effg = c.effg;
  ci.effis = c.effis;
  ci.rhor = c.rhor;
  ci.n0r = c.n0r;
  ci.rhog = c.rhog;
  ci.n0g = c.n0g;
  cldoptd(c.nradi, c.nradj, ci, CloudOut{taulw, tauice, tauliq, reice, reliq});

  // longwave
  pa[1] = (plinv[1] + plinv[2]) / 2.0f;
  pa[2] = (plinv[2] + plinv[3]) / 2.0f;
  for (int m = 3; m <= np; ++m) pa[m] = 0.01f * p(nk + 4 - m);
  LwIn li;
  li.np = np;
  li.pl = plinv;
  li.pa = pa;
  li.ta = tlay;
  li.wa = qvlay;
  // Ozone is passed on without reordering, so it must already run top down over the np layers.
  li.oa = c.o3;
  li.fcld = fcld;
  li.taulw = taulw;
  li.co2 = 0.00037f;
  li.ts = c.tsk;
  LwOut lo;
  lo.flx = flxlw;
  lo.flc = flclw;
  lo.dfdts = dfdts;
  irrad(li, lo, tab, ar);
  for (int k = 1; k <= nk; ++k) {
    const int m = nk + 3 - k;
    // Upward flux is negative in flxlw, so a net flux that decreases downward warms the layer. The
    // factor 0.01 accounts for the hPa in the divisor.
    o.heatlw[k + 1] =
        0.01f * c.g * (flxlw[m] - flxlw[m + 1]) / ((plinv[m + 1] - plinv[m]) * c.cvm[k + 1]);
  }

  // shortwave
  SwOut so;
  so.flx = flxsw;
  so.flc = flcsw;
  if (c.cosz > 0.0f) {
    SwIn si;
    si.np = np;
    si.pl = plinv;
    si.ta = tlay;
    si.wa = qvlay;
    si.oa = c.o3;
    si.tauice = tauice;
    si.tauliq = tauliq;
    si.reice = reice;
    si.reliq = reliq;
    si.fcld = fcld;
    si.taual = taual;
    si.ict = ict;
    si.icb = icb;
    si.co2 = 0.00037f;
    si.albnirdir = c.alb[0];
    si.albnirdif = c.alb[1];
    si.albuvdir = c.alb[2];
    si.albuvdif = c.alb[3];
    si.cosz = c.cosz;
    sorad(si, so, tab, ar);
    for (int k = 1; k <= nk; ++k) {
      const int m = nk + 3 - k;
      // the solar constant without the distance factor
      o.heatsw[k + 1] = 0.01f * c.g * 1353.0f * c.cosz * (flxsw[m] - flxsw[m + 1]) /
                        ((plinv[m + 1] - plinv[m]) * c.cvm[k + 1]);
    }
  } else {
    // Written explicitly so that a sunless column does not keep heating from an earlier call.
    for (int k = 1; k <= nk; ++k) o.heatsw[k + 1] = 0.0f;
  }

  const float s = c.distfac * 1353.0f * c.cosz;
  o.radsw = s * (so.fnirdir + so.fnirdif + so.fpardir + so.fpardif + so.fuvdir + so.fuvdif);
  o.radswnet = s * ((1.0f - c.alb[0]) * so.fnirdir + (1.0f - c.alb[1]) * so.fnirdif +
                    (1.0f - c.alb[2]) * (so.fpardir + so.fuvdir) +
                    (1.0f - c.alb[3]) * (so.fpardif + so.fuvdif));
  o.rnflx = flxlw[nradk] + o.radswnet;
  // Level 3 is the model top, not the top of the added layers; the sign change makes net outgoing
  // flux positive.
  o.olr = -flxlw[3];
  // Without sun, flxsw still holds the zeros set by take, so this gives zero.
  o.dsr = s * flxsw[3];
  o.radlwin = lo.sfcdown;
  o.fnirdir = so.fnirdir;
  o.fnirdif = so.fnirdif;
  o.fpardir = so.fpardir;
  o.fpardif = so.fpardif;
  ar.used = mark;
}

}  // namespace ko5
