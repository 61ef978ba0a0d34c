#!/usr/bin/env bash
# From a fresh clone: every test. Host build, the sanitizer build, and the cross build for the
# board run under qemu-mipsel.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
jobs=$(nproc)

need_packages "${BASE_PACKAGES[@]}" "${CROSS_PACKAGES[@]}"

echo "== format"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  echo "clang-format not installed: skipped"
fi

for preset in host asan; do
  echo "== $preset"
  cmake --preset "$preset" -G Ninja >/dev/null
  cmake --build "build/$preset" -j "$jobs"
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure
done

echo "== mipsel (under qemu-mipsel)"
cmake --preset mipsel -G Ninja >/dev/null
cmake --build build/mipsel -j "$jobs"
# The board binary's one path that touches no register: no arguments, the usage line, status 0.
usage=$(qemu-mipsel -cpu 24Kf build/mipsel/vandrel)
case $usage in
  "usage: vandrel "*) echo "$usage" ;;
  *) echo "vandrel without arguments printed: $usage" >&2; exit 1 ;;
esac
cmake --build build/mipsel --target size_report
ctest --test-dir build/mipsel -j "$jobs" --output-on-failure
