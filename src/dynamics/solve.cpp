// One large time step. The phases in order, with the state each reads and leaves:
//  1. radiation (radopt >= 1, when due): reads the step-start state, leaves
//     the heating rates swten, lwten and the surface radiation fields.
//  2. slow tendencies: read the step-start state and the eddy coefficients and surface
//     fluxes left by the previous step's call of sfc_and_turb; leave utens, vtens, wtens,
//     thtens, qtens, pttens, pptens, held fixed over the stages.
//  3. Runge-Kutta stages: start from the step-start state each time, advance ucur, vcur,
//     wcur, ppcur, thcur, qcur (and TKE, tracers) by dt/3, dt/2 and dt with the acoustic
//     sub-steps; leave the new state in the *cur arrays and the mean mass fluxes.
//  4. microphysics: reads and leaves the new state (qcur, thcur, ppcur, rho, prs),
//     sedimentation and the saturation adjustment included; reflectivity when written.
//  5. end of step: last halo exchanges, the new state copied into the step-start arrays
//     (ua, tha, qa, ...), parcels, swaths, mtime advanced by dt.
//  6. output flags against the new time; the next dt (adapt_dt).
//  7. sfc_and_turb: the surface fluxes and eddy coefficients for the NEXT step, from the
//     new state and the new dt.
//  8. statistics, history, parcels and restart of the new state.
#include "dynamics/solve.hpp"

#include <cmath>
#include <string>

#include "advection/diffusion_stresses.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"
#include "diagnostics/parcel_driver.hpp"
#include "diagnostics/stats.hpp"
#include "dynamics/adapt_dt.hpp"
#include "dynamics/end_of_step.hpp"
#include "dynamics/microphysics_step.hpp"
#include "dynamics/rk_stages.hpp"
#include "dynamics/slow_tend.hpp"
#include "io/history_units.hpp"
#include "io/output.hpp"
#include "parallel/comm.hpp"
#include "radiation/radiation.hpp"
#include "dynamics/sfc_and_turb.hpp"

namespace ko5 {

namespace {

// dtrad never stays below the step.
void raise_dtrad(float dt) {
  if (dt > paramr.dtrad || std::isnan(paramr.dtrad)) paramr.dtrad = dt;
}

void radiation_schedule(RunState& rs, Model& m, float& tnext) {
  const ParamI& p = parami;
  const float dt = rs.dt;
  setradwrk(p.nradi, p.nradj, p.nradk);
  tnext = static_cast<float>(rs.mtime);
  if (due_at(rs.mtime, rs.radtim, dt)) {
    raise_dtrad(dt);
    tnext = static_cast<float>(static_cast<double>(dt) + rs.mtime);
    prt("  Calculating radiation tendency:");
    charge(&TimeStat::radiatio);
    radiation_tendencies(rs, m, tnext);
    rs.radtim += static_cast<double>(paramr.dtrad);
  } else {
    raise_dtrad(dt);
  }
  charge(&TimeStat::radiatio);
}

void zero_diagnostics_if_stopping(Model& m) {
  if (!paraml.cflstop) return;
  m.phys.tdiag.fill(0.0f);
  m.phys.qdiag.fill(0.0f);
}

}  // namespace

void time_stamp(int nstep, float t) {
  // The label of an unknown timeformat is " sec", right-aligned in its five columns.
  std::string label = " sec";
  switch (parami.timeformat) {
    case 1: label = " sec "; break;
    case 2: t = t / 60.0f; label = " min "; break;
    case 3: t = t / 3600.0f; label = " hour"; break;
    case 4: t = t / 86400.0f; label = " day "; break;
    default: break;
  }
  if (parami.myid == 0) sayf("(2x,i12,4x,f18.6,a5)", nstep, t, label);
}

void copy_density_for_stats(Model& m) {
  const ParamI& p = parami;
  const Field3& rho = m.state.rho;
  const Field3& density = stat_density(m.state);
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) density(i, j, k) = rho(i, j, k);
}

