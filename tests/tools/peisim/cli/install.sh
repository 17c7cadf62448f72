#!/usr/bin/env bash
# cmake --install puts the binary, the manual page and the completions under a prefix, and
# the installed files are those the binary itself writes.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
peisim=$prefix/bin/peisim
"$peisim" --version
cmp <("$peisim" help --man) "$prefix/share/man/man1/peisim.1"
cmp <("$peisim" completion bash) "$prefix/share/bash-completion/completions/peisim"
cmp <("$peisim" completion zsh) "$prefix/share/zsh/site-functions/_peisim"
cmp <("$peisim" completion fish) "$prefix/share/fish/vendor_completions.d/peisim.fish"
"$peisim" demo -q
MANPAGER=cat man -l "$prefix/share/man/man1/peisim.1" | grep -q "peisim test \[OPTIONS\] PATH"
echo "installed: bin/peisim, its manual page and three completions"
