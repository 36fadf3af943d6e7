"""Runs the README's Python example against the built library and compares what
it prints with the output the README shows beside it, so the two cannot drift.

usage: python_example.py README.md LIBRARY
"""
import os
import re
import subprocess
import sys

readme, library = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
section = re.search(r"^## Using it from Python\n(.*?)(?=^## )", text, re.S | re.M)
if section is None:
    sys.exit("README.md has no 'Using it from Python' section")
blocks = re.findall(r"^```(\w+)\n(.*?)^```$", section.group(1), re.S | re.M)
code = [body for lang, body in blocks if lang == "python"]
shown = [body for lang, body in blocks if lang == "text"]
if len(code) != 1 or len(shown) != 1:
    sys.exit("expected one python block and one text block, found %d and %d" % (len(code), len(shown)))

env = dict(os.environ, VXBASE_LIB=library)
run = subprocess.run([sys.executable, "-c", code[0]], env=env, capture_output=True, text=True, timeout=60)
if run.returncode != 0 or run.stderr:
    sys.exit("the example failed (status %d):\n%s" % (run.returncode, run.stderr))
if run.stdout != shown[0]:
    sys.exit("the example printed:\n%s\nthe README shows:\n%s" % (run.stdout, shown[0]))
print("README Python example: output as shown")
