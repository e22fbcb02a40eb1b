#!/usr/bin/env python3
"""Benchmark runner: one table of cases, each a namelist (a case folder or the tests' base
namelist, with edits) run on one or more process grids, or a benchmark program of bench/.

  bench/run.py                 lists the cases
  bench/run.py CASE...         runs them (bench/run.py all: every case)
  bench/run.py --quick CASE    a few steps only, to see that a case works
  bench/run.py --check         checks every case's namelist edits without running
  bench/run.py --np 1,4 CASE   only the model runs on these process counts

For each model run it prints point-steps per second per process (the log's MN line / 3600),
the shares of the named timer rows and of the top rows of the timing table, the acoustic
solver's ns per point per sub-step (sound / (points * steps * sub-steps per step)) beside the triad
bandwidth measured in the same run on 1 and N bound processes, the bytes per point-step and per
point per sub-step that time would stream at the triad rate per process of N processes, and, where a variant runs on
several process counts, the scaling efficiency (rate per process on N / rate on 1).
Processes are bound one to a core (--bind-to core --map-by core), unlike the tests.
"""
import argparse
import fnmatch
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "cases"))
import ko5case  # noqa: E402  (set_keys: an edit of a key not in the namelist fails)

LANDUSE = os.path.join(ROOT, "examples", "LANDUSE.TBL")
MODEL = "ko5-insert-bubble-into-restart"
NO_OUTPUT = dict(tapfrq=1.0e6, statfrq=1.0e6, prclfrq=1.0e6, rstfrq=-3600.0)


# ---------------------------------------------------------------------------------------
# Namelist inputs that a table row cannot hold as plain edits.

def history_outputs(text):
    """20 3-D scalar fields of the history file, no 2-D, u, v or w fields."""
    keep = {"output_zh", "output_th", "output_thpert", "output_prs", "output_prspert",
            "output_pi", "output_pipert", "output_rho", "output_rhopert", "output_qv",
            "output_qvpert", "output_q", "output_buoyancy"}
    names = ("output_path", "output_basename", "output_format", "output_filetype",
             "output_interp")
    keys = re.findall(r"^\s*(output_\w+)\s*=", text, flags=re.M)
    return {k: int(k in keep) for k in keys if k not in names}


def radiation_sounding():
    """A moist sounding file of 80 levels: theta rising 4 K/km, qv falling with 2.5 km."""
    lines = ["1000.0 300.0 16.0"]
    for k in range(1, 81):
        z = 250.0 * k
        lines.append("%.1f %.4f %.6f 5.0 0.0" % (z, 300.0 + 0.004 * z,
                                                 16.0 * math.exp(-z / 2500.0)))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------
# The table.
#
# A model case: base ("warm_bubble": bench/warm_bubble/namelist.input; "base": the tests'
# base namelist), edits (key: value; a key with * sets every key it matches; a function of
# the namelist text returns more edits), grids (nodex, nodey), timers (rows of the timing
# table to report), variants (label, edits[, grids]) run in turn, each on its grids, tile
# (ni, nj): nx, ny follow the grid (ni * nodex), append (text added to the namelist), files
# (name: function returning the text), show (extra figures, see report_extra).
# A program case: program (an executable of the build, or "python3 FILE"), runs
# ([(np, args), ...]), optional namelist as above (written to the run folder), quick
# (args of a short run), dd (bytes: the disk's rate for as many bytes before and after).

WB_ADV = ["sound", "advs", "advu", "advv", "advw"]
MOIST3D = dict(eqtset=1, dx=2000.0, dy=2000.0, dz=400.0, dtl=6.0, iorigin=1, isnd=5,
               iinit=1, timestats=1, output_dbz=0, tapfrq=1.0e5, statfrq=1.0e5)
WALLS = dict(wbc=3, ebc=3, sbc=3, nbc=3)


def ready_case(name, about, grids, timers):
    """A ready case of examples/ shortened to 10 minutes without output."""
    return dict(name=name, about=about, base="examples/" + name, grids=grids, timers=timers,
                edits=dict(timax=600.0, timestats=1, **NO_OUTPUT))


