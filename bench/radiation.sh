#!/usr/bin/env bash
# Radiation (radopt 1) in a moist 64 x 64 x 60 column box (dz = 250 m, ptype 5, bulk surface)
# on 1 process. Run 1: radiation at every step (dtrad = 0) for 3 steps: the seconds of one
# radiation time. Run 2: 60 steps with dtrad = 60 dt (one radiation time): the share of the
# radiatio timer in the run.
source "$(dirname "$0")/../scripts/lib.sh"
build="${KO5_BUILD:-$KO5_ROOT/build}"
ko5_build "$build"
keys=(nx=64 ny=64 nz=60 dx=1000.0 dy=1000.0 dz=250.0 dtl=5.0 wbc=1 ebc=1 sbc=1 nbc=1 bbc=3
  sfcmodel=1 isfcflx=1 cecd=2 tsk0=302.0 lu0=16 iinit=0 isnd=7 imoist=1 ptype=5 radopt=1
  timestats=1 tapfrq=100000.0 statfrq=100000.0 hour=18)
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
python3 - "$run_dir/input_sounding" <<'PY'
import math, sys
lines = ["1000.0 300.0 16.0"]
for k in range(1, 81):
    z = 250.0 * k
    lines.append("%.1f %.4f %.6f 5.0 0.0" % (z, 300.0 + 0.004 * z, 16.0 * math.exp(-z / 2500.0)))
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
run() {  # run <name> <timax> <dtrad>
  local d="$run_dir/$1"
  mkdir -p "$d"
  cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir/input_sounding" "$d/"
  python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$d/namelist.input" \
    "timax=$2" "dtrad=$3" "${keys[@]}" <<'PY'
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
  (cd "$d" && mpirun $(ko5_mpirun_flags) -np 1 "$build/ko5-insert-bubble-into-restart" >log.txt 2>&1)
}
run every 15.0 0.0
awk '/^Total time:/ {total = $3}
     /^  Calculating radiation tendency:/ {n++}
     $1 == "radiatio" {rt = $3}
     END {printf "one radiation time (64x64x60, 1 process): %.3f s (%d times, %.3f s of %.3f s)\n", rt / n, n, rt, total}' \
  "$run_dir/every/log.txt"
run share 300.0 300.0
awk '/^Total time:/ {total = $3}
     /^  Calculating radiation tendency:/ {n++}
     $1 == "radiatio" {rt = $3; share = $NF}
     END {printf "dtrad = 60 dt, 60 steps: radiatio %s of the run (%.3f s of %.3f s, %d radiation times)\n", share, rt, total, n}' \
  "$run_dir/share/log.txt"
