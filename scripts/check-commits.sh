#!/usr/bin/env bash
# The history's shape, checked by the test command over every commit after BASE (the
# last commit before the rule; what came before stays as it landed, since other clones
# build on it): a subject of at most 72 characters, and the detail, if any, in a body
# after one empty line. Outside a git checkout, or in one without BASE (a shallow
# clone), there is nothing to check and it says so.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BASE="${1:-39bf6c0}"
LIMIT=72

cd "$ROOT"
if ! git rev-parse --git-dir >/dev/null 2>&1 || ! git cat-file -e "$BASE^{commit}" 2>/dev/null; then
  echo "check-commits: no history from $BASE here; nothing checked" >&2
  exit 0
fi

bad=0
while IFS= read -r commit; do
  subject="$(git log -1 --format=%s "$commit")"
  second="$(git log -1 --format=%B "$commit" | sed -n 2p)"
  # Characters, not bytes: the locale may be unset.
  length="$(printf '%s' "$subject" | LC_ALL=C.UTF-8 wc -m)"
  if [ "$length" -gt "$LIMIT" ]; then
    echo "check-commits: ${commit:0:10}: subject of $length characters (at most $LIMIT): $subject" >&2
    bad=1
  fi
  if [ -n "$second" ]; then
    echo "check-commits: ${commit:0:10}: no empty line after the subject: $subject" >&2
    bad=1
  fi
done < <(git rev-list "$BASE..HEAD")
exit "$bad"
