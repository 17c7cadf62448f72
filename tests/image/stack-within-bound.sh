#!/usr/bin/env bash
# Boots every built-in scenario on a firmware image with --stack and fails unless each
# handler's measured stack is at most the static bound that imageinspect computes for it
# from the same image, and every handler call was measured.
#
#   stack-within-bound.sh PEISIM IMAGEINSPECT IMAGE MAP OBJDUMP
set -euo pipefail
peisim="$1" inspect="$2" image="$3" map="$4" objdump="$5"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "  OnFinalize            176 B  OnFinalize > ..." -> "OnFinalize 176"
"$inspect" "$image" "$map" "$objdump" --max-stack 512 | awk '/^  [A-Za-z_]+ +[0-9]+ B/ {print $1, $2}' >"$work/bounds"
bound() { awk -v h="$1" '$1 == h {print $2}' "$work/bounds"; }

# The handler each return event closes.
handler_of() {
  case "$1" in
    entry_return) echo _ModuleEntryPoint ;;
    gEarlyHandoffTriggerPpiGuid) echo OnEarlyHandoff ;;
    EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI) echo OnMemoryDiscovered ;;
    gFinalizeTriggerPpiGuid) echo OnFinalize ;;
    *) echo "?$1" ;;
  esac
}

failed=0
for name in $("$peisim" scenarios | awk '{print $1}'); do
  "$peisim" show "$name" >"$work/$name.json"
  "$peisim" run "$work/$name.json" --image "$image" --stack --trace "$work/$name.jsonl" >/dev/null 2>&1 || true
  deepest=""
  while IFS= read -r line; do
    case "$line" in
      *'"ev":"entry_return"'*) key=entry_return ;;
      *'"ev":"notify_return"'*) key=$(sed 's/.*"ppi":"\([^"]*\)".*/\1/' <<<"$line") ;;
      *) continue ;;
    esac
    handler=$(handler_of "$key")
    if [[ "$line" != *'"stack":'* ]]; then
      echo "$name: $handler returned without a measured stack"; failed=1; continue
    fi
    stack=$(sed 's/.*"stack":\([0-9]*\).*/\1/' <<<"$line")
    limit=$(bound "$handler")
    if [ -z "$limit" ]; then
      echo "$name: no static bound for $handler"; failed=1
    elif [ "$stack" -gt "$limit" ]; then
      echo "$name: $handler used $stack bytes of stack, above its static bound of $limit"; failed=1
    fi
    deepest+=" $handler $stack"
  done <"$work/$name.jsonl"
  echo "$name:$deepest"
done
exit $failed