void solve(RunState& rs, Model& m) {
  ParamI& p = parami;
  const ParamR& r = paramr;
  State& s = m.state;

  if (p.adapt_dt == 1 && p.myid == 0) say("cflmax,dt,nsound:", cflmax, rs.dt, p.nsound);

  reset_tag_counters();
  bool dowrite = rs.mtime + static_cast<double>(rs.dt) >=
                 rs.taptim - static_cast<double>(0.1f * rs.dt);
  if (dowrite && p.myid == 0) say("  dowrite = ", dowrite);

  float tnext = 0.0f;
  if (p.radopt >= 1) radiation_schedule(rs, m, tnext);

  slow_tendencies(rs, m, dowrite);
  const bool parts_formed = dowrite;
  rk_stages(rs, m, tnext);
  microphysics_step(rs, m, dowrite);
  end_of_step(rs, m);

  // Output flags, against the advanced model time.
  tnext = static_cast<float>(rs.mtime);
  rs.rtime = tnext;
  const float dt = rs.dt;
  const bool stop = paraml.cflstop;
  const bool dostat = due_at(rs.mtime, rs.stattim, dt) || r.statfrq < 0.0f || stop;
  dowrite = due_at(rs.mtime, rs.taptim, dt) || stop;
  const bool dorestart = due_at(rs.mtime, rs.rsttim, dt) && r.rstfrq > 0.0f;
  const bool doprcl = p.iprcl == 1 && (due_at(rs.mtime, rs.prcltim, dt) || r.prclfrq < 0.0f);

  if (p.adapt_dt == 1) adapt_time_step(rs, dowrite, dorestart, dostat);

  // Surface fluxes and eddy coefficients for the next step, with the new dt.
  rs.sfcupdate = 1;
  sfc_and_turb(rs, m, true, dowrite);

  // The vertical momentum fluxes, read by the history output alone. Only a closure or the
  // boundary-layer scheme forms stresses; otherwise t13 and t23 hold the stage's work and
  // there is no subgrid flux.
  const bool uw = dowrite && p.output_uinterp == 1, vw = dowrite && p.output_vinterp == 1;
  if (uw || vw) {
    const bool stresses = p.iturb > 0 || (p.ipbl >= 1 && (p.idiss == 1 || p.output_dissten == 1));
    const Field3& t13 = m.phys.t13;
    const Field3& t23 = m.phys.t23;
    const auto& b = s.uwflux.bounds();
    for (auto k = b[2].lo; k <= b[2].hi; ++k)
      for (auto j = b[1].lo; j <= b[1].hi; ++j)
        for (auto i = b[0].lo; i <= b[0].hi; ++i) {
          if (uw) s.uwflux(i, j, k) = stresses ? -t13(i, j, k) : 0.0f;
          if (vw) s.vwflux(i, j, k) = stresses ? -t23(i, j, k) : 0.0f;
        }
  }
  if ((p.idiff >= 1 && p.difforder == 2) || p.dns == 1) diff2def(m);

  rs.statreset = 0;
  if (dostat) {
    copy_density_for_stats(m);
    statpack(rs, m);
    if (r.statfrq > 0.0f) rs.stattim += static_cast<double>(r.statfrq);
  }

  time_stamp(rs.nstep, tnext);
  charge(&TimeStat::misc);

  if (dowrite) {
    rs.nwrite += 1;
    rs.rtime = tnext;
    zero_diagnostics_if_stopping(m);
    if (!parts_formed) {
      // a Courant stop writes a step whose slow tendencies did not form the turbulence and
      // implied-diffusion parts of the winds
      for (Field3* f : {&s.uturb, &s.vturb, &s.wturb, &s.udiff, &s.vdiff, &s.wdiff})
        f->fill(0.0f);
    }
    writeout(rs, m, unit_history);
    if (paraml.terrain_flag && p.output_interp == 1) {
      zero_diagnostics_if_stopping(m);
      writeout(rs, m, unit_history_interp);
    }
    if (r.tapfrq > 0.0f) rs.taptim += static_cast<double>(r.tapfrq);
    charge(&TimeStat::write);
  }

  if (p.iprcl == 1 && doprcl) {
    rs.rtime = tnext;
    parcel_interp(rs, m);
    parcel_write(rs, m);
    describe_parcels_on_file(rs.prec - 1);
    if (r.prclfrq > 0.0f) rs.prcltim += static_cast<double>(r.prclfrq);
    charge(&TimeStat::parcels);
  }

  if (dorestart) {
    rs.nrst += 1;
    rs.rsttim += static_cast<double>(r.rstfrq);
    parcel_positions_to_root(m);
    write_restart(rs, m);
    charge(&TimeStat::restart);
  }

  if (p.adapt_dt == 1 && rs.statreset == 1) {
    rs.ndtsum = 0;
    rs.dtsum = 0.0;
    rs.cflsum = 0.0;
  }

  if (paraml.cflstop) {
    // One write: the launcher's abort notice cannot fall between the lines.
    if (p.myid == 0) write_stdout("\n Courant number has exceeded 1.5 \n\n Stopping model .... \n");
    stop_after_barrier();
  }
}

}  // namespace ko5
