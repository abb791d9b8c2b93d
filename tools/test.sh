#!/usr/bin/env bash
# Installs what is needed, builds the project and runs every test. Run as root from
# anywhere; exits with ctest's status, or 1 when the run left files behind in the temporary
# folder or the cache (tools/leftovers.sh names them).
#
# The database tests run beside a Firebird server of their own, which CTest starts in
# build/test-server on a free port of 127.0.0.1 and stops at the end (see
# tools/firebird-test-server.sh). A Firebird the machine already has is left as it is.
# Where the machine has no name "localhost" (a bare chroot or container without /etc/hosts),
# the tests get one of their own (tools/with-localhost.sh).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# What a bare chroot may lack, checked before anything is installed or built.
if [[ ! -r /proc/self/stat ]]; then
    echo "test.sh: /proc is not mounted; mount it: mount -t proc proc /proc" >&2
    exit 1
fi
if [[ ! -d /dev/shm || ! -w /dev/shm ]]; then
    echo "test.sh: no writable /dev/shm, where the tests' Firebird keeps its shared memory;" \
        "mount one: mount -t tmpfs tmpfs /dev/shm" >&2
    exit 1
fi

tools/install-deps.sh
tools/firebird-test-server.sh fetch

cmake -S . -B build -G Ninja >/dev/null
cmake --build build

# GUI tests need no display. CTEST_PARALLEL_LEVEL, if set, runs tests in parallel.
export QT_QPA_PLATFORM=offscreen
# The run's own temporary and runtime folders, and at the end the check that it left nothing
# behind (tools/leftovers.sh).
. tools/leftovers.sh
leftovers_begin
status=0
tools/with-localhost.sh ctest --test-dir build --output-on-failure || status=$?
leftovers_check test.sh || status=1
exit "$status"
