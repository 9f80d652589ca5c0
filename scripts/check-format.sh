#!/usr/bin/env bash
# Every C++ file of the repository is as clang-format (.clang-format at the root) writes it.
# Prints the files that are not and fails when there is one.
#   scripts/check-format.sh [file ...]     (default: every tracked .cpp, .hpp and .h file)
set -euo pipefail
cd "$(dirname "$0")/.."
if (($#)); then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h')
fi
off=()
for file in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        off+=("$file")
    fi
done
if ((${#off[@]})); then
    echo "not clang-formatted (clang-format -i fixes them):" >&2
    printf '  %s\n' "${off[@]}" >&2
    exit 1
fi
echo "format: ${#files[@]} files as clang-format writes them"
