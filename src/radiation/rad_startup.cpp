// Radiation start-up: the completed absorption tables, the constants of the start date, the
// ozone profile on the model grid and the layout of the radiation work buffer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/log.hpp"
#include "radiation/rad_schemes.hpp"
#include "radiation/rad_tables.hpp"
#include "radiation/radiation.hpp"

namespace ko5 {

// The storage behind rad_table_view: complete_rad_tables fills it and the views keep pointers into
// it, so a refill shows through views taken earlier. Index order is band, term, replica, amount,
// pressure.
float radtab001[3][3][rad_nrep][rad_nw_h2o][rad_npres];
float radtab002[3][rad_nrep][rad_nw_co2][rad_npres];
float radtab003[3][rad_nrep][rad_nw_o3][rad_npres];
RadZen radzen;
RadMicro radmicro;
RadWorkLayout radwrk;

namespace {

// Replica 1 from the data (T1 as 1 - absorptance), copied into replicas 2..7.
template <int NW>
void complete(const float (&data)[3][NW][rad_npres], float (&tab)[3][rad_nrep][NW][rad_npres]) {
  // data and tab are array references, so sizeof(data[t]) is the whole NW by rad_npres block. Term
  // 0 is converted in its copy, which leaves data untouched and lets a repeated call give the same
  // tables.
  for (int t = 0; t < 3; ++t) {
    std::memcpy(tab[t][0], data[t], sizeof(data[t]));
    if (t == 0)
      for (int j = 0; j < NW; ++j)
        for (int i = 0; i < rad_npres; ++i) tab[0][0][j][i] = 1.0f - tab[0][0][j][i];
  }
  // Runs after the conversion; copied earlier, replicas 1 and up would keep the unconverted term
  // 0.
  for (int t = 0; t < 3; ++t)
    for (int r = 1; r < rad_nrep; ++r) std::memcpy(tab[t][r], tab[t][0], sizeof(tab[t][0]));
}

}  // namespace

void complete_rad_tables() {
  for (int b = 0; b < 3; ++b) complete(radtab001_data[b], radtab001[b]);
  complete(radtab002_data, radtab002);
  complete(radtab003_data, radtab003);
}

RadTableView rad_table_view() {
  // Zero-based index 1 is the second replica; complete has made the replicas equal, so the choice
  // does not alter the values.
  constexpr int rep = 1 % rad_nrep;  // replica (column index mod 7) + 1 of column 1
  RadTableView v;
  for (int b = 0; b < 3; ++b)
    v.h2o[b] = LwTable{&radtab001[b][0][rep][0][0], &radtab001[b][1][rep][0][0],
                       &radtab001[b][2][rep][0][0], rad_nw_h2o, rad_w1_h2o};
  v.co2 = LwTable{&radtab002[0][rep][0][0], &radtab002[1][rep][0][0], &radtab002[2][rep][0][0],
                  rad_nw_co2, rad_w1_co2};
  v.o3 = LwTable{&radtab003[0][rep][0][0], &radtab003[1][rep][0][0], &radtab003[2][rep][0][0],
                 rad_nw_o3, rad_w1_o3};
  v.dir = radtab004;
  v.dif = radtab004 + rad_ndir;
  v.co2sw = &radtab005[0][0];
  return v;
}

void initrad(int myid, int year, int, int, int hour, int minute, int second, int, int, int,
             int) {
  if (myid == 0) say("  high = ", true);
  // Resets the fields to their defaults, so settings made in radzen before this call are lost.
  // hour0 becomes the start time in hours, 6:30:00 giving 6.5, from which zenangl counts.
  radzen = RadZen{};
  radzen.hour0 = static_cast<float>(hour) + static_cast<float>(minute) / 60.0f +
                 static_cast<float>(second) / 3600.0f;
  radzen.dpy = year % 4 == 0 ? 366.0f : 365.0f;  // the 4-year rule only
  complete_rad_tables();
}

// ---- cubic spline ------------------------------------------------------------------------
int spline_search(float xv, const float* x, int n) {
  // x is 0-based but the result is the 1-based left node, 1..n-1, so that node and its right
  // neighbour exist. Values outside the nodes get an end interval, and spline_value then extends
  // its cubic.
  if (xv <= x[1]) return 1;
  if (xv >= x[n - 2]) return n - 1;
  // bisection on 1-based nodes: x_lo <= xv < x_hi
  int lo = 2, hi = n - 1;
  // The two returns above leave x[1] < xv < x[n-2], which makes the starting pair a valid bracket.
  // With n = 4 it is already one interval and 2 is returned without a step.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    if (xv < x[mid - 1])
      hi = mid;
    else
      lo = mid;
  }
  return lo;
}

