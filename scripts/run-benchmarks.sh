#!/usr/bin/env bash
# Runs every benchmark of a build folder: bench_* executables, then bench/*/*.sh scripts.
set -uo pipefail
build=${1:-build/default}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
while IFS= read -r exe; do
  echo "== $(basename "$exe")"
  "$exe" || status=1
done < <(find "$build/bench" -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
for script in "$root"/bench/*/*.sh; do
  [ -e "$script" ] || continue
  echo "== ${script#"$root"/}"
  bash "$script" "$build" || status=1
done
exit $status
