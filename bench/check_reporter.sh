#!/usr/bin/env bash
# Runs one benchmark of a program briefly under the display flags a user may
# give: --benchmark_format=json must put valid JSON holding that run (and
# nothing else) on stdout, --benchmark_color=false a table without escape codes,
# --benchmark_color=true one with them.
# usage: check_reporter.sh PROGRAM FILTER PYTHON
set -euo pipefail
program=$1 filter=$2 python=$3
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
run() { "$program" --benchmark_filter="^$filter\$" --benchmark_min_time=0.001 "$@"; }

run --benchmark_format=json > "$tmp/out.json" 2> "$tmp/err"
"$python" -m json.tool "$tmp/out.json" > /dev/null
"$python" - "$tmp/out.json" "$filter" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
names = [r["name"] for r in runs]
assert names == [sys.argv[2]], "expected one run of %s, got %r" % (sys.argv[2], names)
assert runs[0]["iterations"] > 0 and runs[0]["cpu_time"] > 0, runs[0]
PY

esc=$(printf '\033')
run --benchmark_color=false > "$tmp/plain" 2> "$tmp/err"
grep -qF "$filter" "$tmp/plain" || { echo "no row for $filter in the table"; exit 1; }
if grep -qF "$esc" "$tmp/plain"; then echo "--benchmark_color=false: escape codes in the table"; exit 1; fi
run --benchmark_color=true > "$tmp/color" 2> "$tmp/err"
grep -qF "$esc" "$tmp/color" || { echo "--benchmark_color=true: no escape codes in the table"; exit 1; }
echo "reporter: json and colour flags honoured by $(basename "$program")"
