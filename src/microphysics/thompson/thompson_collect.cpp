// Rain-graupel and rain-snow collection tables: sums over rain bins (outer) and partner bins
// (inner) for every combination of rain, graupel or snow content and intercept.
//   collected mass  sum_k sum_l (pi/4) (D_k + d_l)^2 max(v_r(D_k) - v_x(d_l), 0) m(d_l)
//                   N_r(D_k) N_x(d_l)
//   and the same with the faster partner collecting rain (m_r, v_x - v_r); numbers without m.
//   The sums stop at the content of the collected species (the rain limit).
//
// The entries are independent, so the processes of the run split the combined rain index
// km and share their parts; within one km the entries are computed several at a time, each
// with its own sums, in the same order of bins and of operands as one entry on its own. A
// pair whose fall-speed difference leaves no collection adds an exact zero as long as the
// distributions are finite, so such pairs are skipped then; otherwise every pair is summed.
// The pair loops are the whole cost of the start-up: optimised in every build (the
// arithmetic stays IEEE, element by element, without contraction), so that runs of a
// debugging build start in seconds.
#pragma GCC optimize("O3")

#include <mpi.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/vectorize.hpp"
#include "microphysics/thompson/thompson_tables.hpp"

namespace ko5::module_mp_thompson {
namespace {

inline double w(float x) { return static_cast<double>(x); }

constexpr int ng_entries = ntb_g1 * ntb_g;  // (n0g, rg) entries of one km
constexpr int ns_entries = ntb_s * ntb_t;   // (rs, t) entries of one km
constexpr int lanes = 8;                    // entries computed together

double rain_mass(double D) { return w(523.5988f) * (D * D * D); }
double graupel_speed(double D) { return 442.0 * std::pow(D, w(0.89f)); }
double graupel_mass(double D) { return w(261.7994f) * (D * D * D); }
double snow_speed(double D) { return 60.0 * std::pow(D, w(0.55f)) * std::exp(-100.0 * D); }
double snow_mass(double D) { return w(0.069f) * (D * D); }
double half_positive(double x) { return (x + std::fabs(x)) / 2.0; }

// Graupel distribution of content bin jg and intercept bin ig.
void graupel_distribution(int jg, int ig, double* ng) {
  const float fg = std::pow(cgg(3) * ogg2 * ogg1, obmg);
  const float rg = r_g(jg), n0g = n0g_exp(ig);
  const float lam_exp = std::pow(261.7994f * n0g * cgg(1) / rg, oge1);
  const double lamg = w(fg) * w(lam_exp);
  const double n0_g = w(n0g) / (w(lam_exp) * w(cgg(2))) * std::pow(lamg, w(cge(2)));
  for (int n = 1; n <= nbg; ++n) ng[n - 1] = n0_g * std::exp(-lamg * dg(n)) * dtg(n);
}

// Snow moment relation: log10 a or b at moment order m and temperature t (4-byte).
float moment_fit(const float c[10], float t, float m) {
  return c[0] + c[1] * t + c[2] * m + c[3] * t * m + c[4] * (t * t) + c[5] * (m * m) +
         c[6] * (t * t) * m + c[7] * t * (m * m) + c[8] * (t * t * t) + c[9] * (m * m * m);
}
constexpr float fit_a[10] = {5.065339f, -0.062659f, -3.032362f, 0.029469f, -0.000285f,
                             0.31255f,  0.000204f,  0.003199f,  0.0f,      -0.015952f};
constexpr float fit_b[10] = {0.476221f, -0.015896f, 0.165977f, 0.007468f, -0.000141f,
                             0.060366f, 0.000079f,  0.000594f, 0.0f,      -0.003577f};

// Snow distribution of temperature bin it and content bin js.
void snow_distribution(int it, int js, double* ns) {
  const float t = tc(it);
  const double a2 = std::pow(10.0, w(moment_fit(fit_a, t, 2.0f)));
  const float b2 = moment_fit(fit_b, t, 2.0f);
  const double a3 = std::pow(10.0, w(moment_fit(fit_a, t, cse(1))));
  const float b3 = moment_fit(fit_b, t, cse(1));
  const float m2 = r_s(js) * oams;
  const double s = std::pow(w(m2) / a2, 1.0 / w(b2));
  const double m3 = a3 * std::pow(s, w(b3));
  const double rho = w(m2) / m3;
  const double mrat = w(m2) * (rho * rho * rho);
  const double m0 = std::pow(rho, w(0.6357f));
  for (int n = 1; n <= nbs; ++n) {
    const double D = ds(n);
    ns[n - 1] = mrat *
                (w(490.6f) * std::exp(-w(20.78f) * rho * D) +
                 w(17.46f) * m0 * std::pow(D, w(0.6357f)) * std::exp(-w(3.29f) * rho * D)) *
                dts(n);
  }
}

// Entries rounded up to whole blocks of lanes; the extra entries hold zeros.
constexpr int padded(int n) { return (n + lanes - 1) / lanes * lanes; }

bool all_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The rain limit of tmr_racg and tmr_racs1: the sum, unless it is larger than r or no number.
double limited(double sum, double r) { return sum < r ? sum : r; }

// Pairs (k, l) of one class, rain bin by rain bin: l and the product A * speed difference.
struct Pairs {
  std::vector<int> start, l;
  std::vector<double> a;
  void build(const std::vector<double>& av, bool all) {  // av(l + 100 k), k, l from 0
    start.assign(nbr + 1, 0);
    l.clear();
    a.clear();
    for (int k = 0; k < nbr; ++k) {
      start[k] = static_cast<int>(l.size());
      for (int j = 0; j < 100; ++j) {
        const double v = av[j + 100 * k];
        if (all || v != 0.0) {
          l.push_back(j);
          a.push_back(v);
        }
      }
    }
    start[nbr] = static_cast<int>(l.size());
  }
};

// Collection data shared by the entries of one builder.
struct Partner {
  std::vector<double> mr, mp;            // rain and partner masses per bin
  std::vector<double> ap, am;            // A * speed difference, rain faster / partner faster
  std::vector<char> set1;                // rain-snow: drop heavier than 1.5 snow particles
  std::vector<double> dist;              // partner distribution, bin l, entry e: l * ne + e
  std::vector<char> finite;              // per block of lanes entries
  int ne = 0;
};

// Eight entries side by side: element-wise IEEE arithmetic, one entry per element.
typedef double v4 __attribute__((vector_size(32)));
struct v8 {
  v4 lo, hi;
};
inline v8 load8(const double* p) {
  v8 v;
  std::memcpy(&v.lo, p, sizeof v.lo);
  std::memcpy(&v.hi, p + 4, sizeof v.hi);
  return v;
}
inline v8 operator*(double a, v8 b) { return {a * b.lo, a * b.hi}; }
inline v8 operator*(v8 b, double a) { return {b.lo * a, b.hi * a}; }
inline v8& operator+=(v8& s, v8 b) {
  s.lo += b.lo;
  s.hi += b.hi;
  return s;
}
inline double lane(const v8& v, int n) {
  return n < 4 ? v.lo[n] : v.hi[n - 4];
}

// Five sums of rain-graupel entries e0 .. e0 + lanes - 1 at one km.
inline void qg_sums(const Partner& P, const Pairs& plus, const Pairs& minus, const double* nr,
                    int e0, double out[5][lanes]) {
  v8 s0 = {}, s1 = {}, s2 = {}, s3 = {}, s4 = {};
  const double* dist = P.dist.data() + e0;
  const int ne = P.ne;
  for (int k = 0; k < nbr; ++k) {
    const double nrk = nr[k], mrk = P.mr[k];
    for (int q = plus.start[k]; q < plus.start[k + 1]; ++q) {
      const int l = plus.l[q];
      const double a = plus.a[q], mg = P.mp[l];
      const v8 kp = a * load8(dist + l * ne) * nrk;
      s0 += mg * kp;
      s1 += mrk * kp;
      s2 += kp;
    }
    for (int q = minus.start[k]; q < minus.start[k + 1]; ++q) {
      const int l = minus.l[q];
      const v8 km = minus.a[q] * load8(dist + l * ne) * nrk;
      s3 += mrk * km;
      s4 += km;
    }
  }
  for (int v = 0; v < lanes; ++v) {
    out[0][v] = lane(s0, v);
    out[1][v] = lane(s1, v);
    out[2][v] = lane(s2, v);
    out[3][v] = lane(s3, v);
    out[4][v] = lane(s4, v);
  }
}

// Ten sums of rain-snow entries; the pair lists hold one class each: set 1 rain faster,
// set 1 snow faster, set 2 rain faster, set 2 snow faster.
inline void qs_sums(const Partner& P, const Pairs* cls, const double* nr, int e0,
                    double out[10][lanes]) {
  v8 cs1 = {}, mr1 = {}, nr1 = {};  // rain faster, set 1
  v8 cr1 = {}, ms1 = {}, ns1 = {};  // snow faster, set 1
  v8 mr2 = {}, nr2 = {};            // rain faster, set 2
  v8 cr2 = {}, ns2 = {};            // snow faster, set 2
  const double* dist = P.dist.data() + e0;
  const int ne = P.ne;
  for (int k = 0; k < nbr; ++k) {
    const double nrk = nr[k], mrk = P.mr[k];
    for (int q = cls[0].start[k]; q < cls[0].start[k + 1]; ++q) {
      const int l = cls[0].l[q];
      const double ms = P.mp[l];
      const v8 kp = cls[0].a[q] * load8(dist + l * ne) * nrk;
      cs1 += ms * kp;
      mr1 += mrk * kp;
      nr1 += kp;
    }
    for (int q = cls[1].start[k]; q < cls[1].start[k + 1]; ++q) {
      const int l = cls[1].l[q];
      const double ms = P.mp[l];
      const v8 km = cls[1].a[q] * load8(dist + l * ne) * nrk;
      cr1 += mrk * km;
      ms1 += ms * km;
      ns1 += km;
    }
    for (int q = cls[2].start[k]; q < cls[2].start[k + 1]; ++q) {
      const int l = cls[2].l[q];
      const v8 kp = cls[2].a[q] * load8(dist + l * ne) * nrk;
      mr2 += mrk * kp;
      nr2 += kp;
    }
    for (int q = cls[3].start[k]; q < cls[3].start[k + 1]; ++q) {
      const int l = cls[3].l[q];
      const v8 km = cls[3].a[q] * load8(dist + l * ne) * nrk;
      cr2 += mrk * km;
      ns2 += km;
    }
  }
  // in the order of the tables: tcs_racs1, tmr_racs1, tmr_racs2, tcr_sacr1, tms_sacr1,
  // tcr_sacr2, tnr_racs1, tnr_racs2, tnr_sacr1, tnr_sacr2
  for (int v = 0; v < lanes; ++v) {
    out[0][v] = lane(cs1, v);
    out[1][v] = lane(mr1, v);
    out[2][v] = lane(mr2, v);
    out[3][v] = lane(cr1, v);
    out[4][v] = lane(ms1, v);
    out[5][v] = lane(cr2, v);
    out[6][v] = lane(nr1, v);
    out[7][v] = lane(nr2, v);
    out[8][v] = lane(ns1, v);
    out[9][v] = lane(ns2, v);
  }
}

// The same sums with the wider vector instructions where the processor has them (no fused
// multiply-add: every product is rounded before its sum, as in the plain loops). The helpers
// are inlined where the targets allow it (flatten, not always_inline: under a user's
// -march the base target may hold more than the wide one, and the helpers are then called).
[[gnu::flatten]] void qg_block_base(const Partner& P, const Pairs& plus, const Pairs& minus,
                                    const double* nr, int e0, double out[5][lanes]) {
  qg_sums(P, plus, minus, nr, e0, out);
}
[[gnu::target("avx2,no-fma"), gnu::flatten]] void qg_block_avx2(
    const Partner& P, const Pairs& plus, const Pairs& minus, const double* nr, int e0,
    double out[5][lanes]) {
  qg_sums(P, plus, minus, nr, e0, out);
}
[[gnu::flatten]] void qs_block_base(const Partner& P, const Pairs* cls, const double* nr,
                                    int e0, double out[10][lanes]) {
  qs_sums(P, cls, nr, e0, out);
}
[[gnu::target("avx2,no-fma"), gnu::flatten]] void qs_block_avx2(
    const Partner& P, const Pairs* cls, const double* nr, int e0, double out[10][lanes]) {
  qs_sums(P, cls, nr, e0, out);
}

void qg_block(const Partner& P, const Pairs& plus, const Pairs& minus, const double* nr, int e0,
              double out[5][lanes]) {
  if (cpu_has_avx2()) qg_block_avx2(P, plus, minus, nr, e0, out);
  else qg_block_base(P, plus, minus, nr, e0, out);
}
void qs_block(const Partner& P, const Pairs* cls, const double* nr, int e0,
              double out[10][lanes]) {
  if (cpu_has_avx2()) qs_block_avx2(P, cls, nr, e0, out);
  else qs_block_base(P, cls, nr, e0, out);
}

// Masses, collection kernels and partner distributions of rain with np partner bins of
// diameter dp: kernel A = acoef (D + d)^2 times the clipped speed difference each way;
// heavier marks the pairs whose drop outweighs 1.5 partner particles. Distribution entry
// e = (b - 1) + nb (a - 1) of bins a = 1..na, b = 1..nb.
template <class Mass, class Speed, class Clip, class Dist>
Partner make_partner(int entries, int np, const Vec1<double, 100>& dp, Mass mass, Speed speed,
                     float acoef, Clip clip, bool heavier, int na, int nb, Dist dist) {
  Partner P;
  P.ne = padded(entries);
  P.mr.resize(nbr);
  P.mp.resize(np);
  P.ap.resize(nbr * np);
  P.am.resize(nbr * np);
  if (heavier) P.set1.resize(nbr * np);
  for (int k = 1; k <= nbr; ++k) P.mr[k - 1] = rain_mass(dr(k));
  for (int l = 1; l <= np; ++l) P.mp[l - 1] = mass(dp(l));
  for (int k = 1; k <= nbr; ++k) {
    const double vr = rain_speed(dr(k));
    for (int l = 1; l <= np; ++l) {
      const double vp = speed(dp(l));
      const double s = dp(l) + dr(k);
      const double A = w(acoef) * (s * s);
      const int q = (l - 1) + 100 * (k - 1);
      P.ap[q] = A * clip(vr - vp);
      P.am[q] = A * clip(vp - vr);
      if (heavier) P.set1[q] = P.mr[k - 1] > 1.5 * P.mp[l - 1];
    }
  }
  P.dist.resize(static_cast<std::size_t>(np) * P.ne);
  std::vector<double> one(np);
  for (int ja = 1; ja <= na; ++ja)
    for (int jb = 1; jb <= nb; ++jb) {
      const int e = (jb - 1) + nb * (ja - 1);
      dist(ja, jb, one.data());
      for (int l = 0; l < np; ++l) P.dist[l * P.ne + e] = one[l];
    }
  return P;
}

Partner graupel_partner() {
  return make_partner(ng_entries, nbg, dg, graupel_mass, graupel_speed, 0.58904862f,
                      half_positive, false, ntb_g, ntb_g1, graupel_distribution);
}

Partner snow_partner() {
  return make_partner(
      ns_entries, nbs, ds, snow_mass, snow_speed, 0.74612826f,
      [](double x) { return std::fmax(x, 0.0); }, true, ntb_t, ntb_s, snow_distribution);
}

void mark_finite(Partner& P) {
  P.finite.assign(P.ne / lanes, 1);
  for (int l = 0; l < 100; ++l)
    for (int e = 0; e < P.ne; ++e)
      if (!std::isfinite(P.dist[l * P.ne + e])) P.finite[e / lanes] = 0;
}

// The km range of a process of size processes.
int km_first(int rank, int size) {
  return static_cast<int>(static_cast<long long>(nkm) * rank / size);
}

// Every process receives the others' km ranges; with one process (or no MPI) nothing to do.
void share(std::initializer_list<Array<double, 4>*> tables, int per_km) {
  int up = 0, down = 0;
  MPI_Initialized(&up);
  MPI_Finalized(&down);
  if (!up || down) return;
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size == 1) return;
  std::vector<int> counts(size), displs(size);
  for (int p = 0; p < size; ++p) {
    displs[p] = km_first(p, size) * per_km;
    counts[p] = (km_first(p + 1, size) - km_first(p, size)) * per_km;
  }
  for (auto* t : tables)
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, t->data(), counts.data(),
                   displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
}

void my_range(int& lo, int& hi) {
  int up = 0, down = 0, rank = 0, size = 1;
  MPI_Initialized(&up);
  MPI_Finalized(&down);
  if (up && !down) {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
  }
  lo = km_first(rank, size);
  hi = km_first(rank + 1, size);
}

}  // namespace

