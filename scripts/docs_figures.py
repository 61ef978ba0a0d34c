#!/usr/bin/env python3
"""Writes the figures that come from a run into docs/performance.md, between its
`<!-- figures: NAME -->` and `<!-- end figures -->` lines, for a person to read in `git diff`.

  scripts/docs_figures.py size [BUILD]   runs the board build's size report (default
                                         build/mipsel) and writes the size table
  scripts/docs_figures.py bench FILE     takes what scripts/bench.sh printed (FILE, or - for
                                         standard input) and writes its tables and lines
"""
import os
import re
import subprocess
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
page = os.path.join(root, "docs", "performance.md")


def replace(text, name, body):
    begin = "<!-- figures: %s -->\n" % name
    end = "<!-- end figures -->"
    i = text.find(begin)
    if i < 0:
        sys.exit("docs_figures: docs/performance.md has no %r section" % name)
    i += len(begin)
    j = text.index(end, i)
    return text[:i] + body.rstrip("\n") + "\n" + text[j:]


def size_table(build):
    p = subprocess.run(["cmake", "--build", build, "--target", "size_report"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=root)
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0:
        sys.exit("docs_figures: the size report failed:\n" + out)
    floor = re.search(r"stripped static puts floor: (\d+) bytes", out)
    tools = re.findall(r"stripped static (\S+): (\d+) bytes, ratio ([0-9.]+)", out)
    if not floor or not tools:
        sys.exit("docs_figures: no sizes in the size report's output:\n" + out)
    rows = ["| stripped, static, MIPS32r2 | bytes | ratio to the floor |", "|---|---|---|"]
    rows += ["| `%s` | %s | %s |" % t for t in tools]
    rows.append("| `puts` floor | %s | |" % floor.group(1))
    return "\n".join(rows)


def bench_parts(text):
    """The three parts of bench.sh's output: the benchmark table, the lines beside it and
    the board-time table."""
    lines = text.split("\n")
    tables, beside, current = [], [], None
    for line in lines:
        if line.startswith("|"):
            if current is None:
                current = []
                tables.append(current)
            current.append(line)
            continue
        current = None
        if re.match(r"^(run/codec|bus cycles per data byte|seam calls per data byte): ", line):
            beside.append(line)
    if len(tables) != 2:
        sys.exit("docs_figures: expected bench.sh's two tables, found %d" % len(tables))
    return "\n".join(tables[0]), "```\n" + "\n".join(beside) + "\n```", "\n".join(tables[1])


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("size", "bench"):
        sys.exit(__doc__.strip())
    text = open(page).read()
    if sys.argv[1] == "size":
        build = sys.argv[2] if len(sys.argv) > 2 else "build/mipsel"
        text = replace(text, "size", size_table(build))
    else:
        if len(sys.argv) != 3:
            sys.exit(__doc__.strip())
        src = sys.stdin.read() if sys.argv[2] == "-" else open(sys.argv[2]).read()
        table, beside, board = bench_parts(src)
        text = replace(text, "bench", table)
        text = replace(text, "bench-beside", beside)
        text = replace(text, "board-time", board)
    open(page, "w").write(text)


main()
