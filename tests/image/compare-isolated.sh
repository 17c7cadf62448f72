#!/usr/bin/env bash
# Runs every built-in scenario and every example of docs/examples on each firmware image
# given, in peisim's process and with --isolate, and fails unless both give the same exit code, report, trace and state file,
# byte for byte (the module's stack measured, so that its figures are compared too).
#
#   compare-isolated.sh PEISIM IMAGE...
set -euo pipefail
peisim="$1"
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Runs one scenario; leaves $work/$2.{report,jsonl,state.json}, the exit code in the report.
run() {
  local scenario="$1" out="$2"
  shift 2
  local code=0
  "$peisim" run "$scenario" --stack --trace "$work/$out.jsonl" --state "$work/$out.state.json" "$@" \
    >"$work/$out.report" 2>&1 || code=$?
  echo "exit $code" >>"$work/$out.report"
}

names=$("$peisim" scenarios | awk '{print $1}')
[ -n "$names" ] || { echo "no built-in scenarios"; exit 1; }
examples=$(ls "$(dirname "$0")"/../../docs/examples/*.json)
for image in "$@"; do
  for name in $names $examples; do
    rm -f "$work"/in.* "$work"/isolated.*
    run "$name" in --image "$image"
    run "$name" isolated --image "$image" --isolate
    for part in report jsonl state.json; do
      if ! cmp -s "$work/in.$part" "$work/isolated.$part"; then
        echo "$(basename "$name") on $(basename "$image"): the $part differs with --isolate"
        diff "$work/in.$part" "$work/isolated.$part" | head -6
        failed=1
      fi
    done
    [ $failed = 1 ] || echo "$(basename "$name") on $(basename "$image"): $(wc -l <"$work/in.jsonl") events, the same"
  done
done
exit $failed
