#!/usr/bin/env bash
# Cost of the nonlocal boundary layer (ipbl 1) in a 3-D convective boundary layer: a neutral
# layer under a stable one over water 3 K warmer than the air (isnd 12, sfcmodel 2, iturb 0,
# random start), 64 x 64 x 60 points per process (500 m by 25 m), 40 steps of 4 s, on 1 process
# and on 4 (2 x 2). Prints MN, the share of "pbl" in the timing table and the column updates
# per second of the boundary-layer scheme on each process (the scheme runs at start-up and
# once per step; "pbl" also holds the adding of its tendencies in the slow tendencies).
# KO5_BUILD_DIR chooses the build directory (default build/).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
steps=40
for grid in "1 1" "2 2"; do
  read -r nodex nodey <<<"$grid"
  run_dir="$(mktemp -d)"
  cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir/"
  python3 - "$KO5_ROOT" "$nodex" "$nodey" "$steps" >"$run_dir/namelist.input" <<'PY'
import sys
sys.path.insert(0, sys.argv[1] + "/tests/cases")
import ko5case as kc
nodex, nodey, steps = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
text = kc.set_keys(
    kc.base_namelist(), nx=64 * nodex, ny=64 * nodey, nz=60, nodex=nodex, nodey=nodey,
    dx=500.0, dy=500.0, dz=25.0, ztop=1500.0, dtl=4.0, timax=4.0 * steps, tapfrq=1.0e9,
    statfrq=-1.0, rstfrq=-1.0, timestats=1, wbc=1, ebc=1, sbc=1, nbc=1, irdamp=0, idiss=0,
    output_dissten=0, isnd=12, iwnd=1, iinit=0, irandp=1, ptype=1, bbc=3, isfcflx=1,
    sfcmodel=2, ipbl=1, iturb=0, tsk0=303.0, xland0=2.0)
sys.stdout.write(text)
PY
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np $((nodex * nodey)) \
      "$build_dir/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  python3 - "$run_dir/log.txt" "$nodex" "$nodey" "$steps" <<'PY'
import sys
log, nodex, nodey, steps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mn, pbl, share, total = None, None, None, None
for line in open(log):
    f = line.split()
    if line.startswith("  MN = "):
        mn = float(f[2])
    elif len(f) == 4 and f[0] == "pbl" and f[1] == ":":
        pbl, share = float(f[2]), f[3]
    elif len(f) == 4 and f[0] == "total" and f[1] == ":":
        total = float(f[2])
if pbl is None or mn is None:
    sys.exit("no timing table in " + log)
cols = 64 * 64 * (steps + 1)
rate = cols / pbl if pbl > 0 else float("inf")
print(f"{nodex * nodey} process(es), 64 x 64 x 60 each, {steps} steps: MN = {mn:.4g}  "
      f"pbl = {pbl:.2f} s ({share} of the step)  {rate:.3g} column updates per second per process")
PY
  rm -rf "$run_dir"
done
