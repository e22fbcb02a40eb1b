// Collection efficiencies of the gathered points of one pass of the NSSL rate step: which
// fraction of each collected species a collector sweeps up, with the sticking factors, the
// droplet mass of graupel riming and the small-rain flags read by the later rates.
// A rate of collection is Q_xy = E_xy K_xy with the geometric kernel K_xy.
#pragma once
#include "microphysics/nssl/nssl_column.hpp"

namespace ko5::module_mp_nssl_2mom {

inline constexpr int ngsmax = 500;  // points of one pass

// Per-point efficiencies, points 1..ngsmax (entry 0 unused).
struct NsslEff {
  static constexpr int n = ngsmax + 1;
  float erw[n], eri[n], ers[n];                     // rain: droplets, ice, snow
  float esw[n], esi[n], esicol[n], esr[n], ess[n];  // snow: droplets, ice, rain, itself
  float eii[n], eiw[n];                             // cloud ice: itself, droplets
  float ehw[n], ehr[n], ehs[n], ehscol[n], ehi[n], ehicol[n];        // graupel
  float ehlw[n], ehlr[n], ehls[n], ehlscol[n], ehli[n], ehlicol[n];  // hail
  float sstick[n];  // temperature factor of snow sticking
  float cwmasx[n];  // droplet mass of graupel riming, kg
  int ismlsr[n], ismlr[n];                  // small snow and rain below freezing
  int icwr[n], igr[n], igh[n], ighl[n];     // table rows and columns
  // collision rates before the sticking factor (snow-ice number, graupel-ice and
  // graupel-snow mass) and rain collected by graupel above freezing, per s
  float csacicol[n], qhacicol[n], qhacscol[n], qhacrw[n];
  // the same for hail: ice and snow before sticking, all rain collected
  float qhlacicol[n], qhlacscol[n], qhlacrw[n];
  // number collision rates of ice and snow with graupel and hail before sticking, per m^3 s
  float chacicol[n], chacscol[n], chlacicol[n], chlacscol[n];
  // ventilation coefficients, vapour growth factors of ice and water, crystal capacitance (m)
  float fvent[n], civent[n], svent[n], hvent[n], hlvent[n], rvent[n];
  float cdepi[n], cevpw[n], cicap[n];
  // melting coefficients: by conduction and vapour, heat of collected liquid, wet surface
  float cmlt1[n], cmltw[n], cmlt2[n], cmlti[n];
};

// The efficiencies of points 1..ngs from their sizes, densities, fall speeds (p) and
// temperatures temg (K), temcg (C). May set iehlw once (the hail form follows iehw 3 or 4).
void nssl_efficiencies(int ngs, const GsPoints& p, V1 temg, V1 temcg, NsslEff& e);

// Bilinear droplet-collector efficiency from the table at row i, column j for droplet
// diameter dc and collector diameter d (m); clamp raises offsets below the nodes to 0.
float ew_interp(int i, int j, float dc, float d, bool clamp);

}  // namespace ko5::module_mp_nssl_2mom
