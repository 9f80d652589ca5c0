#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and fuzz
# (the benchmarks' peer libraries and profilers included: CI builds and smoke-runs them).
# Idempotent: packages already present are left alone. With --list it only prints the list
# (scripts/check-deps.py checks it against what the builds used).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    clang clang-format clang-tidy libclang-rt-14-dev llvm
    libcurl4-openssl-dev libcurl4-doc libssl-dev openssl
    nlohmann-json3-dev libzip-dev
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libcpp-httplib-dev libboost-dev libcpprest-dev valgrind python3
    nginx-light binutils procps
    curl  # the side-by-side test of httpc runs it
)

if [ "${1:-}" = "--list" ]; then
    printf '%s\n' "${packages[@]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
