"""vxbase fp search against RDKit: 2048-bit Morgan fingerprints (radius 2) of
RDKit's Data/NCI/first_5K.smi, written as FPS; for 100 queries the top 10 of
'vxbase fp search' must be RDKit's BulkTanimotoSimilarity top 10 (sorted stably,
so equal scores keep input order), ids and scores, and so must every hit at or
above a threshold. Exits 77 (skipped) without the data set."""
import os
import subprocess
import sys
import tempfile

from rdkit import Chem, DataStructs, RDConfig, RDLogger
from rdkit.Chem import AllChem

RDLogger.DisableLog("rdApp.*")
TOOL = sys.argv[1]
NUM_BITS = 2048
QUERIES = 100


def find_data():
    candidates = []
    try:
        out = subprocess.run(["dpkg", "-L", "rdkit-data"], capture_output=True, text=True).stdout
        candidates += [line for line in out.splitlines() if line.endswith("/NCI/first_5K.smi")]
    except OSError:
        pass
    candidates.append(os.path.join(RDConfig.RDDataDir, "NCI", "first_5K.smi"))
    for c in candidates:
        if os.path.isfile(c):
            return c
    return None


def fps_hex(fp):
    data = bytearray(NUM_BITS // 8)
    for i in fp.GetOnBits():
        data[i // 8] |= 1 << (i % 8)
    return data.hex()


def tie_groups(hits):
    """[(score, set of ids)] for runs of equal scores."""
    groups = []
    for ident, score in hits:
        if groups and groups[-1][0] == score:
            groups[-1][1].add(ident)
        else:
            groups.append((score, {ident}))
    return groups


def main():
    path = find_data()
    if not path:
        print("fp_rdkit: skipped: RDKit's Data/NCI/first_5K.smi not found (Debian package rdkit-data)")
        return 77
    ids, fps, unparsed = [], [], 0
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 2:
                continue
            mol = Chem.MolFromSmiles(fields[0])
            if mol is None:
                unparsed += 1
                continue
            ids.append(fields[1])
            fps.append(AllChem.GetMorganFingerprintAsBitVect(mol, 2, nBits=NUM_BITS))
    print(f"fp_rdkit: {len(fps)} molecules of {path} ({unparsed} SMILES RDKit cannot parse left out)")
    assert len(set(ids)) == len(ids), "ids must be unique"
    # The FPS text RDKit itself writes spells the same bytes.
    assert DataStructs.BitVectToFPSText(fps[1]) == fps_hex(fps[1])

    step = len(fps) // QUERIES
    queries = [i * step for i in range(QUERIES)]
    with tempfile.TemporaryDirectory() as tmp:
        db_fps, q_fps, db_fpi = (os.path.join(tmp, n) for n in ("db.fps", "q.fps", "db.fpi"))
        with open(db_fps, "w") as f:
            f.write(f"#FPS1\n#num_bits={NUM_BITS}\n#type=RDKit-Morgan/2 radius=2\n")
            for ident, fp in zip(ids, fps):
                f.write(f"{fps_hex(fp)}\t{ident}\n")
        with open(q_fps, "w") as f:
            f.write(f"#FPS1\n#num_bits={NUM_BITS}\n")
            for q in queries:
                f.write(f"{fps_hex(fps[q])}\tq{ids[q]}\n")
        subprocess.run([TOOL, "fp", "index", db_fps, "-o", db_fpi], check=True)

        failures = 0
        for args, k, threshold in ((["-k", "10"], 10, None), (["--threshold", "0.6"], None, 0.6),
                                   (["-k", "25", "--threads", "3"], 25, None)):
            run = subprocess.run([TOOL, "fp", "search", db_fpi, q_fps] + args, capture_output=True, text=True)
            if run.returncode != 0 or run.stderr:
                print(f"fp_rdkit: vxbase fp search {args} failed: {run.stderr}")
                return 1
            got = {}
            for line in run.stdout.splitlines():
                qid, tid, score = line.split("\t")
                got.setdefault(qid, []).append((tid, score))
            for q in queries:
                sims = DataStructs.BulkTanimotoSimilarity(fps[q], fps)
                order = sorted(range(len(fps)), key=lambda i: -sims[i])  # stable: input order on ties
                if threshold is not None:
                    order = [i for i in order if sims[i] >= threshold]
                else:
                    order = order[:k]
                want = [(ids[i], f"{sims[i]:.6f}") for i in order]
                mine = got.get("q" + ids[q], [])
                # Scores exact; ids exact where scores are distinct, and as sets within
                # each group of equal scores (the one cut by k included).
                ok = [s for _, s in mine] == [s for _, s in want] and tie_groups(mine) == tie_groups(want)
                # Beyond that, ties keep input order, as the stable sort does.
                ok = ok and mine == want
                if not ok:
                    failures += 1
                    if failures <= 5:
                        print(f"fp_rdkit: query {ids[q]} {args}:\n  vxbase {mine}\n  RDKit  {want}")
            print(f"fp_rdkit: {args}: {len(queries)} queries compared, {failures} differ so far")
    if failures:
        print(f"fp_rdkit: {failures} queries differ from RDKit")
        return 1
    print("fp_rdkit: all queries equal RDKit's BulkTanimotoSimilarity results")
    return 0


if __name__ == "__main__":
    sys.exit(main())
