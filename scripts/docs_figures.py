#!/usr/bin/env python3
"""Writes the figures that come from a run into docs/performance.md, between its
`<!-- figures: NAME -->` and `<!-- end figures -->` lines, for a person to read in `git diff`.

  scripts/docs_figures.py size [BUILD]   runs the board build's size report (default
                                         build/mipsel) and writes the size table
  scripts/docs_figures.py bench FILE     takes what scripts/bench.sh printed (FILE, or - for
                                         standard input) and writes each table whose section
                                         the page has (the section of a table: the first cell
                                         of its header, lower case, words joined by "-")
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


# The sections bench.sh's tables go to, by the first cell of their header; any other table
# goes to the section named by that cell in lower case, letters and digits joined by "-".
KNOWN_TABLES = {
    "benchmark": "bench",
    "job (vandrel-sim --timing --nand -q)": "board-time",
    "FILE": "flat-memory",
    "job (vandrel-sim --nand -q, 512 MiB)": "write-against-read",
}


def table_section(header):
    first = header.strip("|").split("|")[0].strip()
    return KNOWN_TABLES.get(first, "-".join(re.findall(r"[a-z0-9]+", first.lower())))


def bench_parts(text):
    """bench.sh's tables by section name, and the lines beside the first table."""
    tables, beside, current = {}, [], None
    for line in text.split("\n"):
        if line.startswith("|"):
            if current is None:
                current = []
                tables[table_section(line)] = current
            current.append(line)
            continue
        current = None
        if re.match(r"^(run/codec|bus cycles per data byte|seam calls per data byte): ", line):
            beside.append(line)
    if "bench" not in tables:
        sys.exit("docs_figures: no benchmark table in bench.sh's output")
    parts = {name: "\n".join(rows) for name, rows in tables.items()}
    parts["bench-beside"] = "```\n" + "\n".join(beside) + "\n```"
    return parts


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
        for name, body in bench_parts(src).items():
            if "<!-- figures: %s -->" % name in text:
                text = replace(text, name, body)
                print("docs/performance.md: %s written" % name)
            else:
                print("docs/performance.md has no section %r: its table is not written" % name)
    open(page, "w").write(text)


main()
