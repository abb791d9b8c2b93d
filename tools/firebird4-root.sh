#!/usr/bin/env bash
# The tests' own Firebird 4.0 server, and the programs under test beside it with Firebird 4's
# client library, as a shop that moved to 4.0 has them. Debian 12 has no Firebird 4.0, and a
# Debian 12 process cannot load Debian 13's libfbclient, so both live in a Debian 13 root of
# their own, kept in the cache:
#
#     ${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-produto/firebird4.0-root
#
# made once with debootstrap (minbase trixie, from Debian's archive) plus firebird4.0-server,
# its tools and the Qt 6 runtime. No service is installed or started in it.
#
#   tools/firebird4-root.sh check           say in one line why the 4.0 root cannot be used here
#   tools/firebird4-root.sh make            make the root (once; kept)
#   tools/firebird4-root.sh start   DIR     start a 4.0 instance kept in DIR of the root
#   tools/firebird4-root.sh stop    DIR     stop it, and remove what the runs copied in
#   tools/firebird4-root.sh restart DIR     stop it and start it again, same port
#   tools/firebird4-root.sh run [--copy FILE]... CMD ARGS...
#                                           run a program of the build in the root
#   tools/firebird4-root.sh test [--copy FILE]... CMD ARGS...
#                                           a test program: run in the root beside the
#                                           instance ATUALIZA_FIREBIRD4_DIR names, or here
#                                           as it is when that is not set (listing its tests)
#
# An instance is the one tools/firebird-test-server.sh makes (its own configuration, SYSDBA
# with the program's password, lock folder, a free port on 127.0.0.1), made and run by that
# script inside the root, so DIR is a path inside the root: it is kept in the root at
# ROOT/DIR. A program that runs in the root is copied in first at its own path, with every
# file of the source tree it reads (the same absolute paths as here, so the paths compiled
# into a test program hold in the root too), plus each FILE given with --copy, such as the
# window driver a test starts.
#
# Each command that enters the root does so in a mount namespace of its own (unshare), where
# the root gets /proc and the machine's /dev (whose /dev/shm every process of the tests
# shares); the mounts go with the last process of the namespace, so nothing stays mounted on
# the machine. This needs root rights; where they are missing, or debootstrap is, the
# commands say so in one line and fail.
set -euo pipefail

readonly CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-produto
readonly ROOT=$CACHE/firebird4.0-root
SOURCE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE
readonly MIRROR=${ATUALIZA_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# What the root holds beside the base system; a change here makes a new root.
readonly PACKAGES=(firebird4.0-server firebird4.0-utils libqt6widgets6 qt6-qpa-plugins)
# What a program of the tests reads from the source tree.
readonly SOURCE_FILES=(app/Unit1.components tools/firebird-test-server.sh)

die() { echo "firebird4-root.sh: $*" >&2; exit 1; }

# One line saying why the root cannot be made or entered here; nothing when it can.
why_not() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "the Firebird 4.0 tests need root rights (chroot into $ROOT); run them as root" \
            "or leave them out: ctest -LE firebird4"
    elif ! command -v unshare >/dev/null || ! command -v chroot >/dev/null; then
        echo "unshare and chroot are missing (Debian packages util-linux and coreutils)"
    elif [[ -z $(propagation) ]]; then
        echo "no mount namespace of its own can be made here (unshare --mount is refused, or" \
            "this chroot's mounts are shared with the machine), so the Firebird 4.0 root" \
            "cannot get /proc and /dev without mounting them on the machine"
    elif ! ready && ! command -v debootstrap >/dev/null; then
        echo "debootstrap is not installed (tools/install-deps.sh installs it), so the" \
            "Firebird 4.0 root cannot be made"
    fi
}

check() {
    local reason
    reason=$(why_not)
    [[ -z $reason ]] || die "$reason"
}

