// Set-up of the NSSL scheme: slab slot layout, per-species tables, saturation tables, the
// gamma and incomplete-gamma tables, droplet activation constants and collection-integral
// coefficients. Runs once per process with the same inputs everywhere.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/startup.hpp"
#include "platform/free_format.hpp"

namespace ko5::module_mp_nssl_2mom {
namespace {

[[noreturn]] void refuse(const std::string& message) {
  nssl_message(message);
  nssl_stop();
}

template <class T>
bool in(T v, T a, T b) {
  return v == a || v == b;
}

// The gamma-table arguments of the collection integrals of a species whose diameter shape
// is alpha (graupel or hail: nu = (alpha - 2)/3, mu = 1/3, exponent 1/3), moments 0 and 1,
// as collector and as collected; the fall speeds read Gamma at alpha + 1 .. alpha + 4.7.
bool shape_fits_table(float alpha) {
  const float nu = (alpha - 2.0f) / 3.0f, mu = 1.0f / 3.0f, b = 1.0f / 3.0f;
  for (int k = 0; k <= 1; ++k) {
    const float kk = static_cast<float>(k);
    const float y[5] = {(nu + 1.0f + 2.0f * b + kk) / mu, (nu + 1.0f) / mu, (nu + 2.0f) / mu,
                        (nu + 1.0f + b) / mu, (nu + 1.0f + b + kk) / mu};
    for (float v : y)
      if (!gamtab_ok(v)) return false;
  }
  return gamtab_ok(alpha + 1.0f) && gamtab_ok(alpha + 4.7f);
}

// Settings for which the scheme has no rule, or whose tables would be read outside.
void check_settings(bool hail) {
  if (!in(imurain, 1, 3))
    refuse(free_line("nssl_2mom_init: imurain must be 1 or 3; imurain = ", imurain));
  if (!in(iferwisventr, 1, 2))
    refuse(free_line("nssl_2mom_init: iferwisventr must be 1 or 2; iferwisventr = ", iferwisventr));
  if (icdx > 6) refuse(free_line("nssl_2mom_init: icdx must not exceed 6; icdx = ", icdx));
  if (hail && icdxhl > 6)
    refuse(free_line("nssl_2mom_init: icdxhl must not exceed 6; icdxhl = ", icdxhl));
  if (!shape_fits_table(alphah))
    refuse(
        free_line("nssl_2mom_init: alphah outside the gamma table (about -0.99 to 24); "
                  "alphah = ",
                  alphah));
  if (hail && !shape_fits_table(alphahl))
    refuse(
        free_line("nssl_2mom_init: alphahl outside the gamma table (about -0.99 to 24); "
                  "alphahl = ",
                  alphahl));
}

void allocate_tables() {
  if (tabqvs.data()) return;  // once per process
  tabqvs.allocate({Bounds{1, ntab}});
  tabqis.allocate({Bounds{1, ntab}});
  dtabqvs.allocate({Bounds{1, ntab}});
  gmoi.allocate({Bounds{0, ngm0}});
  ciacrratio.allocate({Bounds{0, 50}, Bounds{0, 120}});
  qiacrratio.allocate({Bounds{0, 50}, Bounds{0, 120}});
  gamxinflu.allocate({Bounds{0, 50}, Bounds{0, 120}, Bounds{1, 16}});
}

// Saturation vapour pressure over water and ice relative to 610.78 Pa, 0.002 K apart.
void saturation_tables() {
  float* qv = tabqvs.data();
  float* qi = tabqis.data();
  float* dq = dtabqvs.data();
  for (int i = 0; i < ntab; ++i) {
    const float t = 0.002f * static_cast<float>(i) + 163.15f;
    const float tw = t - tsatw;
    qv[i] = std::exp(17.2693882f * (t - tfrz) / tw);
    qi[i] = std::exp(21.8745499f * (t - tfrz) / (t - 7.66f));
    dq[i] = qv[i] * (17.2693882f / tw - 17.2693882f * (t - tfrz) / (tw * tw));
  }
}

void fall_laws(bool hail) {
  ax.fill(0.0f);
  bx.fill(0.0f);
  fx.fill(0.0f);
  bx(lr) = 0.85f;
  ax(lr) = 1647.81f;
  fx(lr) = 135.477f;
  if (icdx > 0) {
    ax(lg) = 75.7149f;
    bx(lg) = 0.5f;
  } else {
    ax(lg) = 19.3f;
    bx(lg) = 0.37f;
  }
  if (hail) {
    if (icdxhl > 0) {
      ax(lhl) = 75.7149f;
      bx(lhl) = 0.5f;
    } else {
      ax(lhl) = 206.984f;
      bx(lhl) = 0.6384f;
    }
  }
}

// Gamma(0.01 j) from the Lanczos series for ln Gamma, 8-byte throughout.
void gamma_table() {
  static constexpr double c[6] = {76.18009172947146,  -86.50532032941678,   24.01409824083091,
                                  -1.231739572450155, 0.001208650973866179, -5.395239384953e-6};
  gmoi(0) = 1.0e32;
  for (int j = 1; j <= ngm0; ++j) {
    const double x = 0.01 * j;
    const double t = x + 5.5;
    double s = 1.000000000190015;
    for (int n = 0; n < 6; ++n) s += c[n] / (x + (n + 1));
    gmoi(j) = std::exp((x + 0.5) * std::log(t) - t + std::log(2.5066282746310007 * s / x));
  }
}

// Normalised upper incomplete gamma functions on alpha = 0.125 k, x = 0.5 l.
void incomplete_gamma_tables() {
  gamxinflu.fill(0.0);
  const float bg = bx(lg);
  const float bh = lhl >= 7 ? bx(lhl) : bx(lg);
  for (int k = 0; k <= 120; ++k) {
    const float alpha = 0.125f * static_cast<float>(k);
    const float g1 = gamma(1.0f + alpha);
    for (int l = 1; l <= 50; ++l) {
      const float x = 0.5f * static_cast<float>(l);
      auto g = [&](float a) { return static_cast<double>(gamxinf(a, x) / g1); };
      const bool big = alpha > 1.1f;
      const double t1 = g(1.0f + alpha);
      ciacrratio(l, k) = static_cast<float>(t1);
      gamxinflu(l, k, 1) = t1;
      gamxinflu(l, k, 2) = g(2.0f + alpha);
      gamxinflu(l, k, 3) = g(2.5f + alpha + 0.5f * bg);
      gamxinflu(l, k, 5) = g(5.0f + alpha);
      gamxinflu(l, k, 6) = g(5.5f + alpha + 0.5f * bg);
      gamxinflu(l, k, 7) = big ? g(alpha - 1.0f) : g(0.1f);
      gamxinflu(l, k, 8) = big ? g(alpha - 0.5f + 0.5f * bg) : g(0.6f + 0.5f * bg);
      gamxinflu(l, k, 9) = gamxinflu(l, k, 1);
      gamxinflu(l, k, 10) = gamxinflu(l, k, 2);
      gamxinflu(l, k, 11) = g(2.5f + alpha + 0.5f * bh);
      gamxinflu(l, k, 13) = gamxinflu(l, k, 5);
      gamxinflu(l, k, 14) = g(5.5f + alpha + 0.5f * bh);
      gamxinflu(l, k, 15) = gamxinflu(l, k, 7);
      gamxinflu(l, k, 16) = big ? g(alpha - 0.5f + 0.5f * bh) : g(0.6f + 0.5f * bh);
    }
  }
  for (int k = 0; k <= 120; ++k) ciacrratio(0, k) = 1.0f;

  for (int k = 0; k <= 120; ++k) {
    const float a = 4.0f + 0.125f * static_cast<float>(k);
    const float ga = gamma(a);
    for (int l = 1; l <= 50; ++l) {
      const float r = gamxinf(a, 0.5f * static_cast<float>(l)) / ga;
      qiacrratio(l, k) = r;
      gamxinflu(l, k, 4) = r;
      gamxinflu(l, k, 12) = r;
    }
    qiacrratio(0, k) = 1.0f;
  }
}

void species_layout(int ipctmp, int ihvol) {
  lccn = lnc = lnr = lni = lns = lnh = lnhl = lvh = lvhl = 0;
  denscale.fill(0);
  ipconc = ipctmp;
  if (ipconc == 5) {
    lccn = lhab + 1;
    lnc = lhab + 2;
    lnr = lhab + 3;
    lni = lhab + 4;
    lns = lhab + 5;
    lnh = lhab + 6;
    if (ihvol >= 0) lnhl = lhab + 7;
    lvh = ihvol <= 0 ? lhab + 8 + ihvol : lhab + 8;
    for (int m = lccn; m <= lvh; ++m) denscale(m) = 1;
    if (ihvol == 1) {
      lvhl = lvh + 1;
      denscale(lvhl) = 1;
      na = lvhl;
    } else {
      na = lvh;
    }
  } else {
    if (ihvol == -1) lhl = 0;
    na = lhab;
  }
  const bool hail = lhl > 1;
  ln.fill(0);
  ipc.fill(0);
  lvol.fill(0);
  lz.fill(0);
  ln(lc) = lnc;
  ln(lr) = lnr;
  ln(li) = lni;
  ln(ls) = lns;
  ln(lg) = lnh;
  ipc(lc) = 2;
  ipc(lr) = 3;
  ipc(li) = 1;
  ipc(ls) = 4;
  ipc(lg) = 5;
  lvol(lg) = lvh;
  if (hail) {
    ln(lhl) = lnhl;
    ipc(lhl) = 5;
    if (lvhl > 1) lvol(lhl) = lvhl;
  }
  ldovol = 0;
  for (int m = 3; m <= lhab; ++m)
    if (lvol(m) > 0) ldovol = 1;
}

void shapes(bool hail) {
  xnu.fill(0.0f);
  xmu.fill(0.0f);
  dnu.fill(0.0f);
  xnu(lc) = 0.0f;
  xmu(lc) = 1.0f;
  dnu(lc) = 2.0f;
  if (imurain == 1) {
    xnu(lr) = -2.0f / 3.0f;
    xmu(lr) = 1.0f / 3.0f;
    dnu(lr) = 0.0f;
  } else if (imurain == 3) {
    xnu(lr) = -0.8f;
    xmu(lr) = 1.0f;
    dnu(lr) = -0.4f;
  } else {
    dnu(lr) = 2.0f;
  }
  xnu(li) = 0.0f;
  xmu(li) = 1.0f;
  dnu(li) = 0.0f;
  if (ipconc > 3) {
    xnu(ls) = -0.8f;
    xmu(ls) = 1.0f;
    dnu(ls) = -0.4f;
  } else {
    xnu(ls) = -2.0f / 3.0f;
    xmu(ls) = 1.0f / 3.0f;
    dnu(ls) = 0.0f;
  }
  xnu(lg) = (alphah - 2.0f) / 3.0f;
  xmu(lg) = 1.0f / 3.0f;
  dnu(lg) = alphah;
  if (hail) {
    xnu(lhl) = (alphahl - 2.0f) / 3.0f;
    xmu(lhl) = 1.0f / 3.0f;
    dnu(lhl) = alphahl;
  }
  const float nur = xnu(lr);
  const float rr = (1.0f + nur) / (2.0f + nur);
  rz = rr * gfac(alphah);
  rzhl = rr * gfac(alphahl);
  rzs = 0.3f;
}

void densities_and_intercepts(bool hail) {
  cno.fill(0.0f);
  cno(lc) = 1.0e8f;
  cno(lr) = cnor;
  cno(li) = 1.0e8f;
  cno(ls) = cnos;
  cno(lg) = cnoh;
  xdnmx.fill(900.0f);
  xdnmx(lc) = 1000.0f;
  xdnmx(lr) = 1000.0f;
  xdnmx(li) = 917.0f;
  xdnmx(ls) = 300.0f;
  xdnmx(lg) = 900.0f;
  xdnmn.fill(900.0f);
  xdnmn(lc) = 1000.0f;
  xdnmn(lr) = 1000.0f;
  xdnmn(li) = 100.0f;
  xdnmn(ls) = 100.0f;
  xdnmn(lg) = hdnmn;
  xdn0.fill(900.0f);
  xdn0(lc) = 1000.0f;
  xdn0(lr) = 1000.0f;
  xdn0(li) = 900.0f;
  xdn0(ls) = rho_qs;
  xdn0(lg) = rho_qh;
  cdx.fill(0.0f);
  cdx(lr) = 0.6f;
  cdx(ls) = 2.0f;
  cdx(lg) = 0.8f;
  ido.fill(0);
  for (int m = lc; m <= lg; ++m) ido(m) = 1;
  if (hail) {
    cno(lhl) = cnohl;
    xdnmx(lhl) = 900.0f;
    xdnmn(lhl) = hldnmn;
    xdn0(lhl) = rho_qhl;
    cdx(lhl) = 0.45f;
    ido(lhl) = 1;
  }
  if (irfall < 0) irfall = infall;
}

void volume_bounds(bool hail) {
  xvrmx = 1.1309739e-7f;
  qccn = ccn / rho00;
  xvhmn = dhmn > 0.0f ? pi6 * dhmn * dhmn * dhmn : 1.4137176e-11f;
  xvhmx = dhmx > 0.0f ? pi6 * dhmx * dhmx * dhmx : 4.1887915e-6f;
  xvmn.fill(0.0f);
  xvmx.fill(0.0f);
  xvmn(lc) = 6.544987e-17f;  // 5 um
  xvmn(lr) = 2.680827e-13f;  // 80 um
  xvmn(li) = 5.235990e-16f;  // 10 um
  xvmn(ls) = 5.235990e-13f;  // 100 um
  xvmn(lg) = xvhmn;
  xvmx(lc) = 2.680827e-13f;  // 80 um
  xvmx(lr) = 1.130974e-7f;   // 6 mm
  xvmx(li) = 4.188793e-9f;   // 2 mm
  xvmx(ls) = 5.235989e-7f;   // 10 mm
  xvmx(lg) = xvhmx;
  if (hail) {
    xvmn(lhl) = 1.413718e-11f;  // 300 um
    xvmx(lhl) = 3.351033e-5f;   // 40 mm
  } else {
    ifrzg = 1.0f;
  }
}

void ventilation() {
  if (imurain == 3) {
    ventr = gamma(0.5333334f) / (gamma(0.2f) * 0.5848035f);
    ventrn = gamma(0.8333333f) / (gamma(0.2f) * 0.36084357f);
  } else {
    ventr = gamma(2.0f);
    ventrn = gamma(2.9f) / gamma(1.0f);
  }
  ventc = gamma(4.0f / 3.0f) / gamma(1.0f);
  c1sw = 1.709976f * gamma(0.5333334f) / gamma(0.2f);
}

void thresholds(bool hail) {
  qxmin.fill(1.0e-12f);
  qxmin(lc) = 1.0e-9f;
  qxmin(lr) = 1.0e-7f;
  qxmin(li) = 1.0e-12f;
  qxmin(ls) = 1.0e-7f;
  qxmin(lg) = 1.0e-7f;
  if (hail) qxmin(lhl) = 1.0e-7f;
  if (ln(lc) > 1) qxmin(lc) = 1.0e-13f;
  if (ln(lr) > 1) qxmin(lr) = 1.0e-12f;
  if (ln(li) > 1) qxmin(li) = 1.0e-13f;
  if (ln(ls) > 1) qxmin(ls) = 1.0e-13f;
  if (ln(lg) > 1) qxmin(lg) = 1.0e-12f;
  if (hail && ln(lhl) > 1) qxmin(lhl) = 1.0e-12f;
}

// Droplet activation: N = C s^k with the constants of a given CCN concentration.
void activation() {
  const float k = cck;
  const double hk = 0.5 * static_cast<double>(k);
  const float b = static_cast<float>(gammadp(1.5) * gammadp(hk) / gammadp(1.5 + hk));
  ccnefac = std::pow(1.63f / (k * b), k / (k + 2.0f));
  cnexp = 1.5f * k / (k + 2.0f);
  ccne = ccnefac * 1.0e6f * std::pow(std::fabs(cwccn) * 1.0e-6f, 2.0f / (k + 2.0f));
  ccne0 = ccnefac * 1.0e6f * std::pow(1.0e-6f, 2.0f / (k + 2.0f));
  cckm = k - 1.0f;
  nssl_message(free_line("cwccn, cck, ccne = ", cwccn, cck, ccne, ccnefac, cnexp));
  cwccn = std::fabs(cwccn);
}

void collection_coefficients() {
  bb.fill(1.0f / 3.0f);
  bb(li) = 0.3429f;
  da0.fill(0.0f);
  da1.fill(0.0f);
  for (int m = 3; m <= lhab; ++m) {
    da0(m) = delbk(bb(m), xnu(m), xmu(m), 0);
    da1(m) = delbk(bb(m), xnu(m), xmu(m), 1);
  }
  dab0.fill(0.0f);
  dab1.fill(0.0f);
  for (int a = 3; a <= lhab; ++a)
    for (int b = 3; b <= lhab; ++b) {
      if (a == b) continue;
      dab0(a, b) = delabk(bb(a), bb(b), xnu(a), xnu(b), xmu(a), xmu(b), 0);
      dab1(a, b) = delabk(bb(a), bb(b), xnu(a), xnu(b), xmu(a), xmu(b), 1);
    }
}

void gamma_constants() {
  gf4br = gamma(4.8f);
  gf4ds = gamma(4.42f);
  gf4p5 = gamma(4.5f);
  gfcinu1 = gamma(1.0f);
  gfcinu1p47 = gamma(1.47167f);
  gfcinu2p47 = gamma(2.47167f);
  gsnow1 = gamma(0.2f);
  gsnow53 = gamma(0.8666666f);
  gsnow73 = gamma(1.5333333f);
}

}  // namespace

void nssl_2mom_init(const int& ipctmp, const int&, const int& ihvol, const float*,
                    const int* eqtset_in) {
  setup_done = false;
  if (ipctmp > 5) refuse("NSSL microphysics has not been compiled for 3-moment. Sorry.");
  if (ipctmp != 0 && ipctmp != 5) refuse("nssl_2mom_init: Invalid value of ipctmp");
  check_settings(ihvol != -1);

  if (eqtset_in) eqtset = *eqtset_in;
  cwccn = ccn;
  lhab = 8;
  lhl = 8;
  if (ihvol == -1) {
    lhab = 7;
    lhl = 0;
  }
  allocate_tables();
  saturation_tables();
  fall_laws(lhl > 1);
  gamma_table();
  incomplete_gamma_tables();
  species_layout(ipctmp, ihvol);
  const bool hail = lhl > 1;
  shapes(hail);
  densities_and_intercepts(hail);
  volume_bounds(hail);
  ventilation();
  thresholds(hail);
  activation();
  collection_coefficients();
  gamma_constants();
  setup_done = true;
}

}  // namespace ko5::module_mp_nssl_2mom
