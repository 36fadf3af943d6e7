#!/usr/bin/env bash
# vxbase fp search against RDKit and a plain popcount scan, on the same data:
# 1 million 2048-bit fingerprints, the 5000 RDKit Morgan fingerprints of
# first_5K.smi repeated with random bit flips.
#   bench/fp_compare.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$(cd "$1" && pwd)
work=${2:-$(mktemp -d /tmp/fp_compare.XXXXXX)}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
"$py" -c 'import rdkit' 2> /dev/null || py=python3
mkdir -p "$work"
"$py" "$here/fp_rdkit_bench.py" seed "$work/seed.fps"
FP_BENCH_SEED="$work/seed.fps" FP_BENCH_WRITE="$work" "$build/bench/fp_bench" | tee "$work/fp_bench.txt"
"$build/vxbase" fp index "$work/db.fps" -o "$work/db.fpi"
start=$(date +%s.%N)
"$build/vxbase" fp search "$work/db.fpi" "$work/queries.fps" -k 10 --threads 1 > "$work/vxbase.out"
end=$(date +%s.%N)
"$py" "$here/fp_rdkit_bench.py" search "$work/db.fps" "$work/queries.fps" "$work/vxbase.out" | tee "$work/rdkit.txt"
ours=$(sed -n 's/.*top-10, 1 thread: \([0-9.]*\) ms per query.*/\1/p' "$work/fp_bench.txt")
theirs=$(sed -n 's/.*BulkTanimotoSimilarity + sort: \([0-9.]*\) ms per query.*/\1/p' "$work/rdkit.txt")
echo "vxbase fp search (whole command, 100 queries, 1 thread, index opened and checked): $(awk "BEGIN{printf \"%.2f\", $end - $start}") s"
echo "top-10 per query: vxbase $ours ms, RDKit $theirs ms: $(awk "BEGIN{printf \"%.1f\", $theirs / $ours}")x (goal >= 20)"
