#!/usr/bin/env bash
# The Goddard 3-ice scheme (ptype 2) in a 3-D moist warm bubble (the convective sounding,
# isnd 5, iinit 1): 50 x 50 x 36 points, dx = dy = 2 km, dz = 500 m, dtl = 6 s, 40 minutes,
# walls, on 4 (2 x 2) processes, for graupel (ihail 0) and hail (ihail 1). Prints MN and the
# shares of the microphy, satadj and fallout timers in the step; then the wall-clock of the
# start-up tables (consat and consat2, the GoddardRecords.Tables unit test).
# KO5_BUILD_DIR chooses the build directory (default build/).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
keys=(ptype=2 nx=50 ny=50 nz=36 dx=2000.0 dy=2000.0 dz=500.0 dtl=6.0 nsound=8 timax=2400.0
  tapfrq=100000.0 statfrq=100000.0 prclfrq=100000.0 zd=14000.0 iwnd=0 iorigin=1
  output_dbz=0 wbc=3 ebc=3 sbc=3 nbc=3 timestats=1 nodex=2 nodey=2)
for ihail in 0 1; do
  run_dir="$(mktemp -d)"
  python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$run_dir/namelist.input" \
    "ihail=$ihail" "${keys[@]}" <<'PY'
import re
import sys
text = open(sys.argv[1]).read()
for kv in sys.argv[3:]:
    k, v = kv.split("=")
    text, n = re.subn(r"(?im)^(\s*%s\s*=\s*)[^,\n]*," % k, lambda m: m.group(1) + v + ",", text)
    assert n == 1, k
open(sys.argv[2], "w").write(text)
PY
  cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir/"
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np 4 \
      "$build_dir/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  awk -v ihail="$ihail" '
    /^Total time:/ {total = $3}
    $1 == "microphy" || $1 == "satadj" || $1 == "fallout" {share[$1] = $NF; sum += $(NF)}
    /  MN = / {mn = $3}
    END {printf "ihail %s: MN = %s  microphy %s  satadj %s  fallout %s  (together %.2f%% of %s s)\n",
         ihail, mn, share["microphy"], share["satadj"], share["fallout"], sum, total}' \
    "$run_dir/log.txt"
  rm -rf "$run_dir"
done
"$build_dir/ko5_unit_tests" --gtest_filter=GoddardRecords.Tables 2>&1 |
  awk '/OK \] GoddardRecords.Tables/ {gsub(/[()]/, ""); print "consat + consat2 and the table checks:", $(NF-1), "ms"}'
