#!/usr/bin/env bash
# Installs what is missing, configures and builds everything (peisim, the tests, and the
# firmware image when its tools are there), one compile job per core.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
# One compile job per core unless the caller says otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --build --preset default
