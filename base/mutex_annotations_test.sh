#!/usr/bin/env bash
# Runs scripts/check-thread-safety on small sources, each a use of base/mutex.hpp that the check
# must pass or fail, so a change that leaves the annotations checking nothing fails here.
#
#   base/mutex_annotations_test.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?build folder}"
if [ -z "${NOLVO_CLANG:-}" ] && ! command -v clang++-16 >/dev/null; then
  echo "clang++-16 not installed (scripts/packages.txt); skipped"
  exit 77
fi
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# name | expected (pass or fail) | body of a member function of Counter below
cases='
locked_write        | pass | MutexLock lock(&mutex_); count_ = 1;
unguarded_write     | fail | count_ = 1;
unguarded_read      | fail | int seen = count_; (void)seen;
write_after_unlock  | fail | MutexLock lock(&mutex_); lock.unlock(); count_ = 1;
write_after_relock  | pass | MutexLock lock(&mutex_); lock.unlock(); lock.lock(); count_ = 1;
requires_unlocked   | fail | bump();
requires_locked     | pass | MutexLock lock(&mutex_); bump();
wait_loop           | pass | MutexLock lock(&mutex_); while (count_ == 0) changed_.wait(lock);
lambda_unasserted   | fail | MutexLock lock(&mutex_); auto read = [this] { return count_; }; (void)read();
lambda_asserted     | pass | MutexLock lock(&mutex_); auto read = [this] { mutex_.assert_held(); return count_; }; (void)read();
'
names=()
expectations=()
while IFS='|' read -r name expected body; do
  name="$(echo "$name" | xargs)"
  [ -n "$name" ] || continue
  names+=("$name")
  expectations+=("$(echo "$expected" | xargs)")
  cat >"$scratch/$name.cpp" <<SOURCE
#include "base/mutex.hpp"
namespace nolvo {
class Counter {
 public:
  void run() { $body }
 private:
  void bump() NOLVO_REQUIRES(mutex_) { ++count_; }
  Mutex mutex_;
  CondVar changed_;
  int count_ NOLVO_GUARDED_BY(mutex_) = 0;
};
}  // namespace nolvo
SOURCE
done <<<"$cases"

files=()
for name in "${names[@]}"; do files+=("$scratch/$name.cpp"); done
"$root/scripts/check-thread-safety" --build "$build" "${files[@]}" >"$scratch/log" 2>&1 || true
failures=0
for i in "${!names[@]}"; do
  name="${names[$i]}" expected="${expectations[$i]}"
  # A failure must come from the analysis, not from a source that does not compile.
  if grep -qE "/$name\.cpp:[0-9]+:[0-9]+: error: .*-Wthread-safety" "$scratch/log"; then
    got=fail
  elif grep -q "/$name\.cpp" "$scratch/log"; then
    got=broken
  else
    got=pass
  fi
  if [ "$got" = "$expected" ]; then
    echo "ok    $name ($got)"
  else
    echo "FAIL  $name: expected $expected, got $got"
    failures=$((failures + 1))
  fi
done
if [ "$failures" -gt 0 ]; then
  cat "$scratch/log"
  exit 1
fi
