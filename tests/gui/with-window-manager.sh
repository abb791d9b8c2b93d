#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb, 1280 x 1024) with a real window
# manager (openbox), as a user's desktop has, then stops both.
set -euo pipefail

work=$(mktemp -d)
xvfb=
wm=
cleanup() {
    [[ -n $wm ]] && kill "$wm" 2>/dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the pipe once it accepts clients.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
read -r number <"$work/display" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"

# The display answers before the window manager is started on it.
for _ in $(seq 600); do
    xprop -root >/dev/null 2>&1 && break
    sleep 0.1
done

# The window manager announces itself on the root window when it is ready. On a busy
# machine it may give up at its start; it is started again then, a few times.
ready=0
for attempt in 1 2 3; do
    # Its log and session files go to a cache of its own, not the user's ~/.cache.
    XDG_CACHE_HOME=$work/cache openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
    for _ in $(seq 600); do
        if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
            ready=1
            break
        fi
        kill -0 "$wm" 2>/dev/null || break
        sleep 0.1
    done
    ((ready)) && break
    kill "$wm" 2>/dev/null || true
    wait "$wm" 2>/dev/null || true
    echo "with-window-manager.sh: openbox did not start (attempt $attempt):" >&2
    cat "$work/openbox.log" >&2
done
((ready)) || exit 1

QT_QPA_PLATFORM=xcb "$@"