void rain_distribution(int ir, int in, double& lamr, double* nr_bins) {
  const float r = r_r(ir), n0 = n0r_exp(in);
  const float lam_exp = std::pow(523.5988f * n0 * crg(1) / r, ore1);
  lamr = w(std::pow(crg(3) * org2 * org1, obmr)) * w(lam_exp);
  const double n0_r = w(n0) / (w(lam_exp) * w(crg(2))) * std::pow(lamr, w(cre(2)));
  for (int n = 1; n <= nbr; ++n) nr_bins[n - 1] = n0_r * std::exp(-lamr * dr(n)) * dtr(n);
}

void qr_acr_qg_range(int km_lo, int km_hi) {
  Partner P = graupel_partner();
  mark_finite(P);
  Pairs plus, minus, plus_all, minus_all;
  plus.build(P.ap, false);
  minus.build(P.am, false);
  plus_all.build(P.ap, true);
  minus_all.build(P.am, true);
  double* out_t[5] = {tcg_racg.data(), tmr_racg.data(), tcr_gacr.data(), tnr_racg.data(),
                      tnr_gacr.data()};
  double nr[nbr], out[5][lanes];
  for (int km = km_lo; km < km_hi; ++km) {
    const int ir = km / ntb_r1 + 1, in = km % ntb_r1 + 1;
    double lamr = 0.0;
    rain_distribution(ir, in, lamr, nr);
    const bool nr_finite = all_finite(nr, nbr);
    const double r = w(r_r(ir));
    const std::size_t base = static_cast<std::size_t>(km) * ng_entries;
    for (int e0 = 0; e0 < P.ne; e0 += lanes) {
      const bool skip = nr_finite && P.finite[e0 / lanes];
      qg_block(P, skip ? plus : plus_all, skip ? minus : minus_all, nr, e0, out);
      for (int v = 0; v < lanes && e0 + v < ng_entries; ++v) {
        const std::size_t at = base + e0 + v;
        out_t[0][at] = out[0][v];
        out_t[1][at] = limited(out[1][v], r);
        out_t[2][at] = out[3][v];
        out_t[3][at] = out[2][v];
        out_t[4][at] = out[4][v];
      }
    }
  }
}

