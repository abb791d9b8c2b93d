#!/usr/bin/env bash
# Runs a command where the name "localhost" resolves. The Firebird client reaches a file
# that a server holds through that server by the name "localhost", whatever the database
# name says, and a bare container may have no /etc/hosts at all. Where the name does not
# resolve, the command runs in a mount namespace of its own whose /etc shows a hosts file
# with the loopback names; the machine's own files are not changed.
set -euo pipefail

if getent hosts localhost >/dev/null 2>&1; then
    exec "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/upper" "$work/work"
printf '127.0.0.1\tlocalhost\n' >"$work/upper/hosts"
chmod 0644 "$work/upper/hosts"
echo "with-localhost.sh: localhost does not resolve here; the tests see their own /etc/hosts" >&2
status=0
unshare --mount --propagation private bash -c '
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/upper,workdir=$1/work" /etc &&
        shift && exec "$@"' with-localhost "$work" "$@" || status=$?
exit "$status"
