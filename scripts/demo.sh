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
cmake -S . -B "$build_dir" -G Ninja -DHTTPCLIENT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)" --target httpc
httpc=$(find "$root/$build_dir" -type f -name httpc -perm -u+x | head -n 1)

work=$(mktemp -d)
cleanup() {
    if [ -f "$work/nginx.pid" ]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs" "$work/out"
for i in 1 2 3 4 5 6 7 8; do
    head -c $((i * 256 * 1024)) /dev/urandom >"$work/www/file$i.bin"
done
echo "Hello from a loopback server." >"$work/www/hello.txt"

port=$(( 20000 + RANDOM % 20000 ))
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
cat >"$work/nginx.conf" <<CONF
$user_line
worker_processes 2;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
events { worker_connections 256; }
http {
    access_log off;
    keepalive_requests 1000;
    client_body_temp_path $work/logs;
    proxy_temp_path $work/logs;
    fastcgi_temp_path $work/logs;
    uwsgi_temp_path $work/logs;
    scgi_temp_path $work/logs;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        location = /moved { return 302 /hello.txt; }
    }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf"
for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
    sleep 0.05
done

base="http://127.0.0.1:$port"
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
echo "\$ httpc -Z --parallel-max 4 -w '%{http_code} %{size_download} %{url_effective}\\n' ${urls[*]/#/-o ... }"
"$httpc" -Z --parallel-max 4 -s -w '%{http_code} %{url_effective}\n' "${outs[@]}" "${urls[@]}"
echo
for i in 1 2 3 4 5 6 7 8; do
    cmp -s "$work/www/file$i.bin" "$work/out/file$i.bin" || { echo "file$i.bin differs"; exit 1; }
done
echo "All 8 files downloaded in parallel and identical to the originals."
echo "Run httpc on any URL with: $httpc [options] URL..."
