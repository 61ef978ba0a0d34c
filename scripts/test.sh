#!/usr/bin/env bash
# From a fresh clone: every test. Host build, the sanitizer build, and the cross build for the
# board run under qemu-mipsel.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
jobs=$(nproc)

need_packages "${BASE_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${CLIENT_PACKAGES[@]}" \
  "${WAVEFORM_PACKAGES[@]}" "${DOC_PACKAGES[@]}"

echo "== format"
if command -v clang-format >/dev/null; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
else
  echo "clang-format not installed: skipped"
fi

for preset in host asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
  ctest --test-dir "build/$preset" -j "$jobs" --output-on-failure
done

echo "== from a clone in a folder of mode 0700 (as root's home is)"
# What another user runs in the tests must be reachable from where that user stands.
clone=$(mktemp -d)
chmod 0700 "$clone"
git clone -q . "$clone/vandrel"
(cd "$clone/vandrel" && cmake --preset host >/dev/null && cmake --build build/host -j "$jobs" >/dev/null &&
  ctest --test-dir build/host -j "$jobs" --output-on-failure)
rm -rf "$clone"

echo "== man pages (made from docs/, installed, and no warning from groff -ww)"
man_prefix=$(mktemp -d)
cmake --install build/host --prefix "$man_prefix" >/dev/null
for page in vandrel.1 vandrel-nand.1 vandrel-sim.1; do
  lint=$(groff -ww -z -t -man "build/host/man/$page" 2>&1)
  [ -z "$lint" ] || { echo "$page: $lint" >&2; exit 1; }
done
[ -f "$man_prefix/share/man/man1/vandrel-sim.1" ] || { echo "vandrel-sim.1 not installed" >&2; exit 1; }
rm -rf "$man_prefix"
echo "vandrel.1 vandrel-nand.1 vandrel-sim.1: no warnings; vandrel-sim.1 installed"

echo "== fault campaigns (short; docs/reliability.md's tables are from 1000 runs a kind)"
build/host/tools/vandrel-campaign --runs 100 \
  --kinds "none,flips <= t,flips > t,random flips,program fails,erase fails,factory bad,never busy"
# A stuck line makes every wait run out its bound: seconds a run.
build/host/tools/vandrel-campaign --runs 4 --kinds "stuck busy"

echo "== fuzz (libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
need_packages "${FUZZ_PACKAGES[@]}"
cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$jobs" --target args_fuzz main_fuzz driver_fuzz tool_fuzz units_fuzz capture_fuzz
fuzz_seconds=45
fuzzers=(args main driver tool units capture)
pids=()
for name in "${fuzzers[@]}"; do
  # New inputs go to a scratch corpus; the committed seeds are only read.
  mkdir -p "build/fuzz/corpus/$name" "build/fuzz/findings/$name"
  build/fuzz/fuzz/${name}_fuzz -max_total_time=$fuzz_seconds -timeout=60 \
    -artifact_prefix="build/fuzz/findings/$name/" "build/fuzz/corpus/$name" "fuzz/corpus/$name" \
    >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!fuzzers[@]}"; do
  name=${fuzzers[$i]}
  if wait "${pids[$i]}"; then
    echo "${name}_fuzz: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "build/fuzz/$name.log")s"
  else
    echo "${name}_fuzz found a fault (input in build/fuzz/findings/$name/):" >&2
    grep -v '^#' "build/fuzz/$name.log" | tail -40 >&2
    failed=1
  fi
done
[ $failed -eq 0 ]

echo "== mipsel (under qemu-mipsel)"
cmake --preset mipsel >/dev/null
cmake --build build/mipsel -j "$jobs"
# The board binary's one path that touches no register: no arguments, the usage line, status 0.
usage=$(qemu-mipsel -cpu 24Kf build/mipsel/vandrel)
case $usage in
  "usage: vandrel "*) echo "$usage" ;;
  *) echo "vandrel without arguments printed: $usage" >&2; exit 1 ;;
esac
# The board operations tool likewise: --help touches no register.
help=$(qemu-mipsel -cpu 24Kf build/mipsel/vandrel-nand --help)
case $help in
  "usage: vandrel-nand "*) echo "${help%%$'\n'*}" ;;
  *) echo "vandrel-nand --help printed: $help" >&2; exit 1 ;;
esac
cmake --build build/mipsel --target size_report
# The board's install carries the board tools' man pages.
man_prefix=$(mktemp -d)
cmake --install build/mipsel --prefix "$man_prefix" >/dev/null
for page in vandrel.1 vandrel-nand.1; do
  [ -f "$man_prefix/share/man/man1/$page" ] || { echo "$page not installed" >&2; exit 1; }
done
rm -rf "$man_prefix"
ctest --test-dir build/mipsel -j "$jobs" --output-on-failure
