#!/usr/bin/env bash
# Builds both Windows programs and their tests and runs them under wine, as root, from
# anywhere; exits with the tests' status. Run after tools/test.sh, whose Linux build it extends.
#
# - In build-windows/win32 (32-bit mingw) and build-windows/x64 (64-bit mingw), each: the
#   program, the pure tests (arithmetic, platform, component description, title rules), the
#   driver that works the program's window, a client library too old for the program, and a
#   gds32.dll for wine that hands each client call to this machine's libfbclient.so.2 of the
#   same kind (the 32-bit one from libfbclient2:i386).
# - In build (Linux): the tests that make real databases, run each Windows program on them
#   under wine, embedded and through the tests' own Firebird server, check the result, and
#   offer each program client libraries of the other kind and too old.
# Wine (wine64 and wine32, the i386 architecture added to dpkg) runs in a prefix of the
# builds' own (build-windows/wine-prefix) on a virtual X display of its own, both gone with
# the run's end; the run fails when it leaves anything behind in the temporary folder or the
# cache (tools/leftovers.sh). About 8 minutes on 2 cores once packages are in.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

tools/install-deps.sh
tools/build-windows.sh
# wine for both kinds of program (the 32-bit side from the i386 architecture) and winegcc for
# both, the 32-bit Firebird client and what its unpacked embedded engine needs (ICU), the
# 32-bit name lookup of tools/with-localhost.sh for machines where localhost does not
# resolve, GoogleTest's source for the mingw builds, a virtual display.
tools/build-windows.sh --install wine64 wine32:i386 wine64-tools libwine-dev libwine-dev:i386 \
    gcc-multilib libfbclient2:i386 libicu72:i386 libnss-wrapper:i386 googletest xvfb xauth
tools/firebird-test-server.sh fetch

# The run's own temporary folder, and at the end the check that it left nothing behind
# (tools/leftovers.sh).
. tools/leftovers.sh
leftovers_begin
# Wine keeps its server's socket in wine-*/server-<prefix's device>-<inode> under TMPDIR or
# /tmp (older wine: /tmp/.wine-<uid>/...), and leaves the folders when the server ends: ours
# goes at the end, and the folder holding it too when this run made it and it is empty.
wine_sockets_before=$(ls -d "$TMPDIR"/wine-* /tmp/wine-* /tmp/.wine-* 2>/dev/null || true)

# A display of our own, on the first free number; 1280 x 1024 as the window tests expect.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
wine_server=$(dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)")/wineserver
cleanup() {
    # The Linux build goes back to its own tests, so tools/test.sh needs no wine afterwards.
    [[ -f build/CMakeCache.txt ]] && cmake -S . -B build -DATUALIZA_WINDOWS_BUILD_DIR= >/dev/null || true
    local prefix=$root/build-windows/wine-prefix
    WINEPREFIX="$prefix" "$wine_server" -k 2>/dev/null || true
    WINEPREFIX="$prefix" "$wine_server" -w 2>/dev/null || true
    local device inode server
    if read -r device inode < <(stat -c '%d %i' "$prefix" 2>/dev/null); then
        local name
        name=$(printf 'server-%x-%x' "$device" "$inode")
        for server in "$TMPDIR"/wine-*/"$name" /tmp/wine-*/"$name" /tmp/.wine-"$(id -u)"/"$name"; do
            [[ -d $server ]] || continue
            rm -rf "$server"
            grep -qxF "${server%/*}" <<<"$wine_sockets_before" || rmdir "${server%/*}" 2>/dev/null || true
        done
    fi
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [[ -s $display_file ]] && break
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$display_file")"

for kind in win32 x64; do
    cmake -S . -B "build-windows/$kind" -DBUILD_TESTING=ON >/dev/null
    cmake --build "build-windows/$kind" -j2
done
cmake -S . -B build -G Ninja -DATUALIZA_WINDOWS_BUILD_DIR="$root/build-windows" >/dev/null
cmake --build build --target windows_program_tests -j2

for kind in win32 x64; do
    tools/wine-run.sh "build-windows/$kind" --prepare
done

status=0
for kind in win32 x64; do
    ctest --test-dir "build-windows/$kind" --output-on-failure || status=$?
done
tools/with-localhost.sh ctest --test-dir build -R '^windows\.' --output-on-failure || status=$?
cleanup
trap - EXIT
leftovers_check test-windows.sh || status=1
exit "$status"
