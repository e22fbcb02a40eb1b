// One pass of the NSSL rate step: the gathered points (at most ngsmax), their state and
// thermodynamic coefficients, and every process rate of the pass, zeroed per pass. The
// frame (nssl_gs.cpp) fills the state; the rate sections fill the rates; the limiters and
// the update read them. Names: q.. mass rates (kg kg^-1 s^-1), c.. number rates
// (m^-3 s^-1), v.. volume rates (m^3 m^-3 s^-1), as dq_x/dt of species x from process y.
#pragma once
#include "microphysics/nssl/nssl_column.hpp"
#include "microphysics/nssl/nssl_rates_eff.hpp"

namespace ko5::module_mp_nssl_2mom {

// Every process rate of a pass, per point and second. Number rates c*, mass rates q*,
// particle-volume rates v*.
#define NSSL_RATES(X)                                                                       \
  /* numbers */                                                                             \
  X(ciint) X(cwfrz) X(cwctfz) X(csplg) X(csplhl) X(cisbv) X(ciscnvi) X(ciscni) X(craci)     \
  X(csaci) X(chaci) X(chlaci) X(cicnhi) X(ciacw) X(ccacw) X(cracw) X(csacw) X(chacw)        \
  X(chlacw) X(chmlrr) X(chlmlrr) X(csmlr) X(crcnw) X(crshr) X(crlshr) X(ciacr) X(ciacrf)    \
  X(ciacrs) X(crfrz) X(crfrzf) X(crfrzs) X(chacr) X(chlacr) X(crcev) X(cracr) X(csscni)     \
  X(csscnvi) X(cssbv) X(chacs) X(chlacs) X(chcns) X(csacs) X(chcnsh) X(chcni) X(chmlr)      \
  X(chsbv) X(chlcnh) X(chlmlr) X(chlsbv)                                                    \
  /* masses */                                                                              \
  X(qrcev) X(qssbv) X(qhsbv) X(qhlsbv) X(qisbv) X(qiint) X(qidpv) X(qsdpv) X(qhdpv)         \
  X(qhldpv) X(qiacw) X(qwfrz) X(qwctfz) X(qracw) X(qsacw) X(qrcnw) X(qhacw) X(qhlacw)       \
  X(qsplg) X(qsplhl) X(qscnvi) X(qscni) X(qraci) X(qsaci) X(qhaci) X(qhlaci) X(qhcni)       \
  X(qsmlr) X(qhmlr) X(qhlmlr) X(qsshr) X(qhshr) X(qhlshr) X(qiacr) X(qrfrz) X(qsacr)        \
  X(qhacr) X(qhlacr) X(qiacrf) X(qiacrs) X(qrfrzf) X(qrfrzs) X(qracs) X(qhacs) X(qhlacs)    \
  X(qhcns) X(qhlcnh)                                                                        \
  /* particle volumes */                                                                    \
  X(viacrf) X(vrfrzf) X(vhacr) X(vhlacr) X(vhacw) X(vhlacw) X(vhcns) X(vhcni) X(vhlcnh)     \
  X(vhshdr) X(vhsoak) X(vhlcnhl) X(vhlshdr) X(vhlsoak)

// Growth-regime values of a pass: everything collected by snow, graupel and hail, the
// wet-growth rates, the number change of shedding graupel and hail, the rain-freezing factor.
#define NSSL_AUX(X) \
  X(qsdry) X(qhdry) X(qhldry) X(qhwet) X(qhlwet) X(chshr) X(chlshr) X(frzfrac)

// Production (i) and depletion (d) totals of each predicted quantity.
#define NSSL_TOTALS(X)                                                                      \
  X(pqwvi) X(pqwvd) X(pqcwi) X(pqcwd) X(pqcii) X(pqcid) X(pqrwi) X(pqrwd) X(pqswi) X(pqswd) \
  X(pqhwi) X(pqhwd) X(pqhli) X(pqhld) X(pccwi) X(pccwd) X(pccii) X(pccid) X(pcrwi) X(pcrwd) \
  X(pcswi) X(pcswd) X(pchwi) X(pchwd) X(pchli) X(pchld) X(pvhwi) X(pvhwd) X(pvhli) X(pvhld)

// Points 1..ngsmax, entry 0 unused.
struct NsslRates {
  static constexpr int n = ngsmax + 1;
#define NSSL_DECL(r) float r[n];
  NSSL_RATES(NSSL_DECL)
  NSSL_AUX(NSSL_DECL)
  NSSL_TOTALS(NSSL_DECL)
#undef NSSL_DECL
  // wet growth (lwetgh, lwetghl) and liquid carried (lliqgh, lliqghl) by graupel, hail
  int lwetgh[n], lliqgh[n], lwetghl[n], lliqghl[n];
  // Every rate and total to 0 at all points of the pass.
  void zero() {
#define NSSL_ZERO(r) for (float& v : r) v = 0.0f;
    NSSL_RATES(NSSL_ZERO)
    NSSL_AUX(NSSL_ZERO)
    NSSL_TOTALS(NSSL_ZERO)
#undef NSSL_ZERO
    for (int m = 0; m < n; ++m) lwetgh[m] = lliqgh[m] = lwetghl[m] = lliqghl[m] = 0;
  }
};

// The point state of the gathered points, points 1..ngsmax (entry 0 unused).
struct NsslPoint {
  static constexpr int n = ngsmax + 1;
  int igs[n], kgs[n];              // column and level of each point
  int kgsp[n], kgsm[n], kgsm2[n];  // neighbour levels
  float thetag[n], theta0g[n], dthetag[n];
  float qvg0[n], dqvg[n];
  float presg[n], pkg[n], prho[n], prhoinv[n], pvtfac[n];
  float temg[n], temgkm1[n], temgkm2[n], temcg[n];
  float pqsg[n], qvsg[n], qisg[n];
  int ltemg[n];  // 1 below 273.15 K
  float pcnos[n];
  float wvelg[n], wvelgm[n], t7g[n], t7gm[n], t7gp[n];
  // thermodynamic coefficients
  float temgsq[n], satig[n], satwg[n];
  float xlvg[n], xlfg[n], xlsg[n], xlvgsq[n], xlsgsq[n];
  float fccg[n], fcsg[n], fcfg[n];
  float fcc3[n], fcs3[n], fcf3[n];  // the heating coefficients over pkg
  float cc3[n], cqv1[n];            // 4098.026 fccg, 5807.6953 fcsg
  float dvg[n], pvisc[n], nuairg[n], kairg[n], thdfg[n], schmg[n], prndg[n];
  float cicg[n], cwatg[n], aig[n], awg[n], big[n], bwg[n];
};

// Particle description of the gathered points: species slots 3..8, vapour in slot 2 of pq.
struct NsslParticles {
  static constexpr int n = ngsmax + 1, ns = 8;
  float pq[ns + 1][n];      // slots 2..8 used
  float cx[ns + 1][n];      // 3..8
  float vx[ns + 1][n];      // 5..8
  float pdens[ns + 1][n], pshape[ns + 1][n], pmass[ns + 1][n], xv[ns + 1][n];
  float xdia[3][ns + 1][n], pvt[3][ns + 1][n];  // weighting 1..3 stored 0..2
  float raindn[ns + 1][n], rimdn[ns + 1][n];    // ice species: density of collected rain, rime
  float cxi0[n], ccng[n], ccnag[n];
  double bradc[n], bl2[n], bradr[n];  // droplet spectrum terms of autoconversion
  // largest losses in one step
  float qvimxd[n], qcmxd[n], qrmxd[n], qimxd[n], qsmxd[n], qhmxd[n];
  float ccwmxd[n], crwmxd[n], cimxd[n], cswmxd[n];
  float qxmxd[ns + 1][n], cxmxd[ns + 1][n];
  float pgra[n], pgrb[n], phla[n], phlb[n];
};

// Everything of one pass of one slab.
struct NsslPass {
  int ngscnt = 0;
  int nx = 0, nz = 0;
  float dtp = 0;
  double dtpinv = 0;       // 1/dtp, 8-byte
  float vfrz = 0, vshd = 0;  // volume of a frozen drop and of a shed drop, m^3
  NsslSlab* slab = nullptr;
  NsslPoint s;
  NsslParticles x;
  NsslEff e;
  NsslRates r;
  GsPoints g;  // views onto x for setvtz, points 1..ngscnt
};

// The rate sections 5 to 17 of the pass order on points 1..p.ngscnt: 5 efficiencies,
// 6 collection by rain, snow, graupel, 7 by hail and ice, 8 number rates, 9 autoconversion,
// 10 freezing, 11 first ice-to-snow conversion, 12 deposition and the second conversion,
// 13 melting, 14 wet growth, 15 rimed ice and graupel conversions, 16 snow-to-graupel,
// rain-freezing limit and evaporation, 17 splintering and nucleation.
void nssl_rates_section(int section, NsslPass& p);

}  // namespace ko5::module_mp_nssl_2mom