CASES = [
    dict(name="density_current",
         about="The speed target: a dry, neutral 20 km x 0.8 km x 10 km periodic box at 50 m "
               "(400 x 16 x 200), the cold-pool density current (iinit 5, centred: iorigin 2), "
               "dtl 0.3 s, nsound 6, psolver 3, fifth order, no output, 60 s (200 steps), on "
               "1, 4 (4 x 1) and 8 (8 x 1) processes.",
         base="base",
         edits=dict(nx=400, ny=16, nz=200, dx=50.0, dy=50.0, dz=50.0, ztop=10000.0, dtl=0.3,
                    timax=60.0, nsound=6, psolver=3, hadvordrs=5, vadvordrs=5, hadvordrv=5,
                    vadvordrv=5, advwenos=0, advwenov=0, imoist=0, iturb=0, irdamp=0, idiff=0,
                    isnd=1, iwnd=0, iinit=5, iorigin=2, wbc=1, ebc=1, sbc=1, nbc=1, bbc=1,
                    tbc=1, sfcmodel=0, oceanmodel=0, timestats=1, **NO_OUTPUT),
         grids=[(1, 1), (4, 1), (8, 1)], timers=WB_ADV),
    dict(name="warm_bubble",
         about="The dry 3-D warm bubble of bench/warm_bubble (128 x 128 x 64, dx 500 m, dz "
               "250 m, dtl 3 s, 50 steps, psolver 3, periodic) on 1 and 4 (2 x 2) processes; "
               "then on 4 with WENO advection and with psolver 2 and 6.",
         base="warm_bubble", grids=[(1, 1), (2, 2)], timers=WB_ADV,
         variants=[("fifth order, psolver 3", {}),
                   ("WENO", dict(advwenos=1, advwenov=1), [(2, 2)]),
                   ("psolver 2", dict(psolver=2), [(2, 2)]),
                   ("psolver 6", dict(psolver=6), [(2, 2)])]),
    dict(name="warm_bubble_256",
         about="bench/warm_bubble widened to 256 x 256 x 64 on 1 and 8 (4 x 2) processes.",
         base="warm_bubble", edits=dict(nx=256, ny=256), grids=[(1, 1), (4, 2)],
         timers=WB_ADV),
    ready_case("supercell",
               "The supercell ready case (examples/supercell: 60 x 60 x 36 of 2 km x 500 m, "
               "two-moment ice, bulk surface) shortened to 10 minutes (100 steps) without "
               "output, on 4 (2 x 2) and 8 (4 x 2) processes.",
               grids=[(2, 2), (4, 2)], timers=WB_ADV + ["microphy", "turb"]),
    ready_case("boundary_layer",
               "The boundary-layer ready case (examples/boundary_layer: 64 x 64 x 40 of "
               "100 m x 50 m, TKE closure, surface layer, nsound 14) shortened to 10 minutes "
               "(300 steps) without output, on 4 (2 x 2) processes.",
               grids=[(2, 2)], timers=WB_ADV + ["turb", "sfcphys"]),
    ready_case("hill",
               "The flow-over-a-hill ready case (examples/hill: 200 x 4 x 100 of 200 m, "
               "terrain, open sides, nsound 8) shortened to 10 minutes (300 steps) without "
               "output, on 1 and 4 (4 x 1) processes.",
               grids=[(1, 1), (4, 1)], timers=WB_ADV),
    dict(name="hill_wide",
         about="The hill ready case widened to 800 x 16 x 100 (1.28 M points, as many as the "
               "density current), 40 s (20 steps) without output, on 1 and 8 (8 x 1) "
               "processes: the sub-steps with terrain at the memory wall.",
         base="examples/hill", edits=dict(nx=800, ny=16, timax=40.0, timestats=1, **NO_OUTPUT),
         grids=[(1, 1), (8, 1)], timers=WB_ADV),
    dict(name="advection",
         about="Advection per call: bench/warm_bubble with Kessler rain (three moisture "
               "scalars) on 4 (2 x 2) processes, fifth order without and with the "
               "positive-definite fluxes (pdscheme 0, 1), and WENO (advwenos = advwenov = 1).",
         base="warm_bubble", edits=dict(imoist=1, ptype=1), grids=[(2, 2)],
         timers=["advs", "advu", "advv", "advw", "pdef"], show=["percall"],
         variants=[("fifth order", dict(pdscheme=0)), ("pdscheme 1", dict(pdscheme=1)),
                   ("WENO", dict(pdscheme=0, advwenos=1, advwenov=1))]),
    dict(name="turbulence",
         about="Subgrid turbulence in bench/warm_bubble on 4 (2 x 2): none, then iturb 1 "
               "(tconfig 1), 2 and 3 (tconfig 2): the turb and tmix shares.",
         base="warm_bubble", grids=[(2, 2)], timers=["turb", "tmix"], show=["vs_first"],
         variants=[("iturb 0", dict(iturb=0)), ("iturb 1", dict(iturb=1, tconfig=1)),
                   ("iturb 2", dict(iturb=2, tconfig=1)), ("iturb 3", dict(iturb=3, tconfig=2))]),
    dict(name="parcels",
         about="The 36000 parcels of the seeding lattice in bench/warm_bubble on 4 (2 x 2): "
               "none, sampled every 60 s with the position columns and with every column, "
               "and sampled every step.",
         base="warm_bubble", grids=[(2, 2)], timers=["parcels"], show=["vs_first"],
         variants=[("no parcels", dict(iprcl=0, nparcels=1)),
                   ("60 s, positions", {"iprcl": 1, "nparcels": 36000, "prclfrq": 60.0,
                                        "prcl_*": 0}),
                   ("60 s, every column", {"iprcl": 1, "nparcels": 36000, "prclfrq": 60.0,
                                           "prcl_*": 1}),
                   ("every step", {"iprcl": 1, "nparcels": 36000, "prclfrq": -1.0,
                                   "prcl_*": 1})]),
    dict(name="surface",
         about="The bulk surface layer in bench/warm_bubble with the TKE closure on 4 (2 x 2): "
               "no surface (sfcmodel 0, bbc 1), then sfcmodel 1 over warm water (bbc 3, "
               "isfcflx 1, tsk0 303 K); the sfcphys share and the start-up time (launch to "
               "the first step).",
         base="warm_bubble", edits=dict(iturb=1, tconfig=1, tsk0=303.0), grids=[(2, 2)],
         timers=["sfcphys"], show=["startup"],
         variants=[("no surface", dict(sfcmodel=0, bbc=1, isfcflx=0)),
                   ("sfcmodel 1", dict(sfcmodel=1, bbc=3, isfcflx=1))]),
    dict(name="surface_layer",
         about="The surface step of a moist case on the bench/warm_bubble grid (Kessler, TKE "
               "closure, bbc 3, a land strip between water, 15 m/s wind) on 4 (2 x 2): "
               "sfcmodel 1, and 2 and 3 with the slab land model and the ocean mixed layer.",
         base="warm_bubble", grids=[(2, 2)], timers=["sfcphys"],
         edits=dict(imoist=1, ptype=1, iturb=1, tconfig=1, bbc=3, isfcflx=1, initsfc=2,
                    iwnd=5),
         variants=[("sfcmodel 1", dict(sfcmodel=1, oceanmodel=1)),
                   ("sfcmodel 2", dict(sfcmodel=2, oceanmodel=2)),
                   ("sfcmodel 3", dict(sfcmodel=3, oceanmodel=2))]),
    dict(name="pbl",
         about="The nonlocal boundary layer (ipbl 1) in a convective boundary layer (neutral "
               "under stable, water 3 K warmer, sfcmodel 2, iturb 0, random start), 64 x 64 "
               "x 60 points per process (500 m x 25 m), 40 steps of 4 s, on 1 and 4 (2 x 2): "
               "the pbl share and its column updates per second per process.",
         base="base", tile=(64, 64), grids=[(1, 1), (2, 2)], timers=["pbl"], show=["pblcols"],
         edits=dict(nz=60, dx=500.0, dy=500.0, dz=25.0, ztop=1500.0, dtl=4.0, timax=160.0,
                    tapfrq=1.0e9, statfrq=-1.0, rstfrq=-1.0, timestats=1, wbc=1, ebc=1, sbc=1,
                    nbc=1, irdamp=0, idiss=0, output_dissten=0, isnd=12, iwnd=1, iinit=0,
                    irandp=1, ptype=1, bbc=3, isfcflx=1, sfcmodel=2, ipbl=1, iturb=0,
                    tsk0=303.0, xland0=2.0)),
    dict(name="radiation",
         about="Radiation (radopt 1) in a moist 64 x 64 x 60 box (dz 250 m, ptype 5, bulk "
               "surface) on 1 process: radiation every step for 3 steps, and 60 steps with "
               "one radiation time; ms per column per radiation time and the radiatio share.",
         base="base", grids=[(1, 1)], timers=["radiatio"], show=["radcol"],
         files={"input_sounding": radiation_sounding},
         edits=dict(nx=64, ny=64, nz=60, dx=1000.0, dy=1000.0, dz=250.0, dtl=5.0, wbc=1, ebc=1,
                    sbc=1, nbc=1, bbc=3, sfcmodel=1, isfcflx=1, cecd=2, tsk0=302.0, lu0=16,
                    iinit=0, isnd=7, imoist=1, ptype=5, radopt=1, timestats=1, tapfrq=1.0e5,
                    statfrq=1.0e5, hour=18),
         variants=[("every step", dict(timax=15.0, dtrad=0.0)),
                   ("dtrad 60 dt", dict(timax=300.0, dtrad=300.0))]),
    dict(name="thompson_kessler",
         about="Thompson (ptype 3) against Kessler (ptype 1) in the 3-D moist bubble on 40 x "
               "40 x 40 (dx 2 km, dz 400 m, dtl 6 s, 30 min) on 1 process: ms per step of "
               "the microphy timer, and with Kessler's saturation adjustment and fallout, "
               "which have timers of their own.",
         base="base", grids=[(1, 1)], timers=["microphy", "satadj", "fallout"], show=["mpstep"],
         edits=dict(nx=40, ny=40, nz=40, timax=1800.0, **MOIST3D),
         variants=[("Thompson", dict(ptype=3)), ("Kessler", dict(ptype=1))]),
    dict(name="moist_bubble",
         about="The moist warm bubble slab (saturated neutral sounding, 200 x 4 x 100 of 100 m, "
               "1000 s, walls) on 4 (4 x 1): the reversible warm scheme (ptype 6, v_t 0) and "
               "Kessler (ptype 1); microphy, satadj and fallout shares (moist_bubble_check "
               "reports the largest w and theta-e perturbation).",
         base="base", grids=[(4, 1)], timers=["microphy", "satadj", "fallout"],
         edits=dict(nx=200, ny=4, nz=100, dx=100.0, dy=100.0, dz=100.0, dtl=0.8, nsound=6,
                    timax=1000.0, tapfrq=1.0e5, statfrq=1.0e5, prclfrq=1.0e5, iturb=0,
                    sfcmodel=0, oceanmodel=0, wbc=3, ebc=3, sbc=1, nbc=1, bbc=1, tbc=1,
                    irdamp=0, isnd=4, iwnd=0, iinit=4, iorigin=2, idiss=0, eqtset=2,
                    output_dbz=0, v_t=0.0, timestats=1),
         variants=[("ptype 6", dict(ptype=6)), ("ptype 1", dict(ptype=1))]),
    dict(name="moist_bubble_check",
         about="The moist warm bubble slab through ko5_step_test (start and end fields) and "
               "tests/mpi/moist_bubble_check.py: the largest w and theta-e perturbation at "
               "1000 s on 4 (4 x 1).",
         program="ko5_step_test",
         runs=[(1, "start write {run} {mb} ptype=6 basestate=1 steps=0 nodex=1 nodey=1"),
               (4, "end write {run} {mb} ptype=6 basestate=1 steps={steps} nodex=4 nodey=1"),
               (0, "python3 {root}/tests/mpi/moist_bubble_check.py report {run}/start.ref "
                   "{run}/end.ref 200 4")],
         steps=1250, quick_steps=5, grep=r"reference written|largest w"),
    dict(name="goddard",
         about="The Goddard 3-ice scheme (ptype 2) in the 3-D moist bubble (50 x 50 x 36, "
               "dx 2 km, dz 500 m, dtl 6 s, 40 min, walls) on 4 (2 x 2), graupel and hail; "
               "then its start-up tables (the GoddardRecords.Tables unit test).",
         base="base", grids=[(2, 2)], timers=["microphy", "satadj", "fallout"],
         edits=dict(ptype=2, nx=50, ny=50, nz=36, dx=2000.0, dy=2000.0, dz=500.0, dtl=6.0,
                    nsound=8, timax=2400.0, tapfrq=1.0e5, statfrq=1.0e5, prclfrq=1.0e5,
                    zd=14000.0, iwnd=0, iorigin=1, output_dbz=0, timestats=1, **WALLS),
         variants=[("ihail 0", dict(ihail=0)), ("ihail 1", dict(ihail=1))],
         then=dict(program="ko5_unit_tests", runs=[(0, "--gtest_filter=GoddardRecords.Tables")],
                   grep=r"OK \] GoddardRecords"))
    ,
    dict(name="lfo",
         about="The LFO 3-ice scheme (ptype 4) in the 3-D moist bubble (64 x 64 x 36 of 1.5 km "
               "x 500 m, dtl 6 s, one hour, walls, eqtset 1) on 4 (2 x 2); then lfoice_init "
               "per call (the rebuild at each change of an adaptive step).",
         base="base", grids=[(2, 2)], timers=["microphy", "fallout", "pdef"],
         edits=dict(nx=64, ny=64, nz=36, dx=1500.0, dy=1500.0, dz=500.0, dtl=6.0, timax=3600.0,
                    tapfrq=1.0e5, statfrq=1.0e5, prclfrq=1.0e5, timestats=1, ptype=4,
                    eqtset=1, output_dbz=0, isnd=5, iinit=1, iorigin=1, zd=14000.0, **WALLS),
         then=dict(program="ko5_lfo_init_bench", runs=[(0, "200")], quick="5")),
    dict(name="morrison",
         about="The two-moment scheme (ptype 5, graupel, eqtset 2) in the 3-D moist bubble of "
               "24 x 24 x 30 (dx 4 km, dz 500 m, dtl 10 s, one hour) on 1 process without and "
               "with reflectivity (output_dbz 1, history every 300 s): microphy ms per step "
               "and per reflectivity step.",
         base="base", grids=[(1, 1)], timers=["microphy", "write"], show=["mpstep", "dbz"],
         edits=dict(ptype=5, ihail=0, eqtset=2, nx=24, ny=24, nz=30, dx=4000.0, dy=4000.0,
                    dz=500.0, dtl=10.0, timax=3600.0, tapfrq=300.0, statfrq=1.0e5, iorigin=1,
                    isnd=5, iinit=1, timestats=1, output_fallvel=0),
         variants=[("output_dbz 0", dict(output_dbz=0)), ("output_dbz 1", dict(output_dbz=1))]),
    dict(name="morrison_refl",
         about="Morrison 10-cm reflectivity (ko5_morrison_refl_bench): us per dry column and per "
               "melting level, and the reflectivity step of 64 x 64 x 40 with 10 % and 50 % "
               "of the columns melting.",
         program="ko5_morrison_refl_bench",
         runs=[(0, "40 8 64 64 0.1 2000"), (0, "40 8 64 64 0.5 2000")],
         quick=["40 8 64 64 0.1 20", "40 8 64 64 0.5 20"]),
    dict(name="nssl_storm",
         about="The NSSL scheme with hail (ptype 27) in the 3-D moist bubble (64 x 64 x 40, dx "
               "2 km, dz 400 m, dtl 6 s), 60 and 300 steps, on 1 and 4 (2 x 2): microphy ms "
               "per step and us per column and step.",
         base="base", grids=[(1, 1), (2, 2)], timers=["microphy"], show=["mpstep"],
         edits=dict(ptype=27, nx=64, ny=64, nz=40, **MOIST3D),
         append="\n &nssl2mom_params\n /\n",
         variants=[("60 steps", dict(timax=360.0)), ("300 steps", dict(timax=1800.0))]),
    dict(name="nssl_column",
         about="The NSSL driver on one 64 x 64 x 40 tile of a precipitating core per form "
               "(ptypes 26, 27, 28): s per call, us per column, us per point of "
               "sedimentation, process rates and condensation.",
         program="ko5_nssl_column_bench", runs=[(1, "10")], quick="1"),
    dict(name="nssl_setup",
         about="The NSSL start-up (nssl_2mom_init, two-moment with hail): first build and mean "
               "of ten rebuilds on 1 and 4 processes (slowest process), table MB per process.",
         program="ko5_nssl_setup_bench", runs=[(1, "10"), (4, "10")], quick="1"),
    dict(name="thompson",
         about="The Thompson scheme (ptype 3) in the 3-D moist bubble (64 x 64 x 40, dx 2 km, "
               "dz 400 m, dtl 6 s, 30 min) on 1 and 4 (2 x 2), and the same domain without "
               "the bubble (every column idle): microphy ms per step, us per column-step.",
         base="base", grids=[(1, 1), (2, 2)], timers=["microphy"], show=["mpstep"],
         edits=dict(ptype=3, nx=64, ny=64, nz=40, timax=1800.0, **MOIST3D),
         variants=[("bubble", dict(iinit=1)), ("quiet", dict(iinit=0))]),
    dict(name="thompson_init",
         about="The Thompson start-up tables (ko5_thompson_test bench): thompson_init on 1 "
               "and 8 processes (slowest process), table memory per process and per node.",
         program="tests/mpi/ko5_thompson_test", runs=[(1, "bench"), (8, "bench")]),
    dict(name="history_output",
         about="One history output time on its own (ko5_history_bench): 20 3-D scalars of "
               "256 x 256 x 64 on 4 (2 x 2), one shared file, ppnode 1 and 2; dd's rate for "
               "the same bytes before and after.",
         program="tests/mpi/ko5_history_bench", base="base",
         edits=dict(nx=256, ny=256, nz=64, nodex=2, nodey=2, dx=1000.0, dy=1000.0, dz=250.0,
                    iptra=1, npt=6, timestats=0, timax=6.0, output_filetype=1),
         edit_fn=history_outputs, dd=256 * 256 * 64 * 20 * 4,
         variants=[("ppnode 1", dict(ppnode=1)), ("ppnode 2", dict(ppnode=2))],
         runs=[(4, "5")], quick="1", grep=r"^history_bench:"),
    dict(name="restart_io",
         about="Restart-set write and read of a moist 256 x 256 x 64 domain on 4 (2 x 2) "
               "(ko5_restart_bench), shared-file layout 2 and node-file layout 3, beside "
               "dd's sequential rate (target: half of it).",
         program="tests/mpi/ko5_restart_bench", base="base",
         edits=dict(nx=256, ny=256, nz=64, dx=2000.0, dy=2000.0, dz=250.0, ztop=16000.0,
                    nodex=2, nodey=2, ppnode=2, dtl=2.0, timax=2.0, tapfrq=1.0e6,
                    statfrq=1.0e6, rstfrq=1.0e6, irst=0, rstnum=0,
                    restart_reset_frqtim=".false.", iorigin=1),
         dd=512 * 1048576,
         variants=[("layout 2", dict(restart_filetype=2)), ("layout 3", dict(restart_filetype=3))],
         runs=[(4, "")], grep=r"^restart_bench:"),
    dict(name="comm",
         about="Halo exchanges of one Runge-Kutta stage on a doubly periodic 2 x 2 grid "
               "(ko5_comm_bench 128 128 40 6 200): us per stage set and per exchange.",
         program="tests/mpi/ko5_comm_bench", runs=[(4, "128 128 40 6 200")],
         quick="128 128 40 6 5"),
    dict(name="triad",
         about="The machine's triad bandwidth (ko5_triad) on 1, 4 and 8 bound processes.",
         program="tests/mpi/ko5_triad", runs=[(1, ""), (4, ""), (8, "")]),
]

