#!/usr/bin/env bash
# Dry 3-D warm bubble, 128 x 128 x 64, 50 steps, psolver 3, on 1 and on 4 processes.
# Prints "MN" (point-steps per hour per process), point-steps per second per process
# (MN/3600) and the shares of the acoustic solver ("sound") and of advection (advs, advu,
# advv, advw) in the timing table; then the same with WENO advection on 4 processes, and
# with the explicit (psolver 2) and compressible-Boussinesq (psolver 6) acoustic solvers,
# with the "sound" seconds per acoustic sub-step (nsound 6: 2 + 3 + 6 sub-steps a step).
source "$(dirname "$0")/../scripts/lib.sh"
ko5_build "$KO5_ROOT/build"
case_dir="$KO5_ROOT/bench/warm_bubble"
for run in "1 1 0 3" "2 2 0 3" "2 2 1 3" "2 2 0 2" "2 2 0 6"; do
  read -r nx ny weno psolver <<<"$run"
  np=$((nx * ny))
  run_dir="$(mktemp -d)"
  sed -e "s/^ nodex *= *[0-9]*,/ nodex                = $nx,/" \
      -e "s/^ nodey *= *[0-9]*,/ nodey                = $ny,/" \
      -e "s/^ advwenos *= *[0-9]*,/ advwenos             = $weno,/" \
      -e "s/^ advwenov *= *[0-9]*,/ advwenov             = $weno,/" \
      -e "s/^ psolver *= *[0-9]*,/ psolver              = $psolver,/" \
      "$case_dir/namelist.input" >"$run_dir/namelist.input"
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np "$np" \
      "$KO5_ROOT/build/ko5-insert-bubble-into-restart" >log.txt 2>&1)
  mn="$(awk '/  MN = /{print $3}' "$run_dir/log.txt")"
  shares="$(awk '$1 ~ /^(sound|advs|advu|advv|advw)$/ {printf "%s %s ", $1, $(NF)}' \
      "$run_dir/log.txt")"
  sound_s="$(awk '$1 == "sound" {print $3}' "$run_dir/log.txt")"
  python3 - "$np" "$weno" "$mn" "$shares" "$psolver" "$sound_s" <<'PY'
import sys
np, weno, mn, shares = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4].split()
psolver, sound_s = sys.argv[5], float(sys.argv[6])
pairs = dict(zip(shares[0::2], shares[1::2]))
adv = sum(float(pairs[k].rstrip("%")) for k in ("advs", "advu", "advv", "advw") if k in pairs)
label = ("WENO" if weno == "1" else "5th order") + f", psolver {psolver}"
per_substep = 1000.0 * sound_s / (50 * 11)
print(f"{np} process(es), {label}: MN = {mn:.4g}  point-steps/s/process = {mn / 3600:.4g}  "
      f"sound = {pairs.get('sound')} ({per_substep:.2f} ms per sub-step)  advection = {adv:.2f}% "
      f"({' '.join(k + ' ' + pairs[k] for k in ('advs', 'advu', 'advv', 'advw') if k in pairs)})")
PY
  rm -rf "$run_dir"
done
