#!/usr/bin/env bash
# Installs what is needed, builds the project and runs every test. Run as root from
# anywhere; exits with ctest's status.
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
# Qt wants a runtime folder; where the session gives none (a root shell on a console, a
# chroot), it warns and makes /tmp/runtime-root, which stays. The tests get one of their
# own, removed at the end.
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/atualiza-produto-tests.XXXXXX")
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
status=0
tools/with-localhost.sh ctest --test-dir build --output-on-failure || status=$?
exit "$status"
