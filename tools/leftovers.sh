# shellcheck shell=bash
# What a test run leaves behind, sourced by tools/test.sh, tools/test-sanitizers.sh and
# tools/test-windows.sh:
#
#   leftovers_begin            before the tests
#   leftovers_check NAME       after them (their servers, screens and wine stopped): 0 when
#                              the run left nothing of its own, else 1, naming what it found
#
# leftovers_begin gives the run a folder of its own under the temporary folder (TMPDIR, or
# /tmp) and points TMPDIR at a folder in it, so everything the tests make there is the run's
# own; and, where the session has none, the runtime folder Qt wants (otherwise Qt makes
# /tmp/runtime-<user>, which stays). leftovers_check then names whatever is still in that
# folder, and whatever has appeared since the start directly in the temporary folder or in
# the cache (${XDG_CACHE_HOME:-~/.cache}) but for what the README names there (the
# atualiza-produto* folders of the cache), and removes the run's folder with whatever is in
# it. Folders of other test runs under way at the same time (atualiza-produto-tests.*, each
# naming its owner) are theirs to check. On a machine where other work writes to /tmp or the
# cache meanwhile, that work's files are named too; ATUALIZA_LEFTOVERS=own-folder then limits
# the check to the run's own folder.

leftovers_base=${TMPDIR:-/tmp}
leftovers_base=${leftovers_base%/}
leftovers_cache=${XDG_CACHE_HOME:-$HOME/.cache}

leftovers_begin() {
    leftovers_tmp_before=$(ls -A "$leftovers_base")
    leftovers_cache_before=$(ls -A "$leftovers_cache" 2>/dev/null || true)
    leftovers_run=$(mktemp -d "$leftovers_base/atualiza-produto-tests.XXXXXX")
    echo $$ >"$leftovers_run/owner"
    # A database server running as another user reaches the tests' scratch folders in it.
    chmod 0755 "$leftovers_run"
    mkdir -m 1777 "$leftovers_run/tmp"
    export TMPDIR=$leftovers_run/tmp
    if [[ -z ${XDG_RUNTIME_DIR:-} ]]; then
        mkdir -m 0700 "$leftovers_run/runtime"
        export XDG_RUNTIME_DIR=$leftovers_run/runtime
    fi
}

# The names in $2 (a listing) that $1 (a listing) lacks.
leftovers_new() { comm -13 <(sort <<<"$1") <(sort <<<"$2"); }

leftovers_check() {
    local name=$1 entry owner where="$leftovers_base or $leftovers_cache"
    local found=()
    while IFS= read -r entry; do
        [[ -n $entry ]] && found+=("$TMPDIR/$entry")
    done < <(ls -A "$leftovers_run/tmp")
    if [[ ${ATUALIZA_LEFTOVERS:-} == own-folder ]]; then
        where="its own folder"
    else
        while IFS= read -r entry; do
            [[ -n $entry && -e $leftovers_base/$entry && $leftovers_base/$entry != "$leftovers_run" ]] ||
                continue
            if [[ $entry == atualiza-produto-tests.* ]]; then
                owner=$(cat "$leftovers_base/$entry/owner" 2>/dev/null || true)
                [[ -n $owner && $owner != "$$" ]] && continue
            fi
            found+=("$leftovers_base/$entry")
        done < <(leftovers_new "$leftovers_tmp_before" "$(ls -A "$leftovers_base")")
        while IFS= read -r entry; do
            [[ -n $entry && $entry != atualiza-produto* ]] || continue
            found+=("$leftovers_cache/$entry")
        done < <(leftovers_new "$leftovers_cache_before" "$(ls -A "$leftovers_cache" 2>/dev/null || true)")
    fi
    rm -rf "$leftovers_run"
    if ((${#found[@]} == 0)); then
        echo "$name: the run left nothing behind in $where"
        return 0
    fi
    echo "$name: the run left behind (the README names none of these):" >&2
    printf '  %s\n' "${found[@]}" >&2
    return 1
}
