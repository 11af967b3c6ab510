#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Opens every source file with the licence's SPDX line, in the comment syntax
# of its kind (after the #! line of a script, or the '\" line that names a
# manual page's preprocessors, since both must come first); with --check,
# changes nothing and lists the files that lack it, failing when there is
# one. The data files, the fuzz corpora and the documents are not source
# files.
# Usage: spdx.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

identifier='SPDX-License-Identifier: GPL-3.0-or-later'
check=0
case ${1:-} in
  --check) check=1 ;;
  '') ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# The files of the tree: git's list (committed and new, not ignored), or every
# file outside the build folders when the tree is not a git checkout.
source_tree() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -co --exclude-standard
  else
    find . -path ./build -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||'
  fi
}

# The comment that carries the line in FILE, or nothing for a file that is not
# source.
comment_for() {
  case $1 in
    fuzz/corpus/*) ;;
    *.cpp | *.h | *.h.in) echo '//' ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.cmake.in | *.sh) echo '#' ;;
    man/*.[1-9]) echo '.\"' ;;
    *) [[ $(head -c 2 "$1" | tr -d '\0') == '#!' ]] && echo '#' ;;
  esac
  return 0
}

missing=()
while IFS= read -r file; do
  [[ -f $file ]] || continue
  comment=$(comment_for "$file")
  [[ -n $comment ]] || continue
  line="$comment $identifier"
  # The line opens the file, or follows the line that must come first.
  at=1
  case $(head -n 1 "$file") in
    '#!'* | "'\\\""*) at=2 ;;
  esac
  [[ $(sed -n "${at}p" "$file") == "$line" ]] && continue
  missing+=("$file")
  ((check)) && continue
  if ((at == 1)); then
    { printf '%s\n' "$line"; cat "$file"; } >"$file.spdx"
  else
    { head -n 1 "$file"; printf '%s\n' "$line"; tail -n +2 "$file"; } >"$file.spdx"
  fi
  # The file keeps its permissions (a script stays executable).
  chmod --reference="$file" "$file.spdx"
  mv "$file.spdx" "$file"
done < <(source_tree)

if ((check)); then
  if ((${#missing[@]})); then
    printf 'without the line "%s" at their start:\n' "$identifier" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
  fi
elif ((${#missing[@]})); then
  printf 'added the licence line to %s\n' "${missing[@]}"
fi
