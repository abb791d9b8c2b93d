#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and
# runs them. Any report fails the run, and so does anything the run leaves behind in the
# temporary folder or the cache (tools/leftovers.sh). Expects tools/test.sh to have
# installed the packages and fetched the test server (CTest starts it in
# build-asan/test-server).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

cmake -S . -B build-asan -G Ninja -DATUALIZA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan

export QT_QPA_PLATFORM=offscreen
# The sanitizer runtime of Debian's GCC 12 takes a thread-local block of a library loaded at
# run time (the Firebird client and engine are) for a glibc 2.19 one whenever the block
# happens to start 16 bytes into a page, and hands the leak checker a range made of two
# words of heap as its start and length: the checker's thread then crashes at exit ("Tracer
# caught signal 11") on one machine's memory layout and not on another's. Those blocks are
# the libraries' own; the program's thread-local data is linked in and still scanned.
#
# Where the machine has no name "localhost", tools/with-localhost.sh preloads nss_wrapper into
# every process: the sanitizer runtime, linked into the tests, then comes second in the list
# of libraries and would refuse to start. Its interceptors still take every call but the
# name lookups nss_wrapper answers, so that check is turned off.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0:verify_asan_link_order=0
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizer.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Left to the ordinary build, where they run as here:
# - the memory check of long use, which cannot hold under the sanitizer (it keeps freed
#   memory resident on purpose, to catch use after free);
# - what the sanitizer cannot watch: a program killed mid-run (KillTest) or ended on the spot
#   by its forced end (HungServerTest), which no report outlives; tools/run-sample.sh
#   (RunSampleTest); and what the server answers (ServerAnswersTest), which runs none of the
#   program's code.
# That keeps the three steps of CI within their time on 2 cores.
. tools/leftovers.sh
leftovers_begin
status=0
tools/with-localhost.sh ctest --test-dir build-asan --output-on-failure \
    -E 'LongUseTest|KillTest|HungServerTest|RunSampleTest|ServerAnswersTest' || status=$?
leftovers_check test-sanitizers.sh || status=1
exit "$status"
