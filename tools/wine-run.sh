#!/usr/bin/env bash
# Runs a program of a Windows build under wine, in the Windows builds' own wine prefix.
#
#   tools/wine-run.sh BUILD --prepare       make the prefix (once; about 15 s) and give it
#                                           BUILD's client library placeholders
#   tools/wine-run.sh BUILD --restart       end the prefix's wine server, so that the next
#                                           program reads the prefix's settings afresh
#   tools/wine-run.sh BUILD PROGRAM [ARGS]  run PROGRAM with ARGS
#
# BUILD is build-windows/win32 (the 32-bit program) or build-windows/x64 (the 64-bit one); the
# prefix they share lives beside them in build-windows/wine-prefix, never in ~/.wine. It is a
# 64-bit prefix that runs 32-bit programs too (wine32). ATUALIZA_WINE_CLIENT chooses which
# client library the program finds: gds32 (the default), fbclient, or none (its placeholders in
# the prefix's system folder then load nothing). The caller gives
# the display (DISPLAY) for programs that open windows.
#
# The 32-bit program's client calls go to the machine's 32-bit libfbclient.so.2, whose
# embedded engine is the 32-bit one unpacked (not installed: it does not install beside the
# 64-bit one) into the cache. When the caller points the client at the tests' own server
# (FIREBIRD, from tools/firebird-test-server.sh), that engine gets a root of its own in
# BUILD/firebird-i386 with the server's configuration (its port, for the loopback to it) and
# a lock folder of its own: the lock files of a 32-bit and a 64-bit engine must never meet.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

export WINEPREFIX="$(dirname "$build")/wine-prefix"
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine: nothing here needs them, and wine would offer to download them. No
# menu builder: it would write start-menu entries for the prefix into the user's own
# ~/.local and ~/.config. ATUALIZA_WINE_DLLOVERRIDES adds the caller's own (say
# "vcruntime140=": a Windows without that DLL).
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=${ATUALIZA_WINE_DLLOVERRIDES:+;$ATUALIZA_WINE_DLLOVERRIDES}"
# Wine takes the Windows code page from the locale. A bare machine sets none, and the C
# locale gives wine a code page without the accented letters a shop's folder names have;
# the tests expect the shops' own (1252), which wine gives for a UTF-8 locale.
if [[ -z ${LC_ALL:-}${LC_CTYPE:-}${LANG:-} ]]; then
    export LC_ALL=C.UTF-8
fi

# The build's kind: the prefix's system folder for its DLLs (system32 or syswow64).
system_folder=$(<"$build/wine-dlls/system-folder")

engine_i386() {
    local version
    version=$(dpkg-query -W -f='${Version}' libfbclient2:i386)
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-produto/firebird3.0-server-core-i386_$version"
}

if [[ ${1:-} == --prepare ]]; then
    # A prefix made before wine32 was installed cannot run 32-bit programs: made again.
    if [[ ! -f $WINEPREFIX/drive_c/windows/syswow64/kernel32.dll ]]; then
        rm -rf "$WINEPREFIX"
        "$wine" wineboot --init >/dev/null 2>&1
        "$(dirname "$wine")/wineserver" --wait
    fi
    for library in gds32 fbclient; do
        cp "$build/wine-dlls/$library.dll" "$WINEPREFIX/drive_c/windows/$system_folder/"
    done
    if [[ $system_folder == syswow64 && ! -f $(engine_i386)/plugins/libEngine12.so ]]; then
        work=$(mktemp -d)
        chmod 755 "$work"  # apt-get downloads as its own user
        (cd "$work" && apt-get download -qq \
            "firebird3.0-server-core:i386=$(dpkg-query -W -f='${Version}' libfbclient2:i386)") \
            >/dev/null
        dpkg-deb -x "$work"/firebird3.0-server-core_*_i386.deb "$work/unpacked"
        mkdir -p "$(engine_i386)"
        cp -r "$work"/unpacked/usr/lib/i386-linux-gnu/firebird/3.0/{plugins,intl} "$(engine_i386)/"
        rm -rf "$work"
    fi
    exit 0
fi

if [[ ${1:-} == --restart ]]; then
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
    exit 0
fi

if [[ $system_folder == syswow64 && -n ${FIREBIRD:-} && -f $FIREBIRD/firebird.conf ]]; then
    root=$build/firebird-i386/root
    mkdir -p "$root" "$build/firebird-i386/lock"
    # The engine will not load plugins through a symbolic link: they are copied, once.
    [[ -d $root/plugins ]] || cp -r "$(engine_i386)"/{plugins,intl} "$root/"
    ln -sfn /usr/lib/i386-linux-gnu/firebird/3.0/firebird.msg "$root/firebird.msg"
    for file in firebird.conf plugins.conf databases.conf; do
        [[ -f $FIREBIRD/$file ]] && cp "$FIREBIRD/$file" "$root/$file"
    done
    export FIREBIRD=$root FIREBIRD_LOCK=$build/firebird-i386/lock
fi

case ${ATUALIZA_WINE_CLIENT:-gds32} in
    gds32 | fbclient) export WINEDLLPATH="$build/wine-dlls/${ATUALIZA_WINE_CLIENT:-gds32}" ;;
    none) unset WINEDLLPATH ;;
    *) echo "wine-run.sh: ATUALIZA_WINE_CLIENT must be gds32, fbclient or none" >&2; exit 2 ;;
esac
exec "$wine" "$@"
