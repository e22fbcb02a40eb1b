#!/usr/bin/env bash
# Cost of the Lagrangian parcels in the dry 3-D warm bubble of warm_bubble/ (128 x 128 x 64,
# 50 steps, psolver 3) on 4 (2 x 2) processes with the full seeding lattice of 36000
# parcels (every process scans every parcel each step and all-reduces 3 x 36000 reals):
# the run without parcels, then parcels sampled every 60 s (positions only, and every
# column the dry run offers), then sampled every step. Prints MN and the share of
# "parcels" (advection every step, sampling and the file at the output times) in the
# timing table.
# KO5_BUILD_DIR chooses the build directory (default build/).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
case_dir="$KO5_ROOT/bench/warm_bubble"
for run in "0 60.0 0" "1 60.0 0" "1 60.0 1" "1 -1.0 1"; do
  read -r iprcl prclfrq columns <<<"$run"
  run_dir="$(mktemp -d)"
  cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir"
  nparcels=1
  [[ "$iprcl" == 1 ]] && nparcels=36000
  sed -e "s/^ nodex *= *[0-9]*,/ nodex                = 2,/" \
      -e "s/^ nodey *= *[0-9]*,/ nodey                = 2,/" \
      -e "s/^ iprcl *= *[0-9]*,/ iprcl                = $iprcl,/" \
      -e "s/^ nparcels *= *[0-9]*,/ nparcels             = $nparcels,/" \
      -e "s/^ prclfrq *= *[-0-9.]*,/ prclfrq              = $prclfrq,/" \
      -e "s/^ \(prcl_[a-z]*\) *= *[0-9]*,/ \1 = $columns,/" \
      "$case_dir/namelist.input" >"$run_dir/namelist.input"
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np 4 \
      "$build_dir/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  mn="$(awk '/  MN = /{print $3}' "$run_dir/log.txt")"
  share="$(awk '$1 == "parcels" {print $(NF)}' "$run_dir/log.txt")"
  npvals="$(awk '$1 == "npvals" {print $3; exit}' "$run_dir/log.txt")"
  python3 - "$iprcl" "$prclfrq" "${npvals:-0}" "$mn" "${share:--}" <<'PY'
import sys
iprcl, frq, npvals, mn, share = sys.argv[1:6]
what = "no parcels" if iprcl == "0" else f"36000 parcels, prclfrq {frq}, npvals {npvals}"
print(f"{what}: MN = {float(mn):.4g}  parcels = {share} of the step")
PY
  rm -rf "$run_dir"
done
