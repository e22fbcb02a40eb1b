// Constants and tables of the 3-ice bulk scheme (ptype 4), and its banner.
//   saturation over water  qsw = (380 / p) exp(aww (T - T0) / (T - tsw)), aww = 17.27, tsw = 35.86
//   over ice               qsi = (380 / p) exp(awi (T - T0) / (T - tsi)), awi = 21.87, tsi = 7.66
//   tabulated every 0.01 K from 163.15 K (tabw, tabi: the exponentials).
//   Crystal vapour growth dm/dt = a1 m^a2 (a1, a2 per degree below 0 C): bergt the time to grow
//   from mi40 to mi50 (the size that becomes snow), bergc = a1 mi50^a2, bergr = dt / (bergt mi50).
//   Intercepts cnor, cnos, cnoh (m-4) of the exponential rain, snow and hail spectra; fall speeds
//   ar D^br (rain), cs D^ds (snow), and the drag law of hail (dragh); gamN the gamma functions.
#include <cmath>
#include <string>

#include "core/log.hpp"
#include "core/constants.hpp"
#include "microphysics/lfo/lfo.hpp"
#include "microphysics/startup.hpp"

namespace ko5 {

LfoParams lfoparams{};
float lfoparams_dt = 0.0f;

namespace {

// Growth coefficients of ice crystals by vapour diffusion, 0..31 degrees below 0 C.
constexpr float berg_a1[lfo_nberg + 1] = {
    0.0f,       7.939e-08f, 7.841e-07f, 3.369e-06f, 4.336e-06f, 5.285e-06f, 3.728e-06f, 1.852e-06f,
    2.991e-07f, 4.248e-07f, 7.434e-07f, 1.812e-06f, 4.394e-06f, 9.145e-06f, 1.725e-05f, 3.348e-05f,
    1.725e-05f, 9.175e-06f, 4.412e-06f, 2.252e-06f, 9.115e-07f, 4.876e-07f, 3.473e-07f, 4.758e-07f,
    6.306e-07f, 8.573e-07f, 7.868e-07f, 7.192e-07f, 6.513e-07f, 5.956e-07f, 5.333e-07f, 4.834e-07f};
constexpr float berg_a2[lfo_nberg + 1] = {
    0.0f,    0.4006f, 0.4831f, 0.5320f, 0.5307f, 0.5319f, 0.5249f, 0.4888f,
    0.3894f, 0.4047f, 0.4318f, 0.4771f, 0.5183f, 0.5463f, 0.5651f, 0.5813f,
    0.5655f, 0.5478f, 0.5203f, 0.4906f, 0.4447f, 0.4126f, 0.3960f, 0.4149f,
    0.4320f, 0.4506f, 0.4483f, 0.4460f, 0.4433f, 0.4413f, 0.4382f, 0.4361f};

const std::string dashes(71, '-');

}  // namespace

void lfoice_init(float dt) {
  LfoParams& c = lfoparams;
  c.rho00 = 1.225f;
  c.bigga = 0.66f;
  c.biggb = 100.0f;
  c.cnos = 3.0e6f;
  c.cnoh = 4.0e4f;
  c.cnor = 8.0e6f;
  c.xnuc = 13492077.0f;
  c.cwmasn = 4.25e-15f;
  c.cwmasx = 5.25e-10f;
  c.cimasn = 4.25e-15f;
  c.cimasx = 3.23e-8f;
  c.cwlf = -0.012564153f;
  c.visc0 = 1.832e-5f;
  c.viscr = 1.718e-5f;
  c.alv = 2500300.0f;
  c.alf = 335717.0f;
  c.als = 2836017.0f;
  c.ar = 841.99664f;
  c.br = 0.8f;
  c.fletb = 0.6f;
  c.cs = 4.836071f;
  c.ds = 0.25f;
  c.tsi = 7.66f;
  c.tsw = 35.86f;
  c.fleta = 0.01f;
  c.third = 1.0f / 3.0f;
  c.gam6 = 120.0f;
  c.gam5 = 24.0f;
  c.gam4 = 6.0f;
  c.gam3 = 2.0f;
  c.gam2 = 1.0f;
  c.gam1 = 1.0f;
  c.gam4ds = 8.285085f;
  c.gam4br = 17.837862f;
  c.gam45 = 11.631728f;
  c.gam5ds = 1.4569331f;
  c.gam5br = 1.8273551f;
  c.spare = 0.0f;
  c.gam5h = 1.6083595f;
  c.pi4b = pi / 4.0f;
  c.dragh = 0.6f;
  c.tfr = to;
  c.thnuc = 233.15f;
  c.tdw = 237.29f;
  c.tdi = 265.49f;
  c.tka0 = 0.0243f;
  c.cw = 4218.0f;
  c.awi = 21.87455f;
  c.aww = 17.269388f;
  c.dqsw = 10205043.0f;
  c.dqsi = 16404477.0f;
  c.qcmin = 1.0e-9f;
  c.qhmin = 1.0e-7f;
  c.qimin = 1.0e-12f;
  c.qrmin = 1.0e-7f;
  c.qsmin = 1.0e-7f;
  c.qccrit = 0.002f;
  c.qscrit = 6.0e-4f;
  c.qicrit = 0.001f;
  c.p00 = p00;
  c.pi = pi;
  c.rho00b = 1.225f;
  c.rcp = 9.96016e-4f;
  c.rhow = 1000.0f;
  c.iunit = 10;

  // derived constants
  c.pi24 = c.pi4b / c.gam4;
  c.ventr = 0.78f * c.gam2;
  c.ventsh = 0.78f * c.gam2;
  c.hfac = std::pow(39.24f / (3.0f * c.dragh), 0.25f);
  c.rpi4 = std::pow(1.0f / c.pi, 0.25f);
  c.vtrfac = c.ar * c.gam4br * std::pow(c.rho00b, 0.5f) / 6.0f;
  c.vtsfac = std::pow(c.rho00b, 0.5f) * c.cs * c.gam4ds / 6.0f;
  c.vthfac = c.gam45 / 6.0f;
  c.pi4 = c.pi4b;
  c.bergrim = 0.0025f * c.pi;
  c.rwfac = 6.0f / (1000.0f * c.pi);

  // saturation factors over water and ice, 163.15 K to 363.15 K
  for (int n = 0; n <= lfo_ntab; ++n) {
    const float tn = static_cast<float>(n) * 0.01f + 163.15f;
    c.tabw[n] = std::exp(17.269388f * (tn - to) / (tn - 35.86f));
    c.tabi[n] = std::exp(21.87455f * (tn - to) / (tn - 7.66f));
  }

  // Vapour growth of a crystal: time to grow from mi40 to mi50, and the terms for dt
  const float mi50 = 4.8e-7f, mi40 = 2.4546e-7f;
  c.bergc[0] = 0.0f;
  c.bergr[0] = 0.0f;
  c.bergt[0] = 1.0e30f;
  for (int j = 1; j <= lfo_nberg; ++j) {
    const float a1 = berg_a1[j], a2 = berg_a2[j];
    const float t1 = (std::pow(mi50, 1.0f - a2) - std::pow(mi40, 1.0f - a2)) / ((1.0f - a2) * a1);
    c.bergt[j] = t1;
    c.bergc[j] = a1 * std::pow(mi50, a2);
    c.bergr[j] = dt / (t1 * mi50);
  }
  lfoparams_dt = dt;

  prt(dashes);
  prt("");
  prt("3-ice bulk microphysics (1983 formulation), this model's LFO version");
  prt("");
  prt("3-ICE MICROPHYSICAL CONSTANTS");
  prtf("(1x,a,6(g12.5,2x))", "CNOR/DENR:        ", 8.0e6f, 1000.0f);
  prtf("(1x,a,6(g12.5,2x))", "CNOS/DENS:        ", 3.0e6f, 100.0f);
  prtf("(1x,a,6(g12.5,2x))", "CNOH/DENH/DRAGH:  ", 4.0e4f, 900.0f, c.dragh);
  prt("TIME STEP:        ", dt);
  prt("Berry (1968) Critical qc g/g for autoconversion= ", 0.002f);
  prt(dashes);
  prt("");
}

}  // namespace ko5
