#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs the whole
# test suite: unit, integration (real adb against the simulated device) and
# browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd "${BUILD_DIR:-build}"
ctest --output-on-failure --timeout 900 -j 2 "$@"
