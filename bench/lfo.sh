#!/usr/bin/env bash
# The LFO 3-ice scheme (ptype 4) in a 3-D moist bubble: the analytic convective sounding
# (isnd 5) with the warm bubble (iinit 1), 64 x 64 x 36 points of 1.5 km x 1.5 km x 500 m,
# dtl = 6 s, one hour, free-slip walls, constant-pressure heating, on 4 (2 x 2) processes.
# Prints MN and the shares of the microphy and fallout timers in the step, then the
# wall-clock of lfoice_init (the rebuild at each change of an adaptive step).
source "$(dirname "$0")/../scripts/lib.sh"
build="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build"
keys=(nx=64 ny=64 nz=36 dx=1500.0 dy=1500.0 dz=500.0 dtl=6.0 timax=3600.0 tapfrq=100000.0
  statfrq=100000.0 prclfrq=100000.0 timestats=1 ptype=4 eqtset=1 output_dbz=0 isnd=5
  iinit=1 iorigin=1 zd=14000.0 wbc=3 ebc=3 sbc=3 nbc=3 nodex=2 nodey=2)
run_dir="$(mktemp -d)"
python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$run_dir/namelist.input" "${keys[@]}" <<'PY'
import re
import sys
text = open(sys.argv[1]).read()
for kv in sys.argv[3:]:
    k, v = kv.split("=")
    text, n = re.subn(r"(?im)^(\s*%s\s*=\s*)[^,\n]*," % k, lambda m: m.group(1) + v + ",", text)
    assert n == 1, k
open(sys.argv[2], "w").write(text)
PY
[[ -f "$KO5_ROOT/examples/LANDUSE.TBL" ]] && cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir/"
# shellcheck disable=SC2046
(cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np 4 "$build/ko5-insert-bubble-into-restart" \
    >log.txt 2>&1)
awk '
  /^Total time:/ {total = $3}
  $1 == "microphy" || $1 == "fallout" || $1 == "pdef" {share[$1] = $NF}
  /  MN = / {mn = $3}
  END {printf "ptype 4: MN = %s  microphy %s  fallout %s  (pdef %s)  of %s s\n",
       mn, share["microphy"], share["fallout"], share["pdef"], total}' "$run_dir/log.txt"
mpicxx -O3 -std=c++20 -I"$KO5_ROOT/src" "$KO5_ROOT/bench/lfo_init_bench.cpp" \
  "$build/libko5_model.a" "$build/libko5_platform.a" -o "$run_dir/lfo_init_bench"
"$run_dir/lfo_init_bench" 200
rm -rf "$run_dir"
