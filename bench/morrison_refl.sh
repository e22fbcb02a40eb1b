#!/usr/bin/env bash
# Morrison 10-cm reflectivity: microseconds per dry column and per column with a melting
# layer (100 backscatter calls per species and melting level), and the added cost of one
# reflectivity step of a 64 x 64 x 40 subdomain with 10 % and 50 % of the columns melting.
source "$(dirname "$0")/../scripts/lib.sh"
build_dir="${KO5_BUILD_DIR:-$KO5_ROOT/build}"
ko5_build "$build_dir"
bench="$build_dir/tests/mpi/ko5_morrison_refl_bench"
"$bench" 40 8 64 64 0.1 "${1:-2000}"
"$bench" 40 8 64 64 0.5 "${1:-2000}" | tail -1
