#!/usr/bin/env bash
# The two-moment scheme (ptype 5, graupel) in the 3-D moist bubble of tests/cases/
# test_morrison.py (24 x 24 x 30, dx = 4 km, dz = 500 m, dtl = 10 s, one hour, 360 steps)
# on 1 process, first without reflectivity, then with output_dbz = 1 and a history output
# every 300 s. Prints the share of microphy in the step for both runs, the microphy time per
# step, and the cost of one reflectivity step (the extra microphy time over the steps that
# printed "  Getting dbz ... ").
source "$(dirname "$0")/../scripts/lib.sh"
build="${KO5_BUILD:-$KO5_ROOT/build}"
ko5_build "$build"
keys=(ptype=5 ihail=0 eqtset=2 nx=24 ny=24 nz=30 dx=4000.0 dy=4000.0 dz=500.0 dtl=10.0
  timax=3600.0 tapfrq=300.0 statfrq=100000.0 iorigin=1 isnd=5 iinit=1 timestats=1
  output_fallvel=0)
run_dir="$(mktemp -d)"
for dbz in 0 1; do
  mkdir -p "$run_dir/dbz$dbz"
  cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir/dbz$dbz/"
  python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$run_dir/dbz$dbz/namelist.input" \
    "output_dbz=$dbz" "${keys[@]}" <<'PY'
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
  (cd "$run_dir/dbz$dbz" && mpirun $(ko5_mpirun_flags) -np 1 \
      "$build/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  awk -v dbz="$dbz" '
    /^Total time:/ {total = $3}
    /^  Getting dbz \.\.\. *$/ {ndbz++}
    $1 == "microphy" {mp = $3; share = $NF}
    END {printf "output_dbz %s: microphy %s of the step (%s s of %s s), %.2f ms per step, %d reflectivity steps\n",
         dbz, share, mp, total, 1000 * mp / 360, ndbz;
         print mp, ndbz > "'"$run_dir"'/mp" dbz}' "$run_dir/dbz$dbz/log.txt"
done
read -r mp0 _ <"$run_dir/mp0"
read -r mp1 n1 <"$run_dir/mp1"
awk -v a="$mp0" -v b="$mp1" -v n="$n1" \
  'BEGIN {printf "reflectivity step: %.1f ms more microphy than a plain step (%d steps)\n", 1000 * (b - a) / n, n}'
rm -rf "$run_dir"
