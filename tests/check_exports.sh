#!/usr/bin/env bash
# Checks the dynamic symbol table of libvxbase.so against the public headers:
# exactly the names declared with VX_API are exported, each of them is an allowed
# name, and the library has no static constructor that would run at load time.
set -euo pipefail
lib=$1 incdir=$2 allowed=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# Names declared VX_API: a function pointer "(*NAME)", else the identifier before "(" or ";".
grep -h 'VX_API' "$incdir"/*.h | grep -v '#define' | sed -E 's@/\*.*\*/@@g' | awk '
  {
    line = $0
    if (match(line, /\(\*[ ]*[A-Za-z_][A-Za-z0-9_]*[ ]*\)/)) {
      name = substr(line, RSTART, RLENGTH); gsub(/[(*) ]/, "", name); print name; next
    }
    if (match(line, /[A-Za-z_][A-Za-z0-9_]*[ ]*\(/)) {
      name = substr(line, RSTART, RLENGTH); gsub(/[ (]/, "", name); print name; next
    }
    if (match(line, /[A-Za-z_][A-Za-z0-9_]*[ ]*(\[[^]]*\])*[ ]*;/)) {
      name = substr(line, RSTART, RLENGTH); sub(/[ \[;].*/, "", name); print name; next
    }
  }' | sort -u > "$tmp/declared"

# Sanitizer builds add their own bookkeeping symbols (__odr_asan.NAME ...).
nm -D --defined-only "$lib" | awk '{print $NF}' | grep -v -E '^__(odr_asan|asan|ubsan|sanitizer|lsan)' \
  | sort -u > "$tmp/exported"

status=0
if ! diff -u "$tmp/declared" "$tmp/exported" > "$tmp/diff"; then
  echo "exported symbols differ from the declarations (- declared only, + exported only):"
  grep -E '^[-+][^-+]' "$tmp/diff" || true
  status=1
fi
comm -23 "$tmp/declared" <(sort -u "$allowed") > "$tmp/unknown"
if [ -s "$tmp/unknown" ]; then
  echo "declared names that are not part of the interface:"; cat "$tmp/unknown"; status=1
fi
if nm "$lib" | grep -q '_GLOBAL__sub_I'; then
  echo "static constructors found:"; nm "$lib" | grep '_GLOBAL__sub_I'; status=1
fi
n=$(wc -l < "$tmp/exported")
[ $status -eq 0 ] && echo "exports: $n names, all declared and allowed; no static constructors"
exit $status
