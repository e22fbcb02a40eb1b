// Budget totals of the NSSL rate step and the limiters that keep droplet, rain and snow
// numbers and cloud water, rain and snow masses from going negative in one step. A scaled
// rate is seen by every total formed after it.
//
//   total:   Q_x = sum(gains) - sum(losses)
//   limiter: when q_x + dt Q_x < 0 the losses are scaled by f = (q_x/dt + gains)/losses,
//            so that q_x + dt Q_x = 0
#include <cmath>

#include "microphysics/nssl/nssl.hpp"
#include "microphysics/nssl/nssl_gs.hpp"

namespace ko5::module_mp_nssl_2mom {

namespace {

// The product of two floats is exact in double, so it is rounded just once, on the way back to
// float.
inline void scale(float& v, float r) {
  v = static_cast<float>(static_cast<double>(v) * static_cast<double>(r));
}

// Evaporation, sublimation, melting and shedding carry a negative sign. The minus here makes a
// vapour gain of the same rate that is added as a loss to rain or ice.
void form_vapour(NsslRates& R, int m, float lt) {
  R.pqwvi[m] = -R.qrcev[m] - R.qssbv[m] - R.qhsbv[m] - R.qhlsbv[m] - lt * R.qisbv[m];
  R.pqwvd[m] = -lt * (R.qiint[m] + R.qidpv[m] + R.qsdpv[m] + R.qhdpv[m] + R.qhldpv[m]);
}
// Melting feeds rain only where lt = 0, while shedding does so at either value. A qsmlr of -2e-6
// at a warm point adds 2e-6 to rain.
void form_rain_i(NsslRates& R, int m, float lt) {
  R.pqrwi[m] = -(1.0f - lt) * (R.qsmlr[m] + R.qhmlr[m] + R.qhlmlr[m]) + R.qracw[m] + R.qrcnw[m] -
               R.qsshr[m] - R.qhshr[m] - R.qhlshr[m];
}
// Freezing needs lt = 1; collection by snow, graupel and hail and evaporation count at any
// temperature.
void form_rain_d(NsslRates& R, int m, float lt) {
  R.pqrwd[m] = -lt * (R.qiacr[m] + R.qrfrz[m]) - R.qsacr[m] - R.qhacr[m] - R.qhlacr[m] + R.qrcev[m];
}
// ismlr and ismlsr decide whether rain frozen in collisions stays snow (1) or goes to graupel (0);
// the graupel total uses the complements, so a change here must be matched there.
void form_snow_i(NsslRates& R, const NsslEff& e, int m, float lt) {
  R.pqswi[m] = e.ismlr[m] * (R.qiacrf[m] + R.qraci[m]) +
               lt * (R.qscnvi[m] + R.qscni[m] + R.qsaci[m] + R.qsdpv[m] + R.qiacrs[m] +
                     R.qrfrzs[m] + e.ismlsr[m] * R.qsacr[m]) +
               R.qsacw[m];
}
// The rain sinks times r, then the totals that hold them formed again.
void scale_rain(NsslRates& R, int m, float r, float lt) {
  // The parts of qiacr and qrfrz and the volume rates take the same factor as the masses, so the
  // split between categories and the density of the added ice are kept.
  for (float* v : {R.qiacr, R.qrfrz, R.qsacr, R.qhacr, R.qhlacr, R.qiacrf, R.qiacrs, R.qrfrzf,
                   R.qrfrzs, R.viacrf, R.vrfrzf, R.vhacr, R.vhlacr, R.qrcev})
    scale(v[m], r);
  // Rain evaporation is among the scaled rates, so the vapour total has to follow the rain total.
  form_rain_d(R, m, lt);
  form_vapour(R, m, lt);
}

}  // namespace

// The order matters: a category is limited before the totals that receive its losses are formed,
// so cloud water precedes ice and rain, and rain precedes snow and graupel. Number and mass are
// limited by separate factors. Volumes come last because they use the scaled mass rates.
void nssl_limits(NsslPass& p) {
  NsslRates& R = p.r;
  const NsslParticles& x = p.x;
  const NsslEff& e = p.e;
  const int n = p.ngscnt;
  const float dtp = p.dtp;
  // These ratios divide the melt and shedding numbers of graupel, hail and snow before they count
  // as raindrops.
  const float rg = rz, rh = rzhl;
  const float rs = imurain == 1 ? rzs : 1.0f;

  // numbers
  if (ipconc >= 1)
    for (int m = 1; m <= n; ++m) {
      const float lt = static_cast<float>(p.s.ltemg[m]);
      R.pccii[m] = lt * (R.ciint[m] + R.cwfrz[m] + R.cwctfz[m]) + R.csplg[m] + R.csplhl[m];
      R.pccid[m] = lt * (R.cisbv[m] - R.ciscnvi[m] - R.ciscni[m] - R.craci[m] - R.csaci[m] -
                         R.chaci[m] - R.chlaci[m] - R.cicnhi[m]);
    }
  if (ipconc >= 2)
    for (int m = 1; m <= n; ++m) {
      const double lt = p.s.ltemg[m];
      R.pccwi[m] = 0.0f;
      // Droplet freezing and capture by ice crystals need lt = 1, the other sinks do not.
      R.pccwd[m] = static_cast<float>(
          -lt * (static_cast<double>(R.ciacw[m]) + R.cwfrz[m] + R.cwctfz[m]) -
          static_cast<double>(R.ccacw[m]) - R.cracw[m] - R.csacw[m] - R.chacw[m] - R.chlacw[m]);
      const float c = x.cx[lc][m];
      // Droplets have no gain here, so the losses alone are compared. With c = 5e7, a loss of 1e7
      // per second and dt = 10 s, r is 0.5 and the loss becomes 5e6.
      if (c < -R.pccwd[m] * dtp) {
        const float r = -c / (R.pccwd[m] * dtp);
        // The unscaled freezing is kept because pccii was already formed with it; the part (1 - r)
        // that no longer freezes is taken back out below.
        const float frz = R.cwfrz[m] + R.cwctfz[m];
        R.pccwd[m] = -c / dtp;
        for (float* v : {R.ciacw, R.cwfrz, R.cwctfz, R.ccacw, R.cracw, R.csacw, R.chacw})
          scale(v[m], r);
        if (lhl > 1) scale(R.chlacw[m], r);
        R.pccii[m] = R.pccii[m] - static_cast<float>(p.s.ltemg[m]) * (1.0f - r) * frz;
      }
    }
  if (ipconc >= 3)
    for (int m = 1; m <= n; ++m) {
      const float lt = static_cast<float>(p.s.ltemg[m]);
      R.pcrwi[m] = (1.0f - lt) * (-R.chmlrr[m] / rg - R.chlmlrr[m] / rh - R.csmlr[m] / rs) +
                   R.crcnw[m] - R.crshr[m] / rg - R.crlshr[m] / rh;
      R.pcrwd[m] = -lt * (R.ciacr[m] + R.crfrz[m]) - R.chacr[m] - R.chlacr[m] + R.crcev[m] - R.cracr[m];
      const float c = x.cx[lr][m];
      // The test sets the losses against the drops present and leaves the gains pcrwi out. It runs
      // before the snow and graupel numbers, which take in the scaled ciacrs, crfrzs, ciacrf and
      // crfrzf.
      if (c < -R.pcrwd[m] * dtp) {
        const float r = -c / (R.pcrwd[m] * dtp);
        R.pcrwd[m] = -c / dtp;
        for (float* v : {R.ciacr, R.ciacrf, R.ciacrs, R.crfrz, R.crfrzf, R.crfrzs, R.chacr,
                         R.cracr, R.crcev})
          scale(v[m], r);
      }
    }
  if (ipconc >= 4)
    for (int m = 1; m <= n; ++m) {
      const float lt = static_cast<float>(p.s.ltemg[m]);
      R.pcswi[m] = lt * (R.csscni[m] + R.csscnvi[m]) + R.crfrzs[m] + R.ciacrs[m];
      R.pcswd[m] = (1.0f - lt) * R.csmlr[m] + R.cssbv[m] - R.chacs[m] - R.chlacs[m] - R.chcns[m] -
                   R.csacs[m];
      const float c = x.cx[ls][m];
      // Snow counts its gains as well: the sinks are cut only when the number would end below zero
      // after them.
      if ((R.pcswi[m] + R.pcswd[m]) * dtp + c < 0.0f) {
        const float r = -(c + R.pcswi[m] * dtp) / (R.pcswd[m] * dtp);
        for (float* v : {R.pcswd, R.chacs, R.chlacs, R.chcns, R.csmlr, R.cssbv, R.csacs})
          scale(v[m], r);
      }
    }
  if (ipconc >= 5)
    for (int m = 1; m <= n; ++m) {
      const float lt = static_cast<float>(p.s.ltemg[m]);
      // ifrzg is the share of frozen drops that becomes graupel; the rest goes to hail when hail
      // is carried.
      R.pchwi[m] = ifrzg * (lt * R.ciacrf[m] + R.crfrzf[m]) + R.chcnsh[m] + R.chcni[m];
      R.pchwd[m] = (1.0f - lt) * R.chmlr[m] + R.chsbv[m] - lt * R.chlcnh[m];
      if (lhl > 1) {
        // The converted number is rescaled by rzhl / rz, so hail's gain differs from graupel's
        // loss unless the two are equal.
        R.pchli[m] = (1.0f - ifrzg) * (lt * R.ciacrf[m] + R.crfrzf[m]) + R.chlcnh[m] * rzhl / rz;
        R.pchld[m] = (1.0f - lt) * R.chlmlr[m] + R.chlsbv[m];
      }
    }

  // masses
  for (int m = 1; m <= n; ++m) {
    const float lt = static_cast<float>(p.s.ltemg[m]);
    // This first vapour total is provisional and is formed again whenever rain or snow sinks are
    // scaled.
    form_vapour(R, m, lt);
    // cloud water
    R.pqcwi[m] = 0.0f;
    R.pqcwd[m] = -lt * (R.qiacw[m] + R.qwfrz[m] + R.qwctfz[m]) - R.qracw[m] - R.qsacw[m] -
                 R.qrcnw[m] - R.qhacw[m] - R.qhlacw[m];
    // Requiring a negative total keeps the division below away from zero.
    if (R.pqcwd[m] < 0.0f && x.pq[lc][m] < -R.pqcwd[m] * dtp) {
      // A negative amount gives r = 0, which switches the listed sinks off, while the total
      // becomes -q / dt and brings the amount to zero.
      const float r = -std::fmax(0.0f, x.pq[lc][m]) / (R.pqcwd[m] * dtp);
      R.pqcwd[m] = -x.pq[lc][m] / dtp;
      for (float* v : {R.qiacw, R.qwfrz, R.qwctfz, R.qracw, R.qsacw, R.qrcnw, R.qhacw, R.vhacw})
        scale(v[m], r);
      if (lhl > 1) {
        scale(R.qhlacw[m], r);
        scale(R.vhlacw[m], r);
      }
    }
    // cloud ice
    R.pqcii[m] = lt * (R.qiint[m] + R.qidpv[m] + R.qiacw[m] + R.qwfrz[m] + R.qwctfz[m]) +
                 R.qsplg[m] + R.qsplhl[m];
    // Cloud ice gets totals but no limiter in this function.
    R.pqcid[m] = lt * (R.qisbv[m] - R.qscnvi[m] - R.qscni[m] - R.qraci[m] - R.qsaci[m]) -
                 R.qhaci[m] - R.qhlaci[m] - R.qhcni[m];
    // rain
    form_rain_i(R, m, lt);
    form_rain_d(R, m, lt);
    if (R.pqrwd[m] < 0.0f && x.pq[lr][m] + (R.pqrwi[m] + R.pqrwd[m]) * dtp < 0.0f) {
      // With q = 1e-4, gains of 2e-6, losses of 2e-5 per second and dt = 10 s, r = 1.2e-4 / 2e-4 =
      // 0.6, and the rain ends at zero.
      const float r = -(x.pq[lr][m] + R.pqrwi[m] * dtp) / (R.pqrwd[m] * dtp);
      scale_rain(R, m, r, lt);
    }
    // snow
    form_snow_i(R, e, m, lt);
    R.pqswd[m] = -(1.0f - e.ismlsr[m]) * R.qracs[m] - R.qhacs[m] - R.qhlacs[m] - R.qhcns[m] +
                 (1.0f - lt) * R.qsmlr[m] + R.qsshr[m] + R.qssbv[m];
    if (R.pqswd[m] < 0.0f && (R.pqswi[m] + R.pqswd[m]) * dtp + x.pq[ls][m] < 0.0f) {
      const float r = -(x.pq[ls][m] + R.pqswi[m] * dtp) / (R.pqswd[m] * dtp);
      // The total is scaled together with its parts, so it needs no new sum.
      for (float* v : {R.pqswd, R.qracs, R.qhacs, R.qhlacs, R.qhcns, R.qsmlr, R.qsshr, R.qssbv})
        scale(v[m], r);
      // vapour and rain see the scaled melting, shedding and sublimation
      form_vapour(R, m, lt);
      form_rain_i(R, m, lt);
      // less melt and shedding: rain sinks cut again where rain would end below 0
      if (R.pqrwd[m] < 0.0f && x.pq[lr][m] + (R.pqrwi[m] + R.pqrwd[m]) * dtp < 0.0f) {
        const float r2 = -(x.pq[lr][m] + R.pqrwi[m] * dtp) / (R.pqrwd[m] * dtp);
        scale_rain(R, m, r2, lt);
        // The second cut lowers freezing and collection rates that also feed snow, so its gains
        // are summed again.
        form_snow_i(R, e, m, lt);
      }
    }
    // graupel
    const float ism = static_cast<float>(e.ismlsr[m]), isr = static_cast<float>(e.ismlr[m]);
    // Each factor is the complement of one in the snow gains, so rain and snow that collide go to
    // one category or the other.
    R.pqhwi[m] = (1.0f - ism) * (R.qracs[m] + R.qsacr[m]) +
                 lt * ifrzg * ((1.0f - isr) * (R.qiacrf[m] + R.qraci[m]) + R.qrfrzf[m]) +
                 lt * R.qhdpv[m] + R.qhacr[m] + R.qhacw[m] + R.qhacs[m] + R.qhaci[m] + R.qhcns[m] +
                 R.qhcni[m];
    // Splintered ice leaves graupel here and appears as a cloud ice gain; qhlcnh likewise moves on
    // to hail.
    R.pqhwd[m] = (1.0f - lt) * R.qhmlr[m] + R.qhshr[m] + R.qhsbv[m] - R.qsplg[m] - R.qhlcnh[m];
    if (lhl > 1) {
      R.pqhli[m] = lt * ((1.0f - ifrzg) * (R.qiacrf[m] + R.qrfrzf[m] + R.qraci[m]) + R.qhldpv[m]) +
                   R.qhlacr[m] + R.qhlacw[m] + R.qhlacs[m] + R.qhlaci[m] + R.qhlcnh[m];
      R.pqhld[m] = (1.0f - lt) * R.qhlmlr[m] + R.qhlshr[m] + R.qhlsbv[m] - R.qsplhl[m];
    }
  }

  // particle volumes
  for (int m = 1; m <= n; ++m) {
    const float lt = static_cast<float>(p.s.ltemg[m]), rho = p.s.prho[m];
    if (lvol(lg) > 1) {
      // Mass rates become volumes through rho / density: collected ice that froze rain counts at
      // 900, deposition and collected snow and ice at the lowest graupel density. The v rates are
      // volumes already.
      R.pvhwi[m] = rho * (lt * R.qraci[m] / 900.0f + (lt * R.qhdpv[m] + R.qhacs[m] + R.qhaci[m]) / xdnmn(lg)) +
                   R.vhcns[m] + R.vhacr[m] + R.vhacw[m] + R.vhcni[m] + ifrzg * (R.viacrf[m] + R.vrfrzf[m]);
      // Mass lost by melting, sublimation and splintering leaves at the current density, so these
      // losses alone do not change it. pdens must not be zero.
      R.pvhwd[m] = rho * ((1.0f - lt) * R.qhmlr[m] + R.qhsbv[m] - R.qsplg[m]) / x.pdens[lg][m] -
                   R.vhlcnh[m] + R.vhshdr[m] - R.vhsoak[m];
    }
    if (lhl > 1 && lvol(lhl) > 1) {
      // Hail gains vhlcnhl where graupel lost vhlcnh, two separate rates, so conversion need not
      // conserve volume.
      R.pvhli[m] = (1.0f - ifrzg) * (R.viacrf[m] + R.vrfrzf[m]) + R.vhlcnhl[m] +
                   rho * (lt * R.qhldpv[m] + R.qhlacs[m] + R.qhlaci[m]) / xdnmn(lhl) + R.vhlacr[m] +
                   R.vhlacw[m];
      R.pvhld[m] = rho * ((1.0f - lt) * R.qhlmlr[m] + R.qhlsbv[m] - R.qsplhl[m]) / x.pdens[lhl][m] +
                   R.vhlshdr[m] - R.vhlsoak[m];
    }
  }
}

}  // namespace ko5::module_mp_nssl_2mom
