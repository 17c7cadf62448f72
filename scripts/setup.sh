#!/usr/bin/env bash
# Installs what is missing, configures and builds everything (peisim, the tests, and the
# firmware image when its tools are there).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
