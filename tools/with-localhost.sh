#!/usr/bin/env bash
# Runs a command where the name "localhost" resolves to 127.0.0.1:
#
#   tools/with-localhost.sh CMD ARGS...
#
# The Firebird client reaches a file that a server holds through that server by the name
# "localhost", whatever the database name says, and a bare container or chroot may have no
# /etc/hosts at all. Where the name does not resolve, the command and every process it
# starts resolve names through a hosts file of their own, read by nss_wrapper (Debian's
# libnss-wrapper, which tools/install-deps.sh installs), preloaded into each of them: no
# mount, no privilege, and the machine's own files are not changed. The file is removed when
# the command ends. A library the caller already preloads (a sanitizer runtime) stays first.
set -euo pipefail

if getent ahostsv4 localhost >/dev/null 2>&1; then
    exec "$@"
fi

hosts=$(mktemp "${TMPDIR:-/tmp}/with-localhost.XXXXXX")
trap 'rm -f "$hosts"' EXIT
printf '127.0.0.1\tlocalhost\n' >"$hosts"
chmod 0644 "$hosts"
# The bare name lets the dynamic loader pick the library of each process's own word size.
preload="${LD_PRELOAD:+$LD_PRELOAD }libnss_wrapper.so"
# Other names go on to the machine's own lookup through getaddrinfo (which the Firebird client
# uses), not through the older gethostbyname, which then finds localhost only. nss_wrapper
# reaches the C library's own lookups (those names, users, groups) by loading it again; with
# RTLD_DEEPBIND, its default, the sanitizer runtime stops the process, so it loads it
# plainly, which serves the ordinary processes as well.
wrapped=(env LD_PRELOAD="$preload" NSS_WRAPPER_HOSTS="$hosts" NSS_WRAPPER_DISABLE_DEEPBIND=1)

if ! "${wrapped[@]}" getent ahostsv4 localhost >/dev/null 2>&1; then
    ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
    if ! "$ldconfig" -p 2>/dev/null | grep -q 'libnss_wrapper\.so '; then
        echo "with-localhost.sh: the name localhost does not resolve here and libnss-wrapper" \
            "(which gives the tests a hosts file of their own) is not installed: run" \
            "tools/install-deps.sh as root, or add the line '127.0.0.1 localhost' to /etc/hosts" >&2
    else
        echo "with-localhost.sh: the name localhost does not resolve here, not even through" \
            "libnss-wrapper: add the line '127.0.0.1 localhost' to /etc/hosts" >&2
    fi
    exit 1
fi
echo "with-localhost.sh: localhost does not resolve here; the tests resolve it from a hosts" \
    "file of their own (libnss-wrapper)" >&2
status=0
"${wrapped[@]}" "$@" || status=$?
exit "$status"
