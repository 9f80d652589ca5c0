#!/usr/bin/env bash
# Installs the Debian packages, builds everything and runs every test.
#   scripts/test.sh [build-dir]            (default: build)
# Extra CMake options can be passed through HTTPCLIENT_CMAKE_ARGS, and a ctest label
# selection through HTTPCLIENT_CTEST_ARGS (for example "-L concurrency").
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build_dir=${1:-build}
jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DHTTPCLIENT_WERROR=$werror ${HTTPCLIENT_CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs" ${HTTPCLIENT_BUILD_TARGETS:+--target $HTTPCLIENT_BUILD_TARGETS}
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" ${HTTPCLIENT_CTEST_ARGS:-}