# Programs built under tests/mpi.
for c in CASES:
    for row in (c, c.get("then") or {}):
        p = row.get("program", "")
        if p.startswith("ko5_") and p != "ko5_unit_tests":
            row["program"] = "tests/mpi/" + p
BY_NAME = {c["name"]: c for c in CASES}
# The moist-bubble slab as step_test keys.
BY_NAME["moist_bubble_check"]["mb"] = " ".join(
    "%s=%s" % kv for kv in BY_NAME["moist_bubble"]["edits"].items()
    if kv[0] != "timestats")


# ---------------------------------------------------------------------------------------
# Namelists.

class EditError(Exception):
    pass


def base_folder(base):
    """The folder of a ready case (base "examples/NAME"), or None."""
    return os.path.join(ROOT, base) if base.startswith("examples/") else None


def base_text(base):
    folder = base_folder(base)
    path = os.path.join(folder, "namelist.input") if folder else {
        "warm_bubble": os.path.join(HERE, "warm_bubble", "namelist.input"),
        "base": ko5case.BASE_NAMELIST}[base]
    with open(path) as f:
        return f.read()


def apply_edits(case, text, edits):
    """Applies edits in order; a key missing from the namelist stops the case loudly."""
    for k, v in edits.items():
        keys = [k]
        if "*" in k:
            keys = [n for n in re.findall(r"^\s*(\w+)\s*=", text, flags=re.M)
                    if fnmatch.fnmatch(n, k)]
            if not keys:
                raise EditError("%s: no namelist key matches %s" % (case["name"], k))
        for key in keys:
            try:
                text = ko5case.set_keys(text, **{key: v})
            except KeyError as e:
                raise EditError("%s: cannot edit %s = %s: %s" % (case["name"], key, v, e))
    return text


