#!/usr/bin/env bash
# The main job on a fresh machine: installs the Debian packages, builds httpc and the bundle,
# starts a loopback web server of its own (nginx on 127.0.0.1), and runs httpc through the
# bundle against it: one request with its response head, then a parallel download.
#   scripts/demo.sh [build-dir]            (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

build_dir=${1:-build}
cmake -S . -B "$build_dir" -G Ninja >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target httpc
httpc=$(find "$root/$build_dir" -type f -name httpc -perm -u+x | head -n 1)

source scripts/lib/loopback-nginx.sh
work=$(mktemp -d)
cleanup() {
    loopback_nginx_stop "$work"
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out"
for i in 1 2 3 4 5 6 7 8; do
    head -c $((i * 256 * 1024)) /dev/urandom >"$work/www/file$i.bin"
done
echo "Hello from a loopback server." >"$work/www/hello.txt"
loopback_nginx_start "$work"

base="$LOOPBACK_URL"
echo
echo "\$ httpc -i -L $base/moved"
"$httpc" -i -L "$base/moved"

urls=()
outs=()
for i in 1 2 3 4 5 6 7 8; do
    urls+=("$base/file$i.bin")
    outs+=(-o "$work/out/file$i.bin")
done
echo
echo "\$ httpc -Z --parallel-max 4 -s -w '%{http_code} %{url_effective}\\n' -o ... ${urls[*]}"
"$httpc" -Z --parallel-max 4 -s -w '%{http_code} %{url_effective}\n' "${outs[@]}" "${urls[@]}"
echo
for i in 1 2 3 4 5 6 7 8; do
    cmp -s "$work/www/file$i.bin" "$work/out/file$i.bin" || { echo "file$i.bin differs"; exit 1; }
done
echo "All 8 files downloaded in parallel and identical to the originals."
echo "Run httpc on any URL with: $httpc [options] URL..."
