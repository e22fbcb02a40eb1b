# Shared by scripts/run and scripts/test: install what is missing, then build.
set -euo pipefail

KO5_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KO5_PACKAGES=(g++ cmake ninja-build libopenmpi-dev openmpi-bin libgtest-dev python3)
# grads and cdo read the statistics files back in the tests (scripts/test adds them).
KO5_TEST_PACKAGES=(grads cdo)
# grads draws a ready case's figure (scripts/run adds it for a case with a plot.gs).
KO5_FIGURE_PACKAGES=(grads)

ko5_install_missing() {
  local missing=()
  for p in "${KO5_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  # python3 may come from elsewhere than Debian; any python3 on PATH will do.
  if command -v python3 >/dev/null 2>&1; then
    missing=("${missing[@]/python3/}")
  fi
  local want=()
  for p in "${missing[@]}"; do [[ -n "$p" ]] && want+=("$p"); done
  if ((${#want[@]})); then
    echo "installing: ${want[*]}"
    local sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${want[@]}"
  fi
}

# Builds into one tree take turns (two scripts/run started together would otherwise configure
# the same tree at once); KO5_JOBS sets the parallel compile jobs (default: every core).
ko5_locked() {
  local dir="$1"; shift
  mkdir -p "$dir"
  (flock 9 && "$@") 9>"$dir/.ko5-build.lock"
}

# ko5_build [build-dir] [extra cmake args...]: every target, the tests included
ko5_build() {
  local dir="${1:-$KO5_ROOT/build}"; shift || true
  ko5_locked "$dir" _ko5_build_all "$dir" "$@"
}
_ko5_build_all() {
  local dir="$1"; shift
  # KO5_TIMEOUT_SCALE in the environment scales every test's time limit (default 1)
  cmake -S "$KO5_ROOT" -B "$dir" -G Ninja -DKO5_TIMEOUT_SCALE="${KO5_TIMEOUT_SCALE:-1}" "$@" >/dev/null
  cmake --build "$dir" -j "${KO5_JOBS:-$(nproc)}"
}

# ko5_build_model [build-dir]: the model executable alone, all a run needs; the tree is
# configured the first time (after that the build itself re-runs cmake when a CMake file changes)
KO5_MODEL_TARGET=ko5-insert-bubble-into-restart
ko5_build_model() {
  local dir="${1:-$KO5_ROOT/build}"
  ko5_locked "$dir" _ko5_build_model "$dir"
}
_ko5_build_model() {
  local dir="$1"
  [[ -f "$dir/build.ninja" ]] || cmake -S "$KO5_ROOT" -B "$dir" -G Ninja >/dev/null
  cmake --build "$dir" -j "${KO5_JOBS:-$(nproc)}" --target "$KO5_MODEL_TARGET"
}

# mpirun flags: root needs an explicit allowance; oversubscribe so 4-process runs fit anywhere;
# unbound, so runs side by side spread over the cores.
ko5_mpirun_flags() {
  local f=(--oversubscribe --bind-to none)
  [[ $(id -u) -eq 0 ]] && f+=(--allow-run-as-root)
  echo "${f[@]}"
}
