// Set-up of the NSSL scheme: slab slot layout, per-species tables, saturation tables, the
// gamma and incomplete-gamma tables, droplet activation constants and collection-integral
// coefficients. Runs once per process with the same inputs everywhere.
//
//   saturation:  es/610.78 = exp(17.2693882 (T - 273.15)/(T - 35.86))   over water
//                          = exp(21.8745499 (T - 273.15)/(T - 7.66))    over ice
//   gamma table: ln Gamma(x) by the six-term series, x = 0.01 j
//   incomplete:  Gamma(a, x)/Gamma(1 + alpha) on alpha = 0.125 k, x = 0.5 l
//   activation:  N = C s^k, C = ccne = ccnefac 1e6 (CCN 1e-6)^(2/(k+2)),
//                ccnefac = (1.63/(k B(3/2, k/2)))^(k/(k+2)), cnexp = 1.5 k/(k+2), k = cck
//   sizes:       volume gamma distribution n(v) ~ v^nu exp(-(v/v0)^mu); diameter shape
//                alpha = 3 nu + 2 with mu = 1/3
// Constants: the species' densities (kg m^-3), intercepts (m^-4), mean-volume bounds (of
// spheres of the diameters named), fall-speed laws v = a D^b (exp(-f D) for rain) and the
// smallest mixing ratios treated as present (kg kg^-1).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/startup.hpp"
#include "platform/free_format.hpp"

