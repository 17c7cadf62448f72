#!/usr/bin/env bash
# Writes the reference outputs that GoldenOutputsTest compares peisim's outputs with: for
# every built-in scenario and every file under inputs/, the trace, the text report, the
# Value Change Dump and the SVG picture, under outputs/. Whoever changes an output on
# purpose runs this in the same commit:
#
#   tests/tools/peisim/golden/regenerate.sh build/peisim
set -euo pipefail
peisim=$(realpath "${1:-build/peisim}")
here=$(cd "$(dirname "$0")" && pwd)
out="$here/outputs"
rm -rf "$out"
mkdir -p "$out"

# Runs one scenario with every output to a file and the report on standard output.
write() {
  local name="$1"
  shift
  local code=0
  "$peisim" "$@" --trace "$out/$name.jsonl" --vcd "$out/$name.vcd" --svg "$out/$name.svg" \
    >"$out/$name.report" || code=$?
  [ "$code" -le 1 ] || { echo "$name: peisim exited $code" >&2; exit 1; }
  echo "$name: $(wc -l <"$out/$name.jsonl") events"
}

for name in $("$peisim" scenarios | awk '{print $1}'); do write "$name" demo "$name"; done
for file in "$here"/inputs/*.json; do write "$(basename "$file" .json)" run "$file"; done
