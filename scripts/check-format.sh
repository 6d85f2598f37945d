#!/usr/bin/env bash
# Fails, naming each file, when clang-format (Debian's clang-format 14, with the root
# .clang-format) would change a C or C++ file of the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fmt=$(command -v clang-format-14 || command -v clang-format)
bad=0
while IFS= read -r -d '' f; do
  if ! "$fmt" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "clang-format would change: $f" >&2
    bad=1
  fi
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h')
[ $bad = 0 ] || echo "run: clang-format -i FILE (clang-format 14, the root .clang-format)" >&2
exit $bad
