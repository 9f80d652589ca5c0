#!/usr/bin/env bash
# Runs curl's own test suite (its tests/runtests.pl) with a curl-like client in place of curl, on
# the tests that use only the HTTP, HTTPS, HTTP-proxy and SOCKS test servers, and prints the pass
# counts (strict, and with line endings and header order forgiven) and the time the run took.
# The reference curl of the same tree runs over the same selection first, for its counts.
#
#   run.sh [options] CURL_SOURCE CLIENT [CURL_BUILD]
#     CURL_SOURCE  curl's source tree (its tests/ holds runtests.pl and data/)
#     CLIENT       the client to measure, e.g. build/tools/httpc/httpc
#     CURL_BUILD   where that tree was built, with the curl tool and tests/server
#                  (default: CURL_SOURCE, an in-tree build)
#   options:
#     --results DIR     keep logs and per-test results there (default: a new folder in /tmp)
#     --tests "N ..."   run these test numbers only (of the selection or not)
#     --skip-curl       do not run the reference curl
#     --native-curl     also run the reference curl without the wrapper (what the neutralising
#                       itself costs it)
#     --hang-seconds N  stop a client still running after N seconds, as a hang (default 60)
#
# Never part of CI: it needs a built curl tree and takes minutes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
results=
only_tests=
skip_curl=0
native_curl=0
hang_seconds=60
while [ $# -gt 0 ]; do
    case $1 in
        --results) results=$2; shift 2 ;;
        --tests) only_tests=$2; shift 2 ;;
        --skip-curl) skip_curl=1; shift ;;
        --native-curl) native_curl=1; shift ;;
        --hang-seconds) hang_seconds=$2; shift 2 ;;
        -h | --help) sed -n '2,20p' "$0"; exit 0 ;;
        -*) echo "run.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    sed -n '2,20p' "$0" >&2
    exit 2
fi

curl_source=$(cd "$1" && pwd)
client=$(realpath "$2")
curl_build=$(cd "${3:-$1}" && pwd)
reference_curl=$curl_build/src/curl

for needed in "$curl_source/tests/runtests.pl" "$curl_source/tests/data" "$reference_curl" \
    "$curl_build/tests/server/sws" "$curl_build/tests/server/socksd" "$client"; do
    if [ ! -e "$needed" ]; then
        echo "run.sh: $needed is missing (is curl built with its test servers?)" >&2
        exit 2
    fi
done
if ! command -v stunnel4 >/dev/null && ! command -v stunnel >/dev/null; then
    echo "run.sh: no stunnel on PATH: runtests will skip every HTTPS test" >&2
fi

if [ -z "$results" ]; then
    results=$(mktemp -d /tmp/curl-test-suite.XXXXXX)
fi
mkdir -p "$results"
results=$(cd "$results" && pwd)

"$reference_curl" --version >"$results/curl-version.txt"
curl_version=$(sed -n '1s/^curl \([^ ]*\).*/\1/p' "$results/curl-version.txt")
if [ -n "$only_tests" ]; then
    # shellcheck disable=SC2086
    printf '%s\n' $only_tests | sort -nu >"$results/selection"
else
    perl "$here/select-tests.pl" "$curl_source/tests/data" >"$results/selection"
fi

# Runs runtests.pl once with CLIENT_TO_RUN, through the wrapper unless a third argument says
# "native"; results in $results/NAME.
run_suite() {
    local name=$1 client_to_run=$2 how=${3:-wrapped}
    local as_curl=$here/client-as-curl.sh
    if [ "$how" = native ]; then as_curl=$client_to_run; fi
    local out=$results/$name
    rm -rf "$out"
    mkdir -p "$out"
    local agent
    agent=$(perl "$here/client-agent.pl" "$client_to_run")
    local start end
    start=$(date +%s)
    # runtests.pl works in the build's tests folder (its log/ and the servers are there).
    # shellcheck disable=SC2046
    (cd "$curl_build/tests" &&
        srcdir=$curl_source/tests \
            CURL_SUITE_CLIENT=$client_to_run \
            CURL_SUITE_VERSION_TEXT=$results/curl-version.txt \
            CURL_SUITE_RESULTS=$out \
            CURL_SUITE_HANG_SECONDS=$hang_seconds \
            CURL_SUITE_RECORD=$out/compare-record \
            CURL_SUITE_CLIENT_AGENT=$agent \
            CURL_SUITE_CURL_AGENT=curl/$curl_version \
            perl "$curl_source/tests/runtests.pl" -a -n -p \
            -vc "$reference_curl" -c "$as_curl" -L "$here/lenient-compare.pl" \
            $(cat "$results/selection") </dev/null >"$out/runtests.log" 2>&1) || true
    end=$(date +%s)
    echo $((end - start)) >"$out/seconds"
    echo "== $name ($client_to_run, $how)"
    perl "$here/summarise.pl" "$results" "$name"
}

if [ $skip_curl -eq 0 ]; then
    run_suite curl "$reference_curl"
fi
if [ $native_curl -eq 1 ]; then
    run_suite curl-native "$reference_curl" native
fi
run_suite client "$client"
echo "results: $results"
