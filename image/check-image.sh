#!/usr/bin/env bash
# Checks a linked firmware image and, when it passes, copies it to its final name:
# no writable section, no imports, base relocations of type HIGHLOW only (ABSOLUTE pads a
# block), and no static constructor in any object. Prints the image's sizes.
#
#   check-image.sh READOBJ LINKED_IMAGE FINAL_IMAGE OBJECT...
set -euo pipefail
readobj="$1" linked="$2" final="$3"
shift 3
failed=0

fail() { echo "check-image: $(basename "$linked"): $*" >&2; failed=1; }

sections=$("$readobj" --sections "$linked")
writable=$(awk '/Name:/ {name = $2} /IMAGE_SCN_MEM_WRITE/ {print name}' <<<"$sections" | sort -u)
[ -z "$writable" ] || fail "writable sections: $(echo $writable)"

if imports=$("$readobj" --coff-imports "$linked" |
             awk '/(Import|DelayImport) \{/ {n++} /^ *Name:/ {print $2} END {exit n == 0}'); then
  fail "imports: $(echo $imports)"
fi

relocations=$("$readobj" --coff-basereloc "$linked" | awk '/Type:/ {print $2}')
foreign=$(grep -v -x -E 'HIGHLOW|ABSOLUTE' <<<"$relocations" | sort -u || true)
[ -z "$foreign" ] || fail "base relocations other than HIGHLOW: $(echo $foreign)"

for object in "$@"; do
  if "$readobj" --sections "$object" | grep -q 'Name: \.CRT\$X'; then
    fail "static constructor in $(basename "$object")"
  fi
done

[ "$failed" -eq 0 ] || exit 1

# Sizes: the file, and the raw size of each of its two sections.
section_size() {
  awk -v want="$1" '/Name:/ {name = $2} /RawDataSize:/ && name == want {print $2}' <<<"$sections"
}
highlow=$(grep -c -x HIGHLOW <<<"$relocations" || true)
echo "$(basename "$final"): $(stat -c %s "$linked") bytes; .text $(section_size .text) bytes," \
     ".reloc $(section_size .reloc) bytes ($highlow HIGHLOW relocations)"
cp "$linked" "$final"
