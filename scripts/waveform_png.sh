#!/usr/bin/env bash
# Draws docs/timing.md's picture of an erase and a page program from vandrel-sim's own waveform:
# the board tool writes one page to a simulated chip (the block's erase, the page's program,
# the read back) with --vcd, and matplotlib draws the VCD. The picture goes into the build
# folder (build/host/erase_and_program.png); --refresh replaces the tracked one in docs/.
#
# Usage: scripts/waveform_png.sh [--refresh]
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/host/erase_and_program.png
case "${1-}" in
  "") ;;
  --refresh) out=docs/erase_and_program.png ;;
  *)
    echo "usage: scripts/waveform_png.sh [--refresh]" >&2
    exit 2
    ;;
esac
. scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}" python3-matplotlib
cmake --preset host >/dev/null
cmake --build build/host --target vandrel-sim >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 2048 /dev/zero | tr '\0' 'p' >"$work/page.bin"
build/host/vandrel-sim --chip-blocks 16 --vcd "$work/run.vcd" \
  --nand -q write 256k "$work/page.bin" >/dev/null 2>&1
# Close-ups: the erase's command and address cycles, the program's last data cycles and 0x10.
/usr/bin/python3 scripts/waveform_png.py "$work/run.vcd" "$out" \
  0x60:100:500 0x10:420:360 "vandrel-sim --vcd FILE --nand write 256k page.bin: one page"
echo "$out"
