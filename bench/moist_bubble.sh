#!/usr/bin/env bash
# The moist warm bubble (saturated neutral sounding, the reversible warm scheme: ptype 6
# with v_t = 0) on a 20 km x 10 km slab of 100 m cells (200 x 4 x 100), 1000 s, free-slip
# walls, on 4 (4 x 1) processes. Prints the largest w and the largest theta-e perturbation at
# 1000 s, MN, and the shares of the microphy, satadj and fallout timers in the step; then the
# same slab with Kessler rain (ptype 1) for the timer shares.
source "$(dirname "$0")/../scripts/lib.sh"
ko5_build "$KO5_ROOT/build"
keys=(nx=200 ny=4 nz=100 dx=100.0 dy=100.0 dz=100.0 dtl=0.8 nsound=6 timax=1000.0
  tapfrq=100000.0 statfrq=100000.0 prclfrq=100000.0 iturb=0 sfcmodel=0 oceanmodel=0
  wbc=3 ebc=3 sbc=1 nbc=1 bbc=1 tbc=1 irdamp=0 isnd=4 iwnd=0 iinit=4 iorigin=2 idiss=0
  eqtset=2 output_dbz=0 v_t=0.0 nodex=4 nodey=1)
run_dir="$(mktemp -d)"
step_test="$KO5_ROOT/build/tests/mpi/ko5_step_test"
# shellcheck disable=SC2046
mpirun $(ko5_mpirun_flags) -np 1 "$step_test" start write "$run_dir" "${keys[@]}" ptype=6 \
  basestate=1 steps=0 nodex=1 >/dev/null
# shellcheck disable=SC2046
mpirun $(ko5_mpirun_flags) -np 4 "$step_test" end write "$run_dir" "${keys[@]}" ptype=6 \
  basestate=1 steps=1250 >/dev/null
python3 "$KO5_ROOT/tests/mpi/moist_bubble_check.py" report "$run_dir/start.ref" \
  "$run_dir/end.ref" 200 4
for ptype in 6 1; do
  mkdir -p "$run_dir/model$ptype"
  python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$run_dir/model$ptype/namelist.input" \
    "ptype=$ptype" timestats=1 "${keys[@]}" <<'PY'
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
  (cd "$run_dir/model$ptype" && mpirun $(ko5_mpirun_flags) -np 4 \
      "$KO5_ROOT/build/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  awk -v ptype="$ptype" '
    /^Total time:/ {total = $3}
    $1 == "microphy" || $1 == "satadj" || $1 == "fallout" {share[$1] = $NF; sum += $(NF)}
    /  MN = / {mn = $3}
    END {printf "ptype %s: MN = %s  microphy %s  satadj %s  fallout %s  (together %.2f%% of %s s)\n",
         ptype, mn, share["microphy"], share["satadj"], share["fallout"], sum, total}' \
    "$run_dir/model$ptype/log.txt"
done
rm -rf "$run_dir"
