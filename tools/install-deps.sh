#!/usr/bin/env bash
# Installs everything needed to build, run and test atualiza-produto on Debian 12.
# Run as root. Safe to run again: packages already present are left alone.
#
# On a machine that has none of them this downloads some 300 MB: it says how much, then
# prints a line of progress every few seconds (download, then unpacking and setting up).
# apt's own output goes to a log that is shown when apt fails. Another apt or dpkg that
# holds the package lock is waited for, up to 10 minutes.
set -euo pipefail

say() { echo "install-deps.sh: $*"; }
die() { echo "install-deps.sh: $*" >&2; exit 1; }

if [[ $(id -u) -ne 0 ]]; then
    die "run as root"
fi

export DEBIAN_FRONTEND=noninteractive
readonly LOCK_WAIT=600
apt_options=(-o "DPkg::Lock::Timeout=$LOCK_WAIT" -o APT::Color=0)

packages=(
    # build
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    firebird-dev
    libgtest-dev libbenchmark-dev
    clang-format valgrind
    # run: Firebird client library, embedded engine, isql-fb/gbak/gfix
    libfbclient2 firebird3.0-server-core firebird3.0-utils
    # Qt at run time: platform plugins (xcb, offscreen), fonts, X libraries
    libqt6gui6 libqt6widgets6 libqt6test6 qt6-qpa-plugins
    fonts-dejavu-core fontconfig
    libxkbcommon-x11-0 libxcb-cursor0 libxcb-icccm4 libxcb-image0
    libxcb-keysyms1 libxcb-render-util0 libxcb-xinerama0 libxcb-xkb1
    # a virtual X display where none is given (run-sample.sh)
    xvfb xauth
    # a window manager and X tools for the window test under a real desktop
    openbox x11-utils libxcb1-dev
    # the name "localhost" for the tests where the machine has no /etc/hosts
    # (tools/with-localhost.sh)
    libnss-wrapper
    # the Debian 13 root of the Firebird 4.0 tests (tools/firebird4-root.sh)
    debootstrap
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$work/apt.log
fail() {
    cat "$log" >&2
    die "$1"
}

# apt-get update waits for no lock: while another apt holds the package lists, it is tried
# again every few seconds.
say "reading the package lists (apt-get update)"
waited=0
until apt-get "${apt_options[@]}" -q update >"$log" 2>&1; do
    grep -q 'Could not get lock' "$log" || fail "apt-get update failed"
    ((waited < LOCK_WAIT)) || fail "another apt still holds the package lists after ${LOCK_WAIT} s"
    ((waited > 0)) || say "waiting for another apt to finish with the package lists"
    sleep 5
    waited=$((waited + 5))
done

# What is to be fetched: each line of --print-uris names one file and its size.
apt-get "${apt_options[@]}" -qq --print-uris install --no-install-recommends "${missing[@]}" \
    >"$work/uris" 2>"$log" || fail "apt-get cannot install ${missing[*]}"
files=$(grep -c "^'" "$work/uris" || true)
bytes=$(awk '/^\x27/ { sum += $3 } END { printf "%d", sum }' "$work/uris")
megabytes=$(((bytes + 500000) / 1000000))
if ((files > 0)); then
    download="$megabytes MB to download ($files files; the time depends on the line)"
else
    download="nothing to download"
fi
if ((${#missing[@]} <= 5)); then
    what="${missing[*]}"
else
    what="${#missing[@]} packages (listed in tools/install-deps.sh)"
fi
say "installing $what and what they need: $download, then to unpack and set up (depends" \
    "on the cores and the disk)"

# apt reports its progress on a descriptor of its own (APT::Status-Fd): "dlstatus:" lines
# while it downloads, "pmstatus:" lines while dpkg unpacks and sets up. A line of it is
# shown every 10 s, and at once when the step changes.
started=$SECONDS
apt-get "${apt_options[@]}" -q -y -o APT::Status-Fd=3 install --no-install-recommends \
    "${missing[@]}" >"$log" 2>&1 3>"$work/status" &
apt=$!
shown_step=
shown_at=0
while kill -0 "$apt" 2>/dev/null; do
    sleep 1
    line=$(grep -a '^\(dl\|pm\)status:' "$work/status" | tail -n 1 || true)
    if [[ -z $line ]]; then
        if [[ -z $shown_step ]] && grep -q 'Waiting for cache lock' "$log"; then
            say "waiting for another apt or dpkg to finish (up to $LOCK_WAIT s)"
            shown_step=waiting
        fi
        continue
    fi
    IFS=: read -r kind _ percent _ <<<"$line"
    percent=${percent%%.*}
    case $kind in
        dlstatus) step="downloading" ;;
        *) step="unpacking and setting up" ;;
    esac
    if [[ $step != "$shown_step" ]] || ((SECONDS - shown_at >= 10)); then
        if [[ $step == downloading ]]; then
            say "$step: ${percent}% of $megabytes MB, $((SECONDS - started)) s"
        else
            say "$step: ${percent}%, $((SECONDS - started)) s"
        fi
        shown_step=$step
        shown_at=$SECONDS
    fi
done
wait "$apt" || fail "apt-get install failed"
say "installed in $((SECONDS - started)) s"
