// Column kernels of the radiation: cloud optics, longwave, shortwave and the column driver.
// Column arrays are passed as pointers indexed from 1 (element 0 is never touched), so a
// pointer p with p[1] the first value; top-down radiation columns have layers 1..np and
// interfaces 1..np+1.
#pragma once

namespace ko5 {

// Fast exponential of the two-stream and transmittance formulas, exact enough for x >= -10.
inline float expmn(float x) {
  if (x < -10.0f) return 9.016036e-5f;
  const float p = 1.0f - 0.2507213f * x + 0.0292732f * x * x - 0.0038278f * x * x * x;
  const float p2 = p * p;
  return 1.0f / (p2 * p2);
}

// x[0..n-1] replaced by their base-10 logarithms, the bits of std::log10, eight at a time.
void log10_array(float* x, int n);

// Three-point quadratic through tm, t0, tp at the nodes -1, 0, 1, evaluated at offset t.
inline float three(float tm, float t0, float tp, float t) {
  return t0 * (1.0f - t * t) + t / 2.0f * ((1.0f + t) * tp - (1.0f - t) * tm);
}

// ---- cloud optics ----------------------------------------------------------------------
struct CloudIn {
  int nk = 0;        // model levels; the radiation column has nk + 2 layers
  int ptype = 0;     // 5: effective radii from the microphysics
  const float* tlay = nullptr;             // layer temperature, top-down (1..nk+2)
  const float *qc = nullptr, *qr = nullptr, *qi = nullptr, *qs = nullptr, *qg = nullptr;
  const float* rho = nullptr;              // model order, element k+1 = level k
  const float* zf = nullptr;               // model order, element k+1 = w level k
  const float *effc = nullptr, *effi = nullptr, *effs = nullptr, *effr = nullptr,
              *effg = nullptr, *effis = nullptr;  // um, model order
  float rhor = 1.0f, n0r = 0.08f, rhog = 0.4f, n0g = 0.04f;  // g cm-3, cm-4
};
struct CloudOut {
  float *taulw = nullptr, *tauice = nullptr, *tauliq = nullptr, *reice = nullptr,
        *reliq = nullptr;  // top-down layers 1..nk+2
};
// Cloud optical thickness and sizes of one column; a set of more than one column ends the run.
void cldoptd(int nradi, int nradj, const CloudIn& in, const CloudOut& out);

// ---- absorption tables as the schemes read them ------------------------------------------
// One longwave triple of a single replica: [amount][pressure] with 26 pressure nodes fastest.
struct LwTable {
  const float *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
  int namount = 0;
  float w1 = 0.0f;  // log10 of the first amount node
};
struct RadTableView {
  LwTable h2o[3];  // water vapour of bands 1, 2, 7
  LwTable co2;     // band 3
  LwTable o3;      // band 5
  const float* dir = nullptr;  // overlap scaling, direct beam [ratio 11][tau 9][cosz 11]
  const float* dif = nullptr;  // overlap scaling, diffuse [ratio 11][tau 9]
  const float* co2sw = nullptr;  // solar CO2 transmission [w 19][x 22]
};
// The completed tables of the start-up (replica picked for column index 1).
RadTableView rad_table_view();

// Scratch space carved from a float buffer.
struct RadArena {
  float* base = nullptr;
  long size = 0;
  long used = 0;
  // n values indexed 1..n (n + 1 floats reserved), zeroed.
  float* take(long n);
};

// ---- longwave --------------------------------------------------------------------------
struct LwIn {
  int np = 0;
  const float *pl = nullptr, *pa = nullptr, *ta = nullptr, *wa = nullptr, *oa = nullptr;
  const float *fcld = nullptr, *taulw = nullptr;
  float co2 = 0.00037f, ts = 0.0f;
};
struct LwOut {
  float *flx = nullptr, *flc = nullptr, *dfdts = nullptr;  // interfaces 1..np+1
  float sfcdown = 0.0f;  // downward flux at the surface
  float sfcem = 0.0f;    // negative of the surface emission
};
void irrad(const LwIn& in, LwOut& out, const RadTableView& tab, RadArena& ar);

// Position of the path between levels k1 < k2 on a table's amount and pressure axes.
struct TableCoord {
  int jw = 2, ip = 1;
  float fw = 0.0f, fp = 0.0f, theta = 0.0f;
};
TableCoord table_coord(int k1, int k2, const float* s, const float* sp, const float* st,
                       int namount, float w1);
// Transmittance of the table at that position.
float table_value(const TableCoord& c, const LwTable& t);
// Multiplies tau by the table transmittance between levels k1 < k2 of the cumulative sums.
void tablup(int k1, int k2, const float* s, const float* sp, const float* st, const LwTable& t,
            float& tau);

// ---- shortwave -------------------------------------------------------------------------
void deledd(float tau, float ssc, float g0, float csm, float& rr, float& tt, float& td);
void sagpol(float tau, float ssc, float g0, float& rs, float& ts);
// Layers 1..n of deledd (rr, tt, td) and sagpol (rs, ts) with the same results, several
// layers at a time; where scat (optional) is 0 a layer only absorbs: td = expmn(-tau csm),
// ts = expmn(-1.66 tau), rr = tt = rs = 0.
void two_stream_layers(int n, const float* tau, const float* ssa, const float* asy,
                       const float* scat, float csm, float* rr, float* tt, float* td, float* rs,
                       float* ts);

// Overlap scaling factors of one cloud layer (optical thickness tau <= 32, fraction ratio r).
float scale_direct(const float* dir, float tau, float cosz, float r);
float scale_diffuse(const float* dif, float tau, float r);

struct SwIn {
  int np = 0;
  const float *pl = nullptr, *ta = nullptr, *wa = nullptr, *oa = nullptr;
  const float *tauice = nullptr, *tauliq = nullptr, *reice = nullptr, *reliq = nullptr;
  const float *fcld = nullptr, *taual = nullptr;
  int ict = 0, icb = 0;
  float co2 = 0.00037f;
  float albnirdir = 0, albnirdif = 0, albuvdir = 0, albuvdif = 0, cosz = 0;
};
struct SwOut {
  float *flx = nullptr, *flc = nullptr;  // fractions of the incident flux, interfaces
  float fnirdir = 0, fnirdif = 0, fpardir = 0, fpardif = 0, fuvdir = 0, fuvdif = 0;
};
void sorad(const SwIn& in, SwOut& out, const RadTableView& tab, RadArena& ar);

// ---- column driver ---------------------------------------------------------------------
// Model-order columns of one model column (element k+1 = level k, 1..nk+2; zf to nk+3).
struct RadColumn {
  int nk = 0, ptype = 0, i = 1, j = 1;
  int nradi = 1, nradj = 1;  // the column set of one call
  const float *th = nullptr, *pp = nullptr, *qv = nullptr, *qc = nullptr, *qr = nullptr,
              *qi = nullptr, *qs = nullptr, *qg = nullptr, *cvm = nullptr, *th0 = nullptr,
              *prs0 = nullptr, *pi = nullptr, *o3 = nullptr, *rho = nullptr, *zf = nullptr;
  const float *effc = nullptr, *effi = nullptr, *effs = nullptr, *effr = nullptr,
              *effg = nullptr, *effis = nullptr;
  float prs0sfc = 0, tsk = 0;
  float cgs1 = 0, cgs2 = 0, cgs3 = 0, cgt1 = 0, cgt2 = 0, cgt3 = 0;
  float g = 9.81f;
  float rhor = 1.0f, n0r = 0.08f, rhog = 0.4f, n0g = 0.04f;
  float alb[4] = {0, 0, 0, 0};  // nir direct, nir diffuse, uv direct, uv diffuse
  float cosz = 0;
  float distfac = 1.0f;
};
struct RadColumnOut {
  float *heatsw = nullptr, *heatlw = nullptr;  // model order, element k+1 = level k (K/s)
  float olr = 0, dsr = 0, radsw = 0, rnflx = 0, radswnet = 0, radlwin = 0;
  float fnirdir = 0, fnirdif = 0, fpardir = 0, fpardif = 0;
};
// One column of radiation; the arena must hold 64 (nk + 5) floats.
void radtrns(const RadColumn& c, RadColumnOut& o, const RadTableView& tab, RadArena& ar);

}  // namespace ko5
