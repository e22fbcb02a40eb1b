#!/usr/bin/env bash
# Cost of the bulk surface layer in the dry 3-D warm bubble of warm_bubble/ (128 x 128 x 64,
# 50 steps, psolver 3, TKE closure) on 4 (2 x 2) processes: first without a surface
# (sfcmodel 0, bbc 1), then sfcmodel 1 with bbc 3 and isfcflx 1 over warm water. Prints MN,
# the share of "sfcphys" in the timing table, and the wall time from the launch to "Done with
# Preprocessors" (the surface start-up with the land-use table is the difference).
# KO5_BUILD_DIR chooses the build directory (default build/).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
case_dir="$KO5_ROOT/bench/warm_bubble"
for run in "0 1 0" "1 3 1"; do
  read -r sfcmodel bbc isfcflx <<<"$run"
  run_dir="$(mktemp -d)"
  sed -e "s/^ nodex *= *[0-9]*,/ nodex                = 2,/" \
      -e "s/^ nodey *= *[0-9]*,/ nodey                = 2,/" \
      -e "s/^ iturb *= *[0-9]*,/ iturb                = 1,/" \
      -e "s/^ tconfig *= *[0-9]*,/ tconfig              = 1,/" \
      -e "s/^ bbc *= *[0-9]*,/ bbc                  = $bbc,/" \
      -e "s/^ sfcmodel *= *[0-9]*,/ sfcmodel             = $sfcmodel,/" \
      -e "s/^ isfcflx *= *[0-9]*,/ isfcflx              = $isfcflx,/" \
      -e "s/^ tsk0 *= *[0-9.]*,/ tsk0                 = 303.0,/" \
      "$case_dir/namelist.input" >"$run_dir/namelist.input"
  cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir"
  start=$(date +%s.%N)
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np 4 \
      "$build_dir/ko5-insert-bubble-into-restart" 2>&1 | while IFS= read -r line; do
        printf '%s\n' "$line"
        if [[ "$line" == *"Done with Preprocessors"* ]]; then date +%s.%N >"$run_dir/t_pre"; fi
      done >log.txt)
  python3 - "$run_dir/log.txt" "$start" "$(cat "$run_dir/t_pre")" "$sfcmodel" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
mn = next(l.split()[2] for l in lines if l.startswith("  MN = "))
share = next((l.split()[-1] for l in lines if l.split()[:1] == ["sfcphys"]), "-")
print(f"sfcmodel {sys.argv[4]}: MN = {mn}  sfcphys = {share} of the step  "
      f"launch to the first step = {float(sys.argv[3]) - float(sys.argv[2]):.3f} s")
PY
  rm -rf "$run_dir"
done
