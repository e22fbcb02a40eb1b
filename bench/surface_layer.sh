#!/usr/bin/env bash
# Cost of the surface step in a moist 3-D case (the warm_bubble/ grid, 128 x 128 x 64, 50
# steps, Kessler microphysics, the TKE closure) with bbc = 3 over a land strip between water
# (initsfc 2, a 15 m/s wind), the slab land model and the ocean mixed layer, on 4 (2 x 2)
# processes: for sfcmodel 2 and 3, and the bulk surface layer (sfcmodel 1) for comparison.
# Prints MN and the share of "sfcphys" (surface layer, land model and ocean) in the timing
# table. KO5_BUILD_DIR chooses the build directory (default build/).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
case_dir="$KO5_ROOT/bench/warm_bubble"
for sfcmodel in 1 2 3; do
  run_dir="$(mktemp -d)"
  cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir/"
  python3 - "$case_dir/namelist.input" "$run_dir/namelist.input" "$sfcmodel" <<'PY'
import re, sys
src, dst, sfcmodel = sys.argv[1], sys.argv[2], int(sys.argv[3])
keys = dict(nodex=2, nodey=2, imoist=1, ptype=1, iturb=1, tconfig=1, bbc=3, isfcflx=1,
            sfcmodel=sfcmodel, oceanmodel=2 if sfcmodel > 1 else 1, initsfc=2, iwnd=5,
            timestats=1)
text = open(src).read()
for k, v in keys.items():
    text, n = re.subn(r"^(\s*%s\s*=\s*)[^,\n]*," % k, lambda m: m.group(1) + str(v) + ",",
                      text, flags=re.M)
    assert n == 1, k
open(dst, "w").write(text)
PY
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np 4 \
      "$build_dir/ko5-insert-bubble-into-restart" >log.txt 2>&1) || {
    echo "sfcmodel $sfcmodel: run failed, log in $run_dir"; continue; }
  mn="$(awk '/  MN = /{print $3}' "$run_dir/log.txt")"
  share="$(awk '$1 == "sfcphys" {print $(NF)}' "$run_dir/log.txt")"
  echo "sfcmodel $sfcmodel: MN = $mn  sfcphys = $share of the step"
  rm -rf "$run_dir"
done
