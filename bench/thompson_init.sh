#!/usr/bin/env bash
# Start-up of the Thompson scheme: wall-clock of thompson_init (the slowest process) on 1
# and on 8 processes of one node, and the table memory per process and per node.
# KO5_BUILD_DIR picks another build folder (default build/); KO5_BIND sets mpirun's
# --bind-to (default none: a process bound to a core another job keeps busy runs at half
# speed or less).
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
for np in 1 8; do
  # shellcheck disable=SC2046
  mpirun $(ko5_mpirun_flags) --bind-to "${KO5_BIND:-none}" -np "$np" \
    "$build_dir/tests/mpi/ko5_thompson_test" bench
done
