#!/usr/bin/env bash
# The NSSL scheme with hail (ptype 27) in a 3-D moist bubble (64 x 64 x 40, dx = 2 km,
# dz = 400 m, dtl = 6 s) on 1 and 4 processes: the first 60 steps (the young cloud) and
# 300 steps (30 min, a raining storm with graupel and hail). Prints the share of microphy
# in the step and its time per step and per column and step.
source "$(dirname "$0")/../scripts/lib.sh"
build="${KO5_BUILD:-$KO5_ROOT/build}"
ko5_build "$build"
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
for steps in 60 300; do
  for np in 1 4; do
    dir="$run_dir/s$steps-$np"
    mkdir -p "$dir"
    cp "$KO5_ROOT/examples/LANDUSE.TBL" "$dir/"
    nodes=(nodex=1 nodey=1)
    [ "$np" = 4 ] && nodes=(nodex=2 nodey=2)
    python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$dir/namelist.input" \
      ptype=27 eqtset=1 nx=64 ny=64 nz=40 dx=2000.0 dy=2000.0 dz=400.0 dtl=6.0 \
      "timax=$((steps * 6)).0" tapfrq=100000.0 statfrq=100000.0 iorigin=1 isnd=5 iinit=1 \
      timestats=1 output_dbz=0 "${nodes[@]}" <<'PY'
import re
import sys
text = open(sys.argv[1]).read()
for kv in sys.argv[3:]:
    k, v = kv.split("=")
    text, n = re.subn(r"(?im)^(\s*%s\s*=\s*)[^,\n]*," % k, lambda m: m.group(1) + v + ",", text)
    assert n == 1, k
open(sys.argv[2], "w").write(text + "\n &nssl2mom_params\n /\n")
PY
    # shellcheck disable=SC2046
    (cd "$dir" && mpirun $(ko5_mpirun_flags) -np "$np" \
        "$build/ko5-insert-bubble-into-restart" >log.txt 2>&1)
    awk -v np="$np" -v steps="$steps" '
      /^Total time:/ {total = $3}
      $1 == "microphy" {mp = $3; share = $NF}
      END {printf "%d steps, %d process(es): microphy %s of the step (%s s of %s s), %.2f ms per step, %.2f us per column and step\n",
           steps, np, share, mp, total, 1000 * mp / steps, 1e6 * mp * np / (steps * 64 * 64)}' \
      "$dir/log.txt"
  done
done
