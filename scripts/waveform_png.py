#!/usr/bin/python3
"""Draws a VCD of vandrel-sim's NAND bus as a PNG: the whole run with the chip's busy periods
named, and two close-ups with the command and address bytes at their strobes. A close-up is
CMD:BEFORE:AFTER: from BEFORE ns before the first strobe of command CMD (0x60) to AFTER ns
after it.

usage: waveform_png.py RUN.vcd OUT.png CMD:BEFORE:AFTER CMD:BEFORE:AFTER [TITLE]
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LINES = ["CE_n", "CLE", "ALE", "WE_n", "RE_n", "RB_n"]
BUSY_NAMES = {0xFF: "tRST", 0xEC: "tR", 0x30: "tR", 0xD0: "tBERS", 0x10: "tPROG"}


def read_vcd(path):
    """The wires' names, and the changes as (time, name, level) in time order."""
    with open(path) as f:
        tokens = f.read().split()
    names, changes, t, i = {}, [], 0, 0
    while i < len(tokens):
        token = tokens[i]
        if token == "$var":  # $var wire 1 ID NAME $end
            names[tokens[i + 3]] = tokens[i + 4]
            i += 6
            continue
        if token.startswith("#"):
            t = int(token[1:])
        elif token[0] in "01" and token[1:] in names:
            changes.append((t, names[token[1:]], int(token[0])))
        i += 1
    return list(names.values()), changes


def levels_of(names, changes):
    """Each wire's level as a step function: {name: ([times], [levels])}."""
    out = {n: ([0], [0]) for n in names}
    for t, name, level in changes:
        ts, ls = out[name]
        ts.append(t)
        ls.append(level)
    return out


def at(steps, name, t):
    ts, ls = steps[name]
    level = ls[0]
    for time, value in zip(ts, ls):
        if time > t:
            break
        level = value
    return level


def io_byte(steps, t):
    return sum(at(steps, "IO%d" % i, t) << i for i in range(8))


def strobes(steps, latch):
    """(time, byte) at each WE_n rising edge while `latch` is high."""
    out = []
    ts, ls = steps["WE_n"]
    for i in range(1, len(ts)):
        if ls[i] == 1 and ls[i - 1] == 0 and at(steps, latch, ts[i] - 1):
            out.append((ts[i], io_byte(steps, ts[i] - 1)))
    return out


def busy_periods(steps, commands):
    ts, ls = steps["RB_n"]
    out = []
    for i in range(1, len(ts)):
        if ls[i] == 0 and ls[i - 1] == 1:
            before = [c for t, c in commands if t <= ts[i]]
            out.append([ts[i], None, before[-1] if before else None])
        elif ls[i] == 1 and ls[i - 1] == 0 and out:
            out[-1][1] = ts[i]
    return out


def draw_lines(ax, steps, lines, start, end):
    for row, name in enumerate(lines):
        ts, ls = steps[name]
        xs, ys = [start], [at(steps, name, start)]
        for t, level in zip(ts, ls):
            if start < t < end:
                xs.append(t)
                ys.append(level)
        xs.append(end)
        ys.append(ys[-1])
        base = (len(lines) - row) * 1.5
        ax.step([(x - start) / 1000 for x in xs], [base + 0.8 * y for y in ys], where="post",
                linewidth=1.0, color="tab:blue" if name != "RB_n" else "tab:red")
    ax.set_yticks([(len(lines) - r) * 1.5 + 0.4 for r in range(len(lines))])
    ax.set_yticklabels(lines)
    ax.set_xlim(0, (end - start) / 1000)


def main(argv):
    if len(argv) < 5:
        sys.exit(__doc__)
    names, changes = read_vcd(argv[1])
    steps = levels_of(names, changes)
    commands = strobes(steps, "CLE")
    addresses = strobes(steps, "ALE")
    end = changes[-1][0] if changes else 0
    zooms = []
    for zoom in argv[3:5]:
        command, before, after = (int(v, 0) for v in zoom.split(":"))
        t = next(t for t, c in commands if c == command)
        zooms.append((t - before, t + after))
    title = argv[5] if len(argv) > 5 else argv[1]

    fig = plt.figure(figsize=(12, 8))
    grid = fig.add_gridspec(2, 2, height_ratios=[1, 2])
    whole = fig.add_subplot(grid[0, :])
    draw_lines(whole, steps, ["CE_n", "RB_n"], 0, end)
    whole.set_title(title)
    whole.set_xlabel("us")
    for start, stop, command in busy_periods(steps, commands):
        if stop is None or command is None:
            continue
        name = BUSY_NAMES.get(command, "busy")
        if stop - start > end / 50:
            whole.annotate("%s after 0x%02x: %g us" % (name, command, (stop - start) / 1000),
                           ((start + stop) / 2000, 1.8), ha="center", fontsize=10)
    for i, (start, stop) in enumerate(zooms):
        ax = fig.add_subplot(grid[1, i])
        draw_lines(ax, steps, LINES + ["IO%d" % b for b in range(8)], start, stop)
        for t, byte in commands:
            if start <= t <= stop:
                ax.annotate("CMD %02x" % byte, ((t - start) / 1000, 21.6), ha="center",
                            fontsize=8, color="tab:green")
        for t, byte in addresses:
            if start <= t <= stop:
                ax.annotate("ADR %02x" % byte, ((t - start) / 1000, 21.6), ha="center",
                            fontsize=8, color="tab:purple")
        ax.set_ylim(0, 22.5)
        ax.set_xlabel("us from %g us" % (start / 1000))
    fig.tight_layout()
    fig.savefig(argv[2], dpi=90)


if __name__ == "__main__":
    main(sys.argv)
