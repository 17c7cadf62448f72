#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, and nothing when all of it is there.
set -euo pipefail

packages=(
  cmake            # build system
  make             # the presets' generator (cmake only recommends it)
  g++-multilib     # 32-bit host builds (-m32)
  googletest       # GoogleTest sources, built for 32 bits by the project
  nlohmann-json3-dev  # scenario, state and trace files
  libcli11-dev     # peisim's command line
  clang            # the firmware image's compiler
  lld              # the firmware image's linker (lld-link)
  llvm             # llvm-symbolizer: the line table for coverage, and the frames of the sanitizers' reports
  lcov             # genhtml: the HTML report of --coverage
  binutils         # objdump: the image's checks and stack bound read its disassembly; as and ld: its symbol file for gdb
  gdb              # the test that debugs the firmware image through peisim --gdb
  python3-jsonschema  # the test that checks scenario files against docs/scenario.schema.json
  python3-junitparser  # the test that reads peisim test's JUnit XML as CI servers do
  groff-base       # the test that reads the manual page (groff)
  man-db           # ... and shows it as man does (man -l)
  fish             # the tests of the completion scripts: fish's own completion engine
  zsh              # ... and zsh's syntax check
  libclang-rt-14-dev  # clang's 32-bit sanitizer and libFuzzer runtimes (sanitize and fuzz presets)
  slurm-wlm        # the test that runs explore as a Slurm array job on a one-node cluster
  munge            # ... and the authentication Slurm's daemons and commands share
  valgrind         # callgrind: the instructions a boot, and the test that peisim runs under it
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
