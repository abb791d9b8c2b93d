#!/usr/bin/env bash
# Installs what is needed, builds the project and runs every test. Run as root from
# anywhere; exits with ctest's status.
#
# The database tests run beside a Firebird server of their own, which CTest starts in
# build/test-server on a free port of 127.0.0.1 and stops at the end (see
# tools/firebird-test-server.sh). A Firebird the machine already has is left as it is.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

tools/install-deps.sh
tools/firebird-test-server.sh fetch

cmake -S . -B build -G Ninja >/dev/null
cmake --build build

# GUI tests need no display. CTEST_PARALLEL_LEVEL, if set, runs tests in parallel.
export QT_QPA_PLATFORM=offscreen
status=0
tools/with-localhost.sh ctest --test-dir build --output-on-failure || status=$?
exit "$status"
