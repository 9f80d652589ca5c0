#!/usr/bin/env bash
# The client's libcurl implementation is layered common < transfer < async < client: a file may
# include its own folder and the folders below it, never one above. Prints every include that
# goes up and fails when there is one.
#   scripts/check-layers.sh [source-root]
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
curl_dir="$root/foundation/httpclient_core/implementation/curl"
layers=(common transfer async client)

rank() {
    local i
    for i in "${!layers[@]}"; do
        if [ "${layers[$i]}" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

status=0
for layer in "${layers[@]}"; do
    own=$(rank "$layer")
    [ -d "$curl_dir/$layer" ] || continue
    while IFS=: read -r file line text; do
        included=$(sed -E 's|.*"curl/([^/]+)/.*|\1|' <<<"$text")
        if [ "$(rank "$included")" -gt "$own" ]; then
            echo "upward include: ${file#"$root"/}:$line: $text"
            status=1
        fi
    done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"curl/[^/]+/' \
                 "$curl_dir/$layer"/*.hpp "$curl_dir/$layer"/*.cpp 2>/dev/null || true)
done
if [ "$status" -eq 0 ]; then
    echo "layers: no upward include in ${curl_dir#"$root"/}"
fi
exit "$status"
