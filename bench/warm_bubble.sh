#!/usr/bin/env bash
# Dry 3-D warm bubble, 128 x 128 x 64, 50 steps, psolver 3, on 1 and on 4 processes.
# Prints "MN" (point-steps per hour per process), point-steps per second per process
# (MN/3600) and the share of the acoustic solver ("sound") in the timing table.
source "$(dirname "$0")/../scripts/lib.sh"
ko5_build "$KO5_ROOT/build"
case_dir="$KO5_ROOT/bench/warm_bubble"
for layout in "1 1" "2 2"; do
  read -r nx ny <<<"$layout"
  np=$((nx * ny))
  run_dir="$(mktemp -d)"
  sed -e "s/^ nodex *= *[0-9]*,/ nodex                = $nx,/" \
      -e "s/^ nodey *= *[0-9]*,/ nodey                = $ny,/" \
      "$case_dir/namelist.input" >"$run_dir/namelist.input"
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np "$np" \
      "$KO5_ROOT/build/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  mn="$(awk '/  MN = /{print $3}' "$run_dir/log.txt")"
  sound="$(awk '$1 == "sound" {print $(NF)}' "$run_dir/log.txt")"
  python3 - "$np" "$mn" "$sound" <<'PY'
import sys
np, mn, sound = sys.argv[1], float(sys.argv[2]), sys.argv[3]
print(f"{np} process(es): MN = {mn:.4g}  point-steps/s/process = {mn / 3600:.4g}  sound = {sound}")
PY
  rm -rf "$run_dir"
done