void qr_acr_qs_range(int km_lo, int km_hi) {
  Partner P = snow_partner();
  mark_finite(P);
  // classes: set 1 rain faster, set 1 snow faster, set 2 rain faster, set 2 snow faster
  Pairs cls[4], cls_all[4];
  for (int c = 0; c < 4; ++c) {
    const bool set1 = c < 2, rain_faster = c % 2 == 0;
    std::vector<double> av(nbr * nbs, 0.0);
    for (int q = 0; q < nbr * nbs; ++q) {
      const double v = rain_faster ? P.ap[q] : P.am[q];
      if (static_cast<bool>(P.set1[q]) == set1) av[q] = v;
    }
    cls[c].build(av, false);
    // every pair of the class, zero products included
    Pairs& f = cls_all[c];
    f.start.assign(nbr + 1, 0);
    for (int k = 0; k < nbr; ++k) {
      f.start[k] = static_cast<int>(f.l.size());
      for (int j = 0; j < nbs; ++j) {
        const int q = j + 100 * k;
        if (static_cast<bool>(P.set1[q]) != set1) continue;
        f.l.push_back(j);
        f.a.push_back(rain_faster ? P.ap[q] : P.am[q]);
      }
    }
    f.start[nbr] = static_cast<int>(f.l.size());
  }
  double* out_t[10] = {tcs_racs1.data(), tmr_racs1.data(), tmr_racs2.data(), tcr_sacr1.data(),
                       tms_sacr1.data(), tcr_sacr2.data(), tnr_racs1.data(), tnr_racs2.data(),
                       tnr_sacr1.data(), tnr_sacr2.data()};
  double nr[nbr], out[10][lanes];
  for (int km = km_lo; km < km_hi; ++km) {
    const int ir = km / ntb_r1 + 1, in = km % ntb_r1 + 1;
    double lamr = 0.0;
    rain_distribution(ir, in, lamr, nr);
    const bool nr_finite = all_finite(nr, nbr);
    const double r = w(r_r(ir));
    const std::size_t base = static_cast<std::size_t>(km) * ns_entries;
    for (int e0 = 0; e0 < P.ne; e0 += lanes) {
      const bool skip = nr_finite && P.finite[e0 / lanes];
      qs_block(P, skip ? cls : cls_all, nr, e0, out);
      for (int v = 0; v < lanes && e0 + v < ns_entries; ++v) {
        const std::size_t at = base + e0 + v;
        for (int t = 0; t < 10; ++t) out_t[t][at] = out[t][v];
        out_t[1][at] = limited(out[1][v], r);
      }
    }
  }
}

