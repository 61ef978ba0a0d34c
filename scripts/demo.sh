#!/usr/bin/env bash
# From a fresh clone: build vandrel-sim and erase blocks 10 to 13 of a simulated chip.
# Arguments replace the demo's "10 4" (options of vandrel-sim included).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}"
cmake --preset host >/dev/null
cmake --build build/host --target vandrel-sim >/dev/null
if [ $# -eq 0 ]; then set -- 10 4; fi
exec build/host/vandrel-sim "$@"
