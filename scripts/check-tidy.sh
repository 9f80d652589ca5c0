#!/usr/bin/env bash
# clang-tidy over the product code (the library, the platform layers, the bundle's host and
# httpc) with the checks of .clang-tidy, using the compile commands of a configured build: any
# finding fails. A finding that is accepted is suppressed at its line with NOLINT(check) and a
# comment that says why.
#   scripts/check-tidy.sh BUILD_DIR            every product source of the build
#   scripts/check-tidy.sh BUILD_DIR FILE...    those files only (commands inferred when a file
#                                              is not in the build)
set -euo pipefail
build=${1:?usage: check-tidy.sh BUILD_DIR [FILE...]}
shift
cd "$(dirname "$0")/.."
if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-tidy: $build/compile_commands.json is missing (configure the build first)" >&2
    exit 2
fi
if [ $# -gt 0 ]; then
    clang-tidy -p "$build" --quiet --warnings-as-errors='*' "$@"
    exit
fi
mapfile -t files < <(python3 - "$build" <<'EOF'
import json, os, sys
root = os.getcwd() + "/"
product = ("foundation/", "platform/", "host/", "tools/httpc/")
seen = set()
for entry in json.load(open(os.path.join(sys.argv[1], "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and path[len(root):].startswith(product):
        seen.add(path)
print("\n".join(sorted(seen)))
EOF
)
if [ "${#files[@]}" -eq 0 ]; then
    echo "check-tidy: no product source in $build's compile commands" >&2
    exit 2
fi
# run-clang-tidy takes regular expressions: each file's path, its dots escaped.
patterns=()
for file in "${files[@]}"; do
    patterns+=("^${file//./\\.}\$")
done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
run-clang-tidy -p "$build" -j "$(nproc)" -quiet "${patterns[@]}" \
    >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -q "warning:\|error:" "$log"; then
    grep -A3 "warning:\|error:" "$log" >&2 || cat "$log" >&2
    echo "check-tidy: findings in the product code (fix them, or NOLINT(check) with the reason)" >&2
    exit 1
fi
echo "tidy: ${#files[@]} product sources without a finding"
