#!/usr/bin/env bash
# The NSSL driver on one 64 x 64 x 40 tile of a precipitating core, per form: seconds per
# call (best and mean of N calls), microseconds per column, and the time per point of the
# sedimentation, the process rates and the condensation.
source "$(dirname "$0")/../scripts/lib.sh"
build="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build"
run_dir="$(mktemp -d)"
trap 'rm -rf "$run_dir"' EXIT
mpicxx -O3 -std=c++20 -I"$KO5_ROOT/src" "$KO5_ROOT/bench/nssl_column_bench.cpp" \
  "$build/libko5_model.a" "$build/libko5_platform.a" -o "$run_dir/nssl_column_bench"
# shellcheck disable=SC2046
mpirun $(ko5_mpirun_flags) --bind-to none -np 1 "$run_dir/nssl_column_bench" "${1:-10}" 2>/dev/null