def namelist(case, variant_edits, grid, quick):
    text = base_text(case["base"])
    edits = {}
    if case.get("edit_fn"):
        edits.update(case["edit_fn"](text))
    edits.update(case.get("edits", {}))
    edits.update(variant_edits)
    if grid is not None:
        edits.update(nodex=grid[0], nodey=grid[1])
        if case.get("tile"):
            edits.update(nx=case["tile"][0] * grid[0], ny=case["tile"][1] * grid[1])
    if quick and grid is not None:
        dtl = float(edits.get("dtl", value(text, "dtl")))
        timax = float(edits.get("timax", value(text, "timax")))
        edits["timax"] = min(timax, 3 * dtl)
    text = apply_edits(case, text, edits)
    return text + case.get("append", "")


def value(text, key):
    m = re.search(r"^\s*%s\s*=\s*([^,\n]*)," % re.escape(key), text, flags=re.M | re.I)
    if not m:
        raise EditError("no key %s in the namelist" % key)
    return m.group(1).strip()


def variants(case):
    out = []
    for v in case.get("variants") or [("", {})]:
        label, edits = v[0], v[1]
        grids = v[2] if len(v) > 2 else case.get("grids", [None])
        out.append((label, edits, grids))
    return out


# ---------------------------------------------------------------------------------------
# Running.

