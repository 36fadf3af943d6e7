#!/usr/bin/env bash
# Runs fp_rdkit_check.py with a Python that has RDKit; exit 77 (skipped) when none has.
set -u
tool=$1
script=$2
for py in /usr/bin/python3 python3; do
  if command -v "$py" > /dev/null 2>&1 && "$py" -c 'from rdkit import Chem, DataStructs; from rdkit.Chem import AllChem' > /dev/null 2>&1; then
    exec "$py" "$script" "$tool"
  fi
done
echo "fp_rdkit: skipped: RDKit is not installed (Debian packages python3-rdkit and rdkit-data)"
exit 77
