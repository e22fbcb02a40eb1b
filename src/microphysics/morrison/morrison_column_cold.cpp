// Two-moment ice scheme: processes of a level below the melting point, each group returning its
// rates (mass m_ in kg/kg/s, number n_ in 1/kg/s):
//   drop freezing     contact (Brownian nuclei of radius rin) and immersion, the latter
//                     B' = bimm (exp(aimm (273.15 - T)) - 1) per drop volume;
//   autoconversion    dq/dt = 1350 qc^2.47 (Nc in cm^-3)^-1.79;
//   riming            dq/dt = cons pi/4 E a rho q n0 / lam^(b+3) (snow, graupel, ice);
//   rain collection   by snow and graupel from the bulk fall-speed differences;
//   splintering       350 splinters per milligram of rime between 265 and 270 K;
//   graupel formation from rimed snow and from rain-snow collisions;
//   ice conversions   ice into snow above dcs, ice collected by snow and by rain;
//   nucleation        N = 5 exp(0.304 (273.15 - T)) per m^3, at most 500 per litre;
//   vapour exchange   dq/dt = eps (qv - qsat) / psy with eps = 2 pi n0 rho Dv f_vent;
// then the limiters (no sink takes more than the species holds within the step) and the
// tendencies with their latent heats.
#include <cmath>

#include "microphysics/morrison/morrison_column_level.hpp"

