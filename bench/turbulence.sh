#!/usr/bin/env bash
# Cost of the subgrid turbulence in the dry 3-D warm bubble of warm_bubble/ (128 x 128 x 64,
# 50 steps, psolver 3) on 4 (2 x 2) processes: the run without turbulence, then with each
# closure (iturb 1 with tconfig 1, iturb 2, iturb 3). Prints MN, the shares of "turb" (the
# per-step closure: stability, deformation, viscosities, stresses) and "tmix" (the subgrid
# tendencies) in the timing table, and how much the turbulence adds to the step.
# KO5_BUILD_DIR chooses the build directory (default build/).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
case_dir="$KO5_ROOT/bench/warm_bubble"
base_mn=""
for run in "0 1" "1 1" "2 1" "3 2"; do
  read -r iturb tconfig <<<"$run"
  run_dir="$(mktemp -d)"
  sed -e "s/^ nodex *= *[0-9]*,/ nodex                = 2,/" \
      -e "s/^ nodey *= *[0-9]*,/ nodey                = 2,/" \
      -e "s/^ iturb *= *[0-9]*,/ iturb                = $iturb,/" \
      -e "s/^ tconfig *= *[0-9]*,/ tconfig              = $tconfig,/" \
      "$case_dir/namelist.input" >"$run_dir/namelist.input"
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np 4 \
      "$build_dir/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  mn="$(awk '/  MN = /{print $3}' "$run_dir/log.txt")"
  shares="$(awk '$1 ~ /^(turb|tmix)$/ {printf "%s %s ", $1, $(NF)}' "$run_dir/log.txt")"
  [[ -z "$base_mn" ]] && base_mn="$mn"
  python3 - "$iturb" "$tconfig" "$mn" "$base_mn" "$shares" <<'PY'
import sys
iturb, tconfig, mn, base = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
shares = sys.argv[5].split()
pairs = dict(zip(shares[0::2], shares[1::2]))
added = 100.0 * (base / mn - 1.0)
print(f"iturb {iturb}, tconfig {tconfig}: MN = {mn:.4g}  turb = {pairs.get('turb', '-')}  "
      f"tmix = {pairs.get('tmix', '-')}  turbulence adds {added:.1f}% to the step")
PY
  rm -rf "$run_dir"
done
