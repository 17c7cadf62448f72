#!/usr/bin/env bash
# Coverage-guided fuzzing of peisim's inputs with libFuzzer, under AddressSanitizer and
# UndefinedBehaviorSanitizer (the `fuzz` preset, built in build-fuzz/).
#
#   scripts/fuzz.sh TARGET [SECONDS]    fuzz TARGET for SECONDS (600 by default); inputs that
#                                       reach new code join fuzz/corpus/TARGET, and an input
#                                       that breaks the target is saved in fuzz/crashes/TARGET/
#   scripts/fuzz.sh --replay [TARGET]   run every input of the corpus once (every target's)
#   scripts/fuzz.sh --ci [SECONDS [TARGET...]]
#                                       what CI runs: replay every corpus, then fuzz each
#                                       TARGET (all by default) SECONDS (45 by default) from a
#                                       copy of its corpus; TARGET=S fuzzes that one S seconds
#
# Targets: scenario (the scenario file, then a boot of what it accepts), state (the state
# file), image (the image loader, then a boot of what it accepts, isolated), machine (machine states
# and boots, with the module's invariants checked on every boot), hobs (the HOB list as a
# module may leave it, walked and grown by peisim), loader (the image target's loading
# alone, over the image corpus: what loads is not booted), gdb (the gdb remote protocol's
# packets and commands, over a target of plain memory). A crash's reproducer runs again
# with build-fuzz/fuzz/fuzz_TARGET FILE (loader: PEISIM_FUZZ_LOADER_ONLY=1 fuzz_image FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(scenario state image machine hobs loader gdb)
# The sanitizers' own exit code, apart from peisim's; leaks count as errors.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:exitcode=99}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:exitcode=99}"

usage() {
  sed -n '4,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

is_target() {
  local t
  for t in "${targets[@]}"; do [ "$t" = "$1" ] && return 0; done
  return 1
}

# The binary and the corpus of TARGET: the loader is the image target without its boots.
binary() { if [ "$1" = loader ]; then echo image; else echo "$1"; fi; }
corpus() { echo "fuzz/corpus/$(binary "$1")"; }
# The inputs TARGET starts from: its corpus and, for the image, the seed images the fuzz
# preset builds from fuzz/seeds (scripts of calls into peisim that mutations vary).
inputs() {
  corpus "$1"
  [ "$(binary "$1")" = image ] && echo build-fuzz/fuzz/seeds
  return 0
}

build() {
  scripts/install-deps.sh
  cmake --preset fuzz >/dev/null
  local t names=()
  for t in "$@"; do
    names+=("fuzz_$(binary "$t")")
    [ "$(binary "$t")" = image ] && names+=(fuzz_seed_images)
  done
  CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
    cmake --build --preset fuzz --target $(printf '%s\n' "${names[@]}" | sort -u)
}

# Runs TARGET's binary with ARGS..., the loader without boots.
run_target() {
  local t=$1
  shift
  if [ "$t" = loader ]; then
    PEISIM_FUZZ_LOADER_ONLY=1 "build-fuzz/fuzz/fuzz_image" "$@"
  else
    "build-fuzz/fuzz/fuzz_$t" "$@"
  fi
}

# The options every run of TARGET takes.
options() {
  local max_len=16384
  [ "$1" = machine ] && max_len=2048
  local dict=()
  case "$1" in scenario|state) dict=(-dict=fuzz/json.dict) ;; esac
  echo "-max_len=$max_len -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 ${dict[*]}"
}

# Runs every input of TARGET's corpus once: the last lines when all pass, the whole report
# when one breaks the target.
replay() {
  local t=$1 log status=0
  # shellcheck disable=SC2046
  echo "fuzz: replaying $(find $(inputs "$t") -type f | wc -l) inputs of $t"
  log=$(mktemp)
  # shellcheck disable=SC2046
  run_target "$t" $(options "$t") -runs=0 -artifact_prefix="$log-" $(inputs "$t") >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then tail -n 3 "$log"; else grep -v NEW_FUNC "$log"; fi
  rm -f "$log" "$log"-*
  return "$status"
}

# Fuzzes TARGET for SECONDS, from the inputs of CORPUS... into the first of them.
fuzz_for() {
  local t=$1 seconds=$2 artifacts=$3
  shift 3
  mkdir -p "$artifacts"
  # shellcheck disable=SC2046
  run_target "$t" $(options "$t") -max_total_time="$seconds" -artifact_prefix="$artifacts/" "$@"
}

case "${1:-}" in
  --replay)
    shift
    list=("${@:-${targets[@]}}")
    for t in "${list[@]}"; do is_target "$t" || usage; done
    build "${list[@]}"
    for t in "${list[@]}"; do replay "$t"; done
    ;;
  --ci)
    seconds="${2:-45}"
    fuzzed=("${@:3}")
    [ ${#fuzzed[@]} -eq 0 ] && fuzzed=("${targets[@]}")
    for t in "${fuzzed[@]}"; do is_target "${t%%=*}" || usage; done
    build "${targets[@]}"
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    failed=()
    for t in "${targets[@]}"; do
      [ "$t" = loader ] && continue  # the image corpus, replayed with its boots
      replay "$t" || failed+=("$t (corpus replay)")
    done
    for entry in "${fuzzed[@]}"; do
      t=${entry%%=*}
      time=$seconds
      [ "$entry" = "$t" ] || time=${entry#*=}
      mkdir -p "$scratch/$t"
      for dir in $(inputs "$t"); do cp "$dir"/* "$scratch/$t/"; done
      echo "fuzz: $t for $time s"
      if ! fuzz_for "$t" "$time" "$scratch/crashes-$t" "$scratch/$t" >"$scratch/$t.log" 2>&1; then
        cat "$scratch/$t.log"
        for crash in "$scratch/crashes-$t"/*; do
          [ -f "$crash" ] && echo "fuzz: reproducer $(basename "$crash"), base64: $(base64 -w0 "$crash")"
        done
        failed+=("$t")
      else
        grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' "$scratch/$t.log" || true
      fi
    done
    if [ ${#failed[@]} -ne 0 ]; then
      echo "fuzz: broken: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  ''|-*) usage ;;
  *)
    t=$1
    is_target "$t" || usage
    seconds="${2:-600}"
    build "$t"
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    # New inputs are found in a scratch corpus and only those that add coverage are merged
    # into the kept one, so that it stays small enough to commit and replay.
    # shellcheck disable=SC2046
    fuzz_for "$t" "$seconds" "fuzz/crashes/$t" "$scratch" $(inputs "$t") || status=$?
    # shellcheck disable=SC2046
    run_target "$t" $(options "$t") -merge=1 "$(corpus "$t")" "$scratch" 2>&1 | tail -n 1
    exit "${status:-0}"
    ;;
esac
