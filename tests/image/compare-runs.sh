#!/usr/bin/env bash
# Runs every built-in scenario two ways on each firmware image given, and fails unless both
# ways give the same, scenario by scenario:
#
#   compare-runs.sh isolated PEISIM IMAGE...
#     the image in peisim's process and with --isolate, on the examples of docs/examples as
#     well: the same exit code, report, trace and state file, byte for byte (the module's
#     stack measured, so that its figures are compared too);
#   compare-runs.sh host PEISIM IMAGE...
#     the host build and the image: the same exit code and the same trace, event for event.
#     The trace's first line, the run header, names the module that ran and so differs: it
#     is left out, and so is the stack, which two builds use differently.
set -euo pipefail
mode="${1:-}"
case "$mode" in
  isolated)
    options=(--stack)
    parts="report jsonl state.json"
    how="with --isolate"
    ;;
  host)
    options=()
    parts="exit-code jsonl"
    how="on the image, against the host build"
    ;;
  *)
    echo "usage: compare-runs.sh isolated|host PEISIM IMAGE..." >&2
    exit 2
    ;;
esac
peisim="$2"
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Runs one scenario as side $2 (a or b) with the options after it. Leaves $work/$2.jsonl,
# $work/$2.state.json, and in isolated mode $work/$2.report (the exit code its last line),
# in host mode $work/$2.exit-code.
run() {
  local scenario="$1" side="$2"
  shift 2
  rm -f "$work/$side".*
  local code=0
  "$peisim" run "$scenario" "${options[@]}" --trace "$work/$side.full.jsonl" --state "$work/$side.state.json" "$@" \
    >"$work/$side.out" 2>&1 || code=$?
  if [ "$mode" = isolated ]; then
    cp "$work/$side.full.jsonl" "$work/$side.jsonl"
    { cat "$work/$side.out"; echo "exit $code"; } >"$work/$side.report"
  else
    tail -n +2 "$work/$side.full.jsonl" >"$work/$side.jsonl"
    echo "$code" >"$work/$side.exit-code"
  fi
}

names=$("$peisim" scenarios | awk '{print $1}')
[ -n "$names" ] || { echo "no built-in scenarios"; exit 1; }
[ "$mode" = host ] || names="$names $(ls "$(dirname "$0")"/../../docs/examples/*.json)"
for image in "$@"; do
  for name in $names; do
    if [ "$mode" = isolated ]; then
      run "$name" a --image "$image"
      run "$name" b --image "$image" --isolate
    else
      run "$name" a
      run "$name" b --image "$image"
    fi
    same=1
    for part in $parts; do
      if ! cmp -s "$work/a.$part" "$work/b.$part"; then
        echo "$(basename "$name") on $(basename "$image"): the $part differs $how"
        diff "$work/a.$part" "$work/b.$part" | head -6 || true
        same=0
        failed=1
      fi
    done
    if [ $same = 1 ]; then
      echo "$(basename "$name") on $(basename "$image"): $(wc -l <"$work/a.jsonl") events, the same"
    elif [ "$mode" = host ]; then
      cat "$work/b.out"
    fi
  done
done
exit $failed
