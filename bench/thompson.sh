#!/usr/bin/env bash
# The Thompson scheme (ptype 3) in a 3-D moist bubble (64 x 64 x 40, dx = 2 km, dz = 400 m,
# dtl = 6 s, 30 min, 300 steps) on 1 and 4 processes, and the same domain without the bubble
# (no condensate anywhere: every column idle). Prints the share of microphy in the step, the
# microphy time per step and per column and step.
source "$(dirname "$0")/../scripts/lib.sh"
build="${KO5_BUILD:-$KO5_ROOT/build}"
ko5_build "$build"
steps=300
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
for case in bubble quiet; do
  for np in 1 4; do
    dir="$run_dir/$case$np"
    mkdir -p "$dir"
    cp "$KO5_ROOT/examples/LANDUSE.TBL" "$dir/"
    iinit=1
    [ "$case" = quiet ] && iinit=0
    nodes=(nodex=1 nodey=1)
    [ "$np" = 4 ] && nodes=(nodex=2 nodey=2)
    python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$dir/namelist.input" \
      ptype=3 eqtset=1 nx=64 ny=64 nz=40 dx=2000.0 dy=2000.0 dz=400.0 dtl=6.0 timax=1800.0 \
      tapfrq=100000.0 statfrq=100000.0 iorigin=1 isnd=5 "iinit=$iinit" timestats=1 \
      output_dbz=0 "${nodes[@]}" <<'PY'
import re
import sys
text = open(sys.argv[1]).read()
for kv in sys.argv[3:]:
    k, v = kv.split("=")
    text, n = re.subn(r"(?im)^(\s*%s\s*=\s*)[^,\n]*," % k, lambda m: m.group(1) + v + ",", text)
    assert n == 1, k
open(sys.argv[2], "w").write(text)
PY
    # shellcheck disable=SC2046
    (cd "$dir" && mpirun $(ko5_mpirun_flags) -np "$np" \
        "$build/ko5-insert-bubble-into-restart" >log.txt 2>&1)
    awk -v c="$case" -v np="$np" -v steps="$steps" '
      /^Total time:/ {total = $3}
      $1 == "microphy" {mp = $3; share = $NF}
      END {printf "%s, %d process(es): microphy %s of the step (%s s of %s s), %.2f ms per step, %.2f us per column and step\n",
           c, np, share, mp, total, 1000 * mp / steps, 1e6 * mp * np / (steps * 64 * 64)}' \
      "$dir/log.txt"
  done
done
