// Start-up of the physics: radiation, surface, land and ocean fields before the first
// step.
#include "driver/physics_startup.hpp"

#include <cmath>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "microphysics/startup.hpp"
#include "radiation/radiation.hpp"
#include "surface/landuse.hpp"
#include "surface/surface_schemes.hpp"

namespace ko5 {
namespace {

// Ends the run through stopko5 once the line is printed, so a failed check is a stop although its
// text says WARNING.
void surface_warning(const char* line) {
  say("");
  say(line);
  say("");
  say("  Stopping KO5 .... ");
  say("");
  stopko5();
}

}  // namespace

void init_physics(Model& m) {
  ParamI& p = parami;
  Physics& f = m.phys;
  if (p.radopt == 1) {
    setradwrk(p.nradi, p.nradj, p.nradk);
    p.jday = julday(p.year, p.month, p.day);
    prt("  jday = ", p.jday);
    initrad(p.myid, p.year, p.month, p.day, p.hour, p.minute, p.second, p.jday, p.nradi, p.nradj,
            p.nradk);
    // The uniform fill comes before fito3, so a point the fit does not set still holds 1.0e-6.
    f.o3.fill(1.0e-6f);
    fito3(p.nradi, p.nradj, p.nradk, m.base.prs0, f.o3);
    if (p.ptype == 2)
      radmicro = RadMicro{gsize.rhorain, gsize.n0rain, gsize.rhosnow,
                          gsize.n0snow,  gsize.rhograu, gsize.n0grau};
    else
      radmicro = RadMicro{1.0f, 0.08f, 0.1f, 1.0f, 0.4f, 0.04f};
  }
  if (p.isfcflx == 1) {
    if (p.sfcmodel == 2) module_sf_sfclay::sfclayinit();
    if (p.sfcmodel == 3) module_sf_sfclayrev::sfclayrevinit();
  }
  f.f2d.fill(paramr.fcor);
}

void init_surface(RunState& rs, Model& m) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const Grid& g = m.grid;
  Physics& f = m.phys;
  // bbc = 3 needs the surface fields even when no surface model is chosen.
  const bool surface = p.sfcmodel > 0 || p.bbc == 3;
  const bool land_model = p.sfcmodel >= 2 && p.sfcmodel <= 4;

  if (surface) {
    f.tsk.fill(r.tsk0);
    f.tmn.fill(r.tmn0);
    f.lu_index.fill(p.lu0);
    if (p.initsfc == 2) {
      // A land strip across the middle quarter of the domain in x, water elsewhere.
      const float x1 = r.minx + 0.375f * (r.maxx - r.minx);
      // With minx = 0 and maxx = 100 the strip runs from 37.5 to 62.5, both ends included.
      const float x2 = r.minx + 0.625f * (r.maxx - r.minx);
      for (int j = p.jb; j <= p.je; ++j)
        for (int i = p.ib; i <= p.ie; ++i) {
          const bool land = g.xh(i) >= x1 && g.xh(i) <= x2;
          f.lu_index(i, j) = land ? 18 : luwater;
          f.tsk(i, j) = land ? 280.0f : 287.0f;
          f.tmn(i, j) = land ? 279.5f : 286.5f;
        }
    }
    const int ns = rs.nsoil;
    // At least two layers are needed, because with one zn equals z1 and the interpolation below
    // would divide by zero.
    if (land_model && ns >= 2) {
      f.dzsoil(1) = 0.01f;
      f.zsoil(1) = 0.005f;
      for (int k = 2; k <= ns; ++k) {
        // Each layer is twice as thick as the one above: 0.01, 0.02, 0.04, with centres at 0.005,
        // 0.02, 0.05.
        f.dzsoil(k) = 2.0f * f.dzsoil(k - 1);
        f.zsoil(k) = f.zsoil(k - 1) + 0.5f * f.dzsoil(k - 1) + 0.5f * f.dzsoil(k);
      }
      // Linear from tsk in the top layer to tmn in the bottom layer.
      const float z1 = f.zsoil(1), zn = f.zsoil(ns);
      for (int k = 1; k <= ns; ++k)
        for (int j = p.jbl; j <= p.jel; ++j)
          for (int i = p.ibl; i <= p.iel; ++i)
            f.tslb(i, j, k) = (f.tmn(i, j) * (f.zsoil(k) - z1) + f.tsk(i, j) * (zn - f.zsoil(k))) /
                              (zn - z1);
    }
    if (p.sfcmodel >= 1)
      for (int j = p.jbl; j <= p.jel; ++j)
        for (int i = p.ibl; i <= p.iel; ++i) {
          const float ddx = r.dx * g.ruh(i), ddy = r.dy * g.rvh(j);
          // The diagonal of the stretched cell: sides of 3000 and 4000 give 5000. With a single
          // column in x only the y side counts.
          f.dx2d(i, j) = p.nx == 1 ? ddy : std::sqrt(ddx * ddx + ddy * ddy);
        }
  }

  // Needs a turbulence scheme and no boundary-layer scheme, besides a source of fluxes; bbc = 3
  // alone does not switch it on.
  rs.dosfcflx = p.iturb > 0 && (p.isfcflx == 1 || land_model) && p.ipbl < 1;
  prt("");
  prt("  Settings used in this simulation:");
  prt("  isfcflx  = ", p.isfcflx);
  prt("  bbc      = ", p.bbc);
  prt("  dosfcflx = ", rs.dosfcflx);
  prt("");

  if (surface) {
    // Reads lu_index through m, so it must follow both the uniform fill and the land strip.
    getlanduse(p.season, m);
    // The land model (sfcmodel 2 to 4) runs on tmn as well.
    const bool lu_check = p.sfcmodel == 2 || p.sfcmodel == 3;
    for (int j = p.jb; j <= p.je; ++j)
      for (int i = p.ib; i <= p.ie; ++i) {
        const int lu = f.lu_index(i, j);
        if (lu_check && (lu < 1 || lu > nlucat)) {
          lu_index_message();
          stopko5();
        }
        // Catches temperatures entered in Celsius: 15 stops the run, 288 passes. tmn is tested
        // just for the land model.
        if (f.tsk(i, j) < 100.0f) surface_warning("  WARNING:  tsk is less than 100 K ");
        if (land_model && f.tmn(i, j) < 100.0f)
          surface_warning("  WARNING:  tmn is less than 100 K ");
      }
  }

  // Stands outside the surface test, so oceanmodel alone decides whether it runs.
  if (p.oceanmodel == 2) module_sf_oml::omlinit(m);
}

}  // namespace ko5
