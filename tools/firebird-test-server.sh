#!/usr/bin/env bash
# The tests' own Firebird server: a private Firebird SuperServer instance that the test
# run starts and stops, leaving any Firebird the machine has (its service, its
# configuration, its SYSDBA password, its lock folder, port 3050) untouched, running or not.
#
#   tools/firebird-test-server.sh fetch             make the server program available
#   tools/firebird-test-server.sh start   DIR       start an instance kept in DIR
#   tools/firebird-test-server.sh stop    DIR       stop it
#   tools/firebird-test-server.sh restart DIR       stop it and start it again, same port
#
# An instance lives in DIR: DIR/root holds its firebird.conf (127.0.0.1 and a free port of
# its own), DIR/lock its lock files, DIR/security3.fdb (security4.fdb for 4.0) its users
# (SYSDBA / pinecrest, the program's own login), DIR/port its port and DIR/env the
# environment that points a client at it:
#     FIREBIRD=DIR/root  FIREBIRD_LOCK=DIR/lock  ATUALIZA_TEST_SERVER_DIR=DIR
#     FIREBIRD_BOOT_BUILD=1
# A process with that environment reads the instance's configuration, and its embedded
# engine shares the instance's lock folder, so a file the instance holds is reached through
# it (the client's loopback goes to the instance's port) and never opened by two engines
# that cannot see each other's locks. FIREBIRD_BOOT_BUILD makes the client take every
# folder from DIR/root (plugins, character sets, its log), so even the log stays there.
#
# The instance runs as the user who starts it. Its program is Debian's /usr/sbin/firebird
# when package firebird3.0-server is installed; otherwise it is unpacked, not installed, from
# that package (same version as firebird3.0-server-core) into
# ${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-produto, so no service is installed or started.
# Where firebird4.0-server is installed instead (the Firebird 4.0 root that
# tools/firebird4-root.sh makes and runs this script in), the instance is a Firebird 4.0 one.
set -euo pipefail

readonly PASSWORD=pinecrest
if dpkg-query -W -f='${Status}' firebird4.0-server-core 2>/dev/null | grep -q ' installed$'; then
    readonly VERSION=4.0
else
    readonly VERSION=3.0
fi
readonly FB_LIB=/usr/lib/x86_64-linux-gnu/firebird/$VERSION
readonly CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/atualiza-produto

say() { echo "firebird-test-server.sh: $*"; }
die() { echo "firebird-test-server.sh: $*" >&2; exit 1; }

core_version() {
    [[ $VERSION == 3.0 ]] || die "firebird$VERSION-server is not installed"
    dpkg-query -W -f='${Version}' firebird3.0-server-core 2>/dev/null ||
        die "firebird3.0-server-core is not installed (tools/install-deps.sh installs it)"
}

unpacked_dir() { echo "$CACHE/firebird3.0-server_$(core_version)"; }

# A Firebird tool by its own path where Debian installs it behind a wrapper (4.0), which
# would point it at the machine's configuration in place of the instance's.
tool() {
    if [[ -x /usr/lib/firebird/$VERSION/bin/$1 ]]; then
        echo "/usr/lib/firebird/$VERSION/bin/$1"
    else
        echo "$1"
    fi
}

# The server program and the script that makes a security database, installed or unpacked.
server_program() {
    if [[ $VERSION != 3.0 ]]; then
        tool firebird
    elif [[ -x /usr/sbin/firebird && -f /usr/share/firebird/$VERSION/security.sql ]]; then
        echo /usr/sbin/firebird
    else
        echo "$(unpacked_dir)/usr/sbin/firebird"
    fi
}
security_sql() {
    if [[ $VERSION != 3.0 ]]; then
        echo "/usr/share/firebird/$VERSION/security.sql"
    elif [[ -x /usr/sbin/firebird && -f /usr/share/firebird/$VERSION/security.sql ]]; then
        echo /usr/share/firebird/$VERSION/security.sql
    else
        echo "$(unpacked_dir)/usr/share/firebird/3.0/security.sql"
    fi
}

fetch() {
    local program
    program=$(server_program)
    [[ -x $program ]] && return 0
    local version target work
    version=$(core_version)
    target=$(unpacked_dir)
    work=$(mktemp -d)
    say "unpacking firebird3.0-server $version into $target (not installed)"
    if ! (cd "$work" && apt-get download -qq "firebird3.0-server=$version") >/dev/null 2>&1; then
        [[ $(id -u) -eq 0 ]] || die "cannot download firebird3.0-server=$version; run as root"
        apt-get update -qq >/dev/null 2>&1 || true
        (cd "$work" && apt-get download -qq "firebird3.0-server=$version") >/dev/null 2>&1 ||
            die "cannot download firebird3.0-server=$version"
    fi
    mkdir -p "$target"
    dpkg-deb -x "$work"/firebird3.0-server_*.deb "$target"
    rm -rf "$work"
    [[ -x $target/usr/sbin/firebird ]] || die "no server program in firebird3.0-server"
}