class Runner:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.scratch = args.scratch or tempfile.mkdtemp(prefix="ko5-bench-")
        os.makedirs(self.scratch, exist_ok=True)
        self.root_flag = ["--allow-run-as-root"] if os.geteuid() == 0 else []
        self.env = dict(os.environ, OMPI_MCA_btl_vader_single_copy_mechanism="none")

    def mpirun(self, np):
        return ["mpirun"] + self.root_flag + ["--bind-to", "core", "--map-by", "core",
                                              "-np", str(np)]

    def exe(self, name):
        path = os.path.join(self.build, name)
        if not os.path.exists(path):
            raise SystemExit("no %s: build it (or give --build)" % path)
        return path

    def folder(self, *parts):
        d = os.path.join(self.scratch, *parts)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d

    def launch(self, cmd, cwd, log, mark=None):
        """Runs cmd, its output to log; returns (rc, seconds, seconds to the first line
        holding mark)."""
        t0 = time.monotonic()
        t_mark = None
        with open(log, "w") as out:
            p = subprocess.Popen(cmd, cwd=cwd, env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, errors="replace")
            for line in p.stdout:
                out.write(line)
                if mark and t_mark is None and mark in line:
                    t_mark = time.monotonic() - t0
            rc = p.wait()
        return rc, time.monotonic() - t0, t_mark

    def busy(self):
        """Processes running or runnable now, not counting this runner."""
        counts = []
        for _ in range(5):
            with open("/proc/loadavg") as f:
                counts.append(int(f.read().split()[3].split("/")[0]) - 1)
            time.sleep(0.1)
        return min(counts)

    def warn_load(self, np):
        others = self.busy()
        ncores = os.cpu_count() or 1
        if others > 0:
            print("  warning: %d other processes running on %d cores before this %d-process run: "
                  "figures are indicative" % (others, ncores, np))

    def triad(self, np):
        cmd = self.mpirun(np) + [self.exe("tests/mpi/ko5_triad"), "64", "10"]
        p = subprocess.run(cmd, env=self.env, capture_output=True, text=True)
        m = re.search(r"([\d.]+) GB/s per process, ([\d.]+) GB/s total", p.stdout)
        if not m:
            print("  triad on %d failed:\n%s%s" % (np, p.stdout, p.stderr))
            return None
        return float(m.group(1)), float(m.group(2))


