#!/usr/bin/env bash
# The client runtests.pl starts for every test (its -c), standing in for curl. It neutralises
# only what is not the client's behaviour:
#   - `--version` / `-V` alone answers with the reference curl's text, so runtests sees the same
#     features and skips the same tests for both tools;
#   - the `--trace-ascii log/traceN --trace-time` that runtests puts in front of every test's own
#     options is dropped (a test's own --trace-ascii/--trace-time further on is kept).
# Everything else goes to the client unchanged. A client still running after
# CURL_SUITE_HANG_SECONDS is stopped and the test is noted as a hang; its stderr is kept per test
# so that failures can be grouped by cause afterwards.
#
# Environment (set by run.sh): CURL_SUITE_CLIENT, CURL_SUITE_VERSION_TEXT, CURL_SUITE_RESULTS,
# CURL_SUITE_HANG_SECONDS.
set -u

client=${CURL_SUITE_CLIENT:?the client to run}
results=${CURL_SUITE_RESULTS:?the folder for per-test notes}
hang_seconds=${CURL_SUITE_HANG_SECONDS:-60}

if [ $# -eq 1 ] && { [ "$1" = --version ] || [ "$1" = -V ]; }; then
    cat "${CURL_SUITE_VERSION_TEXT:?the reference curl\'s --version text}"
    exit 0
fi

args=()
test_number=
while [ $# -gt 0 ]; do
    if [ -z "$test_number" ] && [ "$1" = --trace-ascii ] && [ $# -ge 3 ] &&
        [[ $2 =~ ^log/trace([0-9]+)$ ]] && [ "$3" = --trace-time ]; then
        test_number=${BASH_REMATCH[1]}
        shift 3
        continue
    fi
    args+=("$1")
    shift
done

timeout --kill-after=5 "$hang_seconds" "$client" "${args[@]}"
rc=$?

if [ -n "$test_number" ]; then
    # timeout answers 124 when it stopped the client, 137 when it had to kill it.
    if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
        echo "$test_number" >>"$results/hangs"
    fi
    mkdir -p "$results/stderr"
    if [ -f "log/stderr$test_number" ]; then
        cp "log/stderr$test_number" "$results/stderr/$test_number"
    fi
fi
exit $rc