# How a mount namespace of the root's own is made here: its mounts private, as unshare
# makes them; inside a chroot (a bare Debian 12 root), whose / is no mount point, unshare
# cannot, and the namespace keeps the machine's propagation, which is safe where no mount is
# shared with the machine's own namespace. Nothing when neither is possible.
propagation() {
    if unshare --mount --propagation private true 2>/dev/null; then
        echo private
    elif [[ -r /proc/self/mountinfo ]] && ! grep -q ' shared:' /proc/self/mountinfo &&
        unshare --mount --propagation unchanged true 2>/dev/null; then
        echo unchanged
    fi
}

ready() { [[ -f $ROOT/.packages && $(<"$ROOT/.packages") == "${PACKAGES[*]}" ]]; }

# Runs a command in ROOT_DIR (given first) with /proc and the machine's /dev, in a mount
# namespace that goes with its last process. The command starts in the folder of the same
# path as the caller's, when the root has it, and with an environment cleaned of what points
# at this machine's files (a preloaded library, a runtime folder). With IN_ROOT_EXEC set
# the command takes this script's place, so a test's timeout or signal reaches it.
in_root() {
    local root=$1
    shift
    ${IN_ROOT_EXEC:+exec} unshare --mount --propagation "$(propagation)" sh -c '
        root=$1 folder=$2; shift 2
        mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" || exit 1
        exec chroot "$root" /bin/sh -c "cd \"\$0\" 2>/dev/null || cd /; exec \"\$@\"" \
            "$folder" "$@"' sh "$root" "$PWD" \
        env -u LD_PRELOAD -u NSS_WRAPPER_HOSTS -u NSS_WRAPPER_DISABLE_DEEPBIND -u TMPDIR \
        PATH=/usr/sbin:/usr/bin:/sbin:/bin XDG_RUNTIME_DIR=/run/atualiza-produto "$@"
}

