#!/usr/bin/env python3
"""Runs the vandrel-sim blocks of the README and of docs/*.md as tests/readme_test.cpp does
and writes what each command prints back under it, for a person to read in `git diff` before
committing.

Usage: scripts/readme_refresh.py [build/host/vandrel-sim]
"""
import os
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/host/vandrel-sim"))


def on_pc(c):
    return c.startswith("vandrel-sim") or c.startswith("build/host/vandrel-sim")


def on_board(c):
    return c.startswith("vandrel ") or c.startswith("vandrel-nand")


def run_block(commands):
    with tempfile.TemporaryDirectory() as d:
        os.makedirs(os.path.join(d, "build/host"))
        os.symlink(binary, os.path.join(d, "build/host/vandrel-sim"))
        env = dict(os.environ, PATH=os.path.dirname(binary) + ":" + os.environ["PATH"])
        outs = []
        for c in commands:
            p = subprocess.run(["sh", "-c", "cd '%s' && %s 2>&1" % (d, c)], env=env,
                               stdout=subprocess.PIPE)
            outs.append(p.stdout.decode("utf-8", "replace"))
        return outs


def refresh(path):
    lines = open(path).read().split("\n")
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("```"):
            out.append(line)
            i += 1
            continue
        j = i + 1
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        body = lines[i + 1:j]
        commands = [b[2:] for b in body if b.startswith("$ ")]
        if commands and any(on_pc(c) for c in commands) and not any(on_board(c) for c in commands):
            # Text before the first command stays as it is.
            first = next(k for k, b in enumerate(body) if b.startswith("$ "))
            new = body[:first]
            for c, o in zip(commands, run_block(commands)):
                new.append("$ " + c)
                if o != "":
                    new.extend((o[:-1] if o.endswith("\n") else o).split("\n"))
            body = new
        out.append(line)
        out.extend(body)
        if j < len(lines):
            out.append(lines[j])
        i = j + 1
    open(path, "w").write("\n".join(out))


refresh(os.path.join(root, "README.md"))
for name in sorted(os.listdir(os.path.join(root, "docs"))):
    if name.endswith(".md"):
        refresh(os.path.join(root, "docs", name))
