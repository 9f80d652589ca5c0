#!/usr/bin/env bash
# The installed package stands alone: installs a build to a prefix, moves the prefix elsewhere,
# builds the README's example hosts against the moved prefix, and runs that host and the
# installed httpc against a loopback server, first with the build tree in place and then with
# it renamed away. The dynamic loader's own report (LD_DEBUG=files) must not name a file of
# the build tree in either run, and a stand-in build's framework must come from the package's
# own library folder of the moved prefix. Nothing installed may carry a framework's name where
# hosts look by default: a stand-in build keeps its framework in the package's own folders, and
# a real-framework build installs no framework files at all.
#   scripts/check-installed.sh BUILD_DIR      (a configured and built tree)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
framework=$(sed -n 's/^HTTPCLIENT_FRAMEWORK:[A-Z]*=//p' "$build/CMakeCache.txt")

work=$(mktemp -d)
source scripts/lib/loaded-files.sh
source scripts/lib/loopback-nginx.sh
cleanup() {
    loopback_nginx_stop "$work/server"
    if [ -e "$build.hidden" ]; then mv "$build.hidden" "$build"; fi
    rm -rf "$work"
}
trap cleanup EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
own_dirs=(include/quillmark-httpclient lib/quillmark-httpclient)
if [ "$framework" = standin ]; then
    prune=(-path "./${own_dirs[0]}" -prune -o -path "./${own_dirs[1]}" -prune -o)
else
    prune=()
    for dir in "${own_dirs[@]}"; do
        if [ -e "$work/prefix/$dir" ]; then
            echo "FAIL: a build with HTTPCLIENT_FRAMEWORK=$framework installed $dir" >&2
            exit 1
        fi
    done
fi
(cd "$work/prefix" && find . "${prune[@]}" \( -iname '*cppmicroservices*' \
    -o -name '*DeclarativeServices*' -o -name 'libus[A-Z]*' -o -name 'us[A-Z]*.cmake' \) \
    -print) >"$work/found"
if [ -s "$work/found" ]; then
    echo "FAIL: the package installs framework files where hosts look by default:" >&2
    cat "$work/found" >&2
    exit 1
fi
mv "$work/prefix" "$work/moved"
prefix="$work/moved"
cmake -S examples -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null

mkdir -p "$work/server/www" "$work/loader"
echo "hello" >"$work/server/www/hello.txt"
head -c 200000 /dev/zero >"$work/server/www/slow.bin"
loopback_nginx_start "$work/server"

run_installed() {
    local label=$1 log
    rm -f "$work/loader"/*
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader/ld" \
        "$work/example/quickstart" "$LOOPBACK_URL/hello.txt" "$LOOPBACK_URL/slow"
    rm -f "$work/everyday.out"
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader/ld" \
        "$work/example/everyday" "$LOOPBACK_URL/hello.txt" "$work/everyday.out"
    cmp "$work/everyday.out" "$work/server/www/hello.txt"
    # The observer examples: a metrics line for each request, every event in the log.
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader/ld" \
        "$work/example/request-metrics" "$LOOPBACK_URL/hello.txt" >"$work/metrics.out"
    if [ "$(grep -c '^request=[0-9]* GET .* status=200 attempts=1 ' "$work/metrics.out")" -ne 3 ]; then
        echo "FAIL ($label): request-metrics did not write a line for each request:" >&2
        cat "$work/metrics.out" >&2
        exit 1
    fi
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader/ld" \
        "$work/example/request-log" "$LOOPBACK_URL/hello.txt" >"$work/log.out"
    if ! grep -q ': finished 200 after 1 attempt(s)$' "$work/log.out"; then
        echo "FAIL ($label): request-log did not log the request's end:" >&2
        cat "$work/log.out" >&2
        exit 1
    fi
    rm -f "$work/fivejobs.out"
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader/ld" \
        "$work/example/fivejobs" "$LOOPBACK_URL/hello.txt" "$work/fivejobs.out" >"$work/fivejobs.log"
    cmp "$work/fivejobs.out" "$work/server/www/hello.txt"
    # What a new user meets first: a refused URL (nothing listens on port 1 of loopback). The
    # failure is printed after the host is gone, and the exit code is 1, not a crash.
    local example status
    for example in quickstart everyday request-metrics request-log fivejobs; do
        status=0
        if [ "$example" != quickstart ]; then
            "$work/example/$example" "http://127.0.0.1:1/" "$work/refused.out" \
                2>"$work/refused.err" || status=$?
        else
            "$work/example/$example" "http://127.0.0.1:1/" >"$work/refused.log" \
                2>"$work/refused.err" || status=$?
        fi
        if [ "$status" -ne 1 ] || ! grep -q "^$example: .*(CURLcode=7)\$" "$work/refused.err"; then
            echo "FAIL ($label): $example on a refused URL exited $status:" >&2
            cat "$work/refused.err" >&2
            exit 1
        fi
    done
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader/ld" \
        "$prefix/bin/httpc" -s -S --fail -o "$work/hello.out" "$LOOPBACK_URL/hello.txt"
    cmp "$work/hello.out" "$work/server/www/hello.txt"
    for log in "$work/loader"/ld.*; do
        if grep -F "$build/" "$log" | grep -F "file=" >"$work/found"; then
            echo "FAIL ($label): an installed program loaded files of the build tree:" >&2
            cat "$work/found" >&2
            exit 1
        fi
    done
    # The bundles were loaded, and from the prefix.
    grep -qF "file=$prefix/lib/$bundle_name" "$work"/loader/ld.* || {
        echo "FAIL ($label): the installed client bundle was not loaded from $prefix" >&2
        exit 1
    }
    loaded_files "$work/loader" >"$work/loaded"
    if [ "$framework" = standin ] && ! grep -qx \
        "$prefix/lib/quillmark-httpclient/libCppMicroServicesStandIn\.so\.[0-9.]*" "$work/loaded"; then
        echo "FAIL ($label): the stand-in was not loaded from $prefix/lib/quillmark-httpclient" >&2
        exit 1
    fi
    echo "installed package ($label): OK"
}

bundle_name=libhttpclient_core_implementation.so
run_installed "build tree present"

# Without the build tree, the installed programs must not notice.
mv "$build" "$build.hidden"
run_installed "build tree absent"
mv "$build.hidden" "$build"
