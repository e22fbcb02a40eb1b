#!/usr/bin/env bash
# Start-up of the NSSL scheme: wall-clock of nssl_2mom_init (two-moment form with hail, the
# largest layout) on 1 and on 4 processes of one node, the slowest process, and the table
# memory per process.
source "$(dirname "$0")/../scripts/lib.sh"
build="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build"
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
mpicxx -O3 -std=c++20 -I"$KO5_ROOT/src" "$KO5_ROOT/bench/nssl_setup_bench.cpp" \
  "$build/libko5_model.a" "$build/libko5_platform.a" -o "$run_dir/nssl_setup_bench"
for np in 1 4; do
  # shellcheck disable=SC2046
  mpirun $(ko5_mpirun_flags) --bind-to none -np "$np" "$run_dir/nssl_setup_bench" 10
done
