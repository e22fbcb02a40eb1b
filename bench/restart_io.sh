#!/bin/bash
# Restart-set write and read of a moist 256 x 256 x 64 domain on 4 processes, in the
# shared-file layout (2) and the node-file layout (3), against the disk's plain sequential
# write rate (the timings come from ko5_restart_bench).  Usage: bench/restart_io.sh [build dir] [scratch dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-restart}
work=${2:-/tmp/ko5-restart-bench}
exe=$build/ko5-insert-bubble-into-restart
mpirun=(mpirun --oversubscribe -np 4)
[ "$(id -u)" = 0 ] && mpirun+=(--allow-run-as-root)
rm -rf "$work" && mkdir -p "$work"

# plain sequential rate of this disk
dd if=/dev/zero of="$work/dd.dat" bs=1M count=512 conv=fdatasync 2> "$work/dd.txt"
ddrate=$(awk '/copied/ {print $(NF-1), $NF}' "$work/dd.txt")
rm -f "$work/dd.dat"
echo "dd sequential write: $ddrate"

namelist() {  # layout irst rstfrq
  python3 - "$here/tests/cases" "$@" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import ko5case as k
layout, irst, rstfrq = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
t = k.set_keys(k.base_namelist(), nx=256, ny=256, nz=64, dx=2000.0, dy=2000.0, dz=250.0,
               ztop=16000.0, nodex=2, nodey=2, ppnode=2, dtl=2.0, timax=2.0, tapfrq=1.0e6,
               statfrq=1.0e6, rstfrq=rstfrq, restart_filetype=layout, irst=irst, rstnum=0,
               restart_reset_frqtim=False, iorigin=1)
print(t)
PY
}

bench=$build/tests/mpi/ko5_restart_bench
for layout in 2 3; do
  d=$work/l$layout
  mkdir -p "$d"
  namelist $layout 0 1.0e6 > "$d/namelist.input"
  cp "$here/examples/LANDUSE.TBL" "$d"
  (cd "$d" && "${mpirun[@]}" "$bench" > bench.log 2>&1)
  grep '^restart_bench:' "$d/bench.log"
  rm -f "$d"/ko5_rst_*
done
echo "target: at least half the dd rate ($ddrate)"
