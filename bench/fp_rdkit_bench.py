"""The RDKit peer of bench/fp_bench.cpp: BulkTanimotoSimilarity and a sort, the way
RDKit users search, on the same FPS files.

  fp_rdkit_bench.py seed OUT.fps          2048-bit Morgan fingerprints (radius 2) of
                                          RDKit's Data/NCI/first_5K.smi, for FP_BENCH_SEED
  fp_rdkit_bench.py search DB.fps Q.fps   top 10 of each query: prints the time per
                                          query and checks the ids against vxbase's
                                          output when a third file (its output) is given
"""
import os
import subprocess
import sys
import time

from rdkit import Chem, DataStructs, RDConfig, RDLogger
from rdkit.Chem import AllChem

RDLogger.DisableLog("rdApp.*")


def data_file():
    try:
        out = subprocess.run(["dpkg", "-L", "rdkit-data"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            if line.endswith("/NCI/first_5K.smi"):
                return line
    except OSError:
        pass
    return os.path.join(RDConfig.RDDataDir, "NCI", "first_5K.smi")


def seed(out_path):
    n = 0
    with open(data_file()) as f, open(out_path, "w") as out:
        out.write("#FPS1\n#num_bits=2048\n#type=RDKit-Morgan/2 radius=2\n")
        for line in f:
            fields = line.split()
            mol = Chem.MolFromSmiles(fields[0]) if len(fields) >= 2 else None
            if mol is None:
                continue
            fp = AllChem.GetMorganFingerprintAsBitVect(mol, 2, nBits=2048)
            out.write(f"{DataStructs.BitVectToFPSText(fp)}\t{fields[1]}\n")
            n += 1
    print(f"{n} Morgan fingerprints written to {out_path}")


def read_fps(path):
    ids, fps = [], []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            hexa, ident = line.rstrip("\n").split("\t")[:2]
            fps.append(DataStructs.CreateFromFPSText(hexa))
            ids.append(ident)
    return ids, fps


def search(db_path, q_path, vxbase_output=None):
    t0 = time.perf_counter()
    ids, fps = read_fps(db_path)
    qids, queries = read_fps(q_path)
    print(f"rdkit: read {len(fps)} fingerprints and {len(queries)} queries in {time.perf_counter() - t0:.1f} s")
    results = []
    t0 = time.perf_counter()
    for q in queries:
        sims = DataStructs.BulkTanimotoSimilarity(q, fps)
        order = sorted(range(len(sims)), key=lambda i: -sims[i])[:10]
        results.append([(ids[i], f"{sims[i]:.6f}") for i in order])
    per_query = (time.perf_counter() - t0) / len(queries) * 1000
    # The similarity alone, without the sort, for a second figure.
    t0 = time.perf_counter()
    for q in queries[:20]:
        DataStructs.BulkTanimotoSimilarity(q, fps)
    bulk_only = (time.perf_counter() - t0) / min(20, len(queries)) * 1000
    print(f"rdkit: BulkTanimotoSimilarity + sort: {per_query:.1f} ms per query "
          f"(BulkTanimotoSimilarity alone {bulk_only:.1f} ms)")
    if vxbase_output:
        got = {}
        with open(vxbase_output) as f:
            for line in f:
                qid, tid, score = line.rstrip("\n").split("\t")
                got.setdefault(qid, []).append((tid, score))
        same = sum(got.get(qid) == want for qid, want in zip(qids, results))
        print(f"rdkit: {same} of {len(qids)} queries give vxbase's top 10 exactly")
    return per_query


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "seed":
        seed(sys.argv[2])
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "search":
        search(*sys.argv[2:])
    else:
        sys.exit(__doc__)
