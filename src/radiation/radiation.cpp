// Radiation at a radiation time: solar geometry, the model columns, the column driver.
#include "radiation/radiation.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "parallel/bc.hpp"
#include "radiation/rad_schemes.hpp"
#include "radiation/rad_tables.hpp"

namespace ko5 {

namespace {

// Cosines go into planes 5 and 6 of rad2d, and the distance factor is parked in radsw. That plane
// is later overwritten with a flux, so the factor must be read before then.
void zenangl_all(Model& m, float dt, float tnext, float& elev, float& azim) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  Physics& f = m.phys;
  zenangl(p.ni, p.nj, &f.rad2d(1, 1, 5), &f.rad2d(1, 1, 6), f.radsw.data(), elev, azim, dt, tnext,
          r.ctrlat, r.ctrlon, p.year, p.month, p.day, p.hour, p.minute, p.jday);
}

// Columns of m.work.radcol.
enum Col {
  // The order matters: c_effc to c_effis must stay adjacent, because radiation_tendencies skips
  // that range when it clears the columns.
  c_th, c_pp, c_qv, c_qc, c_qr, c_qi, c_qs, c_qg, c_cv, c_th0, c_prs0, c_pi, c_o3, c_rho, c_zf,
  c_effc, c_effi, c_effs, c_effr, c_effg, c_effis, c_sw, c_lw
};

}  // namespace

