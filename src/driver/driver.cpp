// The model's run: presets, the configuration, the start-up sequence (allocation, grid,
// base state, initial conditions or restart, physics start-up), the time loop calling
// solve once per step, and the closing timing summary.
#include "driver/driver.hpp"

#include <mpi.h>

#include <cmath>
#include <cstdio>

#include "advection/diffusion_stresses.hpp"
#include "config/namelist_io.hpp"
#include "driver/param.hpp"
#include "core/records.hpp"
#include "diagnostics/stats.hpp"
#include "driver/alloc.hpp"
#include "driver/physics_startup.hpp"
#include "core/fields.hpp"
#include "core/log.hpp"
#include "core/run_state.hpp"
#include "core/stop.hpp"
#include "core/timers.hpp"
#include "dynamics/microphysics_step.hpp"
#include "dynamics/solve.hpp"
#include "init/init.hpp"
#include "io/history_units.hpp"
#include "io/output.hpp"
#include "io/restart_io.hpp"
#include "core/thermo.hpp"
#include "microphysics/startup.hpp"
#include "platform/tick_clock.hpp"
#include "dynamics/sfc_and_turb.hpp"

namespace ko5 {

// Takes the model from presets to the closing report, with run_model as the single path through
// configuration, start-up and time loop. One RunState and one Model are passed by reference, while
// parami, paramr, paraml and timestat are globals that the steps read and change. The start-up
// order is strict: allocations need sizes set by earlier steps, and a restart replaces the fresh
// state before descriptors and first output are derived from it. The loop then calls solve until
// the model time reaches timax.
void presets(RunState& rs) {
  rs = RunState{};
  parami.printunit = 6;
  paraml.cflstop = false;
  paramr.smeps = 1.0e-30f;
  paramr.tsmall = 1.0e-4f;
  paramr.qsmall = 1.0e-14f;
  parami.restart_format = 1;
  parami.restart_filetype = 1;
  paraml.restart_reset_frqtim = true;
  // A negative value means that no run length was requested; startup recomputes timax only for a
  // positive one.
  paramr.run_time = -999.0f;
  parami.myid = 0;
  parami.numprocs = 1;
}

// The lower limits on nodex and nodey come first because both are divisors below.
void sizes_and_bounds() {
  if (parami.nodex < 1) parami.nodex = 1;
  if (parami.nodey < 1) parami.nodey = 1;
  if (parami.ppnode < 1) parami.ppnode = 1;
  parami.nhalo = 3;
  parami.nhaloz = 1;
  parami.nk = parami.nz;
  // Integer division, so nx has to be a multiple of nodex: 100 over 4 gives 25 columns per
  // process, but 102 over 4 also gives 25 and would leave two columns without an owner. The same
  // holds for ny and nodey.
  parami.ni = parami.nx / parami.nodex;
  parami.nj = parami.ny / parami.nodey;
  parami.nkp1 = parami.nz + 1;
  // The bounds must match the halo widths above: three points on each side horizontally (-2 to ni
  // + 3) and one vertically (0 to nz + 1).
  parami.ib = -2;
  parami.ie = parami.ni + 3;
  parami.jb = -2;
  parami.je = parami.nj + 3;
  parami.kb = 0;
  parami.ke = parami.nz + 1;
}

// The statistics descriptor for the planned number of statistics times, after each
// set-up of the output names.
void write_stats_descriptor(const RunState& rs) {
  // Depends on timax, so startup calls this a second time after run_time has changed it.
  if (parami.myid != 0 || parami.stat_out <= 0) return;
  const ParamR& r = paramr;
  write_statsctl(rs, statsctl_times(r.timax, r.statfrq, r.dtl));
}

static void describe_restored_output(const RunState& rs) {
  describe_history_on_file(unit_history, rs.nwrite);
  describe_history_on_file(unit_history_interp, rs.nwrite);
  // nrec is the next free record, counted from 1. With stat_out = 20 and nrec = 61, 60 values are
  // on file, which makes 3 times.
  if (parami.myid == 0 && parami.stat_out > 0)
    describe_stats_on_file((rs.nrec - 1) / parami.stat_out);
  describe_parcels_on_file(rs.prec - 1);
}

// A warm, moistened bubble added to a restored state, at a fixed place of the domain.
static void warm_bubble(Model& m) {
  const ParamI& p = parami;
  prt("");
  prt("  Warm bubble");
  prt("");
  const Grid& g = m.grid;
  const BaseState& b = m.base;
  State& s = m.state;
  // Only interior points change; this loop leaves the halo copies of tha and qa as they were.
  for (int k = 1; k <= p.nk; ++k)
    for (int j = 1; j <= p.nj; ++j)
      for (int i = 1; i <= p.ni; ++i) {
        // Distances are scaled by the bubble's radii, 10000 horizontally and 1400 vertically,
        // around a centre at x = -2000, y = 0 and height 1400. beta is 1 on the bubble's surface;
        // at x = 3000, y = 0 and the centre height it is 0.5.
        const float bx = (g.xh(i) + 2000.0f) / 10000.0f;
        const float by = g.yh(j) / 10000.0f;
        const float bz = (g.zh(i, j, k) - 1400.0f) / 1400.0f;
        const float beta = std::sqrt(bx * bx + by * by + bz * bz);
        if (beta < 1.0f) {
          // The factor is pi/2, so c falls from 1 at the centre to 0 at the edge and the warming
          // fades out without a jump. At beta = 0.5, c * c is 0.5 and tha rises by 2.
          const float c = std::cos(1.5707964f * beta);
          s.tha(i, j, k) = s.tha(i, j, k) + 4.0f * c * c;
          // vapour only where there is a moisture set
          if (p.imoist == 1) {
            // Moves the humidity from its base value towards 0.95 with weight c * c: a base value
            // of 0.75 at weight 0.5 gives 0.85.
            const float rh = b.rh0(i, j, k) + c * c * (0.95f - b.rh0(i, j, k));
            // tha already includes the warming added above, so the saturation value belongs to the
            // warmed air. Multiplying by pi0 turns potential temperature into temperature.
            const float t = (b.th0(i, j, k) + s.tha(i, j, k)) * b.pi0(i, j, k);
            s.qa(i, j, k, p.nqv) = rh * rslf(b.prs0(i, j, k), t);
          }
        }
      }
}

// Normally returns with the model ready for time_loop. Two requests end the run here instead,
// after the initial output: iconly = 1, and an rstfrq near zero once a restart file is written.
void startup(RunState& rs, Model& m) {
  allocate_grid_and_buffers(m);
  param(rs, m.grid, m.comm);
  // dt8 is the double-precision copy of the step. It has to follow param, which settles dt.
  rs.dt8 = rs.dt;

  // Hands over the address and not the value, so the restart code can reach cflmax itself; it must
  // be in place before read_restart.
  set_restart_cflmax(&cflmax);

  allocate_base_state(m);
  base(m);
  copy_base_humidity(m);

  allocate_state_and_physics(rs, m);
  init3d(rs, m);

  if (parami.myid == 0) {
    say("");
    say("  allocating diagnostic arrays:  ntdiag,nqdiag = ", rs.ntdiag, rs.nqdiag);
    say("");
  }
  allocate_diagnostics(rs, m);
  allocate_work(rs, m.work);

  setup_output(rs, m);
  write_stats_descriptor(rs);
  init_physics(m);
  init_surface(rs, m);

  if (parami.irst == 1) {
    rs.restarted = 1;
    read_restart(rs, m);
    const ParamR& r = paramr;
    if (paraml.restart_reset_frqtim) {
      // The next output is counted from the restored time: mtime = 3600 with statfrq = 600 gives
      // 4200. A frequency of zero or less leaves the restored time as it is.
      if (r.statfrq > 0.0f) rs.stattim = rs.mtime + static_cast<double>(r.statfrq);
      if (r.tapfrq > 0.0f) rs.taptim = rs.mtime + static_cast<double>(r.tapfrq);
      if (r.rstfrq > 0.0f) rs.rsttim = rs.mtime + static_cast<double>(r.rstfrq);
      rs.nwrite = 1;
    }
    prt("");
    prt("  Using the following: ");
    prt("");
    prt("   stattim = ", rs.stattim);
    prt("   taptim  = ", rs.taptim);
    prt("   rsttim  = ", rs.rsttim);
    prt("   radtim  = ", rs.radtim);
    prt("");
  }
  if (paramr.run_time > 0.0f) {
    // run_time counts from the current model time, so this has to follow the restart: mtime = 3600
    // and run_time = 1800 give timax = 5400. The output set-up is then repeated for the new end
    // time.
    paramr.timax = static_cast<float>(static_cast<double>(paramr.run_time) + rs.mtime);
    prt("");
    prt("  Detected positive value for run_time. ");
    prt("     Using the following values: ");
    prt("        run_time = ", paramr.run_time);
    prt("        timax    = ", paramr.timax);
    prt("");
    setup_output(rs, m);
    write_stats_descriptor(rs);
  }

  // the descriptors name the times the restored files hold until the next output time
  if (rs.restarted == 1) describe_restored_output(rs);

  // Comes after read_restart, which would otherwise overwrite the bubble, and before the first
  // statistics and history output, which therefore include it.
  if (parami.irst == 1) warm_bubble(m);

  getset(rs, m);

  rs.sfcupdate = rs.restarted == 1 ? 0 : 1;
  rs.rtime = static_cast<float>(rs.mtime);
  sfc_and_turb(rs, m, false);

  if ((parami.idiff >= 1 && parami.difforder == 2) || parami.dns == 1) diff2def(m);

  if (parami.adapt_dt == 1) {
    // Refreshes dt from dt8, which a restart may have replaced, before the small step and the
    // microphysics constants are computed from it.
    rs.dt = static_cast<float>(rs.dt8);
    dtsmall(rs, rs.dt);
    if (rs.restarted == 0) {
      calccflquick(rs.dt, m.grid, m.state.ua, m.state.va, m.state.wa);
      // Seeds the sums with one sample, so an average formed from them in the initial statistics
      // divides by 1 and not by 0. They are cleared after statpack so that the time loop starts a
      // new interval.
      rs.ndtsum = 1;
      rs.dtsum = rs.dt;
      rs.cflsum = cflmax;
    }
    if (parami.imoist == 1 && parami.ptype == 2) consat2(rs.dt);
    if (parami.imoist == 1 && parami.ptype == 4) lfoice_init(rs.dt);
  }

  if (rs.restarted == 0) {
    prt("");
    prt("  initial conditions:");
    prt("");
  }

  // statpack expects the density to be in stat_density already, so this copy must come first.
  copy_density_for_stats(m);
  // after a restart whose writing step made no statistics, its last record is kept
  if (!(rs.restarted == 1 && restart_skip_initial_stats())) statpack(rs, m);
  if (parami.adapt_dt == 1) {
    rs.ndtsum = 0;
    rs.dtsum = 0.0;
    rs.cflsum = 0.0;
  }

  if ((parami.output_format == 1 || parami.output_format == 2) &&
      !(rs.restarted == 1 && restart_skip_initial_history())) {
    clear_reflectivity(m);
    writeout(rs, m, unit_history);
    if (parami.output_format == 1 && paraml.terrain_flag && parami.output_interp == 1)
      writeout(rs, m, unit_history_interp);
  }

  if (parami.iprcl == 1) {
    if (rs.parcels_restored == 0) {
      parcel_interp(rs, m);
      rs.rtime = static_cast<float>(rs.mtime);
      parcel_write(rs, m);
      describe_parcels_on_file(rs.prec - 1);
    } else if (parami.myid == 0) {
      say("");
      say("  NOTE:  skipping parcel_write ");
      say("");
    }
    // Set for new and restored parcels alike, so the next parcel time always counts from the
    // current model time.
    rs.prcltim = rs.mtime + static_cast<double>(paramr.prclfrq);
    if (parami.myid == 0) {
      say("");
      say("  prcltim = ", rs.prcltim);
      say("");
    }
  }

  rs.rtime = static_cast<float>(rs.mtime);
  time_stamp(rs.nstep, rs.rtime);

  prt("");
  prt("-------------Done with Preprocessors-----------");
  prt("");

  if (parami.iconly == 1) {
    prt("");
    prt("  User has requested initial conditions only");
    prt("     (iconly = 1)");
    prt("  ... stopping ... ");
    prt("");
    stop_with_code(55555);
  }

  // Any rstfrq within 1.0e-4 of zero, on either side, counts as zero; a value of -1 does not match
  // and the run goes on.
  if (std::fabs(paramr.rstfrq) < 1.0e-4f) {
    rs.nrst = 0;
    prt("");
    prt("  Detected rstfrq = 0 ");
    prt("  ... writing restart file ... ");
    prt("");
    write_restart(rs, m);
    prt("");
    prt("  ... stopping ... ");
    prt("");
    stop_with_code(55556);
  }
}

namespace {

void timing_summary(int nstep0, int nstep) {
  if (!paraml.procfiles) {
    for (const auto& c : timer_categories) {
      float mine = timestat.*c.field, sum = 0.0f;
      // Collective, so every rank must get here. The sum arrives on rank 0 only; elsewhere it
      // stays 0 and clears the timers, which go unprinted because doprint is then set on rank 0
      // alone.
      MPI_Reduce(&mine, &sum, 1, MPI_FLOAT, MPI_SUM, 0, MPI_COMM_WORLD);
      timestat.*c.field = sum / static_cast<float>(parami.numprocs);
    }
  }
  const TimeStat& t = timestat;
  float total = timer_total(t);
  const float mp_total = t.mpu1 + t.mpv1 + t.mpw1 + t.mpp1 + t.mpu2 + t.mpv2 + t.mpw2 + t.mpp2 +
                         t.mps1 + t.mps3 + t.mpq1 + t.mptk1 + t.mps2 + t.mps4 + t.mpq2 +
                         t.mptk2 + t.mpb;
  prt("");
  prt("Total time: ", total);
  prt("");
  // One percent of the total, so v / base is a percentage: for a total of 200 s, base is 2 and 50
  // s prints as 25. For totals below 0.01 s the divisor is 1, which avoids dividing by almost
  // nothing.
  const float base = total * 0.01f >= 1.0e-4f ? total * 0.01f : 1.0f;
  auto row = [&](const char* label, float v) {
    prtf("(3x,a8,' :  ',f10.2,2x,f6.2,'%')", std::string(label), v, v / base);
  };
  row("sound   ", t.sound);
  row("poiss   ", t.poiss);
  row("advs    ", t.advs);
  row("advu    ", t.advu);
  row("advv    ", t.advv);
  row("advw    ", t.advw);
  row("divx    ", t.divx);
  row("buoyan  ", t.buoyan);
  row("turb    ", t.turb);
  row("sfcphys ", t.sfcphys);
  row("tmix    ", t.tmix);
  row("cor     ", t.cor);
  row("diffu   ", t.diffu);
  row("rdamp   ", t.rdamp);
  row("microphy", t.microphy);
  row("satadj  ", t.satadj);
  row("fallout ", t.fallout);
  row("radiatio", t.radiatio);
  row("pbl     ", t.pbl);
  row("stat    ", t.stat);
  row("cflq    ", t.cflq);
  row("bc      ", t.bc);
  row("integ   ", t.integ);
  row("write   ", t.write);
  row("restart ", t.restart);
  row("misc    ", t.misc);
  row("swaths  ", t.swaths);
  row("pdef    ", t.pdef);
  row("prsrho  ", t.prsrho);
  row("parcels ", t.parcels);
  row("mp_total", mp_total);
  prt("");
  row("mpu1    ", t.mpu1);
  row("mpu2    ", t.mpu2);
  row("mpv1    ", t.mpv1);
  row("mpv2    ", t.mpv2);
  row("mpw1    ", t.mpw1);
  row("mpw2    ", t.mpw2);
  row("mpp1    ", t.mpp1);
  row("mpp2    ", t.mpp2);
  row("mps1    ", t.mps1);
  row("mps2    ", t.mps2);
  row("mps3    ", t.mps3);
  row("mps4    ", t.mps4);
  row("mpq1    ", t.mpq1);
  row("mpq2    ", t.mpq2);
  row("mptk1   ", t.mptk1);
  row("mptk2   ", t.mptk2);
  row("mpb     ", t.mpb);
  prt("");

  if (parami.myid == 0) {
    say("");
    if (!(total >= 1.0e-20f)) total = 1.0e-20f;  // also catches NaN
    // Multiplied as floats, because the product of three int sizes can exceed the int range.
    const float points = static_cast<float>(parami.nx) * static_cast<float>(parami.ny) *
                         static_cast<float>(parami.nz);
    // Grid-point steps per process and hour: 1000 steps on a million points in 3600 s with 10
    // processes give 1.0e8.
    const float mn = static_cast<float>(nstep - nstep0) * points /
                     ((total / 3600.0f) * static_cast<float>(parami.numprocs));
    say("  MN = ", mn);
    say("");
  }
}

void time_loop(RunState& rs, Model& m) {
  // Clears what the start-up has booked, so the timers cover the time loop only.
  for (const auto& c : timer_categories) timestat.*c.field = 0.0f;
  flush_output();
  MPI_Barrier(MPI_COMM_WORLD);
  double wall_start = 0.0;
  if (parami.myid == 0) wall_start = MPI_Wtime();
  // tick_sec has to be set before times are taken. The result of the first mytime call is dropped,
  // since it only sets the starting point for the next one.
  if (parami.timestats >= 1) {
    const TickReading r = read_tick_clock();
    timestat.tick_sec = 1.0f / static_cast<float>(r.rate);
    (void)mytime();
  }
  const int nstep0 = rs.nstep;
  float ref_total = 0.0f;

  // A step that does not advance the model time would never reach timax. The configuration
  // refuses dtl <= 0; this also covers a step restored from a restart file.
  if (static_cast<double>(paramr.timax) > rs.mtime && !(rs.dt8 > 0.0)) {
    if (parami.myid == 0) {
      say("");
      say("  The time step must be positive:  dt = ", rs.dt8);
      say("  (set dtl in param1 to a value greater than 0)");
      say("    ... stopping ko5 ... ");
      say("");
    }
    stop_after_barrier();
  }

  // solve advances mtime. The loop ends at the first time at or beyond timax, so the last step may
  // overshoot it.
  while (static_cast<double>(paramr.timax) > rs.mtime) {
    rs.nstep += 1;
    solve(rs, m);
    if (parami.timestats == 2) {
      const float total = timer_total(timestat);
      // The timers accumulate over the run, so the time of one step is the difference from the
      // previous total.
      sayf("('    timing for time step ',i12,':',f12.4,' s')", rs.nstep, total - ref_total);
      ref_total = total;
    }
  }

  // With an adaptive step and statistics every step the planned number of times was a guess.
  if (parami.output_format == 1 && parami.myid == 0 && parami.adapt_dt == 1 &&
      paramr.statfrq < 0.0f && parami.stat_out > 0) {
    say("  re-writing GrADS stats descriptor file .... ");
    // The initial record plus one per step: 100 steps give 101 times.
    write_statsctl(rs, rs.nstep + 1);
  }
  flush_output();
  MPI_Barrier(MPI_COMM_WORLD);
  // Books the wait at the barrier under mpb, so uneven finishing times show up there.
  if (parami.timestats >= 1) timestat.mpb += mytime();
  if (paraml.procfiles && parami.myid == 0) {
    const double wall_end = MPI_Wtime();
    say("");
    say("Total time (s): ", wall_end - wall_start);
    say("");
  }
  if (parami.timestats >= 1) timing_summary(nstep0, rs.nstep);
}

}  // namespace

int run_model(int argc, char** argv) {
  // Whole lines reach the shared output of the run, so lines of processes never mix.
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
  static RunState rs;
  static Model m;
  // Also resets myid and numprocs, so it has to run before the MPI calls that set them.
  presets(rs);

  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &parami.myid);
  MPI_Comm_size(MPI_COMM_WORLD, &parami.numprocs);

  read_param0();
  // With procfiles every rank prints, on unit 10; without it only rank 0 does, on the preset unit
  // 6.
  if (paraml.procfiles) {
    parami.printunit = 10;
    paraml.doprint = true;
  } else {
    paraml.doprint = false;
  }
  if (parami.myid == 0) paraml.doprint = true;

  sizes_and_bounds();
  startup(rs, m);
  time_loop(rs, m);

  // every output file is closed by the call that wrote it; the print file after its last line
  close_print_file();
  flush_output();
  MPI_Finalize();
  // Every rank prints this line. No communication is allowed after MPI_Finalize, so it uses the
  // rank stored in parami.
  say("Program terminated normally:  myid=", parami.myid);
  return 0;
}

}  // namespace ko5
