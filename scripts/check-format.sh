#!/usr/bin/env bash
# Checks that the C++ files are laid out as .clang-format says: names each file that is not,
# shows the change clang-format would make, and fails. With --fix it rewrites them instead.
#   scripts/check-format.sh [--fix] [file...]    (no file: every C++ file of the tree)
# The layout differs between clang-format versions, so the check uses Debian 12's, version 14.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
if [ "${1:-}" = "--fix" ]; then
  fix=1
  shift
fi

CLANG_FORMAT=${CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
if [ -z "$CLANG_FORMAT" ]; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

files=()
if (($#)); then
  files=("$@")
else
  # Tracked and new files alike; build folders and the page's node_modules are never listed.
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
      'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' \
      'tools/*.cpp' 'tools/*.hpp' | sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
  else
    mapfile -t files < <(find src tests bench tools -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
  fi
fi
((${#files[@]})) || exit 0

if ((fix)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" -i --style=file
  exit 0
fi

# One pass finds the files that need a change; the change is shown for those alone.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$CLANG_FORMAT" --style=file --dry-run 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
for f in "${unformatted[@]}"; do
  "$CLANG_FORMAT" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" - || true
done
if ((${#unformatted[@]})); then
  echo "check-format: ${#unformatted[@]} of ${#files[@]} files are not formatted; scripts/check-format.sh --fix rewrites them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