def parse_log(path):
    rows, total, mn, nrad, ndbz = {}, None, None, 0, 0
    row = re.compile(r"^\s+(\w+)\s*:\s+(-?[\d.]+)\s+(-?[\d.]+)%")
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("Total time:"):
                total = float(line.split()[2])
            elif line.startswith("  MN = "):
                mn = float(line.split()[2])
            elif line.startswith("  Calculating radiation tendency:"):
                nrad += 1
            elif re.match(r"^  Getting dbz \.\.\. *$", line):
                ndbz += 1
            else:
                m = row.match(line)
                if m and total is not None and m.group(1) not in rows:
                    # seconds from the share: the table prints seconds to 0.01 s only
                    sec, share = float(m.group(2)), float(m.group(3))
                    if total * 0.01 >= 1.0e-4:
                        sec = share * total * 0.01
                    rows[m.group(1)] = (sec, share)
    return dict(rows=rows, total=total, mn=mn, nrad=nrad, ndbz=ndbz)


def run_model_case(r, case, quick):
    name = case["name"]
    results = []
    for vi, (label, vedits, grids) in enumerate(variants(case)):
        if r.args.np:
            grids = [g for g in grids if g[0] * g[1] in r.args.np]
        nps = sorted({g[0] * g[1] for g in grids})
        bw = {n: r.triad(n) for n in sorted(set([1] + nps))}
        rates = {}
        for grid in grids:
            np = grid[0] * grid[1]
            text = namelist(case, vedits, grid, quick)
            d = r.folder(name, "v%d-%dx%d" % (vi, grid[0], grid[1]))
            with open(os.path.join(d, "namelist.input"), "w") as f:
                f.write(text)
            shutil.copy(LANDUSE, d)
            folder = base_folder(case["base"])
            if folder:  # the ready case's input files (its sounding)
                for fname in os.listdir(folder):
                    if fname.startswith("input_"):
                        shutil.copy(os.path.join(folder, fname), d)
            for fname, fn in case.get("files", {}).items():
                with open(os.path.join(d, fname), "w") as f:
                    f.write(fn())
            r.warn_load(np)
            log = os.path.join(d, "log.txt")
            rc, wall, t_first = r.launch(r.mpirun(np) + [r.exe(MODEL)], d, log,
                                         mark="Done with Preprocessors")
            res = parse_log(log)
            head = "%s%s, %d process%s (%d x %d)" % (name, " [" + label + "]" if label else "",
                                                    np, "" if np == 1 else "es", grid[0], grid[1])
            if rc != 0 or res["mn"] is None:
                print("%s: FAILED (exit %d), log %s" % (head, rc, log))
                r.failed.append(name)
                continue
            nx, ny, nz = (int(value(text, k)) for k in ("nx", "ny", "nz"))
            points = nx * ny * nz
            rate = res["mn"] / 3600.0
            steps = round(res["mn"] * res["total"] * np / (3600.0 * points))
            rates[np] = rate
            out = dict(label=label, np=np, rate=rate, steps=steps, res=res, wall=wall,
                       points=points, text=text, t_first=t_first, vi=vi)
            results.append(out)
            print("%s: %.4g point-steps/s per process  (%d steps, %.2f s timed, %.1f s wall)"
                  % (head, rate, steps, res["total"], wall))
            print("  shares: " + shares(res["rows"], case.get("timers", [])))
            # bytes the step could move per point at the triad rate of as many processes
            bn = bw.get(np)
            if bn and rate > 0:
                print("  memory at the triad rate (%.2f GB/s per process): %.2f KB per point-step"
                      % (bn[0], bytes_at_triad(1.0 / rate, bn[0]) / 1000.0))
            nsound = int(value(text, "nsound"))
            nsub = substeps_per_step(nsound)
            sound = res["rows"].get("sound", (0.0, 0.0))[0]
            if sound > 0 and steps > 0:
                ns = 1.0e9 * sound / (points / np * steps * nsub)
                b1 = bw.get(1)
                bws = ""
                if b1 and np == 1:
                    bws = "   triad: 1 process %.2f GB/s" % b1[0]
                elif b1 and bn:
                    bws = ("   triad: 1 process %.2f GB/s; %d: %.2f GB/s per process, %.2f total"
                           % (b1[0], np, bn[0], bn[1]))
                print("  sound: %.2f ns per point per sub-step (nsound %d: %d sub-steps per step)%s"
                      % (ns, nsound, nsub, bws))
                if bn:
                    print("  sound at the triad rate: %.0f B per point per sub-step"
                          % bytes_at_triad(ns * 1.0e-9, bn[0]))
            if np in rates and 1 in rates and np != 1:
                print("  scaling efficiency on %d: %.2f (rate per process / rate on 1)"
                      % (np, rates[np] / rates[1]))
            report_extra(case, out, results)
    return results