# A port on 127.0.0.1 that nothing listens on. The search starts at a place drawn from the
# instance's folder, so that instances of several builds seldom want the same port (a
# restart gives its port up for a moment and takes it again).
free_port() {
    local offset port i
    offset=$(( $(printf '%s' "$dir" | cksum | cut -d' ' -f1) % 149 ))
    for i in $(seq 0 148); do
        port=$(( 3051 + (offset + i) % 149 ))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    die "no free port between 3051 and 3199"
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

security_database() { echo "$dir/security${VERSION%%.*}.fdb"; }

login_ok() {
    "$(tool fbsvcmgr)" "127.0.0.1/$1:service_mgr" -user SYSDBA -password "$PASSWORD" \
        info_server_version >/dev/null 2>&1
}

use_instance() {
    export FIREBIRD=$dir/root FIREBIRD_LOCK=$dir/lock FIREBIRD_BOOT_BUILD=1
    export ATUALIZA_TEST_SERVER_DIR=$dir
}

write_conf() {
    local port=$1
    mkdir -p "$dir/root" "$dir/lock"
    # The engine will not load plugins through a symbolic link: they are copied.
    local entry
    for entry in plugins intl; do
        [[ -d $dir/root/$entry ]] || cp -r "$FB_LIB/$entry" "$dir/root/$entry"
    done
    ln -sfn "$FB_LIB/firebird.msg" "$dir/root/firebird.msg"
    cp "$FB_LIB/plugins.conf" "$dir/root/plugins.conf"
    : >"$dir/root/databases.conf"
    cat >"$dir/root/firebird.conf" <<EOF
# The tests' own Firebird instance (tools/firebird-test-server.sh).
RemoteBindAddress = 127.0.0.1
RemoteServicePort = $port
ServerMode = Super
SecurityDatabase = $(security_database)
UdfAccess = None
EOF
    cat >"$dir/env" <<EOF
export FIREBIRD='$dir/root'
export FIREBIRD_LOCK='$dir/lock'
export FIREBIRD_BOOT_BUILD=1
export ATUALIZA_TEST_SERVER_DIR='$dir'
EOF
    echo "$port" >"$dir/port"
}

make_security_database() {
    [[ -f $(security_database) ]] && return 0
    local out
    out=$(echo "create database '$(security_database)'; commit;" |
          "$(tool isql-fb)" -q -user SYSDBA 2>&1) ||
        die "creating the security database failed: $out"
    out=$("$(tool isql-fb)" -q -user SYSDBA "$(security_database)" -i "$(security_sql)" 2>&1) ||
        die "preparing the security database failed: $out"
    out=$(echo "create or alter user SYSDBA password '$PASSWORD'; commit;" |
          "$(tool isql-fb)" -q -user SYSDBA "$(security_database)" 2>&1) ||
        die "creating SYSDBA failed: $out"
    [[ -z $out ]] || die "creating SYSDBA failed: $out"
}

running_pid() {
    [[ -f $dir/pid ]] || return 1
    local pid
    pid=$(<"$dir/pid")
    kill -0 "$pid" 2>/dev/null || return 1
    echo "$pid"
}

stop() {
    local pid
    if pid=$(running_pid); then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -9 "$pid" 2>/dev/null || true
            sleep 0.2
        fi
    fi
    rm -f "$dir/pid"
}

start() {
    local port=${1:-}
    fetch
    local program
    program=$(server_program)
    stop
    for attempt in 1 2 3; do
        [[ -n $port ]] || port=$(free_port)
        write_conf "$port"
        use_instance
        make_security_database
        setsid "$program" </dev/null >>"$dir/server.log" 2>&1 &
        echo $! >"$dir/pid"
        for _ in $(seq 200); do
            if port_open "$port" && login_ok "$port"; then
                say "running on 127.0.0.1:$port (state in $dir)"
                return 0
            fi
            running_pid >/dev/null || break
            sleep 0.1
        done
        stop
        say "the server did not start on port $port (attempt $attempt)"
        [[ -n ${1:-} ]] && break  # a restart keeps its port or fails
        port=
    done
    cat "$dir/server.log" >&2 || true
    die "the tests' Firebird server did not start"
}

command=${1:-}
case $command in
    fetch) fetch ;;
    start | stop | restart)
        [[ $# -eq 2 ]] || die "usage: $0 $command DIR"
        mkdir -p "$2"
        dir=$(cd "$2" && pwd)
        case $command in
            start) start ;;
            stop) stop; say "stopped (state in $dir)" ;;
            restart)
                [[ -f $dir/port ]] || die "no instance in $dir"
                start "$(<"$dir/port")" ;;
        esac
        ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
esac
