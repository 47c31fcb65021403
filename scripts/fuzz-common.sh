# Shared by scripts/fuzz-short and scripts/fuzz-long (sourced, not run).
# Configures build/fuzz with clang (libFuzzer and ASan/UBSan need it), builds
# every fuzz target under the shared build lock and reads the list CMake
# writes of them: fuzz_names, fuzz_programs, fuzz_seeds, fuzz_dicts (arrays,
# one entry per target, in registration order).

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
lock=/tmp/quorix-build.lock

# Sanitizer findings stop the run with a stack trace; libFuzzer keeps the input.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

fuzz_build() {
  local script="$1"
  if ! command -v clang++ >/dev/null; then
    echo "$script: clang++ not found (scripts/bootstrap installs it)" >&2
    exit 1
  fi
  if [[ ! -f "$build/build.ninja" ]]; then
    CC=clang CXX=clang++ flock "$lock" cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  flock "$lock" cmake --build "$build" --target quorix_fuzzers -j2

  fuzz_names=() fuzz_programs=() fuzz_seeds=() fuzz_dicts=()
  local name program seeds dict
  while IFS=$'\t' read -r name program seeds dict; do
    [[ -n "$name" ]] || continue
    fuzz_names+=("$name") fuzz_programs+=("$program") fuzz_seeds+=("$seeds") fuzz_dicts+=("$dict")
  done <"$build/fuzz_targets.txt"
  if ((${#fuzz_names[@]} == 0)); then
    echo "$script: no fuzz targets in $build/fuzz_targets.txt" >&2
    exit 1
  fi
}

# fuzz_run INDEX SECONDS LOG [extra libFuzzer options...]
# Runs one target for a bounded time on its corpus (build/fuzz/<name>/corpus,
# where new inputs go) and its checked-in seeds (only read). Crash, leak,
# timeout and out-of-memory inputs land in build/fuzz/<name>/artifacts.
# Returns libFuzzer's status: non-zero on any finding.
fuzz_run() {
  local index="$1" seconds="$2" log="$3"
  shift 3
  local name="${fuzz_names[$index]}"
  local work="$build/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$work/artifacts/")
  [[ "${fuzz_dicts[$index]}" == "-" ]] || options+=(-dict="${fuzz_dicts[$index]}")
  (cd "$work" && "${fuzz_programs[$index]}" "${options[@]}" "$@" "$work/corpus" "${fuzz_seeds[$index]}") \
    >"$log" 2>&1
}