def bytes_at_triad(seconds, gbs):
    """Bytes a process streams in the given seconds at its triad rate (GB/s)."""
    return seconds * gbs * 1.0e9


def substeps_per_step(nsound):
    """Acoustic sub-steps of the three Runge-Kutta stages of one step: the first stage takes
    the smallest count whose sub-step is not longer than dt/nsound over dt/3, the second
    nsound/2, the third nsound (2 + 3 + 6 = 11 for nsound 6)."""
    n1 = int(math.floor(nsound / 3.0 + 0.5))
    if 3 * n1 < nsound:
        n1 += 1
    return n1 + int(0.5 * nsound) + nsound


def shares(rows, named):
    """The named rows, then the top rows (mp_total is a subtotal of the mp rows)."""
    parts = ["%s %.2f%%" % (k, rows[k][1]) for k in named if k in rows]
    top = sorted((k for k in rows if k != "mp_total"), key=lambda k: -rows[k][1])[:5]
    return ", ".join(parts) + ("  | top: " if parts else "top: ") + ", ".join(
        "%s %.1f%%" % (k, rows[k][1]) for k in top)


def report_extra(case, out, results):
    show, res, np, steps = case.get("show", []), out["res"], out["np"], out["steps"]
    rows = res["rows"]
    ppp = out["points"] / np  # points per process
    text = out["text"]
    cols = int(value(text, "nx")) * int(value(text, "ny")) / np
    if "percall" in show and steps:
        # advs and advu run once per Runge-Kutta stage (advs over every scalar)
        first = next(o for o in results if o["np"] == np)
        f = lambda o, k: 1.0e9 * o["res"]["rows"].get(k, (0, 0))[0] / (ppp * o["steps"] * 3)
        print("  per call (RK stage): " + ", ".join(
            "%s %.2f ns/point (x%.2f)" % (k, f(out, k), f(out, k) / max(f(first, k), 1e-30))
            for k in ("advs", "advu", "advv", "advw")))
    if "vs_first" in show:
        first = next(o for o in results if o["np"] == np)
        if first is not out:
            print("  step time x%.3f of [%s]" % (first["rate"] / out["rate"], first["label"]))
    if "startup" in show and out["t_first"] is not None:
        print("  launch to the first step: %.3f s" % out["t_first"])
    if "mpstep" in show and steps:
        mp = rows.get("microphy", (0, 0))[0]
        print("  microphy %.2f ms per step, %.2f us per column and step"
              % (1e3 * mp / steps, 1e6 * mp / (steps * cols)))
        # schemes whose saturation adjustment and sedimentation have timers of their own
        sf = sum(rows.get(k, (0, 0))[0] for k in ("satadj", "fallout"))
        if sf > 0:
            print("  with satadj and fallout: %.2f ms per step" % (1e3 * (mp + sf) / steps))
    if "dbz" in show and steps:
        first = next(o for o in results if o["np"] == np)
        print("  %d reflectivity steps" % res["ndbz"])
        if res["ndbz"] and first is not out:
            extra = rows["microphy"][0] - first["res"]["rows"]["microphy"][0]
            print("  reflectivity step: %.1f ms more microphy than a plain step"
                  % (1e3 * extra / res["ndbz"]))
    if "radcol" in show and res["nrad"]:
        rt = rows.get("radiatio", (0, 0))[0]
        print("  radiation: %d times, %.3f s each, %.4f ms per column per radiation time"
              % (res["nrad"], rt / res["nrad"], 1e3 * rt / (res["nrad"] * cols)))
    if "pblcols" in show:
        pbl = rows.get("pbl", (0, 0))[0]
        if pbl > 0:
            print("  pbl %.2f s: %.3g column updates per second per process"
                  % (pbl, cols * (steps + 1) / pbl))


