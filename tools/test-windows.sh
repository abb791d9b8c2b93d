#!/usr/bin/env bash
# Builds the Windows program and its tests and runs them under wine, as root, from anywhere;
# exits with the tests' status. Run after tools/test.sh, whose Linux build it extends.
#
# - In build-windows (mingw): the program, the pure tests (arithmetic, platform, component
#   description, title rules), the driver that works the program's window, and a gds32.dll
#   for wine that hands each client call to this machine's libfbclient.so.2.
# - In build (Linux): the tests that make real databases, run the Windows program on them
#   under wine, embedded and through the tests' own Firebird server, and check the result.
# Wine runs in a prefix of the build's own (build-windows/wine-prefix) on a virtual X display
# of its own, both gone with the run's end. About 3 minutes on 2 cores once packages are in.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

tools/install-deps.sh
tools/build-windows.sh
# wine and winegcc, GoogleTest's source for the mingw build, a virtual display.
tools/build-windows.sh --install wine64 wine64-tools libwine-dev googletest xvfb xauth
tools/firebird-test-server.sh fetch

# A display of our own, on the first free number; 1280 x 1024 as the window tests expect.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
xvfb=$!
wine_server=$(dirname "$(command -v wine64 || echo /usr/lib/wine/wine64)")/wineserver
cleanup() {
    # The Linux build goes back to its own tests, so tools/test.sh needs no wine afterwards.
    [[ -f build/CMakeCache.txt ]] && cmake -S . -B build -DATUALIZA_WINDOWS_BUILD_DIR= >/dev/null || true
    WINEPREFIX="$root/build-windows/wine-prefix" "$wine_server" -k 2>/dev/null || true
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

cmake -S . -B build-windows -DBUILD_TESTING=ON >/dev/null
cmake --build build-windows -j2
cmake -S . -B build -G Ninja -DATUALIZA_WINDOWS_BUILD_DIR="$root/build-windows" >/dev/null
cmake --build build --target wine_program_test wine_live_window_test -j2

tools/wine-run.sh build-windows --prepare

status=0
ctest --test-dir build-windows --output-on-failure || status=$?
tools/with-localhost.sh ctest --test-dir build -R '^windows\.' --output-on-failure || status=$?
exit "$status"
