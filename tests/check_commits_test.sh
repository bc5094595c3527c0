#!/usr/bin/env bash
# .ci/check-commits in a repository of its own: a table of histories after a base, each with
# the status the check must give and the commit it must name.
#   tests/check_commits_test.sh SOURCE_FOLDER
set -euo pipefail
check=$(cd "$1" && pwd)/.ci/check-commits
repo=$(mktemp -d /tmp/quendavor-commits-XXXXXX)
trap 'rm -rf "$repo"' EXIT
cd "$repo"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A fresh repository with the check in it and a base commit; prints the base's hash.
fresh() {
  rm -rf "$repo/.git" "$repo/.ci"
  git init -q -b main .
  git config user.name tester
  git config user.email tester@localhost
  mkdir -p .ci && cp "$check" .ci/check-commits
  git add .ci && git commit -q -m "base"
  git rev-parse HEAD
}
commit() { git commit -q --allow-empty -m "$1"; }
subject_of() { printf '%*s' "$1" '' | tr ' ' 'x'; }  # a subject n characters long

# case: what is committed after the base, the status wanted, and a text the output must hold
expect() {
  local name=$1 want=$2 holds=$3 base=$4 out status=0
  out=$(.ci/check-commits --base "$base" 2>&1) || status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, not $want: $out"
  [ -z "$holds" ] || grep -qF -- "$holds" <<<"$out" || fail "$name: the output lacks '$holds': $out"
}

base=$(fresh); commit "$(subject_of 72)"
expect "a subject of 72 characters" 0 "" "$base"

base=$(fresh); commit "short"; commit "$(subject_of 73)"; long=$(git rev-parse --short HEAD)
expect "a subject of 73 characters" 1 "commit $long: its subject is 73 characters, over 72" "$base"

base=$(fresh); commit "Saldo de José, añadido: $(subject_of 48)"  # 72 characters, 74 bytes
expect "a subject of 72 characters in more bytes" 0 "" "$base"

# A branch begun before the base keeps its long subject when it is merged; the merge is read.
fresh >/dev/null; git checkout -q -b before HEAD; commit "$(subject_of 90)"
git checkout -q main; commit "after the rule"; base=$(git rev-parse HEAD)
git merge -q --no-ff -m "Merge the branch begun before the rule" before
expect "a branch begun before the base, merged" 0 "" "$base"
git commit -q --allow-empty -m "$(subject_of 80)"; long=$(git rev-parse --short HEAD)
expect "a long subject after that merge" 1 "commit $long: its subject is 80 characters" "$base"

fresh >/dev/null; commit "$(subject_of 100)"; base=$(git rev-parse HEAD); commit "short"
expect "the base's own subject is not read" 0 "" "$base"
expect "a base not in the clone" 2 "is not in this clone" 0123456789012345678901234567890123456789

[ "$failures" -eq 0 ] || exit 1
echo "check-commits: every case as expected"
