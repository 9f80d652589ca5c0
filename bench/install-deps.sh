#!/usr/bin/env bash
# Installs the Debian packages the benchmarks need on top of scripts/install-deps.sh: the peer
# HTTP clients they are compared with, and the profilers bench/run uses.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
    libbenchmark-dev
    libcpp-httplib-dev
    libboost-dev
    libcpprest-dev
    nginx-light
    openssl
    valgrind
    python3
)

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
