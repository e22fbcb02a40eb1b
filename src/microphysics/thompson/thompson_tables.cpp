// Start-up of the two-moment rain and ice scheme: constants, diameter bins, table storage and
// the collision efficiencies. The collection sums are in thompson_collect.cpp, the freezing
// and cloud-ice tables in thompson_freeze.cpp.
//   bins          100 logarithmic bins per species between its smallest and largest size
//   efficiencies  E(St) from the Stokes number St = rho_w d^2 |v(D) - v(d)| / (9 mu D) of a
//                 droplet d against a collector D
#include "microphysics/thompson/thompson_tables.hpp"

#include <cmath>

#include "microphysics/thompson/thompson_gamma.hpp"

namespace ko5::module_mp_thompson {

// Builds the module-level constants, diameter bins and lookup tables once. thompson_init drives
// it, and the allocation result tells a first call from a repeat. The order matters because the
// steps pass data through namespace variables: set_constants supplies d0i to set_bins and obmr to
// table_efsw, and set_bins supplies the bin centres that both efficiency tables loop over. The
// tables are zeroed before the builders run. Arithmetic mixes 4-byte constants with 8-byte bins on
// purpose, so literals carry their precision explicitly.
int nic2 = 0, nii2 = 0, nii3 = 0, nir2 = 0, nir3 = 0, nis2 = 0, nig2 = 0, nig3 = 0;

float mu_c = 0, d0i = 0, xm0g = 0;
Vec1<float, 3> cce, ccg;
float ocg1 = 0, ocg2 = 0;
Vec1<float, 7> cie, cig;
float oig1 = 0, oig2 = 0, obmi = 0;
Vec1<float, 13> cre, crg;
float obmr = 0, ore1 = 0, org1 = 0, org2 = 0, org3 = 0;
Vec1<float, 18> cse, csg;
float oams = 0, obms = 0, ocms = 0;
Vec1<float, 12> cge, cgg;
float obmg = 0, ocmg = 0, oge1 = 0, ogg1 = 0, ogg2 = 0, ogg3 = 0;
float t1_qr_qc = 0, t1_qr_qi = 0, t2_qr_qi = 0, t1_qg_qc = 0, t1_qs_qc = 0, t1_qs_qi = 0,
      t1_qr_ev = 0, t2_qr_ev = 0, t1_qs_sd = 0, t2_qs_sd = 0, t1_qs_me = 0, t2_qs_me = 0,
      t1_qg_sd = 0, t2_qg_sd = 0, t1_qg_me = 0, t2_qg_me = 0;

Vec1<double, 100> dc, dtc, di, dti, dr, dtr, ds, dts, dg, dtg;
Vec1<double, 101> xdx;

Array<double, 4> tcg_racg, tmr_racg, tcr_gacr, tnr_racg, tnr_gacr;
Array<double, 4> tcs_racs1, tmr_racs1, tmr_racs2, tcr_sacr1, tms_sacr1, tcr_sacr2, tnr_racs1,
    tnr_racs2, tnr_sacr1, tnr_sacr2;
Array<double, 2> tpi_qcfz, tni_qcfz;
Array<double, 3> tpi_qrfz, tpg_qrfz, tni_qrfz, tnr_qrfz;
Array<double, 2> tps_iaus, tni_iaus, tpi_ide;
Array<double, 2> t_efrw, t_efsw;
Array<double, 3> tnr_rev;

namespace {

constexpr Bounds b(int n) { return Bounds{1, n}; }

// An array that already has storage is left alone with its contents, and false is returned. This
// makes a repeated allocate_tables harmless.
template <class T, int R>
bool alloc(Array<T, R>& a, const std::array<Bounds, static_cast<std::size_t>(R)>& bounds) {
  if (a.data()) return false;
  a.allocate(bounds);
  return true;
}

// Gamma-function constants in 4-byte arithmetic.
float gam(float x) { return std::exp(gammln(x)); }

// Fills g with the gamma function of the exponents in e, entry by entry. An exponent of 7 gives
// 720, so the reciprocal taken from it later is 1/720.
template <int N>
void gammas(Vec1<float, N>& g, const Vec1<float, N>& e) {
  for (int n = 1; n <= N; ++n) g(n) = gam(e(n));
}

// Logarithmic bins from dmin to dmax: edges in xdx, centres and widths.
void log_bins(double dmin, double dmax, Vec1<double, 100>& centre, Vec1<double, 100>& width) {
  // Both end edges are set directly, so rounding in exp and log can't move them. dmin must be
  // positive. For rain, 5e-5 to 5e-3 is a ratio of 100, so edge 51 lies halfway in the logarithm
  // at 5e-4.
  xdx(1) = dmin;
  xdx(101) = dmax;
  const double span = std::log(xdx(101) / xdx(1));
  for (int n = 2; n <= 100; ++n)
    xdx(n) = std::exp(std::log(xdx(1)) + static_cast<double>(n - 1) / 100.0 * span);
  // Runs after the edges are complete because bin n needs edge n + 1. The centre is the geometric
  // mean of its two edges, the midpoint on the logarithmic scale.
  for (int n = 1; n <= 100; ++n) {
    centre(n) = std::sqrt(xdx(n) * xdx(n + 1));
    width(n) = xdx(n + 1) - xdx(n);
  }
}

// Widens a 4-byte literal and keeps its rounding: w(0.95f) is 0.949999988, not 0.95. Replacing it
// by an 8-byte literal would shift thresholds and table values.
inline double w(float x) { return static_cast<double>(x); }

}  // namespace

// The fit turns negative below about 21 um, so it suits rain sizes only. At the smallest rain
// edge, 50 um, it gives about 0.14 m/s, and at 1 mm about 3.95 m/s.
double rain_speed(double D) {
  const double D2 = D * D;
  return static_cast<double>(-0.1021f) + 4932.0 * D - 955100.0 * D2 + 7.934e7 * (D2 * D) -
         static_cast<double>(2.362e9f) * (D2 * D2);
}

std::int64_t table_bytes() {
  std::int64_t n = 0;
  // The arrays are grouped by rank because rank is part of their type and a braced list needs a
  // single pointer type. A new table must be added here, in allocate_tables and in zero_tables.
  for (const auto* a : {&tcg_racg, &tmr_racg, &tcr_gacr, &tnr_racg, &tnr_gacr, &tcs_racs1,
                        &tmr_racs1, &tmr_racs2, &tcr_sacr1, &tms_sacr1, &tcr_sacr2, &tnr_racs1,
                        &tnr_racs2, &tnr_sacr1, &tnr_sacr2})
    n += a->size();
  for (const auto* a : {&tpi_qrfz, &tpg_qrfz, &tni_qrfz, &tnr_qrfz, &tnr_rev}) n += a->size();
  for (const auto* a : {&tpi_qcfz, &tni_qcfz, &tps_iaus, &tni_iaus, &tpi_ide, &t_efrw, &t_efsw})
    n += a->size();
  return n * static_cast<std::int64_t>(sizeof(double));
}

bool allocate_tables() {
  const std::array<Bounds, 4> g4{b(ntb_g1), b(ntb_g), b(ntb_r1), b(ntb_r)};
  const std::array<Bounds, 4> s4{b(ntb_s), b(ntb_t), b(ntb_r1), b(ntb_r)};
  const std::array<Bounds, 3> fz{b(ntb_r), b(ntb_r1), b(ntb_ic)};
  const std::array<Bounds, 2> cf{b(ntb_c), b(ntb_ic)};
  const std::array<Bounds, 2> ia{b(ntb_i), b(ntb_i1)};
  // Only this first result is returned; it stands for the whole set, since the tables are
  // allocated together.
  const bool first = alloc(tcg_racg, g4);
  alloc(tmr_racg, g4);
  alloc(tcr_gacr, g4);
  alloc(tnr_racg, g4);
  alloc(tnr_gacr, g4);
  alloc(tcs_racs1, s4);
  alloc(tmr_racs1, s4);
  alloc(tmr_racs2, s4);
  alloc(tcr_sacr1, s4);
  alloc(tms_sacr1, s4);
  alloc(tcr_sacr2, s4);
  alloc(tnr_racs1, s4);
  alloc(tnr_racs2, s4);
  alloc(tnr_sacr1, s4);
  alloc(tnr_sacr2, s4);
  alloc(tpi_qcfz, cf);
  alloc(tni_qcfz, cf);
  alloc(tpi_qrfz, fz);
  alloc(tpg_qrfz, fz);
  alloc(tni_qrfz, fz);
  alloc(tnr_qrfz, fz);
  alloc(tps_iaus, ia);
  alloc(tni_iaus, ia);
  alloc(tpi_ide, ia);
  alloc(t_efrw, std::array<Bounds, 2>{b(nbr), b(nbc)});
  alloc(t_efsw, std::array<Bounds, 2>{b(nbs), b(nbc)});
  alloc(tnr_rev, std::array<Bounds, 3>{b(nbr), b(ntb_r1), b(ntb_r)});
  return first;
}

void set_constants() {
  mu_c = 6.0f;
  d0i = 1.2898434e-5f;
  xm0g = 4.0906167e-9f;

  // These exponents equal mu_c + 1, mu_c + 4 and mu_c + 7 for mu_c = 6 but are written out, so
  // changing mu_c alone leaves them stale.
  cce = {{7.0f, 10.0f, 13.0f}};
  gammas(ccg, cce);
  ocg1 = 1.0f / ccg(1);
  ocg2 = 1.0f / ccg(2);

  cie = {{1.0f, 4.0f, 5.0f, 2.0f, 2.0f, 3.5f, 2.5f}};
  gammas(cig, cie);
  oig1 = 1.0f / cig(1);
  oig2 = 1.0f / cig(2);
  obmi = 1.0f / 3.0f;

  cre = {{4.0f, 1.0f, 4.0f, 7.0f, 2.0f, 5.0f, 3.5f, 7.0f, 4.0f, 2.0f, 3.0f, 2.5f, 8.0f}};
  gammas(crg, cre);
  obmr = 1.0f / 3.0f;
  ore1 = 0.25f;
  org1 = 1.0f / crg(1);
  org2 = 1.0f / crg(2);
  org3 = 1.0f / crg(3);

  // entries 11 and 17 (and 9 of cge) are 4-byte sums of exponents: one unit of the last
  // place off the nearest 4-byte value of the decimal
  cse = {{3.0f, 4.0f, 4.0f, 3.55f, 5.55f, 5.0f, 3.6357f, 4.6357f, 5.6357f, 4.1857f,
          6.1857004166f, 5.6357f, 2.55f, 2.55f, 1.6357f, 1.775f, 3.4106998444f, 4.1857f}};
  gammas(csg, cse);
  oams = 1.0f / 0.069f;
  obms = 0.5f;
  // Needs oams and obms from the two lines above. The 0.069 in oams also appears in table_efsw,
  // and the two must agree.
  ocms = std::pow(oams, obms);

  cge = {{4.0f, 1.0f, 4.0f, 7.0f, 7.89f, 4.89f, 5.89f, 6.89f, 3.8899998665f, 2.0f, 2.945f,
          2.945f}};
  gammas(cgg, cge);
  obmg = 1.0f / 3.0f;
  ocmg = std::pow(1.0f / 261.7994f, obmg);
  oge1 = 0.25f;
  ogg1 = 1.0f / cgg(1);
  ogg2 = 1.0f / cgg(2);
  ogg3 = 1.0f / cgg(3);

  // The products read the gamma values, so they follow the gammas calls. Here crg(9) is the gamma
  // function of 4, which is 6, giving about 22874.
  t1_qr_qc = 3812.3228f * crg(9);
  t1_qr_qi = 3812.3228f * crg(9);
  t2_qr_qi = 1996127.6f * crg(8);
  t1_qg_qc = 347.146f * cgg(9);
  t1_qs_qc = 31.415928f;
  t1_qs_qi = 31.415928f;
  t1_qr_ev = 0.78f * crg(10);
  t2_qr_ev = 18.415052f * crg(11);
  t1_qs_sd = 0.86f;
  t2_qs_sd = 1.5197089f;
  t1_qs_me = 9.706958e-6f;
  t2_qs_me = 1.7153197e-5f;
  t1_qg_sd = 0.86f * cgg(10);
  t2_qg_sd = 5.0517464f * cgg(11);
  t1_qg_me = 1.6178261e-5f * cgg(10);
  t2_qg_me = 9.50331e-5f * cgg(11);

  // These must follow the first entries of the bin arrays in the header: r_i starts at 1e-10,
  // hence nii2 = -10, and nt_i starts at 1, hence nii3 = 0.
  nic2 = -6;
  nii2 = -10;
  nii3 = 0;
  nir2 = -6;
  nir3 = 6;
  nis2 = -5;
  nig2 = -5;
  nig3 = 4;
}

void set_bins() {
  // cloud droplets: 1 um to 100 um in steps of 1 um
  dc(1) = w(1.0e-6f);
  dtc(1) = w(1.0e-6f);
  // Centres accumulate from a 4-byte start, so dc(3) is 2.9999999975e-6, just under w(3.0e-6f).
  // The size tests in the efficiency tables depend on this rounding.
  for (int n = 2; n <= nbc; ++n) {
    dc(n) = dc(n - 1) + 1.0e-6;
    dtc(n) = dc(n) - dc(n - 1);
  }
  // d0i must already be set; a lower bound of 0 would make the logarithmic span infinite.
  log_bins(w(d0i), w(1.0e-3f), di, dti);
  log_bins(w(5.0e-5f), 5.0e-3, dr, dtr);
  log_bins(w(2.0e-4f), 2.0e-2, ds, dts);
  log_bins(w(2.5e-4f), 5.0e-2, dg, dtg);
}

void zero_tables() {
  for (auto* a : {&tcg_racg, &tmr_racg, &tcr_gacr, &tnr_racg, &tnr_gacr, &tcs_racs1, &tmr_racs1,
                  &tmr_racs2, &tcr_sacr1, &tms_sacr1, &tcr_sacr2, &tnr_racs1, &tnr_racs2,
                  &tnr_sacr1, &tnr_sacr2})
    a->fill(0.0);
  for (auto* a : {&tpi_qrfz, &tpg_qrfz, &tni_qrfz, &tnr_qrfz, &tnr_rev}) a->fill(0.0);
  for (auto* a : {&tpi_qcfz, &tni_qcfz, &tps_iaus, &tni_iaus, &tpi_ide, &t_efrw, &t_efsw})
    a->fill(0.0);
}

// dv must be positive because its logarithm is taken. K is the Stokes number, K0 a critical value
// computed from K and the size ratio p, and z measures how far K exceeds it. For D = 1 mm, d = 20
// um and dv = 3.95 m/s, K is about 10.2, K0 about 0.28 and the efficiency about 0.89.
double stokes_efficiency(double D, double d, double dv) {
  const double p = d / D;
  const double K = dv * (d * d) * 1000.0 / (w(1.5462e-4f) * D);
  const double g = std::log(9.0 * K / (1000.0 * (p * p)));
  const double K0 = std::exp(-0.1007 - 0.358 * g + 0.0261 * (g * g));
  const double z = std::log(K / (K0 + 1.0e-15));
  const double z2 = z * z;
  // The factor is 2/pi, which scales the arctangent to between -1 and 1. With p added, s stays
  // within 1 + p in size, so the returned ratio stays below 1.
  const double s = 0.6366197546520227 * std::atan(0.1465 + 1.302 * z - 0.607 * z2 + 0.293 * (z2 * z)) + p;
  const double q = 1.0 + p;
  return (s * s) / (q * q);
}

double store_efficiency(double e) {
  // Narrowing comes before the limits, so the comparison and the stored value have 4-byte
  // precision. Results lie between 0 and 0.95f.
  float f = static_cast<float>(e);
  if (f > 0.95f) f = 0.95f;
  else if (f <= 0.0f) f = 0.0f;
  return f;
}

void table_efrw() {
  for (int i = 1; i <= nbc; ++i) {
    const double d = dc(i);
    for (int j = 1; j <= nbr; ++j) {
      const double D = dr(j);
      double e = 0.0;
      // Because of the bin rounding, droplet bins 1 to 3 all fall under this limit and bin 4 is
      // the first with a nonzero chance.
      if (D < w(5.0e-5f) || d < w(3.0e-6f)) {
        t_efrw(j, i) = 0.0;
        continue;
      }
      const double p = d / D;
      // Droplets larger than a quarter of the drop use polynomial fits in the droplet size in
      // micrometres, chosen by drop size. For D = 60 um and d = 20 um the first fit gives 0.026794
      // * 20 - 0.20604, about 0.33.
      if (p > w(0.25f)) {
        const double u = 1.0e6 * d;
        const double u2 = u * u, u3 = u2 * u, u4 = u2 * u2;
        if (D < w(7.5e-5f)) {
          e = w(0.026794f) * u - w(0.20604f);
        } else if (D < w(1.25e-4f)) {
          e = w(0.061542f) * u - w(6.6842e-4f) * u2 - w(0.37089f);
        } else if (D < w(1.75e-4f)) {
          e = w(4.091e-6f) * u4 - w(3.0908e-4f) * u3 + w(6.6237e-3f) * u2 - w(1.3687e-3f) * u -
              w(0.073022f);
        } else if (D < w(2.5e-4f)) {
          e = w(9.6719e-5f) * u3 - w(6.8901e-3f) * u2 + w(0.17305f) * u - w(0.65988f);
        } else if (D < w(3.5e-4f)) {
          e = w(9.0488e-5f) * u3 - w(6.585e-3f) * u2 + w(0.16606f) * u - w(0.56125f);
        } else {
          e = w(1.0721e-4f) * u3 - w(7.2962e-3f) * u2 + w(0.1704f) * u - w(0.46929f);
        }
      } else {
        // The rain speed alone serves as the speed difference; the droplet's own fall is left out
        // here, unlike in table_efsw.
        e = stokes_efficiency(D, d, rain_speed(D));
      }
      t_efrw(j, i) = store_efficiency(e);
    }
  }
}

void table_efsw() {
  for (int i = 1; i <= nbc; ++i) {
    const double d = dc(i);
    const double vc = 1.0e4 * (d * d) * 0.25 * 11900.0;
    for (int j = 1; j <= nbs; ++j) {
      const double D = ds(j);
      const double vs = 40.0 * std::pow(D, w(0.55f)) * std::exp(-100.0 * D);
      // De is the diameter of a sphere with the snow particle's mass, from 523.5988 De^3 = 0.069
      // D^2: D = 2 mm gives about 0.81 mm. If obmr were still 0, the power would return 1 for
      // every size.
      const double De = std::pow(w(0.069f) * (D * D) / w(523.5988f), w(obmr));
      const double p = d / De;
      // The speed test also keeps the logarithm in stokes_efficiency defined, since a droplet
      // falling as fast as the snow would give a zero or negative difference.
      if (p > w(0.25f) || D < w(2.0e-4f) || d < w(6.0e-6f) || vs - vc < w(1.0e-3f)) {
        t_efsw(j, i) = 0.0;
        continue;
      }
      t_efsw(j, i) = store_efficiency(stokes_efficiency(De, d, vs - vc));
    }
  }
}

void thompson_init() {
  // A repeat call leaves here, before anything could zero or rebuild tables already in use.
  if (!allocate_tables()) return;
  set_constants();
  set_bins();
  zero_tables();
  table_efrw();
  table_efsw();
  radar_init();
  qr_acr_qg();
  qr_acr_qs();
  freezeh2o();
  qi_aut_qs();
}

}  // namespace ko5::module_mp_thompson
