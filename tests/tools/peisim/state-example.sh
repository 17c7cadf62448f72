#!/usr/bin/env bash
# The worked example of a --state run: from a copy of the field machine its expectations
# hold; from the scenario's own machine they do not.
set -euo pipefail
peisim=$1
examples=$2
state=$(mktemp)
trap 'rm -f "$state"' EXIT
cp "$examples/with-state/field-machine.state" "$state"
"$peisim" run "$examples/with-state/state-field-machine.json" --state "$state" >/dev/null
status=0
"$peisim" run "$examples/with-state/state-field-machine.json" >/dev/null 2>&1 || status=$?
if [ "$status" -ne 4 ]; then
  echo "without the state file the expectations should fail (exit 4), got $status" >&2
  exit 1
fi