namespace {

// Derivative at x[e] of the cubic through the four points from index s (0-based).
float end_slope(const float* x, const float* y, int s, int e) {
  // The result is the sum of y[m] times the slope of its basis polynomial at x[e]; for equal
  // spacing h and e = s the weights are -11/6, 3, -3/2 and 1/3 over h. The four nodes must differ,
  // or the divisions fail.
  double d = 0.0;
  for (int m = s; m < s + 4; ++m) {
    // derivative of the Lagrange basis polynomial of node m at x[e]
    double l = 0.0;
    for (int q = s; q < s + 4; ++q) {
      if (q == m) continue;
      double prod = 1.0 / (x[m] - x[q]);
      for (int r = s; r < s + 4; ++r)
        if (r != m && r != q) prod *= (x[e] - x[r]) / (x[m] - x[r]);
      l += prod;
    }
    d += l * y[m];
  }
  return static_cast<float>(d);
}

}  // namespace

// Finds the second derivatives that make the slopes of neighbouring cubics agree at the inner
// nodes. An ibc other than 4 sets both end slopes to zero; 4 needs n >= 4 for end_slope.
void spline_coeff(int n, const float* x, const float* y, float* d2y, int ibc) {
  // clamped spline (end condition 4: slopes of the end cubics); tridiagonal by elimination
  const float s0 = ibc == 4 ? end_slope(x, y, 0, 0) : 0.0f;
  const float s1 = ibc == 4 ? end_slope(x, y, n - 4, n - 1) : 0.0f;
  std::vector<float> cp(n), dp(n);
  for (int i = 0; i < n; ++i) {
    float a, b, c, r;
    if (i == 0) {
      const float h = x[1] - x[0];
      a = 0.0f;
      b = h / 3.0f;
      c = h / 6.0f;
      r = (y[1] - y[0]) / h - s0;
    } else if (i == n - 1) {
      const float h = x[n - 1] - x[n - 2];
      a = h / 6.0f;
      b = h / 3.0f;
      c = 0.0f;
      r = s1 - (y[n - 1] - y[n - 2]) / h;
    } else {
      const float h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
      a = h0 / 6.0f;
      b = (h0 + h1) / 3.0f;
      c = h1 / 6.0f;
      r = (y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0;
    }
    if (i == 0) {
      cp[0] = c / b;
      dp[0] = r / b;
    } else {
      // For increasing x, b is at least 2a and cp stays at or below 1/2, so den is positive and no
      // pivoting is needed.
      const float den = b - a * cp[i - 1];
      cp[i] = c / den;
      dp[i] = (r - a * dp[i - 1]) / den;
    }
  }
  d2y[n - 1] = dp[n - 1];
  for (int i = n - 2; i >= 0; --i) d2y[i] = dp[i] - cp[i] * d2y[i + 1];
}

float spline_value(int n, const float* x, const float* y, const float* d2y, float xv) {
  const int a = spline_search(xv, x, n) - 1;  // 0-based left node
  const float h = x[a + 1] - x[a];
  // At xv = x[a], A = h and B = 0: the d2y terms cancel and y[a] comes back, so the curve passes
  // through the nodes.
  const float A = x[a + 1] - xv, B = xv - x[a];
  return (d2y[a] * A * A * A + d2y[a + 1] * B * B * B) / (6.0f * h) +
         (y[a] / h - d2y[a] * h / 6.0f) * A + (y[a + 1] / h - d2y[a + 1] * h / 6.0f) * B;
}

// ---- ozone --------------------------------------------------------------------------------
const float rad_o3_pa[rad_no3] = {
    0.0003f,  0.0008f,  0.0011f,  0.0015f,  0.0021f,  0.0029f,  0.0041f,  0.0058f,  0.0081f,
    0.0113f,  0.0158f,  0.0221f,  0.031f,   0.0435f,  0.0609f,  0.0855f,  0.12f,    0.17f,
    0.24f,    0.335f,   0.465f,   0.65f,    0.915f,   1.285f,   1.8f,     2.525f,   3.545f,
    4.97f,    6.97f,    9.78f,    13.715f,  19.235f,  26.985f,  37.855f,  53.1f,    73.89f,
    97.665f,  121.435f, 145.21f,  168.99f,  192.765f, 216.54f,  240.315f, 264.09f,  287.865f,
    311.635f, 335.41f,  359.19f,  382.965f, 406.74f,  430.515f, 454.285f, 478.06f,  501.835f,
    525.61f,  549.39f,  573.165f, 596.94f,  620.715f, 644.49f,  668.265f, 692.035f, 715.81f,
    739.585f, 763.36f,  787.14f,  810.915f, 834.69f,  858.465f, 882.24f,  906.015f, 929.785f,
    953.56f,  977.335f, 1001.11f};
const float rad_o3_oa[rad_no3] = {
    6.43e-8f, 2.02e-7f, 2.46e-7f, 2.9e-7f,  3.34e-7f, 3.78e-7f, 4.22e-7f, 4.67e-7f, 5.12e-7f,
    5.57e-7f, 6.03e-7f, 6.48e-7f, 6.94e-7f, 7.4e-7f,  7.93e-7f, 1.01e-6f, 1.31e-6f, 1.64e-6f,
    1.98e-6f, 2.34e-6f, 2.72e-6f, 3.12e-6f, 3.59e-6f, 4.65e-6f, 5.9e-6f,  7.65e-6f, 9.1e-6f,
    9.6e-6f,  9.94e-6f, 1.01e-5f, 9.9e-6f,  8.53e-6f, 7.1e-6f,  5.76e-6f, 4.23e-6f, 2.6e-6f,
    1.52e-6f, 1.02e-6f, 7.86e-7f, 5.98e-7f, 4.48e-7f, 3.52e-7f, 3.02e-7f, 2.52e-7f, 2.12e-7f,
    1.93e-7f, 1.76e-7f, 1.6e-7f,  1.47e-7f, 1.37e-7f, 1.27e-7f, 1.18e-7f, 1.09e-7f, 1.03e-7f,
    9.75e-8f, 9.24e-8f, 8.83e-8f, 8.46e-8f, 8.1e-8f,  7.78e-8f, 7.49e-8f, 7.21e-8f, 6.94e-8f,
    6.71e-8f, 6.48e-8f, 6.26e-8f, 6.07e-8f, 5.93e-8f, 5.79e-8f, 5.65e-8f, 5.52e-8f, 5.4e-8f,
    5.28e-8f, 5.17e-8f, 5.05e-8f};

void fito3(int, int, int nradk, const Field3& prs0, Field3& o3) {
  float d2y[rad_no3];
  spline_coeff(rad_no3, rad_o3_pa, rad_o3_oa, d2y, 4);
  const int nk = nradk - 2;  // radiation columns hold levels 0..nk+1
  const int ib = static_cast<int>(o3.lbound(1)), ie = static_cast<int>(o3.ubound(1));
  const int jb = static_cast<int>(o3.lbound(2)), je = static_cast<int>(o3.ubound(2));
  const int kb = static_cast<int>(o3.lbound(3)), ke = static_cast<int>(o3.ubound(3));
  for (int k = kb; k <= ke; ++k) {
    // With nk = 40 the pressure of level 0 sets ozone level 41 and that of level 41 sets level 0.
    // Mirrored levels outside o3 are skipped.
    const int l = nk + 1 - k;  // upside down
    if (l < kb || l > ke) continue;
    // The factor 0.01 brings prs0 to the units of rad_o3_pa: 100000 becomes 1000, which falls in
    // the last interval.
    for (int j = jb; j <= je; ++j)
      for (int i = ib; i <= ie; ++i)
        o3(i, j, l) = spline_value(rad_no3, rad_o3_pa, rad_o3_oa, d2y, 0.01f * prs0(i, j, k));
  }
}

// ---- work buffer ----------------------------------------------------------------------------
RadWorkLayout rad_work_layout(int nradi, int nradj, int nradk) {
  // Widened before multiplying so that large grids do not overflow int. Offsets are 1-based, b is
  // one value per column and M one 3-D array; b = 1 and M = 10 put the first two of ir3dcmn at 26
  // and 36.
  const long b = static_cast<long>(nradi) * nradj;
  const long M = static_cast<long>(nradk) * b;
  RadWorkLayout w;
  const long ir2[6] = {1, 2, 3, 4, 10, 13};
  for (int n = 0; n < 6; ++n) w.ir2dcmn[n] = ir2[n] * b + 1;
  for (int n = 0; n < 15; ++n) w.ir3dcmn[n] = 25 * b + 1 + n * M;
  w.ir3dcmn[15] = 26 * b + 15 * M + 1;
  w.ir4dcmn[0] = 27 * b + 16 * M + 1;
  w.ir4dcmn[1] = 27 * b + 22 * M + 1;
  w.ir5dcmn[0] = 27 * b + 25 * M + 1;
  for (int n = 0; n < 4; ++n) w.so2dcmn[n] = (n + 1) * b + 1;
  for (int n = 4; n < 23; ++n) w.so2dcmn[n] = (n + 3) * b + 1;
  for (int n = 0; n < 14; ++n) w.so3dcmn[n] = 26 * b + 1 + n * M;
  // Five 4-D blocks of 2 M start at U and take 10 M, so the 5-D blocks of 4 M begin at U + 10 M.
  const long U = 26 * b + 14 * M + 1;
  for (int n = 0; n < 5; ++n) w.so4dcmn[n] = U + 2 * n * M;
  for (int n = 0; n < 5; ++n) w.so5dcmn[n] = U + (10 + 4 * n) * M;
  return w;
}

void setradwrk(int nradi, int nradj, int nradk) { radwrk = rad_work_layout(nradi, nradj, nradk); }

}  // namespace ko5