void qr_acr_qg() {
  int lo = 0, hi = 0;
  my_range(lo, hi);
  qr_acr_qg_range(lo, hi);
  share({&tcg_racg, &tmr_racg, &tcr_gacr, &tnr_racg, &tnr_gacr}, ng_entries);
}

void qr_acr_qs() {
  int lo = 0, hi = 0;
  my_range(lo, hi);
  qr_acr_qs_range(lo, hi);
  share({&tcs_racs1, &tmr_racs1, &tmr_racs2, &tcr_sacr1, &tms_sacr1, &tcr_sacr2, &tnr_racs1,
         &tnr_racs2, &tnr_sacr1, &tnr_sacr2},
        ns_entries);
}

namespace {
// Fall speed and mass of each of the n bins of diameters d.
template <class Speed, class Mass>
void bin_speeds_masses(int n, const Vec1<double, 100>& d, Speed speed, Mass mass, double* v,
                       double* m) {
  for (int b = 1; b <= n; ++b) {
    v[b - 1] = speed(d(b));
    m[b - 1] = mass(d(b));
  }
}
}  // namespace

// The reference: one entry, every pair in the loops' order, nothing skipped.
void qr_acr_qg_entry(int km, int jg, int ig, double out[5]) {
  const int ir = km / ntb_r1 + 1, in = km % ntb_r1 + 1;
  double lamr = 0.0, nr[nbr], ng[nbg];
  rain_distribution(ir, in, lamr, nr);
  graupel_distribution(jg, ig, ng);
  double vr[nbr], vg[nbg], mr[nbr], mg[nbg];
  bin_speeds_masses(nbr, dr, rain_speed, rain_mass, vr, mr);
  bin_speeds_masses(nbg, dg, graupel_speed, graupel_mass, vg, mg);
  double s[5] = {};
  for (int k = 1; k <= nbr; ++k) {
    for (int l = 1; l <= nbg; ++l) {
      const double A = w(0.58904862f) * ((dg(l) + dr(k)) * (dg(l) + dr(k)));
      const double kp = A * half_positive(vr[k - 1] - vg[l - 1]) * ng[l - 1] * nr[k - 1];
      const double km_ = A * half_positive(vg[l - 1] - vr[k - 1]) * ng[l - 1] * nr[k - 1];
      s[0] += mg[l - 1] * kp;
      s[1] += mr[k - 1] * kp;
      s[2] += kp;
      s[3] += mr[k - 1] * km_;
      s[4] += km_;
    }
  }
  out[0] = s[0];
  out[1] = limited(s[1], w(r_r(ir)));
  out[2] = s[3];
  out[3] = s[2];
  out[4] = s[4];
}