namespace ko5::module_mp_nssl_2mom {
namespace {

NsslSetup& st = detail::built;  // written here, read through nssl_setup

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
  st.sp.ax.fill(0.0f);
  st.sp.bx.fill(0.0f);
  st.sp.fx.fill(0.0f);
  st.sp.bx(lr) = 0.85f;
  st.sp.ax(lr) = 1647.81f;
  st.sp.fx(lr) = 135.477f;
  if (icdx > 0) {
    st.sp.ax(lg) = 75.7149f;
    st.sp.bx(lg) = 0.5f;
  } else {
    st.sp.ax(lg) = 19.3f;
    st.sp.bx(lg) = 0.37f;
  }
  if (hail) {
    if (icdxhl > 0) {
      st.sp.ax(st.slot.lhl) = 75.7149f;
      st.sp.bx(st.slot.lhl) = 0.5f;
    } else {
      st.sp.ax(st.slot.lhl) = 206.984f;
      st.sp.bx(st.slot.lhl) = 0.6384f;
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
  const float bg = st.sp.bx(lg);
  const float bh = st.slot.lhl >= 7 ? st.sp.bx(st.slot.lhl) : st.sp.bx(lg);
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
  st.slot.lccn = st.slot.lnc = st.slot.lnr = st.slot.lni = st.slot.lns = st.slot.lnh = st.slot.lnhl = st.slot.lvh = st.slot.lvhl = 0;
  st.slot.denscale.fill(0);
  st.slot.ipconc = ipctmp;
  if (st.slot.ipconc == 5) {
    st.slot.lccn = st.slot.lhab + 1;
    st.slot.lnc = st.slot.lhab + 2;
    st.slot.lnr = st.slot.lhab + 3;
    st.slot.lni = st.slot.lhab + 4;
    st.slot.lns = st.slot.lhab + 5;
    st.slot.lnh = st.slot.lhab + 6;
    if (ihvol >= 0) st.slot.lnhl = st.slot.lhab + 7;
    st.slot.lvh = ihvol <= 0 ? st.slot.lhab + 8 + ihvol : st.slot.lhab + 8;
    for (int m = st.slot.lccn; m <= st.slot.lvh; ++m) st.slot.denscale(m) = 1;
    if (ihvol == 1) {
      st.slot.lvhl = st.slot.lvh + 1;
      st.slot.denscale(st.slot.lvhl) = 1;
      st.slot.na = st.slot.lvhl;
    } else {
      st.slot.na = st.slot.lvh;
    }
  } else {
    if (ihvol == -1) st.slot.lhl = 0;
    st.slot.na = st.slot.lhab;
  }
  const bool hail = st.slot.lhl > 1;
  st.sp.ln.fill(0);
  st.sp.ipc.fill(0);
  st.sp.lvol.fill(0);
  st.sp.lz.fill(0);
  st.sp.ln(lc) = st.slot.lnc;
  st.sp.ln(lr) = st.slot.lnr;
  st.sp.ln(li) = st.slot.lni;
  st.sp.ln(ls) = st.slot.lns;
  st.sp.ln(lg) = st.slot.lnh;
  st.sp.ipc(lc) = 2;
  st.sp.ipc(lr) = 3;
  st.sp.ipc(li) = 1;
  st.sp.ipc(ls) = 4;
  st.sp.ipc(lg) = 5;
  st.sp.lvol(lg) = st.slot.lvh;
  if (hail) {
    st.sp.ln(st.slot.lhl) = st.slot.lnhl;
    st.sp.ipc(st.slot.lhl) = 5;
    if (st.slot.lvhl > 1) st.sp.lvol(st.slot.lhl) = st.slot.lvhl;
  }
  st.dv.ldovol = 0;
  for (int m = 3; m <= st.slot.lhab; ++m)
    if (st.sp.lvol(m) > 0) st.dv.ldovol = 1;
}

// Size distribution of species m: volume shape nu and exponent mu, diameter shape alpha.
void shape(int m, float nu, float mu, float alpha) {
  st.sp.xnu(m) = nu;
  st.sp.xmu(m) = mu;
  st.sp.dnu(m) = alpha;
}

void shapes(bool hail) {
  st.sp.xnu.fill(0.0f);
  st.sp.xmu.fill(0.0f);
  st.sp.dnu.fill(0.0f);
  shape(lc, 0.0f, 1.0f, 2.0f);
  if (imurain == 1)
    shape(lr, -2.0f / 3.0f, 1.0f / 3.0f, 0.0f);
  else if (imurain == 3)
    shape(lr, -0.8f, 1.0f, -0.4f);
  else
    shape(lr, 0.0f, 0.0f, 2.0f);
  shape(li, 0.0f, 1.0f, 0.0f);
  if (st.slot.ipconc > 3)
    shape(ls, -0.8f, 1.0f, -0.4f);
  else
    shape(ls, -2.0f / 3.0f, 1.0f / 3.0f, 0.0f);
  shape(lg, (alphah - 2.0f) / 3.0f, 1.0f / 3.0f, alphah);
  if (hail) shape(st.slot.lhl, (alphahl - 2.0f) / 3.0f, 1.0f / 3.0f, alphahl);
  const float nur = st.sp.xnu(lr);
  const float rr = (1.0f + nur) / (2.0f + nur);
  st.dv.rz = rr * gfac(alphah);
  st.dv.rzhl = rr * gfac(alphahl);
  st.dv.rzs = 0.3f;
}

// A species table: rest in every slot, then the values of cloud, rain, ice, snow, graupel.
void species_values(SpTab<float>& t, float rest, float c, float r, float i, float s, float g) {
  t.fill(rest);
  t(lc) = c;
  t(lr) = r;
  t(li) = i;
  t(ls) = s;
  t(lg) = g;
}

void densities_and_intercepts(bool hail) {
  species_values(st.sp.cno, 0.0f, 1.0e8f, cnor, 1.0e8f, cnos, cnoh);
  species_values(st.sp.xdnmx, 900.0f, 1000.0f, 1000.0f, 917.0f, 300.0f, 900.0f);
  species_values(st.sp.xdnmn, 900.0f, 1000.0f, 1000.0f, 100.0f, 100.0f, st.opt.hdnmn);
  species_values(st.sp.xdn0, 900.0f, 1000.0f, 1000.0f, 900.0f, rho_qs, rho_qh);
  species_values(st.sp.cdx, 0.0f, 0.0f, 0.6f, 0.0f, 2.0f, 0.8f);
  st.sp.ido.fill(0);
  for (int m = lc; m <= lg; ++m) st.sp.ido(m) = 1;
  if (hail) {
    st.sp.cno(st.slot.lhl) = st.opt.cnohl;
    st.sp.xdnmx(st.slot.lhl) = 900.0f;
    st.sp.xdnmn(st.slot.lhl) = hldnmn;
    st.sp.xdn0(st.slot.lhl) = st.opt.rho_qhl;
    st.sp.cdx(st.slot.lhl) = 0.45f;
    st.sp.ido(st.slot.lhl) = 1;
  }
  st.dv.irfall = st.opt.irfall < 0 ? infall : st.opt.irfall;
}

void volume_bounds(bool hail) {
  st.dv.xvrmx = 1.1309739e-7f;
  st.dv.qccn = ccn / rho00;
  st.dv.xvhmn = st.opt.dhmn > 0.0f ? pi6 * st.opt.dhmn * st.opt.dhmn * st.opt.dhmn : 1.4137176e-11f;
  st.dv.xvhmx = st.opt.dhmx > 0.0f ? pi6 * st.opt.dhmx * st.opt.dhmx * st.opt.dhmx : 4.1887915e-6f;
  // smallest: spheres of 5 um, 80 um, 10 um, 100 um; largest: 80 um, 6 mm, 2 mm, 10 mm
  species_values(st.sp.xvmn, 0.0f, 6.544987e-17f, 2.680827e-13f, 5.235990e-16f, 5.235990e-13f,
                 st.dv.xvhmn);
  species_values(st.sp.xvmx, 0.0f, 2.680827e-13f, 1.130974e-7f, 4.188793e-9f, 5.235989e-7f,
                 st.dv.xvhmx);
  if (hail) {
    st.sp.xvmn(st.slot.lhl) = 1.413718e-11f;  // 300 um
    st.sp.xvmx(st.slot.lhl) = 3.351033e-5f;   // 40 mm
  } else {
    st.dv.ifrzg = 1.0f;
  }
}

void ventilation() {
  if (imurain == 3) {
    st.dv.ventr = gamma(0.5333334f) / (gamma(0.2f) * 0.5848035f);
    st.dv.ventrn = gamma(0.8333333f) / (gamma(0.2f) * 0.36084357f);
  } else {
    st.dv.ventr = gamma(2.0f);
    st.dv.ventrn = gamma(2.9f) / gamma(1.0f);
  }
  st.dv.ventc = gamma(4.0f / 3.0f) / gamma(1.0f);
  st.dv.c1sw = 1.709976f * gamma(0.5333334f) / gamma(0.2f);
}

void thresholds(bool hail) {
  species_values(st.sp.qxmin, 1.0e-12f, 1.0e-9f, 1.0e-7f, 1.0e-12f, 1.0e-7f, 1.0e-7f);
  if (hail) st.sp.qxmin(st.slot.lhl) = 1.0e-7f;
  if (st.sp.ln(lc) > 1) st.sp.qxmin(lc) = 1.0e-13f;
  if (st.sp.ln(lr) > 1) st.sp.qxmin(lr) = 1.0e-12f;
  if (st.sp.ln(li) > 1) st.sp.qxmin(li) = 1.0e-13f;
  if (st.sp.ln(ls) > 1) st.sp.qxmin(ls) = 1.0e-13f;
  if (st.sp.ln(lg) > 1) st.sp.qxmin(lg) = 1.0e-12f;
  if (hail && st.sp.ln(st.slot.lhl) > 1) st.sp.qxmin(st.slot.lhl) = 1.0e-12f;
}

// Droplet activation: N = C s^k with the constants of a given CCN concentration.
void activation() {
  const float k = st.opt.cck;
  const double hk = 0.5 * static_cast<double>(k);
  const float b = static_cast<float>(gammadp(1.5) * gammadp(hk) / gammadp(1.5 + hk));
  st.dv.ccnefac = std::pow(1.63f / (k * b), k / (k + 2.0f));
  st.dv.cnexp = 1.5f * k / (k + 2.0f);
  st.dv.ccne = st.dv.ccnefac * 1.0e6f * std::pow(std::fabs(st.dv.cwccn) * 1.0e-6f, 2.0f / (k + 2.0f));
  st.dv.ccne0 = st.dv.ccnefac * 1.0e6f * std::pow(1.0e-6f, 2.0f / (k + 2.0f));
  st.dv.cckm = k - 1.0f;
  nssl_message(free_line("cwccn, cck, ccne = ", st.dv.cwccn, st.opt.cck, st.dv.ccne, st.dv.ccnefac, st.dv.cnexp));
  st.dv.cwccn = std::fabs(st.dv.cwccn);
}

void collection_coefficients() {
  st.sp.bb.fill(1.0f / 3.0f);
  st.sp.bb(li) = 0.3429f;
  st.sp.da0.fill(0.0f);
  st.sp.da1.fill(0.0f);
  for (int m = 3; m <= st.slot.lhab; ++m) {
    st.sp.da0(m) = delbk(st.sp.bb(m), st.sp.xnu(m), st.sp.xmu(m), 0);
    st.sp.da1(m) = delbk(st.sp.bb(m), st.sp.xnu(m), st.sp.xmu(m), 1);
  }
  st.sp.dab0.fill(0.0f);
  st.sp.dab1.fill(0.0f);
  for (int a = 3; a <= st.slot.lhab; ++a)
    for (int b = 3; b <= st.slot.lhab; ++b) {
      if (a == b) continue;
      st.sp.dab0(a, b) = delabk(st.sp.bb(a), st.sp.bb(b), st.sp.xnu(a), st.sp.xnu(b), st.sp.xmu(a), st.sp.xmu(b), 0);
      st.sp.dab1(a, b) = delabk(st.sp.bb(a), st.sp.bb(b), st.sp.xnu(a), st.sp.xnu(b), st.sp.xmu(a), st.sp.xmu(b), 1);
    }
}

void gamma_constants() {
  st.dv.gf4br = gamma(4.8f);
  st.dv.gf4ds = gamma(4.42f);
  st.dv.gf4p5 = gamma(4.5f);
  st.dv.gfcinu1 = gamma(1.0f);
  st.dv.gfcinu1p47 = gamma(1.47167f);
  st.dv.gfcinu2p47 = gamma(2.47167f);
  st.dv.gsnow1 = gamma(0.2f);
  st.dv.gsnow53 = gamma(0.8666666f);
  st.dv.gsnow73 = gamma(1.5333333f);
}

}  // namespace

void nssl_2mom_init(const int& ipctmp, const int&, const int& ihvol, const float*,
                    const int* eqtset_in) {
  setup_done = false;
  if (ipctmp > 5) refuse("NSSL microphysics has not been compiled for 3-moment. Sorry.");
  if (ipctmp != 0 && ipctmp != 5) refuse("nssl_2mom_init: Invalid value of ipctmp");
  check_settings(ihvol != -1);

  if (eqtset_in) st.dv.eqtset = *eqtset_in;
  st.dv.cwccn = ccn;
  st.slot.lhab = 8;
  st.slot.lhl = 8;
  if (ihvol == -1) {
    st.slot.lhab = 7;
    st.slot.lhl = 0;
  }
  allocate_tables();
  saturation_tables();
  fall_laws(st.slot.lhl > 1);
  gamma_table();
  incomplete_gamma_tables();
  species_layout(ipctmp, ihvol);
  const bool hail = st.slot.lhl > 1;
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

void nssl_2mom_init(const NsslOptions& opt, const int& ipctmp, const int& hail,
                    const int* eqtset_in) {
  st.opt = opt;
  nssl_2mom_init(ipctmp, 0, hail, nullptr, eqtset_in);
}

}  // namespace ko5::module_mp_nssl_2mom
