#!/usr/bin/env bash
# The shipped program's figures (start-up, idle CPU, memory, hotkey and dictation latency):
#   bench/e2e/program_figures.sh [build folder]      VQ_BENCH_QUICK=1 for a short trial run
# Runs inside scripts/test-env.sh, starting it when it is not running yet.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build/default}
driver="$build/bench/e2e/e2e_program_figures"
if [ ! -x "$driver" ]; then
  echo "program_figures: $driver is not built" >&2
  exit 1
fi
if [ -z "${VQ_TEST_X:-}" ] || [ -z "${VQ_TEST_PULSE:-}" ]; then
  exec "$root/scripts/test-env.sh" -- "$driver"
fi
exec "$driver"
