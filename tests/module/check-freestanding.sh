#!/usr/bin/env bash
# Checks the module's host objects: no writable data, no static constructors, and no
# undefined symbols other than the module's own and the PCH access functions.
set -euo pipefail
archive="$1"
failed=0

writable=$(objdump -h "$archive" | awk '$2 ~ /^\.(data|bss)/ && $3 !~ /^0+$/ {print $2}' | sort -u)
if [ -n "$writable" ]; then
  echo "writable data in the module: $writable"; failed=1
fi

ctors=$(objdump -h "$archive" | awk '$2 ~ /^\.(init_array|ctors)/ {print $2}' | sort -u)
if [ -n "$ctors" ]; then
  echo "static constructors in the module: $ctors"; failed=1
fi

defined=$(nm --defined-only "$archive" | awk 'NF == 3 {print $3}' | sort -u)
undefined=$(nm --undefined-only "$archive" | awk 'NF >= 2 {print $NF}' | sort -u)
foreign=$(comm -23 <(echo "$undefined") <(echo "$defined") | grep -v -E '^(PchMmioRead8|PchMmioRead16|PchMmioRead32|PchMmioWrite8|PchIoWrite32)$' || true)
if [ -n "$foreign" ]; then
  echo "the module calls outside itself: $foreign"; failed=1
fi

exit $failed
