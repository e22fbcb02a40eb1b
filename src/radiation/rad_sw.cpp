// Shortwave fluxes of one column: eight ultraviolet-visible bands (ozone, Rayleigh, aerosol),
// three near-infrared bands with a ten-term water-vapour k-distribution, delta-Eddington and
// two-stream layers, maximum-random cloud overlap in three height regions, O2 and CO2.
//   each layer: reflectance and transmittance of the scaled optical depth
//   tau' = (1 - omega f) tau (delta-Eddington, f = g^2 of the asymmetry factor g), layers
//   added from the top and the ground; the column driver turns the net flux into the
//   heating rate g S0 cos(zenith) dF_net / (cvm dp), S0 = 1353 W m-2.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "radiation/rad_schemes.hpp"

namespace ko5 {

namespace {

// Share of the incident solar flux per band. These sum to 0.47074 and hkir to 0.52926, together 1,
// which is why the fluxes of sorad are fractions; a changed weight must be balanced elsewhere.
constexpr float hkuv[8] = {0.00057f, 0.00367f, 0.00083f, 0.00417f,
                           0.006f,   0.00556f, 0.05913f, 0.39081f};
constexpr float ryuv[8] = {0.00604f, 0.0017f,  0.00222f, 0.00132f,
                           0.00107f, 0.00091f, 0.00055f, 0.00012f};
constexpr float kouv[8] = {30.47f, 187.2f, 301.9f, 42.83f, 7.09f, 1.25f, 0.0345f, 0.0539f};
constexpr float xkir[10] = {0.001f, 0.0133f, 0.0422f, 0.1334f, 0.4217f,
                            1.334f, 5.623f,  31.62f,  177.8f,  1000.0f};
// The last term of the third band has no weight and solir skips it, leaving 29 terms.
constexpr float hkir[3][10] = {
    {0.01074f, 0.0036f, 0.00411f, 0.00421f, 0.00389f, 0.00326f, 0.00499f, 0.00465f, 0.00245f,
     0.00145f},
    {0.08236f, 0.01157f, 0.01133f, 0.01143f, 0.0124f, 0.01258f, 0.01381f, 0.0065f, 0.00244f,
     0.00094f},
    {0.20673f, 0.03497f, 0.03011f, 0.0226f, 0.01336f, 0.00696f, 0.00441f, 0.00115f, 0.00026f,
     0.0f}};
constexpr float ssair[3] = {0.75f, 0.55f, 0.9f};
constexpr float asyair[3] = {0.4f, 0.5f, 0.6f};
// co-albedo and asymmetry quadratics in the size (um): constant, r, r^2
constexpr float aia[3][3] = {
    {0.0893833f, 0.00299387f, -1.038e-5f}, {0.00215346f, 0.00073709f, -1.34e-6f}, {-2.6e-6f, 7.46e-6f, 0.0f}};
constexpr float awa[3][3] = {{0.0120932f, 0.0178474f, -0.0003691f},
                             {-0.00019934f, 0.00088757f, -6.5e-6f},
                             {7e-8f, 8.45e-6f, -4e-8f}};
constexpr float aig[3][3] = {{0.840904f, 0.00126222f, -3.85e-6f},
                             {0.760989f, 0.00141864f, -3.96e-6f},
                             {0.749352f, 0.00119715f, -3.67e-6f}};
constexpr float awg[3][3] = {{0.835307f, 0.00257181f, 5.519e-5f},
                             {0.745132f, 0.0137007f, -0.00038203f},
                             {0.79375f, 0.00832441f, -0.00023263f}};

inline float quad(const float* a, float r) { return a[0] + a[1] * r + a[2] * r * r; }

// cldscale repeats these thresholds, so a layer given a scaled cloud thickness also gets its own
// gcld, and in solir its own wcld. The first bound keeps the thickness sums that soluv and solir
// divide by above zero.
inline bool cloudy(const SwIn& in, int k) {
  return in.tauice[k] + in.tauliq[k] > 0.05f && in.fcld[k] > 0.01f;
}

// One lane per clear/cloudy state of the three regions (lane = 4 ih + 2 im + il), held as
// H halves of four: H = 2 all eight states, H = 1 the four without high cloud.
typedef float V4 __attribute__((vector_size(16)));
template <int H>
struct VS {
  V4 h[H];
  // Bit 2 of s picks the half and the low two bits the lane: state 6 is h[1][2]. With H = 1, s
  // must stay below 4.
  float operator[](int s) const { return h[s >> 2][s & 3]; }
};
using V8 = VS<2>;
#define KO5_VS_OP(op)                                                  \
  template <int H>                                                     \
  inline VS<H> operator op(const VS<H>& a, const VS<H>& b) {           \
    VS<H> r;                                                           \
    for (int i = 0; i < H; ++i) r.h[i] = a.h[i] op b.h[i];             \
    return r;                                                          \
  }
KO5_VS_OP(+)
KO5_VS_OP(-)
KO5_VS_OP(*)
KO5_VS_OP(/)
#undef KO5_VS_OP
template <int H>
inline VS<H> bc(float x) {
  VS<H> r;
  for (int i = 0; i < H; ++i) r.h[i] = V4{x, x, x, x};
  return r;
}
// a layer's clear (x0) and cloudy (x1) values in the lanes of region 0 (ih), 1 (im), 2 (il)
template <int H>
inline VS<H> lanes(int region, float x0, float x1) {
  VS<H> r;
  if (region == 0) {
    r.h[0] = V4{x0, x0, x0, x0};
    // With H = 1 no state has high cloud, so the cloudy value of region 0 is dropped.
    if constexpr (H == 2) r.h[1] = V4{x1, x1, x1, x1};
  } else {
    // Lanes follow the bits of the state: im is bit 1, giving x0 x0 x1 x1, and il is bit 0, giving
    // x0 x1 x0 x1. The halves are alike because they differ only in ih.
    const V4 v = region == 1 ? V4{x0, x0, x1, x1} : V4{x0, x1, x0, x1};
    for (int i = 0; i < H; ++i) r.h[i] = v;
  }
  return r;
}

// Per-column scratch of the shortwave.
struct SwWork {
  float *dp, *scal, *wh, *oh, *whc, *taudir, *taudif, *gcld, *wcld;
  float *rr[2], *tt[2], *td[2], *rs[2], *ts[2];  // clear [0], cloudy [1]; surface at np+1
  V8 *rra, *rxa;  // reflectances of the layers below, 8 states, interfaces 1..np+1
  float *fall, *fclr, *df;
  float *ltau, *lssa, *lasy, *lscat;  // clear layers of a band: tau, ssa, asy, scattering
  float fh, fm, fl;
};

// Fluxes of one band or term summed over the clear/cloudy states of the three regions in
// lanes 0 .. 4 H - 1 of which the states used[0..nused-1] have nonzero weight wt.
template <int H>
void cldflx_states(const SwIn& in, SwWork& w, const float* wt, const int* used, int nused,
                   float& fsdir, float& fsdif) {
  using V = VS<H>;
  const int np = in.np;
  V wtv;
  for (int i = 0; i < H; ++i) wtv.h[i] = V4{wt[4 * i], wt[4 * i + 1], wt[4 * i + 2], wt[4 * i + 3]};
  V* rrav = reinterpret_cast<V*>(w.rra);
  V* rxav = reinterpret_cast<V*>(w.rxa);
  // With ict = 10 and icb = 20, layers 1..9 are the high region, 10..19 the middle and 20..np the
  // low one; cldscale splits the column the same way.
  auto region = [&](int k) { return k < in.ict ? 0 : (k < in.icb ? 1 : 2); };
  auto lay = [&](float* const* a, int r, int k) { return lanes<H>(r, a[0][k], a[1][k]); };
  const V one = bc<H>(1.0f);

  if constexpr (H == 1) {
    // both sweeps side by side: reflectances of the layers below each interface from the
    // surface up, transmittances and reflectance of the layers above from the top down
    V* rxv = rrav + (np + 2);  // five arrays of np + 2 in the space of the two of 8 lanes
    // Five arrays of four lanes take 20 (np + 2) floats; sorad reserves 20 (np + 3) + 8, enough
    // for either width.
    V* tdav = rxv + (np + 2);
    V* ttav = tdav + (np + 2);
    V* rsav = ttav + (np + 2);
    V rxa = lay(w.rs, 2, np + 1);
    V rra = lay(w.rr, 2, np + 1);
    rxv[np + 1] = rxa;
    rrav[np + 1] = rra;
    V tda = one, tta = bc<H>(0.0f), rsa = bc<H>(0.0f);
    tdav[1] = tda;
    ttav[1] = tta;
    rsav[1] = rsa;
    // The two sweeps share no running values, so one loop can take k from np to 1 and from 1 to np
    // at once.
    for (int i = 0; i < np; ++i) {
      {
        const int k = np - i;
        const int m = region(k);
        const V rs = lay(w.rs, m, k), ts = lay(w.ts, m, k);
        // Light bounces between layer k and what lies below it; 1 / (1 - rs rxa) sums the endless
        // series of bounces, 1.0417 when both reflect 0.2. The new rxa waits in rxn because rra
        // still needs the old one.
        const V den = one / (one - rs * rxa);
        const V rxn = rs + ts * ts * rxa * den;
        rra = lay(w.rr, m, k) + (lay(w.td, m, k) * rra + lay(w.tt, m, k) * rxa) * ts * den;
        rxa = rxn;
        rxv[k] = rxa;
        rrav[k] = rra;
      }
      {
        const int k = i + 1;
        const int m = region(k);
        const V rs = lay(w.rs, m, k), ts = lay(w.ts, m, k);
        const V den = one / (one - rsa * rs);
        // tta needs the old tda and rsa, so it is updated first. tda is the direct beam that gets
        // through and tta the diffuse light from above.
        tta = tda * lay(w.tt, m, k) + (tda * lay(w.rr, m, k) * rsa + tta) * ts * den;
        tda = tda * lay(w.td, m, k);
        rsa = rs + ts * ts * rsa * den;
        tdav[k + 1] = tda;
        ttav[k + 1] = tta;
        rsav[k + 1] = rsa;
      }
    }
    fsdir = 0.0f;
    fsdif = 0.0f;
    for (int k = 1; k <= np + 1; ++k) {
      const V tda = tdav[k], tta = ttav[k], rsa = rsav[k];
      const V ra = rrav[k], xa = rxv[k];
      const V x = one / (one - rsa * xa);
      const V fdn = (tda * ra * rsa + tta) * x;
      const V fup = (tda * ra + tta * xa) * x;
      // Net downward flux for a unit beam on top. At interface 1 rsa and tta are 0, so it is 1 -
      // ra: 0.8 over a column reflecting 0.2.
      const V net = tda + fdn - fup;
      const V wn = wtv * net;
      float f = 0.0f;
      if (nused == 1) {
        f += wn.h[0][0];
      } else {
        for (int u = 0; u < nused; ++u) f += wn[used[u]];
      }
      w.fall[k] = f;
      // State 0 has no cloud in the three regions, so its unweighted flux is the clear-sky flux,
      // even when its weight is 0.
      w.fclr[k] = net[0];
      if (k == np + 1) {
        for (int u = 0; u < nused; ++u) fsdir += wt[used[u]] * tda[used[u]];
        for (int u = 0; u < nused; ++u) fsdif += wt[used[u]] * fdn[used[u]];
      }
    }
    return;
  }
  // reflectances of the layers below each interface, from the surface up
  V rxa = lay(w.rs, 2, np + 1);
  V rra = lay(w.rr, 2, np + 1);
  rxav[np + 1] = rxa;
  rrav[np + 1] = rra;
  // In this eight-lane form only the reflectances from below are stored, as two arrays; the sweep
  // down then forms the fluxes as it goes.
  for (int k = np; k >= 1; --k) {
    const int m = region(k);
    const V rs = lay(w.rs, m, k), ts = lay(w.ts, m, k);
    const V den = one / (one - rs * rxa);
    const V rxn = rs + ts * ts * rxa * den;
    rra = lay(w.rr, m, k) + (lay(w.td, m, k) * rra + lay(w.tt, m, k) * rxa) * ts * den;
    rxa = rxn;
    rxav[k] = rxa;
    rrav[k] = rra;
  }
  // transmittances and reflectance of the layers above, from the top down, with the fluxes
  V tda = one, tta = bc<H>(0.0f), rsa = bc<H>(0.0f);
  fsdir = 0.0f;
  fsdif = 0.0f;
  for (int k = 1; k <= np + 1; ++k) {
    // Here tda, tta and rsa cover layers 1..k-1, so the fluxes are formed before layer k is added
    // further down.
    const V ra = rrav[k], xa = rxav[k];
    const V x = one / (one - rsa * xa);
    const V fdn = (tda * ra * rsa + tta) * x;
    const V fup = (tda * ra + tta * xa) * x;
    const V net = tda + fdn - fup;
    const V wn = wtv * net;
    float f = 0.0f;
    if (nused == 1) {
      f += wn.h[0][0];
    } else if (H == 2 && nused == 8) {
      const V4 a = wn.h[0], b = wn.h[H - 1];
      f = f + a[0] + a[1] + a[2] + a[3] + b[0] + b[1] + b[2] + b[3];
    } else {
      for (int u = 0; u < nused; ++u) f += wn[used[u]];
    }
    w.fall[k] = f;
    w.fclr[k] = net[0];
    if (k == np + 1) {
      for (int u = 0; u < nused; ++u) fsdir += wt[used[u]] * tda[used[u]];
      for (int u = 0; u < nused; ++u) fsdif += wt[used[u]] * fdn[used[u]];
      break;
    }
    const int m = region(k);
    const V rs = lay(w.rs, m, k), ts = lay(w.ts, m, k);
    const V den = one / (one - rsa * rs);
    tta = tda * lay(w.tt, m, k) + (tda * lay(w.rr, m, k) * rsa + tta) * ts * den;
    tda = tda * lay(w.td, m, k);
    rsa = rs + ts * ts * rsa * den;
  }
}

// Fluxes of one band or term summed over the eight clear/cloudy states of the three regions;
// the states run side by side in the lanes and only those of nonzero weight are summed.
void cldflx(const SwIn& in, SwWork& w, float& fsdir, float& fsdif) {
  // The regions overlap at random, so a state's weight is a product: fh = 0.5, fm = 0.2, fl = 0
  // give 0.4, 0.1, 0.4 and 0.1 for states 0, 2, 4 and 6, and 0 for the odd ones.
  const float fr[3] = {w.fh, w.fm, w.fl};
  float wt[8];
  int used[8], nused = 0;
  for (int s = 0; s < 8; ++s) {
    const int st[3] = {s >> 2, (s >> 1) & 1, s & 1};
    float x = 1.0f;
    for (int r = 0; r < 3; ++r) x = x * (st[r] ? fr[r] : 1.0f - fr[r]);
    wt[s] = x;
    // State 0 stays in even at weight 0: nused is then at least 1, and used[0] is the clear state,
    // which the one-state shortcut of cldflx_states relies on.
    if (x != 0.0f || s == 0) used[nused++] = s;
  }
  // used ascends, so its last entry tells whether a state with high cloud is present; if not, four
  // lanes do.
  if (used[nused - 1] < 4)
    cldflx_states<1>(in, w, wt, used, nused, fsdir, fsdif);
  else
    cldflx_states<2>(in, w, wt, used, nused, fsdir, fsdif);
}

// The two-stream kernels of deledd, sagpol and expmn on four layers at a time, with the same
// operations as the one-layer forms (both sides of a branch are evaluated and one is kept).
typedef int I4 __attribute__((vector_size(16)));

inline V4 b4(float x) { return V4{x, x, x, x}; }
inline V4 sel(I4 m, V4 a, V4 b) { return m ? a : b; }
inline V4 sqrt4(V4 x) {
  return V4{std::sqrt(x[0]), std::sqrt(x[1]), std::sqrt(x[2]), std::sqrt(x[3])};
}

inline V4 expmn4(V4 x) {
  const V4 p = 1.0f - 0.2507213f * x + 0.0292732f * x * x - 0.0038278f * x * x * x;
  const V4 p2 = p * p;
  return sel(x < b4(-10.0f), b4(9.016036e-5f), 1.0f / (p2 * p2));
}

// Must stay in step with deledd: two_stream_layers uses both forms within one column, and
// cloud_states uses this one for the cloudy layers.
void deledd4(V4 tau, V4 ssc, V4 g0, float csm, V4& rr, V4& tt, V4& td) {
  const float zth0 = 1.0f / csm;
  const V4 ff = g0 * g0;
  const V4 xxx = g0 / (1.0f + g0);
  const V4 taup = tau * (1.0f - ff * ssc);
  const V4 sscp = ssc * (1.0f - ff) / (1.0f - ff * ssc);
  const V4 gm1 = (7.0f - (3.0f * xxx + 4.0f) * sscp) / 4.0f;
  const V4 gm2 = (1.0f - (4.0f - 3.0f * xxx) * sscp) / 4.0f;
  const V4 akk = sqrt4((gm1 - gm2) * (gm1 + gm2));
  const V4 a1z = 1.0f - zth0 * akk;
  const V4 a2z = 1.0f + zth0 * akk;
  const V4 prod = a1z * a2z;
  const I4 small = (prod < b4(1.0e-8f)) & (prod > b4(-1.0e-8f));
  const V4 zth = sel(small, b4(zth0 + 0.001f), b4(zth0));
  const V4 alf1 = sel(small, 1.0f - zth * akk, a1z);
  const V4 alf2 = sel(small, 1.0f + zth * akk, a2z);
  td = expmn4(-taup / zth);
  const V4 gm3 = (2.0f - 3.0f * xxx * zth) / 4.0f;
  const V4 a1 = gm1 - (gm1 + gm2) * gm3;
  const V4 a2 = (gm1 + gm2) * gm3 - gm2;
  const V4 xe = -akk * taup;
  const I4 far = xe < b4(-10.0f);
  const V4 ee = expmn4(xe);
  const V4 e = sel(far, b4(9.0160356e-5f), ee);
  const V4 e2 = sel(far, b4(8.12889e-9f), ee * ee);
  const V4 c = sscp / ((akk + gm1 + (akk - gm1) * e2) * alf1 * alf2);
  const V4 r = c * ((a2 + gm3 * akk) * alf1 - (a2 - gm3 * akk) * alf2 * e2 -
                    2.0f * akk * (gm3 - zth * a2) * td * e);
  const V4 t =
      -c * (td * (alf2 * (a1 + (1.0f - gm3) * akk) - alf1 * (a1 - (1.0f - gm3) * akk) * e2) -
            2.0f * akk * (zth * a1 + 1.0f - gm3) * e);
  // The comparison fails for negative lanes and for NaN, and both become 0.
  rr = sel(r >= b4(0.0f), r, b4(0.0f));
  tt = sel(t >= b4(0.0f), t, b4(0.0f));
}

// ssc must be below 1 because u divides by 1 - ssc; the band routines cap it at 0.999999. For ssc
// = 0, u is 1, d is 4, rs is 0 and ts is e.
void sagpol4(V4 tau, V4 ssc, V4 g0, V4& rs, V4& ts) {
  const V4 lt = sqrt4(3.0f * (1.0f - ssc) * (1.0f - g0 * ssc)) * tau;
  const I4 far = -lt < b4(-10.0f);
  const V4 ee = expmn4(-lt);
  const V4 e = sel(far, b4(9.016036e-5f), ee);
  const V4 e2 = sel(far, b4(0.0f), ee * ee);
  const V4 ome2 = sel(far, b4(1.0f), 1.0f - ee * ee);
  const V4 u = sqrt4((1.0f - g0 * ssc) / (1.0f - ssc));
  const V4 d = (u + 1.0f) * (u + 1.0f) - (u - 1.0f) * (u - 1.0f) * e2;
  rs = (u + 1.0f) * (u - 1.0f) * ome2 / d;
  ts = 4.0f * u * e / d;
}

inline V4 load4(const float* p) {
  V4 v;
  // memcpy puts no alignment demand on p. The layer arrays are read from element 1, so p need not
  // lie on a 16-byte boundary as a plain V4 access would require.
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// Region maxima of the cloud fraction and the overlap-scaled cloud thickness.
void cldscale(const SwIn& in, const RadTableView& tab, SwWork& w) {
  const int np = in.np;
  w.fh = w.fm = w.fl = 0.0f;
  // The maxima need a full pass first, since the ratio r below divides by the maximum of the
  // region, which is above 0.01 wherever that branch runs.
  for (int k = 1; k <= np; ++k) {
    float& f = k < in.ict ? w.fh : (k < in.icb ? w.fm : w.fl);
    f = std::max(f, in.fcld[k]);
  }
  for (int k = 1; k <= np; ++k) {
    float tau = in.tauice[k] + in.tauliq[k];
    if (tau > 0.05f && in.fcld[k] > 0.01f) {
      const float fmax = k < in.ict ? w.fh : (k < in.icb ? w.fm : w.fl);
      const float r = in.fcld[k] / fmax;
      // 32 is the last thickness node of the tables, position 9 on the axis that scale_direct
      // computes.
      tau = std::min(tau, 32.0f);
      w.taudir[k] = scale_direct(tab.dir, tau, in.cosz, r) * tau;
      w.taudif[k] = scale_diffuse(tab.dif, tau, r) * tau;
    } else {
      w.taudir[k] = 0.0f;
      w.taudif[k] = 0.0f;
    }
  }
}

struct Axis {
  int n;    // centre node, 1-based
  float t;  // offset from it
};
inline Axis axis(float s, int nn) {
  int n = static_cast<int>(s + 0.5f);
  // Keeps n - 1 and n + 1 inside the table. At the edge the offset grows instead: s = 9 with nn =
  // 9 gives n = 8 and t = 1, and an s beyond the nodes extrapolates.
  n = std::max(2, std::min(n, nn - 1));
  return {n, s - static_cast<float>(n)};
}

void surface_props(const SwIn& in, SwWork& w, float adir, float adif) {
  // The ground acts as layer np+1 without transmission. cldflx_states reads slot 0 for states with
  // a clear low region and slot 1 for those with low cloud, so the first take adir and the second
  // adif.
  const int s = in.np + 1;
  w.rr[0][s] = w.rs[0][s] = adir;
  w.rr[1][s] = w.rs[1][s] = adif;
  for (int c = 0; c < 2; ++c) w.tt[c][s] = w.td[c][s] = w.ts[c][s] = 0.0f;
}

void accumulate(const SwIn& in, const SwWork& w, SwOut& out, float hk) {
  // fall and fclr are overwritten by the next cldflx, so this has to run between two of its calls.
  for (int k = 1; k <= in.np + 1; ++k) {
    out.flx[k] += hk * w.fall[k];
    out.flc[k] += hk * w.fclr[k];
  }
}

// Layers 1..np of the cloudy state: the clear layer (optical thickness w.ltau, scattering part
// wsa, scattering times asymmetry gsa) with the scaled cloud thickness added, cloud
// single-scattering albedo wc and asymmetry gc; a thin cloud keeps the clear layer. The layers
// with cloud go four at a time through deledd4 and sagpol4 (the operations of deledd and
// sagpol); par(k, wc, gc, wsa, gsa) gives the values of layer k.
template <class Par>
void cloud_states(SwWork& w, int np, float sec, const Par& par) {
  // Two queues, because taudir and taudif pass 0.01 independently; kd and kf remember which layer
  // a lane belongs to.
  int kd[4], kf[4];
  int nd = 0, nf = 0;
  V4 dt, ds, dg, ft, fs, fg;
  auto flush_dir = [&] {
    // Free lanes repeat lane 0, so the kernel gets defined numbers; their results are not stored.
    for (int q = nd; q < 4; ++q) {
      dt[q] = dt[0];
      ds[q] = ds[0];
      dg[q] = dg[0];
    }
    V4 rr, tt, td;
    deledd4(dt, ds, dg, sec, rr, tt, td);
    for (int q = 0; q < nd; ++q) {
      w.rr[1][kd[q]] = rr[q];
      w.tt[1][kd[q]] = tt[q];
      w.td[1][kd[q]] = td[q];
    }
    nd = 0;
  };
  auto flush_dif = [&] {
    for (int q = nf; q < 4; ++q) {
      ft[q] = ft[0];
      fs[q] = fs[0];
      fg[q] = fg[0];
    }
    V4 rs, ts;
    sagpol4(ft, fs, fg, rs, ts);
    for (int q = 0; q < nf; ++q) {
      w.rs[1][kf[q]] = rs[q];
      w.ts[1][kf[q]] = ts[q];
    }
    nf = 0;
  };
  for (int k = 1; k <= np; ++k) {
    float wc, gc, wsa, gsa;
    par(k, wc, gc, wsa, gsa);
    const float tau = w.ltau[k];
    const float tb = w.taudir[k];
    if (tb >= 0.01f) {
      const float tt = tau + tb;
      // Albedo of the mixture by thickness: tb = 10 with wc = 1 on a clear tau = 0.1 with wsa =
      // 0.05 gives 10.05 / 10.1 = 0.995. The 1e-8 keeps sc from 0, by which the asymmetry below
      // divides, and the cap keeps it from 1, where the two-stream formulas divide by zero.
      const float sc = std::min((tb * wc + wsa) / tt + 1.0e-8f, 0.999999f);
      dt[nd] = tt;
      ds[nd] = sc;
      dg[nd] = (tb * wc * gc + gsa) / (sc * tt);
      kd[nd] = k;
      if (++nd == 4) flush_dir();
    } else {
      // Copies the clear layer, so two_stream_layers must have filled slot 0 for this band first.
      w.rr[1][k] = w.rr[0][k];
      w.tt[1][k] = w.tt[0][k];
      w.td[1][k] = w.td[0][k];
    }
    const float tf = w.taudif[k];
    if (tf >= 0.01f) {
      const float tt = tau + tf;
      const float sc = std::min((tf * wc + wsa) / tt + 1.0e-8f, 0.999999f);
      ft[nf] = tt;
      fs[nf] = sc;
      fg[nf] = (tf * wc * gc + gsa) / (sc * tt);
      kf[nf] = k;
      if (++nf == 4) flush_dif();
    } else {
      w.rs[1][k] = w.rs[0][k];
      w.ts[1][k] = w.ts[0][k];
    }
  }
  // Up to three layers may still wait in a queue; unflushed, they would keep the values of an
  // earlier band.
  if (nd > 0) flush_dir();
  if (nf > 0) flush_dif();
}

void soluv(const SwIn& in, SwWork& w, SwOut& out, float sec) {
  const int np = in.np;
  for (int k = 1; k <= np; ++k) {
    if (cloudy(in, k)) {
      float ri = in.reice[k], rl = in.reliq[k];
      // Beyond the fitted sizes the value is held: the ice quadratic reaches 0.838667 at 130 and
      // the liquid one 0.871956 at 20, so there is no jump.
      const float gice = ri > 130.0f ? 0.838667f : 0.74625f + 0.0010541f * ri - 2.64e-6f * ri * ri;
      const float gliq = rl > 20.0f ? 0.871956f : 0.82562f + 0.00529f * rl - 1.4866e-4f * rl * rl;
      w.gcld[k] = (in.tauliq[k] * gliq + in.tauice[k] * gice) / (in.tauice[k] + in.tauliq[k]);
    } else {
      w.gcld[k] = 1.0f;
    }
  }
  surface_props(in, w, in.albuvdir, in.albuvdif);
  for (int ib = 0; ib < 8; ++ib) {
    for (int k = 1; k <= np; ++k) {
      const float taur = ryuv[ib] * w.dp[k];
      const float tauo = kouv[ib] * w.oh[k];
      const float taua = in.taual[k];
      const float tau = taur + tauo + taua + 1.0e-8f;
      const float ssa = std::min((0.96f * taua + taur) / tau + 1.0e-8f, 0.999999f);
      w.ltau[k] = tau;
      w.lssa[k] = ssa;
      w.lasy[k] = 0.96f * 0.7f * taua / (ssa * tau);
    }
    two_stream_layers(np, w.ltau, w.lssa, w.lasy, nullptr, sec, w.rr[0], w.tt[0], w.td[0], w.rs[0],
                      w.ts[0]);
    cloud_states(w, np, sec, [&](int k, float& wc, float& gc, float& wsa, float& gsa) {
      const float taur = ryuv[ib] * w.dp[k];
      const float taua = in.taual[k];
      // Cloud is taken as purely scattering in these bands; the cap in cloud_states then keeps the
      // mixture just short of that.
      wc = 1.0f;
      gc = w.gcld[k];
      wsa = 0.96f * taua + taur;
      gsa = 0.96f * 0.7f * taua;
    });
    float fsdir, fsdif;
    cldflx(in, w, fsdir, fsdif);
    accumulate(in, w, out, hkuv[ib]);
    // Seven bands add up in fuvdir and fuvdif, which sorad has zeroed; the eighth alone makes
    // fpardir and fpardif, hence the plain assignment.
    if (ib < 7) {
      out.fuvdir += hkuv[ib] * fsdir;
      out.fuvdif += hkuv[ib] * fsdif;
    } else {
      out.fpardir = hkuv[ib] * fsdir;
      out.fpardif = hkuv[ib] * fsdif;
    }
  }
}

void solir(const SwIn& in, SwWork& w, SwOut& out, float sec) {
  const int np = in.np;
  surface_props(in, w, in.albnirdir, in.albnirdif);
  for (int ib = 0; ib < 3; ++ib) {
    // cloud single-scattering albedo (wcld) and asymmetry (gcld) of the band
    for (int k = 1; k <= np; ++k) {
      if (cloudy(in, k)) {
        const float ri = std::min(in.reice[k], 130.0f);
        const float rl = std::min(in.reliq[k], 20.0f);
        const float wi = 1.0f - quad(aia[ib], ri);
        const float wl = 1.0f - quad(awa[ib], rl);
        const float gi = quad(aig[ib], ri);
        const float gl = quad(awg[ib], rl);
        const float ti = in.tauice[k], tl = in.tauliq[k];
        w.wcld[k] = (wi * ti + wl * tl) / (ti + tl);
        // Asymmetry is weighted by the scattered light, thickness times albedo, not by thickness
        // alone.
        w.gcld[k] = (wl * tl * gl + wi * ti * gi) / (wi * ti + wl * tl);
      } else {
        w.wcld[k] = 1.0f;
        w.gcld[k] = 1.0f;
      }
    }
    const float wa = ssair[ib], ga = asyair[ib];
    for (int ik = 0; ik < 10; ++ik) {
      const float hk = hkir[ib][ik];
      if (hk == 0.0f) continue;
      for (int k = 1; k <= np; ++k) {
        const float taua = in.taual[k];
        const float tau = xkir[ik] * w.wh[k] + taua + 1.0e-8f;
        float ssa = wa * taua / tau + 1.0e-8f;
        w.ltau[k] = tau;
        // Without aerosol ssa is 1e-8 and the layer takes the absorbing path of two_stream_layers,
        // which spares the two-stream formulas.
        if (ssa > 0.001f) {
          ssa = std::min(ssa, 0.999999f);
          w.lssa[k] = ssa;
          w.lasy[k] = wa * ga * taua / (ssa * tau);
          w.lscat[k] = 1.0f;
        } else {
          w.lssa[k] = 0.5f;  // not used
          // A group of four with one scattering layer passes through deledd4 and sagpol4 whole, so
          // the fillers must be ordinary numbers; the mask discards what comes of them.
          w.lasy[k] = 0.5f;
          w.lscat[k] = 0.0f;
        }
      }
      two_stream_layers(np, w.ltau, w.lssa, w.lasy, w.lscat, sec, w.rr[0], w.tt[0], w.td[0],
                        w.rs[0], w.ts[0]);
      cloud_states(w, np, sec, [&](int k, float& wc, float& gc, float& wsa, float& gsa) {
        const float taua = in.taual[k];
        wc = w.wcld[k];
        gc = w.gcld[k];
        wsa = wa * taua;
        gsa = wa * ga * taua;
      });
      float fsdir, fsdif;
      cldflx(in, w, fsdir, fsdif);
      accumulate(in, w, out, hk);
      out.fnirdir += hk * fsdir;
      out.fnirdif += hk * fsdif;
    }
  }
}

// CO2 reduction of the flux at the interfaces 2..np+1 added to df.
void flxco2(int np, const float* cc, const float* whc, float sec, const float* t, float* df) {
  constexpr int nx = 22;
  auto at = [&](int i, int j) { return t[(j - 1) * nx + (i - 1)]; };
  for (int k = 2; k <= np + 1; ++k) {
    // Both paths must be positive, as log10 of 0 cannot be turned into an index.
    const float x = std::log10(cc[k] * sec);
    const float wv = std::log10(whc[k] * sec);
    const int i = static_cast<int>((x + 3.15f) * 3.3333333f + 1.0f);
    // i1 lies in 1..21 and, below, j1 in 1..18, so the neighbours i1 + 1 and j1 + 1 exist in the
    // 22 by 19 table.
    const int i1 = i > 1 ? std::min(i, 22) - 1 : 1;
    const int j = static_cast<int>((wv + 4.15f) * 3.3333333f + 1.0f);
    const int j1 = j > 1 ? std::min(j, 19) - 1 : 1;
    const float fx = (x - (-3.0f + 0.3f * static_cast<float>(i1 - 1))) * 3.3333333f;
    const float fw = (wv - (-4.0f + 0.3f * static_cast<float>(j1 - 1))) * 3.3333333f;
    const float tx = at(i1, j1) + fw * (at(i1, j1 + 1) - at(i1, j1)) +
                     fx * (at(i1 + 1, j1) - at(i1, j1));
    // t0 is the value at the first CO2 node for the same water vapour, so df gets what the CO2
    // path takes off beyond that node; max keeps the addition from being negative.
    const float t0 = at(1, j1) + fw * (at(1, j1 + 1) - at(1, j1));
    df[k] += 0.0343f * (std::max(tx, t0) - tx);
  }
}

}  // namespace

void two_stream_layers(int n, const float* tau, const float* ssa, const float* asy,
                       const float* scat, float csm, float* rr, float* tt, float* td, float* rs,
                       float* ts) {
  int k = 1;
  // With n = 10 this takes layers 1..4 and 5..8, and the one-layer loop below does 9 and 10.
  for (; k + 3 <= n; k += 4) {
    const V4 t = load4(tau + k), s = load4(ssa + k), g = load4(asy + k);
    const V4 sc = scat ? load4(scat + k) : b4(1.0f);
    const I4 m = sc != b4(0.0f);
    const bool any = m[0] | m[1] | m[2] | m[3];
    const bool all = m[0] & m[1] & m[2] & m[3];
    V4 r = b4(0.0f), t1 = b4(0.0f), d = b4(0.0f), r2 = b4(0.0f), t2 = b4(0.0f);
    // A group without scattering skips both kernels. In a mixed group they run on the four lanes
    // and the mask picks the result afterwards.
    if (any) {
      deledd4(t, s, g, csm, r, t1, d);
      sagpol4(t, s, g, r2, t2);
    }
    if (!all) {
      const V4 z = b4(0.0f);
      d = sel(m, d, expmn4(-t * csm));
      // 1.66 is the usual diffusivity factor: diffuse light crosses a layer on a path of about
      // 1.66 times the vertical one.
      t2 = sel(m, t2, expmn4(-1.66f * t));
      r = sel(m, r, z);
      t1 = sel(m, t1, z);
      r2 = sel(m, r2, z);
    }
    store4(rr + k, r);
    store4(tt + k, t1);
    store4(td + k, d);
    store4(rs + k, r2);
    store4(ts + k, t2);
  }
  for (; k <= n; ++k) {
    if (!scat || scat[k] != 0.0f) {
      deledd(tau[k], ssa[k], asy[k], csm, rr[k], tt[k], td[k]);
      sagpol(tau[k], ssa[k], asy[k], rs[k], ts[k]);
    } else {
      td[k] = expmn(-tau[k] * csm);
      ts[k] = expmn(-1.66f * tau[k]);
      rr[k] = tt[k] = rs[k] = 0.0f;
    }
  }
}

void deledd(float tau, float ssc, float g0, float csm, float& rr, float& tt, float& td) {
  float zth = 1.0f / csm;
  const float ff = g0 * g0;
  const float xxx = g0 / (1.0f + g0);
  // Delta scaling moves the forward peak ff into the direct beam: tau = 1, ssc = 0.8 and g0 = 0.5
  // give ff = 0.25, taup = 0.8 and sscp = 0.75.
  const float taup = tau * (1.0f - ff * ssc);
  const float sscp = ssc * (1.0f - ff) / (1.0f - ff * ssc);
  const float gm1 = (7.0f - (3.0f * xxx + 4.0f) * sscp) / 4.0f;
  const float gm2 = (1.0f - (4.0f - 3.0f * xxx) * sscp) / 4.0f;
  const float akk = std::sqrt((gm1 - gm2) * (gm1 + gm2));
  float alf1 = 1.0f - zth * akk;
  float alf2 = 1.0f + zth * akk;
  // The solution divides by alf1 alf2, which is zero when zth akk = 1. With zth = 0.5 and akk = 2
  // the shift to 0.501 makes them -0.002 and 2.002.
  if (std::fabs(alf1 * alf2) < 1.0e-8f) {
    zth = zth + 0.001f;
    alf1 = 1.0f - zth * akk;
    alf2 = 1.0f + zth * akk;
  }
  td = expmn(-taup / zth);
  const float gm3 = (2.0f - 3.0f * xxx * zth) / 4.0f;
  const float a1 = gm1 - (gm1 + gm2) * gm3;
  const float a2 = (gm1 + gm2) * gm3 - gm2;
  float e, e2;
  if (-akk * taup < -10.0f) {
    e = 9.0160356e-5f;
    e2 = 8.12889e-9f;
  } else {
    e = expmn(-akk * taup);
    e2 = e * e;
  }
  const float c = sscp / ((akk + gm1 + (akk - gm1) * e2) * alf1 * alf2);
  rr = c * ((a2 + gm3 * akk) * alf1 - (a2 - gm3 * akk) * alf2 * e2 -
            2.0f * akk * (gm3 - zth * a2) * td * e);
  tt = -c * (td * (alf2 * (a1 + (1.0f - gm3) * akk) - alf1 * (a1 - (1.0f - gm3) * akk) * e2) -
             2.0f * akk * (zth * a1 + 1.0f - gm3) * e);
  // Written as a negation so that NaN becomes 0 too.
  if (!(rr >= 0.0f)) rr = 0.0f;
  if (!(tt >= 0.0f)) tt = 0.0f;
}

void sagpol(float tau, float ssc, float g0, float& rs, float& ts) {
  const float lt = std::sqrt(3.0f * (1.0f - ssc) * (1.0f - g0 * ssc)) * tau;
  float e, ome2, e2;
  // Beyond a path of 10 e2 is dropped, so rs settles at (u - 1) / (u + 1), the reflectance of a
  // very thick layer.
  if (-lt < -10.0f) {
    e = 9.016036e-5f;
    e2 = 0.0f;
    ome2 = 1.0f;
  } else {
    e = expmn(-lt);
    e2 = e * e;
    ome2 = 1.0f - e2;
  }
  const float u = std::sqrt((1.0f - g0 * ssc) / (1.0f - ssc));
  const float d = (u + 1.0f) * (u + 1.0f) - (u - 1.0f) * (u - 1.0f) * e2;
  rs = (u + 1.0f) * (u - 1.0f) * ome2 / d;
  ts = 4.0f * u * e / d;
}

float scale_direct(const float* dir, float tau, float cosz, float r) {
  // [ratio 11][tau 9][cosz 11], cosz fastest
  auto at = [&](int ir, int it, int ic) { return dir[((ir - 1) * 9 + (it - 1)) * 11 + (ic - 1)]; };
  // Thickness nodes double from 0.125 at position 1 to 32 at 9, so tau = 4 lands on 6. cosz and r
  // have nodes 0.1 apart from 0 to 1, 0.5 landing on 6.
  const Axis a = axis((0.9031f + std::log10(tau)) / 0.30103f + 1.0f, 9);
  const Axis b = axis(cosz / 0.1f + 1.0f, 11);
  const Axis c = axis(r / 0.1f + 1.0f, 11);
  const float t0 = at(c.n, a.n, b.n);
  const float vt = three(at(c.n, a.n - 1, b.n), t0, at(c.n, a.n + 1, b.n), a.t);
  const float vc = three(at(c.n, a.n, b.n - 1), t0, at(c.n, a.n, b.n + 1), b.t);
  const float vr = three(at(c.n - 1, a.n, b.n), t0, at(c.n + 1, a.n, b.n), c.t);
  // The three one-dimensional fits each contain the centre t0, so two of them come off. The fits
  // can dip below zero, hence the max.
  return std::max(vt + vc + vr - 2.0f * t0, 0.0f);
}

float scale_diffuse(const float* dif, float tau, float r) {
  auto at = [&](int ir, int it) { return dif[(ir - 1) * 9 + (it - 1)]; };
  const Axis a = axis((0.9031f + std::log10(tau)) / 0.30103f + 1.0f, 9);
  const Axis c = axis(r / 0.1f + 1.0f, 11);
  const float t0 = at(c.n, a.n);
  const float vt = three(at(c.n, a.n - 1), t0, at(c.n, a.n + 1), a.t);
  const float vr = three(at(c.n - 1, a.n), t0, at(c.n + 1, a.n), c.t);
  // Two fits here, so one centre comes off.
  return std::max(vt + vr - t0, 0.0f);
}

// Gas paths are built first, then cldscale sets the cloud thickness, solir and soluv add the band
// fluxes, and the O2 and CO2 losses are taken off at the end. in.pl needs np + 1 interfaces.
void sorad(const SwIn& in, SwOut& out, const RadTableView& tab, RadArena& ar) {
  const int np = in.np;
  const long mark = ar.used;
  const long n = np + 2;
  SwWork w{};
  w.dp = ar.take(n);
  w.scal = ar.take(n);
  w.wh = ar.take(n);
  w.oh = ar.take(n);
  w.whc = ar.take(n);
  w.taudir = ar.take(n);
  w.taudif = ar.take(n);
  w.gcld = ar.take(n);
  w.wcld = ar.take(n);
  for (int c = 0; c < 2; ++c) {
    w.rr[c] = ar.take(n);
    w.tt[c] = ar.take(n);
    w.td[c] = ar.take(n);
    w.rs[c] = ar.take(n);
    w.ts[c] = ar.take(n);
  }
  {
    // two arrays of 8 lanes (or five of 4) on 32-byte boundaries
    float* v = ar.take(20 * (n + 1) + 8);
    // Moves up to the next multiple of 32: a remainder of 8 bytes means 24 bytes, or 6 floats. The
    // largest shift is 7 floats, inside the 8 spare ones.
    v += (32 - reinterpret_cast<unsigned long>(v) % 32) % 32 / sizeof(float);
    w.rra = reinterpret_cast<V8*>(v);
    w.rxa = w.rra + (n + 1);
  }
  w.ltau = ar.take(n);
  w.lssa = ar.take(n);
  w.lasy = ar.take(n);
  w.lscat = ar.take(n);
  w.fall = ar.take(n);
  w.fclr = ar.take(n);
  w.df = ar.take(n);
  float* cum = ar.take(n);

  const float cosz = in.cosz;
  // Slant path factor: 1 for an overhead sun and 35, not infinity, at the horizon.
  const float sec = 35.0f / std::sqrt(1224.0f * cosz * cosz + 1.0f);
  const float* pl = in.pl;
  w.whc[1] = 0.0f;
  for (int k = 1; k <= np; ++k) {
    w.dp[k] = pl[k + 1] - pl[k];
    // Pressure-weighted thickness: a layer with mean pressure 300 counts in full, one at lower
    // pressure for less.
    w.scal[k] = std::pow((pl[k] + pl[k + 1]) / 2.0f / 300.0f, 0.8f) * w.dp[k];
    w.wh[k] = (1.0f - 0.00135f * (in.ta[k] - 240.0f)) * w.scal[k] * 1.02f * in.wa[k];
    w.oh[k] = 1.02f * in.oa[k] * w.dp[k] * 466.7f;
    // Path above interface k + 1, so flxco2 can read whc[k] as the water vapour overhead.
    w.whc[k + 1] = w.whc[k] + w.wh[k];
  }

  cldscale(in, tab, w);
  for (int k = 1; k <= np + 1; ++k) out.flx[k] = out.flc[k] = 0.0f;
  out.fnirdir = out.fnirdif = out.fpardir = out.fpardif = out.fuvdir = out.fuvdif = 0.0f;
  solir(in, w, out, sec);
  soluv(in, w, out, sec);

  // oxygen
  float* df = w.df;
  df[1] = 0.0f;
  cum[1] = 0.0f;
  for (int k = 1; k <= np; ++k) cum[k + 1] = cum[k] + 165.22f * w.scal[k];
  for (int k = 2; k <= np + 1; ++k)
    df[k] = 0.0287f * (1.0f - expmn(-2.7e-4f * std::sqrt(cum[k] * sec)));
  // carbon dioxide
  cum[1] = 0.0f;
  for (int k = 1; k <= np; ++k) cum[k + 1] = cum[k] + 789.0f * in.co2 * w.scal[k];
  // The O2 loop assigns df and flxco2 adds to it, so the two cannot be swapped. cum has been
  // refilled with the CO2 path by now.
  flxco2(np, cum, w.whc, sec, tab.co2sw, df);

  for (int k = 2; k <= np + 1; ++k) out.flc[k] -= df[k];
  float clr = 1.0f, dsum = 0.0f;
  for (int k = 2; k <= np + 1; ++k) {
    const float f = in.fcld[k - 1];
    if (f > 0.01f) {
      // Under cloud the loss stops growing: the part f of the still clear fraction keeps the loss
      // found at the cloud top. With 0.010 above and 0.012 below a first cloud of f = 0.4, dsum is
      // 0.004, clr is 0.6 and the flux drops by 0.004 + 0.6 * 0.012 = 0.0112; below a cloudless
      // next layer with 0.014 it drops by 0.0124.
      dsum = dsum + df[k - 1] * clr * f;
      clr = clr * (1.0f - f);
    }
    out.flx[k] -= dsum + clr * df[k];
  }
  // Net flux at the ground is downward flux times 1 - albedo, so the loss of net flux is divided
  // by that; albnirdir must be below 1. The whole loss is charged to the direct beam.
  out.fnirdir -= (df[np + 1] * clr + dsum) / (1.0f - in.albnirdir);
  ar.used = mark;
}

}  // namespace ko5
