#!/usr/bin/env bash
# The main line's commit messages since the check came in: subjects within 72 characters, and
# no "# Conflicts:" block that git leaves in a merge message. A branch's own commits are judged
# when they are written; its merge commit is judged here.
#   scripts/check-commits.sh [RANGE]    (default: the main line since the check came in)
set -euo pipefail
cd "$(dirname "$0")/.."
since=34ac12cee54d8d3eebb55c4c6c2d058c53e9cb64
range=${1:-$since..HEAD}
if ! git rev-parse -q --verify "${range%%..*}^{commit}" >/dev/null; then
    echo "check-commits: no history to check (a shallow clone?)" >&2
    exit 2
fi
bad=0
while IFS= read -r commit; do
    subject=$(git log -1 --format=%s "$commit")
    if [ "${#subject}" -gt 72 ]; then
        echo "check-commits: ${commit:0:10}: subject of ${#subject} characters: $subject" >&2
        bad=1
    fi
    if git log -1 --format=%B "$commit" | grep -q '^# Conflicts:'; then
        echo "check-commits: ${commit:0:10}: a '# Conflicts:' block is left in the message" >&2
        bad=1
    fi
done < <(git rev-list --first-parent "$range")
exit "$bad"
