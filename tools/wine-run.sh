#!/usr/bin/env bash
# Runs a program of the Windows build under wine, in the build's own wine prefix.
#
#   tools/wine-run.sh BUILD --prepare       make the prefix (once; about 15 s)
#   tools/wine-run.sh BUILD PROGRAM [ARGS]  run PROGRAM with ARGS
#
# The prefix lives in BUILD/wine-prefix, never in ~/.wine. ATUALIZA_WINE_CLIENT chooses which
# client library the program finds: gds32 (the default), fbclient, or none. The caller gives
# the display (DISPLAY) for programs that open windows.
set -euo pipefail

build=$(cd "$1" && pwd)
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=${WINEDEBUG:--all}
# No .NET or HTML engine: nothing here needs them, and wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [[ ${1:-} == --prepare ]]; then
    "$wine" wineboot --init >/dev/null 2>&1
    "$(dirname "$wine")/wineserver" --wait
    for library in gds32 fbclient; do
        cp "$build/wine-dlls/$library.dll" "$WINEPREFIX/drive_c/windows/system32/"
    done
    exit 0
fi

case ${ATUALIZA_WINE_CLIENT:-gds32} in
    gds32 | fbclient) export WINEDLLPATH="$build/wine-dlls/${ATUALIZA_WINE_CLIENT:-gds32}" ;;
    none) unset WINEDLLPATH ;;
    *) echo "wine-run.sh: ATUALIZA_WINE_CLIENT must be gds32, fbclient or none" >&2; exit 2 ;;
esac
exec "$wine" "$@"
