#!/usr/bin/env python3
"""Writes a curl configuration that makes the requests a latency proxy logged
(scripts/bench_proxy.py --log), one after another over one connection: the
reference a command's run is timed against.

    bench_requests.py LOG BASE_URL TOKEN_FILE OUT_DIR [--distinct-reads] [--first N]
                      [--with CONFIG_LINE]...

BASE_URL replaces the proxy's address; the token is read from TOKEN_FILE and
written to OUT_DIR/curlrc (with the bodies beside it), so it never appears on
a command line. --distinct-reads keeps one GET of each path: the fewest
requests the run needs when nothing it reads changes under it. --first N keeps
the first N requests. Each --with line is added to every request (curl's
options apply to one request of a configuration, up to its "next"). Prints
the number of requests written.
"""
import json
import os
import sys

log, base, tokenFile, out = sys.argv[1:5]
distinct = "--distinct-reads" in sys.argv
first = int(sys.argv[sys.argv.index("--first") + 1]) if "--first" in sys.argv else None
token = open(tokenFile).read().strip()
extra = [sys.argv[i + 1] for i, a in enumerate(sys.argv) if a == "--with"]
requests = [json.loads(line) for line in open(log)]
if distinct:
    seen, kept = set(), []
    for r in requests:
        if r["method"] == "GET":
            if r["path"] in seen:
                continue
            seen.add(r["path"])
        kept.append(r)
    requests = kept
if first is not None:
    requests = requests[:first]

lines = []
for i, r in enumerate(requests):
    if i:
        lines.append("next")
    lines += ["silent", "output = /dev/null", f'url = "{base.rstrip("/")}{r["path"]}"',
              f'header = "Authorization: Bearer {token}"', 'header = "Accept: application/json"']
    lines += extra
    if r["method"] != "GET":
        lines.append(f'request = "{r["method"]}"')
    if r["body"] is not None:
        name = os.path.join(out, f"body-{i}.json")
        with open(name, "w") as f:
            f.write(r["body"])
        lines += ['header = "Content-Type: application/json"', f'data-binary = "@{name}"']
with open(os.path.join(out, "curlrc"), "w") as f:
    f.write("\n".join(lines) + "\n")
print(len(requests))
