#!/usr/bin/env bash
# History output: 20 3-D scalar variables of 256 x 256 x 64 points (no 2-D, u, v or w
# fields) on 4 processes (2 x 2), layout 1 (one shared file, rank 0 writes), ppnode 1 and 2.
# Prints the seconds per output time, rank 0's write rate, and the plain sequential rate of
# the same bytes written by dd into the same folder (page cache, as the model's writes;
# and with fdatasync for the disk itself).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
bench="$build_dir/tests/mpi/ko5_history_bench"
times="${1:-5}"
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/ko5-history-bench.XXXXXX")"
trap 'rm -rf "$run_dir"' EXIT
cp "$KO5_ROOT/examples/LANDUSE.TBL" "$run_dir"
# 20 3-D scalar variables: zh th thpert prs prspert pi pipert rho rhopert pt1 .. pt6 qv qvpert
# qc qr buoyancy
python3 - "$KO5_ROOT/tests/cases/base_namelist.input" "$run_dir/namelist.input" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
def put(key, value):
    global text
    text, n = re.subn(r"^(\s*%s\s*=\s*)[^,\n]*," % key, lambda m: m.group(1) + str(value) + ",",
                      text, flags=re.M)
    assert n == 1, key
keep = {"output_zh", "output_th", "output_thpert", "output_prs", "output_prspert", "output_pi",
        "output_pipert", "output_rho", "output_rhopert", "output_qv", "output_qvpert",
        "output_q", "output_buoyancy"}
for key in re.findall(r"^\s*(output_\w+)\s*=", text, flags=re.M):
    if key not in ("output_path", "output_basename", "output_format", "output_filetype",
                   "output_interp"):
        put(key, 1 if key in keep else 0)
for k, v in dict(nx=256, ny=256, nz=64, nodex=2, nodey=2, dx=1000.0, dy=1000.0, dz=250.0,
                 iptra=1, npt=6, timestats=0, timax=6.0, output_filetype=1).items():
    put(k, v)
open(sys.argv[2], "w").write(text)
PY
dd_rates() {  # the same bytes as one output time, buffered and synced to the disk
  local mb=$(($1 / 1048576))
  for flag in "" "conv=fdatasync"; do
    rate="$(dd if=/dev/zero of="$run_dir/dd.dat" bs=4M count=$((mb / 4)) $flag 2>&1 | tail -1)"
    echo "dd ${flag:-buffered} $2: $rate"
    rm -f "$run_dir/dd.dat"
  done
}
bytes=$((256 * 256 * 64 * 20 * 4))
dd_rates "$bytes" "before"
for ppnode in 1 2; do
  sed -i "s/^ ppnode *= *[0-9]*,/ ppnode               = $ppnode,/" "$run_dir/namelist.input"
  rm -f "$run_dir"/ko5_*.dat
  # shellcheck disable=SC2046
  (cd "$run_dir" && mpirun $(ko5_mpirun_flags) -np 4 "$bench" "$times" >bench.log 2>&1)
  grep '^history_bench:' "$run_dir/bench.log"
done
dd_rates "$bytes" "after"