namespace ko5::module_mp_graupel {

namespace {

inline float loss(float m, float dt, float q) { return fmx(-1.0f, m * dt / q); }

// Rime-splinter factor, 1 at 268.16 K.
inline float splinter_factor(float t) {
  return t > 268.16f ? (270.16f - t) / 2.0f : (t - 265.16f) / 3.0f;
}

// The state of the level and its size distributions.
struct ColdInputs {
  float t, qv, qc, qr, qi, qs, qg, nc, ni, ns, nr, ng, rho, p;
  float lami, n0i, lamr, n0r, lamc, mu, cdist, lams, n0s, lamg, n0g;
  float efrz;  // exp(aimm (273.15 - T)) - 1 of immersion freezing
};

struct FreezingRates {
  float m_cfrz = 0, n_cfrz = 0;  // cloud droplets to ice
  float m_rfrz = 0, n_rfrz = 0;  // raindrops to graupel
};
struct RimingRates {
  float n_sagg = 0;            // snow self-aggregation
  float m_cws = 0, n_cws = 0;  // cloud water by snow
  float m_cwg = 0, n_cwg = 0;  // cloud water by graupel
  float m_cwi = 0, n_cwi = 0;  // cloud water by cloud ice
};
struct RainCollectionRates {
  float m_rcs = 0, n_rcs = 0;  // rain by snow
  float m_srg = 0;             // snow mass going to graupel with it
  float m_rcg = 0, n_rcg = 0;  // rain by graupel
};
struct SplinterRates {
  float m_spl_cs = 0, n_spl_cs = 0, m_spl_rs = 0, n_spl_rs = 0;  // from rimed snow
  float m_spl_cg = 0, n_spl_cg = 0, m_spl_rg = 0, n_spl_rg = 0;  // from rimed graupel
};
struct GraupelRates {
  float m_csg = 0, n_csg = 0;  // rimed snow into graupel
  float m_rsg = 0, n_rsg = 0;  // rain-snow collisions into graupel
  float srg_keep = 1.0f;       // part of m_srg left with them
};
struct IceConversionRates {
  float m_iauto = 0, n_iauto = 0;               // cloud ice into snow
  float m_ics = 0, n_ics = 0;                   // cloud ice collected by snow
  float m_rfi_g = 0, m_icr_g = 0, n_icr_g = 0;  // rain-ice collisions into graupel
  float m_rfi_s = 0, m_icr_s = 0, n_icr_s = 0;  // ... into snow
};
struct NucleationRates {
  float m_inuc = 0, n_inuc = 0;
};
struct VapourRates {
  float m_idep = 0, m_sdep = 0, m_gdep = 0;  // deposition on ice, snow, graupel
  float m_isub = 0, m_ssub = 0, m_gsub = 0;  // sublimation
  float m_revp = 0;                          // rain evaporation
};
struct ColdRates {
  FreezingRates fz;
  AutoRates au;
  RimingRates ri;
  RainCollectionRates co;
  SplinterRates sp;
  GraupelRates gr;
  AccretionRates ac;
  IceConversionRates ic;
  NucleationRates nu;
  VapourRates vx;
};

// Freezing of droplets (contact and immersion) and of raindrops (immersion).
FreezingRates drop_freezing(const ColdInputs& in, const MgLevel& l, float dt) {
  const float t = in.t, qc = in.qc, qr = in.qr, nc = in.nc, nr = in.nr, p = in.p;
  const float mu = in.mu, lamc = in.lamc, cdist = in.cdist, lamr = in.lamr, efrz = in.efrz;
  FreezingRates f;
  if (qc >= mgc.qsmall && t < 269.15f) {
    const float nacnt = 1000.0f * std::exp(0.262f * (mgc.tmelt - t) - 2.8f);
    const float mfp = 7.37f * t / (2880.0f * p) / 100.0f;
    const float dap = mgc.cons37 * t * (1.0f + mfp / mgc.rin) / l.visc;
    const float lc = std::log(cdist), ll = std::log(lamc);
    f.m_cfrz = mgc.cons38 * dap * nacnt * std::exp(lc + std::log(gamma(mu + 5.0f)) - 4.0f * ll) +
               mgc.cons39 * std::exp(lc + std::log(gamma(mu + 7.0f)) - 6.0f * ll) * efrz;
    f.n_cfrz = fmn(2.0f * mg_pi * dap * nacnt * cdist * gamma(mu + 2.0f) / lamc +
                       mgc.cons40 * std::exp(lc + std::log(gamma(mu + 4.0f)) - 3.0f * ll) * efrz,
                   nc / dt);
  }
  if (t < 269.15f && qr >= mgc.qsmall) {
    f.m_rfrz = mgc.cons20 * nr * efrz / cube(lamr) / cube(lamr);
    f.n_rfrz = fmn(mg_pi * nr * mgc.bimm * efrz / cube(lamr), nr / dt);
  }
  return f;
}

// Snow aggregation; riming of snow, graupel and cloud ice (mean ice diameter at least
// 100 micrometres).
RimingRates riming(const ColdInputs& in, const MgLevel& l) {
  const float qc = in.qc, qi = in.qi, qs = in.qs, qg = in.qg, nc = in.nc, ns = in.ns;
  const float rho = in.rho, lams = in.lams, n0s = in.n0s, lamg = in.lamg, n0g = in.n0g;
  const float lami = in.lami, n0i = in.n0i;
  RimingRates r;
  if (qs >= 1.0e-8f) {
    const float e = (2.0f + mgc.bs) / 3.0f;
    r.n_sagg = mgc.cons15 * l.vs_coef * std::pow(rho, e) * std::pow(qs, e) *
               std::pow(rho * ns, (4.0f - mgc.bs) / 3.0f) / rho;
    if (qc >= mgc.qsmall) {
      const float x = std::pow(lams, mgc.bs + 3.0f);
      r.m_cws = mgc.cons13 * l.vs_coef * qc * rho * n0s / x;
      r.n_cws = mgc.cons13 * l.vs_coef * nc * rho * n0s / x;
    }
  }
  if (qg >= 1.0e-8f && qc >= mgc.qsmall) {
    const float x = std::pow(lamg, mgc.bg + 3.0f);
    r.m_cwg = mgc.cons14 * l.vg_coef * qc * rho * n0g / x;
    r.n_cwg = mgc.cons14 * l.vg_coef * nc * rho * n0g / x;
  }
  if (qi >= 1.0e-8f && qc >= mgc.qsmall && 1.0f / lami >= 1.0e-4f) {
    const float x = std::pow(lami, mgc.bi + 3.0f);
    r.m_cwi = mgc.cons16 * l.vi_coef * qc * rho * n0i / x;
    r.n_cwi = mgc.cons16 * l.vi_coef * nc * rho * n0i / x;
  }
  return r;
}

// Rain collected by snow (with the snow mass going to graupel when both are plentiful) and
// by graupel.
RainCollectionRates rain_collection(const ColdInputs& in, const MgLevel& l, float dt) {
  const float qr = in.qr, qs = in.qs, qg = in.qg, rho = in.rho;
  const float lamr = in.lamr, n0r = in.n0r, lams = in.lams, n0s = in.n0s, lamg = in.lamg,
              n0g = in.n0g;
  const FallPair vr = qr >= mgc.qsmall ? fall_r(lamr, l.vr_coef, l.rhofac_p) : FallPair{0, 0};
  const FallPair vs = qs >= mgc.qsmall ? fall_s(lams, l.vs_coef, l.rhofac_p) : FallPair{0, 0};
  const FallPair vg = qg >= mgc.qsmall ? fall_g(lamg, l.vg_coef, l.rhofac_p) : FallPair{0, 0};
  RainCollectionRates r;
  if (qr >= 1.0e-8f && qs >= 1.0e-8f) {
    r.m_rcs = rain_collected_mass(vr, vs, rho, n0r, n0s, lamr, lams);
    r.n_rcs = rain_collected_number(vr, vs, rho, n0r, n0s, lamr, lams);
    r.m_rcs = fmn(r.m_rcs, qr / dt);
    if (qs >= 1.0e-4f && qr >= 1.0e-4f)
      r.m_srg =
          mgc.cons31 * std::sqrt(sq(1.2f * vr.um - 0.95f * vs.um) + 0.08f * vs.um * vr.um) * rho *
          n0r * n0s / cube(lams) *
          (5.0f / (cube(lams) * lamr) + 2.0f / (sq(lams) * sq(lamr)) + 0.5f / (lams * cube(lamr)));
  }
  if (qr >= 1.0e-8f && qg >= 1.0e-8f) {
    r.m_rcg = rain_collected_mass(vr, vg, rho, n0r, n0g, lamr, lamg);
    r.n_rcg = rain_collected_number(vr, vg, rho, n0r, n0g, lamr, lamg);
    r.m_rcg = fmn(r.m_rcg, qr / dt);
  }
  return r;
}

// Splinters (number n, mass m) from a rimed species of mixing ratio qx riming cloud water at
// m_cw and rain at m_r; none outside 265.16 .. 270.16 K or with little rime.
struct Splinters {
  float m_c = 0, n_c = 0, m_r = 0, n_r = 0;  // from rimed cloud water, from collected rain
};
Splinters splinters_of(const ColdInputs& in, float qx, float m_cw, float m_r) {
  const float t = in.t;
  Splinters s;
  const bool window = t > 265.16f && t < 270.16f;
  if (qx >= 1.0e-4f && (in.qc >= 5.0e-4f || in.qr >= 1.0e-4f) && (m_cw > 0.0f || m_r > 0.0f) &&
      window) {
    const float fm = splinter_factor(t);
    if (m_cw > 0.0f) {
      s.n_c = 35.0e4f * m_cw * fm * 1000.0f;
      s.m_c = fmn(s.n_c * mgc.mmult, m_cw);
    }
    if (m_r > 0.0f) {
      s.n_r = 35.0e4f * m_r * fm * 1000.0f;
      s.m_r = fmn(s.n_r * mgc.mmult, m_r);
    }
  }
  return s;
}

// Rime splinters of snow and graupel, taken from the rime that makes them.
SplinterRates rime_splintering(const ColdInputs& in, const RimingRates& ri,
                               const RainCollectionRates& co) {
  const Splinters sn = splinters_of(in, in.qs, ri.m_cws, co.m_rcs);
  const Splinters gr = splinters_of(in, in.qg, ri.m_cwg, co.m_rcg);
  return {sn.m_c, sn.n_c, sn.m_r, sn.n_r, gr.m_c, gr.n_c, gr.m_r, gr.n_r};
}

// Graupel from rimed snow and from rain-snow collisions, the collisions split by the
// mass-weighted sizes of the two.
GraupelRates graupel_formation(const ColdInputs& in, const MgLevel& l, float dt,
                               const RimingRates& ri, const RainCollectionRates& co) {
  const float qc = in.qc, qr = in.qr, qs = in.qs, ns = in.ns, nr = in.nr, rho = in.rho;
  const float lams = in.lams, n0s = in.n0s, lamr = in.lamr;
  GraupelRates g;
  if (ri.m_cws > 0.0f && qs >= 1.0e-4f && qc >= 5.0e-4f) {
    g.m_csg = fmn(ri.m_cws, mgc.cons17 * dt * n0s * qc * qc * l.vs_coef * l.vs_coef /
                                (rho * std::pow(lams, 2.0f * mgc.bs + 2.0f)));
    const float x = fmx(mgc.rhosn / (mgc.rhog - mgc.rhosn) * g.m_csg, 0.0f);
    g.n_csg = fmn(x / mgc.mg0 * rho, ns / dt);
  }
  if (co.m_rcs > 0.0f && qs >= 1.0e-4f && qr >= 1.0e-4f) {
    const float a = mgc.cons18 * cube(4.0f / lams) * cube(4.0f / lams);
    const float b = mgc.cons19 * cube(4.0f / lamr) * cube(4.0f / lamr);
    float x = a / (a + b);
    if (std::isnan(x))
      x = 1.0f;
    else
      x = fmn(fmx(x, 0.0f), 1.0f);
    g.m_rsg = (1.0f - x) * co.m_rcs;
    g.n_rsg = fmn(fmn((1.0f - x) * co.n_rcs, nr / dt), ns / dt);
    g.srg_keep = 1.0f - x;
  }
  return g;
}

// Cloud ice into snow, cloud ice collected by snow, rain-ice collisions (into graupel with
// plenty of rain, else into snow).
IceConversionRates ice_conversions(const ColdInputs& in, const MgLevel& l, float dt) {
  const float t = in.t, qv = in.qv, qr = in.qr, qi = in.qi, qs = in.qs, ni = in.ni, nr = in.nr,
              rho = in.rho;
  const float lami = in.lami, n0i = in.n0i, lams = in.lams, n0s = in.n0s, lamr = in.lamr,
              n0r = in.n0r;
  IceConversionRates r;
  if (qi >= 1.0e-8f && l.sat_ice >= 1.0f) {
    r.n_iauto =
        mgc.cons21 * (qv - l.qsat_ice) * rho * n0i * std::exp(-lami * mgc.dcs) * l.dvap / l.psy_ice;
    r.m_iauto = mgc.cons22 * r.n_iauto;
    r.n_iauto = fmn(r.n_iauto, ni / dt);
  }
  if (qs >= 1.0e-8f && qi >= mgc.qsmall) {
    const float x = std::pow(lams, mgc.bs + 3.0f);
    r.m_ics = mgc.cons23 * l.vs_coef * qi * rho * n0s / x;
    r.n_ics = fmn(mgc.cons23 * l.vs_coef * ni * rho * n0s / x, ni / dt);
  }
  if (qr >= 1.0e-8f && qi >= 1.0e-8f && t <= mgc.tmelt) {
    const float qq = n0r * l.vr_coef * rho / std::pow(lamr, mgc.br + 3.0f);
    const float ncol = fmn(fmn(mgc.cons24 * ni * qq, nr / dt), ni / dt);
    const float mfrz = mgc.cons25 * ni * qq / cube(lamr);
    const float mcol = mgc.cons24 * qi * qq;
    if (qr >= 1.0e-4f) {
      r.n_icr_g = ncol;
      r.m_rfi_g = mfrz;
      r.m_icr_g = mcol;
    } else {
      r.n_icr_s = ncol;
      r.m_rfi_s = mfrz;
      r.m_icr_s = mcol;
    }
  }
  return r;
}

// New ice crystals where the air is near water saturation below -8 C or well above ice
// saturation, up to the nucleus number.
NucleationRates ice_nucleation(const ColdInputs& in, const MgLevel& l, float dt) {
  const float t = in.t, rho = in.rho, ni = in.ni, ns = in.ns, ng = in.ng;
  NucleationRates r;
  if ((l.sat_liq >= 0.999f && t <= 265.15f) || l.sat_ice >= 1.08f) {
    float nin = fmn(0.005f * std::exp(0.304f * (mgc.tmelt - t)) * 1000.0f, 500000.0f);
    nin = fmx(nin / rho, 0.0f);
    if (nin > ni + ns + ng) {
      r.n_inuc = (nin - ni - ns - ng) / dt;
      r.m_inuc = r.n_inuc * mgc.mi0;
    }
  }
  return r;
}

// Deposition (small ice grows as ice, large ice as snow) and rain evaporation; the signs are
// sorted into sublimation by limit_vapour_sinks.
VapourRates vapour_exchange(const ColdInputs& in, const MgLevel& l, float dt) {
  const float qv = in.qv, qr = in.qr, qi = in.qi, qs = in.qs, qg = in.qg, rho = in.rho;
  const float lami = in.lami, n0i = in.n0i, lams = in.lams, n0s = in.n0s, lamg = in.lamg,
              n0g = in.n0g, lamr = in.lamr, n0r = in.n0r;
  float eps_i = 0, eps_s = 0, eps_g = 0;
  const float vent_sc = std::pow(l.schmidt, 1.0f / 3.0f);
  if (qi >= mgc.qsmall) eps_i = 2.0f * mg_pi * n0i * rho * l.dvap / sq(lami);
  if (qs >= mgc.qsmall)
    eps_s = 2.0f * mg_pi * n0s * rho * l.dvap * snow_ventilation(l, rho, lams, vent_sc);
  if (qg >= mgc.qsmall)
    eps_g = 2.0f * mg_pi * n0g * rho * l.dvap * graupel_ventilation(l, rho, lamg, vent_sc);
  VapourRates v;
  const float ssat = (qv - l.qsat_ice) / l.psy_ice;
  float phi = 0.0f;
  if (qi >= mgc.qsmall) {
    phi = 1.0f - std::exp(-lami * mgc.dcs) * (1.0f + lami * mgc.dcs);
    v.m_idep = eps_i * ssat * phi;
  }
  if (qs >= mgc.qsmall)
    v.m_sdep = eps_s * ssat + eps_i * ssat * (1.0f - phi);
  else
    v.m_idep = v.m_idep + eps_i * ssat * (1.0f - phi);
  v.m_gdep = eps_g * ssat;
  v.m_revp = rain_evaporation(l, qv, qr, rho, n0r, lamr, vent_sc, dt);
  return v;
}

// The vapour sinks cannot cross ice saturation within the step; negative deposition
// becomes sublimation.
void limit_vapour_sinks(const ColdInputs& in, const MgLevel& l, float dt, VapourRates& v,
                        NucleationRates& nu) {
  const float d = (in.qv - l.qsat_ice) / dt;
  const float s = v.m_idep + v.m_sdep + nu.m_inuc + v.m_gdep;
  if ((d > 0.0f && s > 0.9999f * d) || (d < 0.0f && s < 0.9999f * d)) {
    const float f = 0.9999f * d / s;
    v.m_idep = v.m_idep * f;
    v.m_sdep = v.m_sdep * f;
    nu.m_inuc = nu.m_inuc * f;
    v.m_gdep = v.m_gdep * f;
  }
  if (v.m_idep < 0.0f) {
    v.m_isub = v.m_idep;
    v.m_idep = 0.0f;
  }
  if (v.m_sdep < 0.0f) {
    v.m_ssub = v.m_sdep;
    v.m_sdep = 0.0f;
  }
  if (v.m_gdep < 0.0f) {
    v.m_gsub = v.m_gdep;
    v.m_gdep = 0.0f;
  }
}

// No species loses more than it holds within the step: the sinks of cloud water, cloud ice,
// rain, snow and graupel are scaled down together.
void limit_sinks(const ColdInputs& in, float dt, ColdRates& r) {
  const float qc = in.qc, qi = in.qi, qr = in.qr, qs = in.qs, qg = in.qg;
  {
    const float sink = (r.au.m_auto + r.ac.m_accr + r.fz.m_cfrz + r.ri.m_cws + r.ri.m_cwi +
                        r.sp.m_spl_cs + r.ri.m_cwg + r.gr.m_csg + r.sp.m_spl_cg) *
                       dt;
    if (sink > qc && qc >= mgc.qsmall) {
      const float ratio = qc / sink;
      for (float* m : {&r.au.m_auto, &r.ac.m_accr, &r.fz.m_cfrz, &r.ri.m_cws, &r.ri.m_cwi,
                       &r.sp.m_spl_cs, &r.ri.m_cwg, &r.gr.m_csg, &r.sp.m_spl_cg})
        *m = *m * ratio;
    }
  }
  {
    const float sink = (-r.vx.m_idep - r.fz.m_cfrz + r.ic.m_iauto + r.ic.m_ics - r.sp.m_spl_cs -
                        r.sp.m_spl_cg - r.sp.m_spl_rs - r.sp.m_spl_rg - r.nu.m_inuc + r.ic.m_icr_g +
                        r.ic.m_icr_s - r.vx.m_isub - r.ri.m_cwi) *
                       dt;
    if (sink > qi && qi >= mgc.qsmall) {
      const float ratio = (qi / dt + r.vx.m_idep + r.fz.m_cfrz + r.sp.m_spl_cs + r.sp.m_spl_cg +
                           r.sp.m_spl_rs + r.sp.m_spl_rg + r.nu.m_inuc + r.ri.m_cwi) /
                          (r.ic.m_iauto + r.ic.m_ics + r.ic.m_icr_g + r.ic.m_icr_s - r.vx.m_isub);
      for (float* m : {&r.ic.m_iauto, &r.ic.m_ics, &r.ic.m_icr_g, &r.ic.m_icr_s, &r.vx.m_isub})
        *m = *m * ratio;
    }
  }
  {
    const float sink =
        (r.co.m_rcs - r.vx.m_revp + r.sp.m_spl_rs + r.sp.m_spl_rg - r.au.m_auto + r.fz.m_rfrz -
         r.ac.m_accr + r.ic.m_rfi_g + r.ic.m_rfi_s + r.gr.m_rsg + r.co.m_rcg) *
        dt;
    if (sink > qr && qr >= mgc.qsmall) {
      const float ratio = (qr / dt + r.au.m_auto + r.ac.m_accr) /
                          (-r.vx.m_revp + r.sp.m_spl_rs + r.sp.m_spl_rg + r.co.m_rcs + r.fz.m_rfrz +
                           r.ic.m_rfi_g + r.ic.m_rfi_s + r.gr.m_rsg + r.co.m_rcg);
      r.vx.m_revp = r.vx.m_revp * ratio;
      for (float* m : {&r.sp.m_spl_rs, &r.sp.m_spl_rg, &r.co.m_rcs, &r.fz.m_rfrz, &r.ic.m_rfi_g,
                       &r.ic.m_rfi_s, &r.gr.m_rsg, &r.co.m_rcg})
        *m = *m * ratio;
    }
  }
  {
    const float sink = (-r.vx.m_sdep - r.ri.m_cws - r.ic.m_ics - r.ic.m_iauto - r.co.m_rcs -
                        r.vx.m_ssub + r.co.m_srg - r.ic.m_rfi_s - r.ic.m_icr_s) *
                       dt;
    if (sink > qs && qs >= mgc.qsmall) {
      const float ratio = (qs / dt + r.vx.m_sdep + r.ri.m_cws + r.ic.m_ics + r.ic.m_iauto +
                           r.co.m_rcs + r.ic.m_rfi_s + r.ic.m_icr_s) /
                          (-r.vx.m_ssub + r.co.m_srg);
      r.vx.m_ssub = r.vx.m_ssub * ratio;
      r.co.m_srg = r.co.m_srg * ratio;
    }
  }
  {
    const float sink = (-r.ri.m_cwg - r.co.m_rcg - r.gr.m_csg - r.gr.m_rsg - r.vx.m_gdep -
                        r.fz.m_rfrz - r.vx.m_gsub - r.ic.m_rfi_g - r.ic.m_icr_g - r.co.m_srg) *
                       dt;
    if (sink > qg && qg >= mgc.qsmall)
      r.vx.m_gsub =
          r.vx.m_gsub * ((qg / dt + r.ri.m_cwg + r.co.m_rcg + r.gr.m_csg + r.gr.m_rsg +
                          r.vx.m_gdep + r.fz.m_rfrz + r.ic.m_rfi_g + r.ic.m_icr_g + r.co.m_srg) /
                         (-r.vx.m_gsub));
  }
}

// The tendencies of the level with their latent heats; number losses of sublimation and
// evaporation in proportion to the mass lost.
void add_tendencies(MgColumn& c, int k, const MgLevel& l, const ColdInputs& in, const ColdRates& r,
                    float dt) {
  const float qi = in.qi, qs = in.qs, qr = in.qr, qg = in.qg;
  const float ni = in.ni, ns = in.ns, nr = in.nr, ng = in.ng;
  float n_isub = 0, n_ssub = 0, n_revp = 0, n_gsub = 0;
  c.ten_qv[k] += -r.vx.m_revp - r.vx.m_idep - r.vx.m_sdep - r.nu.m_inuc - r.vx.m_isub -
                 r.vx.m_ssub - r.vx.m_gdep - r.vx.m_gsub;
  c.ten_t[k] += (r.vx.m_idep + r.vx.m_sdep + r.nu.m_inuc + r.vx.m_isub + r.vx.m_ssub + r.vx.m_gdep +
                 r.vx.m_gsub) *
                    l.heat_ice +
                r.vx.m_revp * l.heat_liq +
                (r.ri.m_cwi + r.ri.m_cws + r.fz.m_cfrz + r.fz.m_rfrz + r.sp.m_spl_cs +
                 r.sp.m_spl_cg + r.sp.m_spl_rs + r.sp.m_spl_rg + r.co.m_rcs + r.ri.m_cwg +
                 r.co.m_rcg + r.gr.m_csg + r.gr.m_rsg + r.ic.m_rfi_g + r.ic.m_rfi_s) *
                    l.heat_fus;
  c.ten_qc[k] += -r.ac.m_accr - r.au.m_auto - r.fz.m_cfrz - r.ri.m_cws - r.ri.m_cwi -
                 r.sp.m_spl_cs - r.sp.m_spl_cg - r.ri.m_cwg - r.gr.m_csg;
  c.ten_qi[k] += r.nu.m_inuc + r.vx.m_idep + r.vx.m_isub + r.ri.m_cwi + r.fz.m_cfrz - r.ic.m_iauto -
                 r.ic.m_ics + r.sp.m_spl_cs + r.sp.m_spl_cg + r.sp.m_spl_rs + r.sp.m_spl_rg -
                 r.ic.m_icr_g - r.ic.m_icr_s;
  c.ten_qr[k] += r.au.m_auto + r.ac.m_accr + r.vx.m_revp - r.co.m_rcs - r.fz.m_rfrz -
                 r.sp.m_spl_rs - r.sp.m_spl_rg - r.ic.m_rfi_g - r.ic.m_rfi_s - r.co.m_rcg -
                 r.gr.m_rsg;
  c.ten_qs[k] += r.vx.m_sdep + r.ri.m_cws + r.ic.m_ics + r.co.m_rcs + r.ic.m_iauto + r.vx.m_ssub -
                 r.co.m_srg + r.ic.m_rfi_s + r.ic.m_icr_s;
  c.ten_qg[k] += r.co.m_rcg + r.ri.m_cwg + r.gr.m_csg + r.gr.m_rsg + r.vx.m_gdep + r.vx.m_gsub +
                 r.fz.m_rfrz + r.ic.m_rfi_g + r.ic.m_icr_g + r.co.m_srg;
  c.ten_nc[k] += -r.fz.n_cfrz - r.ri.n_cws - r.ac.n_accr - r.au.n_auto_c - r.ri.n_cwi - r.ri.n_cwg;
  c.ten_ni[k] += r.fz.n_cfrz - r.ic.n_iauto - r.ic.n_ics + r.sp.n_spl_cs + r.sp.n_spl_cg +
                 r.sp.n_spl_rs + r.sp.n_spl_rg + r.nu.n_inuc - r.ic.n_icr_g - r.ic.n_icr_s;
  c.ten_ns[k] += r.ic.n_iauto + r.ri.n_sagg - r.gr.n_csg - r.gr.n_rsg + r.ic.n_icr_s;
  c.ten_ng[k] += r.fz.n_rfrz + r.gr.n_csg + r.gr.n_rsg + r.ic.n_icr_g;
  c.ten_nr[k] += r.au.n_auto_r - r.co.n_rcs - r.fz.n_rfrz + r.ac.n_rself - r.ic.n_icr_g -
                 r.ic.n_icr_s - r.co.n_rcg - r.gr.n_rsg;

  if (r.vx.m_isub < 0.0f) n_isub = loss(r.vx.m_isub, dt, qi) * ni / dt;
  if (r.vx.m_ssub < 0.0f) n_ssub = loss(r.vx.m_ssub, dt, qs) * ns / dt;
  if (r.vx.m_revp < 0.0f) n_revp = loss(r.vx.m_revp, dt, qr) * nr / dt;
  if (r.vx.m_gsub < 0.0f) n_gsub = loss(r.vx.m_gsub, dt, qg) * ng / dt;
  c.ten_ns[k] += n_ssub;
  c.ten_ni[k] += n_isub;
  c.ten_ng[k] += n_gsub;
  c.ten_nr[k] += n_revp;

  c.m_revp[k] = r.vx.m_revp;
}

}  // namespace

void cold_processes(MgColumn& c, int k, const MgLevel& l, float dt) {
  const float t = c.t[k];
  const float qv = c.qv[k], qc = c.qc[k], qr = c.qr[k], qi = c.qi[k], qs = c.qs[k], qg = c.qg[k];
  float &nc = c.nc[k], &ni = c.ni[k], &ns = c.ns[k], &nr = c.nr[k], &ng = c.ng[k];
  const float rho = c.rho[k], p = c.p[k];

  nc = mgc.ndcnst * 1.0e6f / rho;
  ni = fmx(ni, 0.0f);
  ns = fmx(ns, 0.0f);
  nr = fmx(nr, 0.0f);
  ng = fmx(ng, 0.0f);

  float lami = 0.0f, n0i = 0.0f, lamr = 0.0f, n0r = 0.0f, lamc = 0.0f, mu = 0.0f, cdist = 0.0f,
        lams = 0.0f, n0s = 0.0f, lamg = 0.0f, n0g = 0.0f;
  if (qi >= mgc.qsmall) {
    ice_dist(qi, ni, lami, n0i);
    c.lam_i[k] = lami;
  }
  if (qr >= mgc.qsmall) rain_dist(qr, nr, lamr, n0r);
  if (qc >= mgc.qsmall) {
    cloud_dist(qc, nc, rho, mu, lamc);
    cdist = nc / gamma(mu + 1.0f);
  }
  if (qs >= mgc.qsmall) snow_dist(qs, ns, lams, n0s);
  if (qg >= mgc.qsmall) graupel_dist(qg, ng, lamg, n0g);

  const float efrz = std::exp(mgc.aimm * (273.15f - t)) - 1.0f;
  const ColdInputs in{t, qv,   qc,  qr,   qi,  qs,   qg, nc,    ni,   ns,  nr,   ng,  rho,
                      p, lami, n0i, lamr, n0r, lamc, mu, cdist, lams, n0s, lamg, n0g, efrz};

  ColdRates r;
  r.fz = drop_freezing(in, l, dt);
  r.au = autoconversion(qc, nc, rho, dt);
  r.ri = riming(in, l);
  r.co = rain_collection(in, l, dt);

  // the splinters come out of the rime
  r.sp = rime_splintering(in, r.ri, r.co);
  r.ri.m_cws = r.ri.m_cws - r.sp.m_spl_cs;
  r.co.m_rcs = r.co.m_rcs - r.sp.m_spl_rs;
  r.ri.m_cwg = r.ri.m_cwg - r.sp.m_spl_cg;
  r.co.m_rcg = r.co.m_rcg - r.sp.m_spl_rg;

  // what turns into graupel leaves the snow's riming and rain collection
  r.gr = graupel_formation(in, l, dt, r.ri, r.co);
  r.ri.m_cws = r.ri.m_cws - r.gr.m_csg;
  r.co.m_rcs = r.co.m_rcs - r.gr.m_rsg;
  r.co.n_rcs = r.co.n_rcs - r.gr.n_rsg;
  r.co.m_srg = r.gr.srg_keep * r.co.m_srg;

  r.ac = rain_accretion(qc, nc, qr, nr, rho, lamr);
  r.ic = ice_conversions(in, l, dt);
  r.nu = ice_nucleation(in, l, dt);
  r.vx = vapour_exchange(in, l, dt);
  limit_vapour_sinks(in, l, dt, r.vx, r.nu);

  limit_sinks(in, dt, r);
  add_tendencies(c, k, l, in, r, dt);
}

}  // namespace ko5::module_mp_graupel
