#!/usr/bin/env bash
# Runs the checks of .clang-tidy over the program's sources (src/), with the compile commands
# of a configured build folder; fails when a check finds something.
#   scripts/tidy.sh [build folder, default build/default] [source regex, default all of src/]
# clang-tidy 19: older versions cannot read g++ 12's <expected>.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
filter=${2:-}
RUN_CLANG_TIDY=${RUN_CLANG_TIDY:-$(command -v run-clang-tidy-19 || true)}
CLANG_TIDY=${CLANG_TIDY:-$(command -v clang-tidy-19 || true)}
if [ -z "$CLANG_TIDY" ] || [ -z "$RUN_CLANG_TIDY" ]; then
  echo "tidy: clang-tidy-19 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no $build/compile_commands.json: configure the build first (make build)" >&2
  exit 2
fi
# Every finding fails the run; the files are matched on their full path.
"$RUN_CLANG_TIDY" -clang-tidy-binary "$CLANG_TIDY" -p "$build" -j "${JOBS:-2}" -quiet -warnings-as-errors='*' \
  "$(pwd)/src/.*${filter}.*\\.cpp$"