// Solves one column at a time: copy the model state into 1-based work arrays, call radtrns, then
// scatter its fluxes and heating rates back to the fields. The zenith angles must be computed
// before the column loop, which reads them.
void radiation_tendencies(RunState& rs, Model& m, float tnext) {
  const ParamI& p = parami;
  const ParamR& r = paramr;
  const BaseState& b = m.base;
  State& s = m.state;
  Physics& f = m.phys;
  Work& w = m.work;
  const int ni = p.ni, nj = p.nj, nk = p.nk;

  bcs(s.prs);
  float elev = 0.0f, azim = 0.0f;
  zenangl_all(m, rs.dt, tnext, elev, azim);
  if (p.myid == 0) {
    say("    solar zenith angle  (degrees) = ", std::acos(f.rad2d(ni, nj, 5)) * radzen.rad2deg);
    say("    solar azimuth angle (degrees) = ", azim * radzen.rad2deg);
  }

  w.radbuf.fill(0.0f);
  // The effective radii need no clearing, since the loop below refills their elements 1 to nk+2
  // for every column.
  for (int c = 0; c < Work::ncolumns; ++c)
    if (c < c_effc || c > c_effis) w.radcol[c].fill(0.0f);
  // All four albedo planes start from the same surface albedo and reach radtrns as alb[0..3].
  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i)
      for (int l = 1; l <= 4; ++l) f.rad2d(i, j, l) = f.albd(i, j);

  // Model level k lands in element k+1: k = 0 in element 1, k = nk+1 in element nk+2.
  auto col = [&](int c) { return w.radcol[c].data() - 1; };  // element 1 first
  float* th = col(c_th);
  float* pp = col(c_pp);
  float* q[6] = {col(c_qv), col(c_qc), col(c_qr), col(c_qi), col(c_qs), col(c_qg)};
  const int slot[6] = {p.nqv, p.nqc, p.nqr, p.nqi, p.nqs, p.nqg};
  float* cv = col(c_cv);
  float* th0 = col(c_th0);
  float* prs0 = col(c_prs0);
  float* pic = col(c_pi);
  float* o3 = col(c_o3);
  float* rho = col(c_rho);
  float* zf = col(c_zf);
  // The radius order differs from that of q (snow before rain) and must match effsrc below.
  float* eff[6] = {col(c_effc), col(c_effi), col(c_effs), col(c_effr), col(c_effg), col(c_effis)};
  const Field3* effsrc[6] = {&f.effc, &f.effi, &f.effs, &f.effr, &f.effg, &f.effis};
  float* sw = col(c_sw);
  float* lw = col(c_lw);

  RadArena ar{w.radscr.data(), static_cast<long>(w.radscr.size()), 0};
  const RadTableView tab = rad_table_view();

  // The array pointers and constants are set once; inside the loop the arrays are refilled and
  // just the per-column scalars change.
  RadColumn c;
  c.nk = nk;
  c.nradi = p.nradi;
  c.nradj = p.nradj;
  c.ptype = p.ptype;
  c.th = th;
  c.pp = pp;
  c.qv = q[0];
  c.qc = q[1];
  c.qr = q[2];
  c.qi = q[3];
  c.qs = q[4];
  c.qg = q[5];
  c.cvm = cv;
  c.th0 = th0;
  c.prs0 = prs0;
  c.pi = pic;
  c.o3 = o3;
  c.rho = rho;
  c.zf = zf;
  c.effc = eff[0];
  c.effi = eff[1];
  c.effs = eff[2];
  c.effr = eff[3];
  c.effg = eff[4];
  c.effis = eff[5];
  c.cgs1 = r.cgs1;
  c.cgs2 = r.cgs2;
  c.cgs3 = r.cgs3;
  c.cgt1 = r.cgt1;
  c.cgt2 = r.cgt2;
  c.cgt3 = r.cgt3;
  c.g = ko5::g;
  c.rhor = radmicro.rhor;
  c.n0r = radmicro.n0r;
  c.rhog = radmicro.rhog;
  c.n0g = radmicro.n0g;
  RadColumnOut o;
  o.heatsw = sw;
  o.heatlw = lw;

  for (int j = 1; j <= nj; ++j)
    for (int i = 1; i <= ni; ++i) {
      for (int kk = 1; kk <= nk + 3; ++kk) sw[kk] = lw[kk] = 0.0f;
      for (int k = 0; k <= nk + 1; ++k) {
        const int kk = k + 1;
        th[kk] = s.tha(i, j, k);
        pp[kk] = s.prs(i, j, k) - b.prs0(i, j, k);
        for (int n = 0; n < 6; ++n) q[n][kk] = slot[n] > 0 ? s.qa(i, j, k, slot[n]) : 0.0f;
        // Heat capacity at constant volume of the moist mixture. With qv = 0.01 and no condensate
        // it is 14.085 + 718.66 = 732.745. Regrouping the sum can change the rounding.
        cv[kk] = 2106.0f * (q[3][kk] + q[4][kk] + q[5][kk]) +
                 ((1408.5f * q[0][kk] + 718.66f) + 4190.0f * (q[1][kk] + q[2][kk]));
        pic[kk] = b.pi0(i, j, k) + s.ppi(i, j, k);
        o3[kk] = f.o3(i, j, k);
        for (int n = 0; n < 6; ++n) eff[n][kk] = (*effsrc[n])(i, j, k);
      }
      // The end levels copy their inner neighbours, replacing the values just loaded for k = 0 and
      // k = nk+1.
      th[1] = th[2];
      th[nk + 2] = th[nk + 1];
      pp[1] = pp[2];
      pp[nk + 2] = pp[nk + 1];
      for (int k = 0; k <= nk + 2; ++k) zf[k + 1] = m.grid.zf(i, j, k);
      for (int k = 0; k <= nk + 1; ++k) {
        th0[k + 1] = b.th0(i, j, k);
        prs0[k + 1] = b.prs0(i, j, k);
        rho[k + 1] = s.rho(i, j, k);
      }
      // Element 1 of the base state becomes the surface value, so this must follow the copy loop.
      // rth0sfc is a reciprocal, hence the inversion.
      th0[1] = 1.0f / b.rth0sfc(i, j);
      prs0[1] = b.prs0sfc(i, j);
      rho[1] = b.rho0sfc(i, j);

      c.i = i;
      c.j = j;
      c.prs0sfc = b.prs0sfc(i, j);
      c.tsk = f.tsk(i, j);
      for (int l = 0; l < 4; ++l) c.alb[l] = f.rad2d(i, j, l + 1);
      c.cosz = f.rad2d(i, j, 5);
      // Still the distance factor here; the radsw assignment after radtrns replaces it.
      c.distfac = f.radsw(i, j);
      radtrns(c, o, tab, ar);
      f.olr(i, j) = o.olr;
      f.dsr(i, j) = o.dsr;
      f.radsw(i, j) = o.radsw;
      f.rnflx(i, j) = o.rnflx;
      f.radswnet(i, j) = o.radswnet;
      f.radlwin(i, j) = o.radlwin;
      f.rad2d(i, j, 7) = o.fnirdir;
      f.rad2d(i, j, 8) = o.fnirdif;
      f.rad2d(i, j, 9) = o.fpardir;
      f.rad2d(i, j, 10) = o.fpardif;
      // Undoes the one-element shift and drops the end levels.
      for (int k = 1; k <= nk; ++k) {
        f.swten(i, j, k) = sw[k + 1];
        f.lwten(i, j, k) = lw[k + 1];
      }
    }
}

}  // namespace ko5