void qr_acr_qs_entry(int km, int it, int js, double out[10]) {
  const int ir = km / ntb_r1 + 1, in = km % ntb_r1 + 1;
  double lamr = 0.0, nr[nbr], ns[nbs];
  rain_distribution(ir, in, lamr, nr);
  snow_distribution(it, js, ns);
  double vr[nbr], vs[nbs], mrb[nbr], msb[nbs];
  bin_speeds_masses(nbr, dr, rain_speed, rain_mass, vr, mrb);
  bin_speeds_masses(nbs, ds, snow_speed, snow_mass, vs, msb);
  double tcs1 = 0, tmr1 = 0, tnr1 = 0, tcr1 = 0, tms1 = 0, tns1 = 0;
  double tmr2 = 0, tnr2 = 0, tcr2 = 0, tns2 = 0;
  for (int k = 1; k <= nbr; ++k) {
    for (int l = 1; l <= nbs; ++l) {
      const double A = w(0.74612826f) * ((ds(l) + dr(k)) * (ds(l) + dr(k)));
      const double kp = A * std::fmax(vr[k - 1] - vs[l - 1], 0.0) * ns[l - 1] * nr[k - 1];
      const double km_ = A * std::fmax(vs[l - 1] - vr[k - 1], 0.0) * ns[l - 1] * nr[k - 1];
      const double mr = mrb[k - 1], ms = msb[l - 1];
      if (mr > 1.5 * ms) {
        tcs1 += ms * kp;
        tmr1 += mr * kp;
        tnr1 += kp;
        tcr1 += mr * km_;
        tms1 += ms * km_;
        tns1 += km_;
      } else {
        tmr2 += mr * kp;
        tnr2 += kp;
        tcr2 += mr * km_;
        tns2 += km_;
      }
    }
  }
  const double r = w(r_r(ir));
  const double v[10] = {tcs1, limited(tmr1, r), tmr2, tcr1, tms1, tcr2, tnr1, tnr2, tns1, tns2};
  for (int t = 0; t < 10; ++t) out[t] = v[t];
}

}  // namespace ko5::module_mp_thompson
