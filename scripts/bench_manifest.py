#!/usr/bin/env python3
"""Writes the manifest scripts/bench applies: N documents, half applications
and half secrets (the applications built from the emulator's bench-repo), whose values change with ROUND ("random" for a fresh one),
so that each apply writes every document.

    bench_manifest.py FILE N ROUND
"""
import random
import sys

path, n, round_ = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if round_ == "random":
    round_ = str(random.getrandbits(48))
docs = []
for i in range(n):
    if i % 2 == 0:
        docs.append(f"""apiVersion: tessarune/v1
kind: Application
metadata:
  name: bench-app-{i:04d}
spec:
  repository: bench-repo
  port: 8080
  replicas: 1
  environment:
    - name: ROUND
      value: "{round_}"
""")
    else:
        docs.append(f"""apiVersion: tessarune/v1
kind: Secret
metadata:
  name: bench-secret-{i:04d}
spec:
  type: line
data:
  ROUND: "{round_}"
""")
with open(path, "w") as f:
    f.write("---\n".join(docs))