make_root() {
    ready && return 0
    check
    mkdir -p "$CACHE"
    # One maker at a time (a lock on the cache folder itself, which leaves no file); a
    # second one finds the root made. The lock is let go before anything is started.
    exec 9<"$CACHE"
    flock 9
    if ready; then
        exec 9<&-
        return 0
    fi
    local work=$ROOT.new log=$CACHE/firebird4.0-root.log
    rm -rf "$work"
    echo "firebird4-root.sh: making the Firebird 4.0 root in $ROOT (once)" >&2
    debootstrap --variant=minbase trixie "$work" "$MIRROR" >"$log" 2>&1 ||
        die "debootstrap failed (see $log)"
    # No service starts in the root, whatever a package's script asks.
    printf '#!/bin/sh\nexit 101\n' >"$work/usr/sbin/policy-rc.d"
    chmod 0755 "$work/usr/sbin/policy-rc.d"
    in_root "$work" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "${PACKAGES[@]}" >>"$log" 2>&1 ||
        die "installing ${PACKAGES[*]} in the root failed (see $log)"
    in_root "$work" apt-get clean >>"$log" 2>&1
    rm -rf "$work"/var/lib/apt/lists/*
    # The client's loopback reaches a server's file by the name localhost.
    printf '127.0.0.1\tlocalhost\n' >"$work/etc/hosts"
    install -d -m 0700 "$work/run/atualiza-produto"
    echo "${PACKAGES[*]}" >"$work/.packages"
    rm -rf "$ROOT"
    mv "$work" "$ROOT"
    rm -f "$log"
    exec 9<&-
}

# Makes FOLDER in the root, noting each folder made, so that only those go with the copies.
make_folder() {
    local made
    made=$(mkdir -pv "$1" | sed -n "s/^mkdir: created directory '\(.*\)'$/folder \1/p")
    [[ -z $made ]] || echo "$made" >>"$ROOT/.copied"
}

# Copies FILE into the root at its own path, when the copy there is missing or older; the
# copy is made beside and renamed, so programs started at the same time never see half a file.
copy_in() {
    local file target
    file=$(realpath "$1")
    target=$ROOT$file
    [[ -e $target && ! $file -nt $target ]] && return 0
    make_folder "$(dirname "$target")"
    cp -p "$file" "$target.$$"
    mv -f "$target.$$" "$target"
    echo "file $target" >>"$ROOT/.copied"
}

copy_program() {
    local program file
    program=$(command -v "$1") || die "no program $1"
    copy_in "$program"
    for file in "${SOURCE_FILES[@]}"; do copy_in "$SOURCE/$file"; done
    for file in "${copies[@]}"; do copy_in "$file"; done
}

# Removes what the runs copied into the root, then the folders made for the copies, the
# deepest first, where they are left empty; the root's own folders stay.
remove_copies() {
    [[ -f $ROOT/.copied ]] || return 0
    local kind path
    while read -r kind path; do
        [[ $path == "$ROOT"/* ]] || continue
        case $kind in
            file) rm -f "$path" ;;
            folder) rmdir "$path" 2>/dev/null || true ;;
        esac
    done < <(grep '^file ' "$ROOT/.copied"; grep '^folder ' "$ROOT/.copied" | sort -ru)
    rm -f "$ROOT/.copied"
}

server() {
    local action=$1 dir=$2
    [[ $dir == /* ]] || die "$action wants an absolute folder, not $dir"
    copy_in "$SOURCE/tools/firebird-test-server.sh"
    make_folder "$ROOT$dir"
    in_root "$ROOT" "$SOURCE/tools/firebird-test-server.sh" "$action" "$dir"
    [[ $action == stop ]] && return 0
    # The test programs' own configuration: the instance's, but a plain file name goes to
    # the server first (loopback) and only then to an engine of their own. A 4.0 server does
    # not keep an embedded engine that shares its lock folder off a file it has open, as 3.0
    # does, so without this a program given a plain name would not reach the file through
    # the server, as a program on a shop's terminal does.
    rm -rf "$ROOT$dir/client"
    cp -a "$ROOT$dir/root" "$ROOT$dir/client"
    echo "Providers = Remote, Loopback, Engine13" >>"$ROOT$dir/client/firebird.conf"
}

command=${1:-}
copies=()
if [[ $command == run || $command == test ]]; then
    shift
    while [[ ${1:-} == --copy ]]; do
        [[ $# -ge 2 ]] || die "--copy wants a file"
        copies+=("$2")
        shift 2
    done
    [[ $# -ge 1 ]] || die "usage: $0 $command [--copy FILE]... CMD ARGS..."
fi
case $command in
    check) check ;;
    make) make_root ;;
    start | restart)
        [[ $# -eq 2 ]] || die "usage: $0 $command DIR"
        check
        make_root
        server "$command" "$2" ;;
    stop)
        [[ $# -eq 2 ]] || die "usage: $0 stop DIR"
        if ready; then
            check
            server stop "$2"
            [[ $2 == /*/* ]] && rm -rf "${ROOT:?}$2"
            remove_copies
        fi ;;
    run)
        make_root
        copy_program "$1"
        set -- "$(realpath "$(command -v "$1")")" "${@:2}"
        IN_ROOT_EXEC=1 in_root "$ROOT" "$@" ;;
    test)
        [[ -n ${ATUALIZA_FIREBIRD4_DIR:-} ]] || exec "$@"
        check
        ready || die "the Firebird 4.0 root is not made (tools/firebird4-root.sh make)"
        copy_program "$1"
        dir=$ATUALIZA_FIREBIRD4_DIR
        set -- "$(realpath "$(command -v "$1")")" "${@:2}"
        IN_ROOT_EXEC=1 in_root "$ROOT" env FIREBIRD="$dir/client" FIREBIRD_LOCK="$dir/lock" \
            FIREBIRD_BOOT_BUILD=1 ATUALIZA_TEST_SERVER_DIR="$dir" "$@" ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
esac
