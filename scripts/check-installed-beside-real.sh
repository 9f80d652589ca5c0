#!/usr/bin/env bash
# The installed stand-in package shares a prefix with a real CppMicroServices: copies a real 3.4
# installation into a fresh prefix, installs a stand-in build into it too, and builds and runs
# two hosts there, each with the prefix's include folder on its path ahead of everything else
# (as /usr/local/include is for every host when that is the prefix):
#   - a host of the real framework (tests/installed), which must compile against the real
#     headers only, load only the real framework's libraries and start its DS bundle;
#   - the README's example host, which must get only the stand-in's headers and libraries
#     through the package's targets, and runs against a loopback server.
# The installation must leave every file of the real framework as it was.
#   scripts/check-installed-beside-real.sh BUILD_DIR   (a configured and built stand-in tree)
# Without a real installation (CPPMICROSERVICES_PREFIX or /opt/cppmicroservices-3.4) it says
# so and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
source scripts/lib/cppmicroservices-prefix.sh
source scripts/lib/loaded-files.sh
source scripts/lib/loopback-nginx.sh

if ! real=$(cppmicroservices_prefix); then
    echo "SKIPPED: no real CppMicroServices installation (set CPPMICROSERVICES_PREFIX or" \
         "install one at /opt/cppmicroservices-3.4): the package was not installed beside one"
    exit 0
fi
framework=$(sed -n 's/^HTTPCLIENT_FRAMEWORK:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$framework" != standin ]; then
    echo "$0: $build is built with HTTPCLIENT_FRAMEWORK=$framework, not the stand-in" >&2
    exit 2
fi

work=$(mktemp -d)
cleanup() {
    loopback_nginx_stop "$work/server"
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL (beside a real CppMicroServices): $1" >&2
    shift
    if [ $# -gt 0 ]; then cat "$@" >&2; fi
    exit 1
}

prefix=$work/prefix
cp -a "$real" "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
if diff -rq "$real" "$prefix" | grep -v "^Only in $prefix" >"$work/changed"; then
    fail "installing the package changed files of the real framework:" "$work/changed"
fi

# Every header a host's objects included whose path has a cppmicroservices/ folder, as the
# Ninja dependency log has them.
framework_headers() {
    ninja -C "$1" -t deps | grep -o '/[^ ]*/cppmicroservices/[^ ]*' | sort -u || true
}

# The prefix's include folder goes ahead of every folder the hosts' packages give.
host_flags="-I$prefix/include"

# The real framework's host: its headers and libraries only.
cmake -S tests/installed -B "$work/real-host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$host_flags" >"$work/real-host.log" 2>&1 ||
    fail "configuring the real framework's host:" "$work/real-host.log"
cmake --build "$work/real-host" >>"$work/real-host.log" 2>&1 ||
    fail "building the real framework's host:" "$work/real-host.log"
framework_headers "$work/real-host" >"$work/real-host.headers"
grep -q "/cppmicroservices/Framework.h$" "$work/real-host.headers" ||
    fail "the real framework's host included no Framework.h:" "$work/real-host.headers"
if grep -v "^$prefix/include/cppmicroservices3/cppmicroservices/" "$work/real-host.headers" \
    >"$work/found"; then
    fail "the real framework's host included framework headers from elsewhere:" "$work/found"
fi
mkdir "$work/real-loader"
LD_DEBUG=files LD_DEBUG_OUTPUT="$work/real-loader/ld" \
    "$work/real-host/real_framework_host" "$prefix/lib/libDeclarativeServices.so" \
    >"$work/real-host.out" 2>&1 || fail "the real framework's host failed:" "$work/real-host.out"
loaded_files "$work/real-loader" >"$work/real-host.loaded"
for library in libCppMicroServices libDeclarativeServices; do
    grep -qx "$prefix/lib/$library\.so\.[0-9.]*" "$work/real-host.loaded" ||
        fail "the real framework's host did not load $library from the prefix:" \
            "$work/real-host.loaded"
done
if grep -e "^$prefix/lib/quillmark-httpclient/" -e "/libhttpclient_" -e "StandIn" \
    "$work/real-host.loaded" >"$work/found"; then
    fail "the real framework's host loaded files of the package:" "$work/found"
fi
echo "real framework's host beside the package: OK ($(tail -n 1 "$work/real-host.out"))"

# The stand-in package's host: the README's example, as an outside project.
cmake -S examples -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$host_flags" >"$work/example.log" 2>&1 ||
    fail "configuring the example host:" "$work/example.log"
cmake --build "$work/example" >>"$work/example.log" 2>&1 ||
    fail "building the example host:" "$work/example.log"
framework_headers "$work/example" >"$work/example.headers"
grep -qx "$prefix/include/quillmark-httpclient/framework/cppmicroservices/Framework.h" \
    "$work/example.headers" ||
    fail "the example host did not get the stand-in's Framework.h:" "$work/example.headers"
if grep -v "^$prefix/include/quillmark-httpclient/framework/cppmicroservices/" \
    "$work/example.headers" >"$work/found"; then
    fail "the example host included framework headers from elsewhere:" "$work/found"
fi

mkdir -p "$work/server/www" "$work/example-loader"
echo "hello" >"$work/server/www/hello.txt"
head -c 200000 /dev/zero >"$work/server/www/slow.bin"
loopback_nginx_start "$work/server"
LD_DEBUG=files LD_DEBUG_OUTPUT="$work/example-loader/ld" \
    "$work/example/quickstart" "$LOOPBACK_URL/hello.txt" "$LOOPBACK_URL/slow" \
    >"$work/example.out" 2>&1 || fail "the example host failed:" "$work/example.out"
loaded_files "$work/example-loader" >"$work/example.loaded"
# (The stand-in reads its DS bundle's manifest and never loads that library: a DS bundle
# missing where the host library looks for it fails the run.)
grep -qx "$prefix/lib/quillmark-httpclient/libCppMicroServicesStandIn\.so\.[0-9.]*" \
    "$work/example.loaded" ||
    fail "the example host did not load the stand-in from the package:" "$work/example.loaded"
if grep -e "/libCppMicroServices.so" -e "/libDeclarativeServices.so" -e "/libus[A-Z]" \
    "$work/example.loaded" >"$work/found"; then
    fail "the example host loaded files of the real framework:" "$work/found"
fi
echo "example host of the package beside a real framework: OK"