def dd_rate(r, d, nbytes):
    rates = []
    for flag in ([], ["conv=fdatasync"]):
        p = subprocess.run(["dd", "if=/dev/zero", "of=" + os.path.join(d, "dd.dat"), "bs=4M",
                            "count=%d" % max(1, nbytes // (4 * 1048576))] + flag,
                           capture_output=True, text=True)
        rates.append(p.stderr.strip().splitlines()[-1].split(", ")[-1] if p.stderr else "?")
        os.remove(os.path.join(d, "dd.dat"))
    return "dd %s buffered, %s with fdatasync" % tuple(rates)


def run_program_case(r, case, quick, name=None):
    name = name or case["name"]
    grep = re.compile(case["grep"]) if case.get("grep") else None
    d0 = r.folder(name)
    if case.get("dd"):
        print("%s: before: %s" % (name, dd_rate(r, d0, case["dd"])))
    for vi, (label, vedits, _) in enumerate(variants(case) if case.get("base") else [("", {}, 0)]):
        d = r.folder(name, "v%d" % vi)
        if case.get("base"):
            text = namelist(case, vedits, None, False)
            with open(os.path.join(d, "namelist.input"), "w") as f:
                f.write(text)
            shutil.copy(LANDUSE, d)
        for np, args in case["runs"]:
            steps = case.get("quick_steps" if quick else "steps")
            if quick and case.get("quick") is not None:
                q = case["quick"]
                args = q[case["runs"].index((np, args))] if isinstance(q, list) else q
            args = args.format(run=d, root=ROOT, mb=case.get("mb", ""), steps=steps).split()
            if args[:1] == ["python3"]:
                cmd = [sys.executable] + args[1:]
            else:
                cmd = ([] if np == 0 else r.mpirun(np)) + [r.exe(case["program"])] + args
            if np:
                r.warn_load(np)
            log = os.path.join(d, "log-%d.txt" % np)
            rc, wall, _ = r.launch(cmd, d, log)
            head = "%s%s%s" % (name, " [" + label + "]" if label else "",
                               ", %d process%s" % (np, "" if np == 1 else "es") if np else "")
            with open(log, errors="replace") as f:
                lines = [l.rstrip("\n") for l in f]
            shown = [l for l in lines if grep.search(l)] if grep else lines
            print("%s (%.1f s):" % (head, wall))
            for l in shown[-40:]:
                print("  " + l)
            if rc != 0:
                print("  FAILED (exit %d), log %s" % (rc, log))
                r.failed.append(name)
    if case.get("dd"):
        print("%s: after: %s" % (name, dd_rate(r, d0, case["dd"])))


def run_case(r, case, quick):
    print("=== %s: %s" % (case["name"], case["about"]))
    sys.stdout.flush()
    if case.get("program"):
        run_program_case(r, case, quick)
    else:
        run_model_case(r, case, quick)
    if case.get("then"):
        run_program_case(r, case["then"], quick, name=case["name"] + "/" + os.path.basename(
            case["then"]["program"]))
    sys.stdout.flush()


def check_all():
    """Builds every namelist of the table (edits of missing keys fail here)."""
    n = 0
    for case in CASES:
        if not case.get("base"):
            continue
        for label, vedits, grids in variants(case):
            for grid in (grids if not case.get("program") else [None]):
                namelist(case, vedits, grid, False)
                n += 1
    print("%d namelists built, every edited key present" % n)


def targets(cases):
    t = set()
    for c in cases:
        for row in (c, c.get("then") or {}):
            if row.get("program"):
                t.add(os.path.basename(row["program"]))
        if not c.get("program"):
            t.update([MODEL, "ko5_triad"])
    return sorted(t)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("cases", nargs="*", help="case names, or all")
    p.add_argument("--build", default=os.path.join(ROOT, "build"), help="build folder")
    p.add_argument("--no-build", action="store_true", help="use the build as it stands")
    p.add_argument("--jobs", type=int, help="parallel build jobs")
    p.add_argument("--quick", action="store_true", help="three steps (short program runs)")
    p.add_argument("--scratch", help="run folders here (default: a new /tmp folder)")
    p.add_argument("--keep", action="store_true", help="keep the run folders")
    p.add_argument("--check", action="store_true", help="check every namelist edit and stop")
    p.add_argument("--np", type=lambda t: [int(n) for n in t.split(",")],
                   help="only the model runs on these process counts (e.g. 1,4)")
    a = p.parse_args()
    try:
        if a.check:
            check_all()
            return 0
        if not a.cases:
            for c in CASES:
                print(textwrap.fill(c["about"], 100, initial_indent="%-19s " % c["name"],
                                    subsequent_indent=" " * 20))
            return 0
        names = [c["name"] for c in CASES] if a.cases == ["all"] else a.cases
        unknown = [n for n in names if n not in BY_NAME]
        if unknown:
            raise SystemExit("unknown case(s): %s (bench/run.py lists them)" % " ".join(unknown))
        cases = [BY_NAME[n] for n in names]
        for c in cases:  # every namelist before the first run
            if c.get("base"):
                for label, vedits, grids in variants(c):
                    for grid in (grids if not c.get("program") else [None]):
                        namelist(c, vedits, grid, a.quick)
    except EditError as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    if not a.no_build:
        if not os.path.exists(os.path.join(a.build, "CMakeCache.txt")):
            subprocess.run(["cmake", "-S", ROOT, "-B", a.build, "-G", "Ninja"], check=True)
        jobs = ["--parallel", str(a.jobs)] if a.jobs else []
        subprocess.run(["cmake", "--build", a.build] + jobs + ["--target"] + targets(cases),
                       check=True)
    r = Runner(a)
    r.failed = []
    with open("/proc/loadavg") as f:
        load = [float(x) for x in f.read().split()[:3]]
    print("load average %.2f %.2f %.2f on %d cores" % (load[0], load[1], load[2], os.cpu_count()))
    if load[0] >= 1.0:
        print("warning: the load average shows other work running: the figures are indicative")
    for c in cases:
        run_case(r, c, a.quick)
    if not a.keep and not r.failed:
        shutil.rmtree(r.scratch, ignore_errors=True)
    elif r.failed:
        print("failed: %s (run folders in %s)" % (" ".join(r.failed), r.scratch))
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
