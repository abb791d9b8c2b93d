#!/usr/bin/env bash
# Builds the Windows program on Debian 12, as root, from anywhere: installs the cross
# compilers and what else the build needs, then leaves
#   build-windows/win32/atualiza-produto.exe     the 32-bit program (the one a shop takes)
#   build-windows/x64/atualiza-produto.exe       the 64-bit program (for a 64-bit client only)
#   build-windows/atualiza-produto-windows.zip   both and the Windows read-me: the 32-bit
#                                                program at its top, the 64-bit one in x64/
# Each is one file, no console. About two minutes on 2 cores once the packages are in.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Debian package names, each installed only when missing; a name ending in ":i386" adds the
# i386 architecture to dpkg first.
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
    if [[ " ${missing[*]}" == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386
    then
        dpkg --add-architecture i386
    fi
    local log
    log=$(mktemp)
    { apt-get -o DPkg::Lock::Timeout=600 update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
            --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 || {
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

# The cross compilers for both kinds of Windows (POSIX threads), the client library's header
# (firebird-dev) and the build and packing tools.
install_packages cmake ninja-build g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix \
    firebird-dev zip

# build-windows/win32 with the 32-bit compiler, build-windows/x64 with the 64-bit one; through
# ccache when the machine has it.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
for kind in win32:i686 x64:x86_64; do
    cmake -S . -B "build-windows/${kind%%:*}" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-${kind#*:}.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
    cmake --build "build-windows/${kind%%:*}" --target atualiza-produto -j2
done

# The read-me (kept in UTF-8 with a byte-order mark and Windows' own line ends, as Notepad
# on every Windows the program serves reads it) beside the 32-bit program at the zip's top.
package=$(mktemp -d)
trap 'rm -rf "$package"' EXIT
mkdir "$package/x64"
cp build-windows/win32/atualiza-produto.exe "$package/"
cp build-windows/x64/atualiza-produto.exe "$package/x64/"
cp app/win32/LEIA-ME.txt "$package/LEIA-ME.txt"
rm -f build-windows/atualiza-produto-windows.zip
(cd "$package" && zip -q -X "$OLDPWD/build-windows/atualiza-produto-windows.zip" \
    atualiza-produto.exe LEIA-ME.txt x64/atualiza-produto.exe)
for kind in win32 x64; do
    echo "build-windows.sh: build-windows/$kind/atualiza-produto.exe" \
        "($(stat -c %s "build-windows/$kind/atualiza-produto.exe") bytes)"
done
echo "build-windows.sh: build-windows/atualiza-produto-windows.zip"
