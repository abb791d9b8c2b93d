#!/usr/bin/env bash
# Builds the Windows program on Debian 12, as root, from anywhere: installs the cross
# compiler and what else the build needs, then leaves
#   build-windows/atualiza-produto.exe           the program, one file (64-bit, no console)
#   build-windows/atualiza-produto-windows.zip   the program and its Windows read-me
# About a minute on 2 cores once the packages are in.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian package names, each installed only when missing.
install_packages() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$p")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "build-windows.sh: run as root to install ${missing[*]}" >&2
        exit 1
    fi
    echo "build-windows.sh: installing ${missing[*]}"
    local log
    log=$(mktemp)
    { apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
            "${missing[@]}"; } >"$log" 2>&1 || {
        cat "$log" >&2
        rm -f "$log"
        echo "build-windows.sh: apt-get failed" >&2
        exit 1
    }
    rm -f "$log"
}

if [[ ${1:-} == --install ]]; then
    shift
    install_packages "$@"
    exit 0
fi

# The cross compiler (POSIX threads), the client library's header (firebird-dev) and the
# build and packing tools.
install_packages cmake ninja-build g++-mingw-w64-x86-64-posix firebird-dev zip

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-windows --target atualiza-produto -j2

# The read-me in Windows' own line ends, beside the program in the zip.
package=$(mktemp -d)
trap 'rm -rf "$package"' EXIT
cp build-windows/atualiza-produto.exe "$package/"
sed 's/$/\r/' app/win32/LEIA-ME.txt >"$package/LEIA-ME.txt"
rm -f build-windows/atualiza-produto-windows.zip
(cd "$package" && zip -q -X "$OLDPWD/build-windows/atualiza-produto-windows.zip" \
    atualiza-produto.exe LEIA-ME.txt)
echo "build-windows.sh: build-windows/atualiza-produto.exe" \
    "($(stat -c %s build-windows/atualiza-produto.exe) bytes)," \
    "build-windows/atualiza-produto-windows.zip"
