#!/usr/bin/env bash
# Builds atualiza-produto and opens it on a sample database.
#
#   tools/run-sample.sh [--fresh] [make-sample-db options...]
#
# The sample Quorvale.GDB lives in ${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-produto-sample
# and is made only when missing; --fresh makes it anew (options such as
# --products N are passed to build/tools/make-sample-db then). The program is
# started in that folder, where it finds Quorvale.GDB. Without a display
# (no DISPLAY or WAYLAND_DISPLAY) it runs on a virtual X screen (Xvfb) of its own, which
# ends with it. Ctrl-C ends the program as closing its window does.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# What a bare chroot may lack, checked before anything is installed or built.
if [[ ! -r /proc/self/stat ]]; then
    echo "run-sample.sh: /proc is not mounted; mount it: mount -t proc proc /proc" >&2
    exit 1
fi
if [[ ! -d /dev/shm || ! -w /dev/shm ]]; then
    echo "run-sample.sh: no writable /dev/shm, where the Firebird engine keeps its shared" \
        "memory; mount one: mount -t tmpfs tmpfs /dev/shm" >&2
    exit 1
fi
repo=$(pwd)

fresh=0
sample_args=()
for arg in "$@"; do
    case $arg in
        --fresh) fresh=1 ;;
        -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) sample_args+=("$arg") ;;
    esac
done

# The build folder; the tests point it at their own build.
build=${ATUALIZA_BUILD_DIR:-$repo/build}

tools/install-deps.sh
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target atualiza-produto make-sample-db

dir=${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-produto-sample
db=$dir/Quorvale.GDB
mkdir -p "$dir"
if ((fresh)) || [[ ! -e $db ]]; then
    echo "run-sample.sh: making $db"
    # A lock folder of the sample's own while it is made: the engine creating a database
    # beside a Firebird server that runs as another user (a machine with Debian's
    # firebird3.0-server running) waits for that server for ever. Nobody else can have the
    # new file open, so its own lock folder is safe; the program then opens it as usual.
    FIREBIRD_LOCK="$dir/.lock" "$build/tools/make-sample-db" "$db" --force "${sample_args[@]}"
    rm -rf "$dir/.lock"
elif ((${#sample_args[@]})); then
    echo "run-sample.sh: $db exists; options ignored (add --fresh to remake it)" >&2
fi

cd "$dir"

# A runtime folder of the program's own (mode 0700, as Qt wants it) where the session has
# none; it also holds the virtual screen's key and log. Removed at the end, as is the screen.
runtime=
xvfb=
x11_dir_was_there=1
cleanup() {
    if [[ -n $xvfb ]]; then
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        # Xvfb removes its socket and lock file; the folder of sockets goes too when this
        # screen was the one that made it and nothing else uses it now.
        ((x11_dir_was_there)) || rmdir /tmp/.X11-unix 2>/dev/null || true
    fi
    [[ -z $runtime ]] || rm -rf "$runtime"
}
trap cleanup EXIT
if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
    runtime=$(mktemp -d "${TMPDIR:-/tmp}/atualiza-produto-sample.XXXXXX")
    export XDG_RUNTIME_DIR=$runtime
fi

if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} ]]; then
    if [[ -z $runtime ]]; then
        runtime=$(mktemp -d "${TMPDIR:-/tmp}/atualiza-produto-sample.XXXXXX")
    fi
    [[ -d /tmp/.X11-unix ]] || x11_dir_was_there=0
    # The virtual screen takes the first free display number and writes it when it accepts
    # clients. It runs in a session of its own, so that Ctrl-C does not reach it, and is
    # stopped after the program has closed its window. It admits the holders of a key of
    # this run's own: the screen takes the key from the file whatever display the entry
    # names, and the program finds it under the display's number, added once known.
    cookie=$(mcookie)
    : >"$runtime/Xauthority"
    xauth -q -f "$runtime/Xauthority" add :0 . "$cookie"
    setsid Xvfb -displayfd 3 -auth "$runtime/Xauthority" -nolisten tcp -screen 0 1024x768x24 \
        3>"$runtime/display" </dev/null >"$runtime/xvfb.log" 2>&1 &
    xvfb=$!
    until [[ -s $runtime/display ]]; do
        if ! kill -0 "$xvfb" 2>/dev/null; then
            cat "$runtime/xvfb.log" >&2
            echo "run-sample.sh: the virtual screen (Xvfb) did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    display=$(head -n 1 "$runtime/display")
    xauth -q -f "$runtime/Xauthority" add ":$display" . "$cookie"
    export DISPLAY=":$display" XAUTHORITY="$runtime/Xauthority"
    echo "run-sample.sh: starting atualiza-produto in $dir"
    echo "run-sample.sh: no display: the program runs on a virtual screen nobody can see;"
    echo "run-sample.sh: this command waits until it ends (Ctrl-C ends it)"
else
    echo "run-sample.sh: starting atualiza-produto in $dir"
fi

# The program ends cleanly on SIGINT, SIGTERM and SIGHUP, as when its window is closed.
# Ctrl-C, a closed terminal or a kill of this command is passed on to it as SIGTERM: started
# in the background by a script, the program has SIGINT ignored (the shell does that), and
# keeps it so, as it keeps every request to end ignored that was ignored when it started. In
# its first moment it does not listen for requests yet, so the request is repeated each
# second until it has ended (a repeated request is harmless). A program that is still there
# 30 s after the first request (its own bound is 10 s) is killed: the command always ends,
# leaving nothing running. The command ends with the program's exit code, and with 0 when
# the request ended the program before it listened.
requested=
for signal in INT TERM HUP; do
    trap "requested=$signal" "$signal"
done
"$build/atualiza-produto" &
program=$!
given_up=$((SECONDS + 30))
while kill -0 "$program" 2>/dev/null; do
    if [[ -z $requested ]]; then
        wait "$program" || true  # until it ends or a signal comes
        given_up=$((SECONDS + 30))
        continue
    fi
    if ((SECONDS >= given_up)); then
        echo "run-sample.sh: the program did not end 30 s after the request; killing it" >&2
        kill -KILL "$program" 2>/dev/null || true
        break
    fi
    kill -TERM "$program" 2>/dev/null || true
    for _ in {1..10}; do
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1 || true  # a Ctrl-C ends the sleep too
    done
done
status=0
wait "$program" || status=$?
if [[ -n $requested ]]; then
    case $status in
        129 | 130 | 143) status=0 ;;  # ended by the request itself, as asked
    esac
fi
exit "$status"
