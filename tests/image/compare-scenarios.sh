#!/usr/bin/env bash
# Runs every built-in scenario on the host build and on each firmware image given, and
# fails unless every run gives the same exit code and the same trace, event for event. The
# trace's first line, the run header, names the module that ran and so differs: it is left
# out of the comparison.
#
#   compare-scenarios.sh PEISIM IMAGE...
set -euo pipefail
peisim="$1"
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Runs one scenario; prints the exit code, leaves the trace in $work/$2.jsonl.
run() {
  local scenario="$1" out="$2"
  shift 2
  local code=0
  "$peisim" run "$scenario" --trace "$work/$out.full.jsonl" "$@" >/dev/null 2>"$work/$out.err" || code=$?
  tail -n +2 "$work/$out.full.jsonl" >"$work/$out.jsonl"
  echo "$code"
}

names=$("$peisim" scenarios | awk '{print $1}')
[ -n "$names" ] || { echo "no built-in scenarios"; exit 1; }
for name in $names; do
  "$peisim" show "$name" >"$work/$name.json"
  host_code=$(run "$work/$name.json" host)
  for image in "$@"; do
    image_code=$(run "$work/$name.json" image --image "$image")
    if [ "$image_code" != "$host_code" ]; then
      echo "$name on $(basename "$image"): exit code $image_code, the host build's $host_code"
      cat "$work/image.err"
      failed=1
    elif ! cmp -s "$work/host.jsonl" "$work/image.jsonl"; then
      echo "$name on $(basename "$image"): the traces differ"
      diff "$work/host.jsonl" "$work/image.jsonl" | head -6
      failed=1
    else
      echo "$name on $(basename "$image"): $(wc -l <"$work/host.jsonl") events, the same trace"
    fi
  done
done
exit $failed
