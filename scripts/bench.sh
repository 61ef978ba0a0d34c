#!/usr/bin/env bash
# From a fresh clone: builds the benchmark suite in release mode, runs it single-threaded and
# prints the tables of docs/performance.md, with the machine it ran on
# (scripts/docs_figures.py bench FILE writes a saved run's output into the page).
# Arguments go to the benchmark binary (e.g. --benchmark_filter=run).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BASE_PACKAGES[@]}" libbenchmark-dev jq time
cmake --preset release -G Ninja >/dev/null
# VANDREL_JOBS caps the build's jobs on a shared machine.
cmake --build build/release -j "${VANDREL_JOBS:-$(nproc)}" --target vandrel_bench vandrel-sim >/dev/null
json=build/release/bench.json
# Images and traces of the erase and memory rows go to the build folder and are deleted there.
VANDREL_BENCH_DIR="$PWD/build/release" build/release/bench/vandrel_bench \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >/dev/null 2>&1

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo
# Codec reference figures, one row a line: benchmark name, reference MB/s (bench/reference.txt,
# '#' comments). Without one a codec row shows no ratio.
refs=$({ grep -v '^#' bench/reference.txt 2>/dev/null || true; } | awk 'NF >= 2 {printf "%s\t%s\n", $1, $2}' |
  jq -R -s 'split("\n") | map(select(length > 0) | split("\t") | {(.[0]): (.[1] | tonumber)}) | add // {}')
jq -r --argjson refs "$refs" '
  def ms: .real_time * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  def r2: . * 100 | round / 100;
  # The fastest repetition of each row: on a shared machine the others carry its neighbours.
  (reduce (.benchmarks[] | select(.run_type != "aggregate")) as $x
     ({}; ($x.run_name | split("/")[0]) as $k
          | if .[$k] == null or (.[$k] | ms) > ($x | ms) then .[$k] = $x else . end)) as $b
  | def has(n): $b[n] != null;
    def rate(n): if $b[n].bytes_per_second then ($b[n].bytes_per_second / 1e6 | r2 | tostring) else "" end;
    def time(n): $b[n] | ms | if . < 1 then (. * 1000 | r2 | tostring) + " µs" else (r2 | tostring) + " ms" end;
    def row(n; ref; ratio; goal): "| \(n) | \(time(n)) | \(rate(n)) | \(ref) | \(ratio) | \(goal) |";
    def verdict(ok): if ok then "met" else "not met" end;
  "| benchmark | time | MB/s | reference | ratio | goal |",
  "|---|---|---:|---|---:|---|",
  ( $b | keys_unsorted[] | select(startswith("BM_t4_") or startswith("BM_t24_")) as $n
    | if $refs[$n] then
        ($b[$n].bytes_per_second / 1e6 / $refs[$n]) as $q
        | row($n; "\($refs[$n]) MB/s"; ($q | r2 | tostring) + "x";
              "\(2 * $refs[$n]) MB/s: \(verdict($q >= 2))")
      else row($n; ""; ""; "") end ),
  ( if has("BM_codec_64MiB") then row("BM_codec_64MiB"; "encode + decode of the same data"; ""; "") else empty end ),
  ( if has("BM_run_64MiB") and has("BM_codec_64MiB") then
      (($b["BM_run_64MiB"] | ms) / ($b["BM_codec_64MiB"] | ms)) as $q
      | row("BM_run_64MiB"; "BM_codec_64MiB"; $q | r2 | tostring; "<= 2: " + verdict($q <= 2))
    else empty end ),
  ( if has("BM_run_64MiB_trace") and has("BM_run_64MiB") then
      row("BM_run_64MiB_trace"; "BM_run_64MiB (trace off)";
          (($b["BM_run_64MiB_trace"] | ms) / ($b["BM_run_64MiB"] | ms)) | r2 | tostring;
          "trace kept: \($b["BM_run_64MiB_trace"].entries) entries, \($b["BM_run_64MiB_trace"].dropped) dropped")
    else empty end ),
  ( if has("BM_bus_floor") and has("BM_run_64MiB") and has("BM_codec_64MiB") then
      ($b["BM_bus_floor"]["ns/access"] * 1e9) as $ns
      | ($ns * $b["BM_run_64MiB"].seam_calls / 1e6) as $floor
      | row("BM_bus_floor"; "\($ns | r2) ns a call x \($b["BM_run_64MiB"].seam_calls) seam calls of the run = \($floor | r2) ms";
            ($floor / ($b["BM_codec_64MiB"] | ms)) | r2 | tostring; "the calls alone, against BM_codec_64MiB")
    else empty end ),
  ( if has("BM_write_ff_1GiB") then row("BM_write_ff_1GiB"; "pwrite of 0xFF, block by block, then fsync"; ""; "") else empty end ),
  ( if has("BM_erase_image_1GiB") and has("BM_write_ff_1GiB") then
      (($b["BM_erase_image_1GiB"] | ms) / ($b["BM_write_ff_1GiB"] | ms)) as $q
      | row("BM_erase_image_1GiB"; "BM_write_ff_1GiB"; $q | r2 | tostring; "<= 1.3: " + verdict($q <= 1.3))
    else empty end ),
  ( $b | keys_unsorted[] | select(startswith("BM_erase_") and ($b[.]["peak_RSS_MiB"] != null)) as $n
    | ($b[$n]["peak_RSS_MiB"] | r2) as $m
    | row($n; "peak RSS \($m) MiB"; "";
          if $n == "BM_erase_8GiB_memory" then "< 64 MiB: " + verdict($m < 64) else "" end) )
' "$json"

# Beside the table, from the same run: the run against the codec, and what the run asks of the
# bus per byte of its data (64 MiB programmed, then read): the cycles the chip and the engine
# see, and the calls the driver makes through the register seam for them (a burst is one).
jq -r '
  def ms: .real_time * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  def r3: . * 1000 | round / 1000;
  def fastest(n): [.benchmarks[] | select(.run_type != "aggregate" and (.run_name | split("/")[0]) == n)]
                  | min_by(ms);
  (64 * 1048576) as $bytes
  | fastest("BM_run_64MiB") as $run | fastest("BM_codec_64MiB") as $codec
  | fastest("BM_run_64MiB_trace") as $trace
  | (if $run and $codec then "run/codec: \(($run | ms) / ($codec | ms) | r3) (goal: at most 2)" else empty end),
    (if $trace then "bus cycles per data byte: \($trace.accesses / $bytes | r3)" else empty end),
    (if $run then "seam calls per data byte: \($run.seam_calls / $bytes | r3)" else empty end)
' "$json"

# The board time of the board tool's jobs on the timing model's default times (fixed: the
# goals cannot be met by choosing them): 64 MiB written with its read back, read, erased, on
# the default chip, each estimated board time over its chip-bound floor.
echo
work=build/release/board-time
rm -rf "$work" && mkdir -p "$work"
head -c $((64 << 20)) /dev/urandom >"$work/data.bin"
board_time() {  # job name, goal, then vandrel-sim's arguments after --timing
  local name=$1 goal=$2
  shift 2
  build/release/vandrel-sim --image "$work/chip.img" --timing "$@" 2>&1 >/dev/null |
    sed -n 's/^vandrel-sim: board time, estimated: //p' |
    awk -v name="$name" -v goal="$goal" '
      function s(v, u) { return v * (u == "s" ? 1 : u == "ms" ? 1e-3 : 1e-6) }
      {
        gsub(/[(),;]/, " ")
        q = s($1, $2) / s($15, $16)
        printf "| %s | %s %s | %s %s | %s %s | %s %s | %s %s | %.2f | <= %s: %s |\n", name, $1, $2,
          $5, $6, $8, $9, $11, $12, $15, $16, q, goal, q <= goal ? "met" : "not met"
      }'
}
echo "| job (vandrel-sim --timing --nand -q) | board time | chip busy | bus | engine | chip-bound floor | ratio | goal |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
# At the datasheets' maxima (tPROG 700 us, tBERS 5 ms) and at typical times; then on a chip
# whose parameter page states cache program and read cache, where the same jobs go below the
# floor of a chip without them (a ratio under 1: by that much).
typical=(--chip-tprog 200 --chip-tbers 2000)
board_time "write 256k (64 MiB, read back)" 1.10 --nand -q write 256k "$work/data.bin"
board_time "read 256k 64m (64 MiB)" 1.15 --nand -q read 256k 64m "$work/back.bin"
board_time "erase 256k 64m (64 MiB)" 1.05 --nand -q erase 256k 64m
board_time "write, typical times" 1.10 "${typical[@]}" --nand -q write 256k "$work/data.bin"
board_time "read, typical times" 1.15 "${typical[@]}" --nand -q read 256k 64m "$work/back.bin"
board_time "erase, typical times" 1.05 "${typical[@]}" --nand -q erase 256k 64m
board_time "write, cache commands" 0.99 --chip-cache on --nand -q write 256k "$work/data.bin"
board_time "read, cache commands" 0.99 --chip-cache on --nand -q read 256k 64m "$work/back.bin"
board_time "write, cache, typical" 0.99 --chip-cache on "${typical[@]}" --nand -q write 256k "$work/data.bin"
board_time "read, cache, typical" 0.99 --chip-cache on "${typical[@]}" --nand -q read 256k 64m "$work/back.bin"

# What the timing model costs the simulator: the same 64 MiB write on a fresh chip, untimed and
# timed, the fastest of three runs each, in wall time on this machine.
wall_ms() {  # the fastest of three runs of vandrel-sim with these arguments, in ms
  local best="" start end ms
  for _ in 1 2 3; do
    rm -f "$work/chip.img"
    start=$(date +%s%N)
    build/release/vandrel-sim --image "$work/chip.img" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
echo
echo "| job (vandrel-sim --nand -q) | untimed | --timing | ratio | goal |"
echo "|---|---:|---:|---:|---|"
untimed=$(wall_ms --nand -q write 256k "$work/data.bin")
timed=$(wall_ms --timing --nand -q write 256k "$work/data.bin")
awk -v u="$untimed" -v t="$timed" 'BEGIN {
  q = t / (u > 0 ? u : 1)
  printf "| write 256k (64 MiB, read back) | %d ms | %d ms | %.2f | <= 3: %s |\n", u, t, q, q <= 3 ? "met" : "not met"
}'
rm -rf "$work"

# Peak memory of the board tool's FILE jobs on a rehearsal with its image on disk: the peak RSS
# of the vandrel-sim process alone (/usr/bin/time, not a parent holding FILE), for FILE from a
# file and from a pipe, at three sizes. Nothing holds FILE whole: each row within 16 MiB, the
# same at every size.
echo
work=build/release/flat-memory
rm -rf "$work" && mkdir -p "$work"
sim() { build/release/vandrel-sim --image "$work/chip.img" --chip-blocks 8300 "$@"; }
rss() {  # FILE, then "file" or "pipe", then vandrel-sim's arguments (FILE as - for a pipe):
  local file=$1 from=$2  # the peak RSS in KiB
  shift 2
  if [ "$from" = pipe ]; then
    cat "$file" | /usr/bin/time -o "$work/rss" -f %M build/release/vandrel-sim \
      --image "$work/chip.img" --chip-blocks 8300 "$@" >/dev/null 2>"$work/err" || true
  else
    /usr/bin/time -o "$work/rss" -f %M build/release/vandrel-sim --image "$work/chip.img" \
      --chip-blocks 8300 "$@" >/dev/null 2>"$work/err" || true
  fi
  # A run that failed measured nothing.
  if grep -q "status" "$work/rss"; then echo "failed: $(tail -n1 "$work/err")" >&2; echo 0; return; fi
  tail -n1 "$work/rss"
}
echo "| FILE | write 0 FILE | verify 0 FILE | write --raw 0 FILE | goal |"
echo "|---|---:|---:|---:|---|"
rm -f "$work/chip.img"
for size in 16 256 1024; do
  head -c $((size << 20)) /dev/urandom >"$work/file.bin"
  # The raw FILE: the blocks a write of it takes, as stored, with the record read --raw makes.
  blocks=$(((size << 20) / (128 << 10) + 2))
  sim --nand -q write 0 "$work/file.bin" >/dev/null 2>&1
  rm -f "$work/raw.bin" "$work/raw.bin.geometry"
  sim --nand -q read --raw 0 $((blocks * 128))k "$work/raw.bin" >/dev/null 2>&1
  for from in file pipe; do
    main=$work/file.bin raw=$work/raw.bin
    if [ "$from" = pipe ]; then main=- raw=-; fi
    w=$(rss "$work/file.bin" $from --nand -q write 0 "$main")
    v=$(rss "$work/file.bin" $from --nand -q verify 0 "$main")
    r=$(rss "$work/raw.bin" $from --nand -q --record "$work/raw.bin.geometry" write --raw 0 "$raw")
    awk -v n="$size MiB, $from" -v w="$w" -v v="$v" -v r="$r" 'BEGIN {
      ok = w > 0 && v > 0 && r > 0 && w <= 16384 && v <= 16384 && r <= 16384
      printf "| %s | %.1f MiB | %.1f MiB | %.1f MiB | <= 16 MiB each: %s |\n", n, w / 1024, v / 1024,
        r / 1024, ok ? "met" : "not met"
    }'
  done
done
rm -f "$work/raw.bin" "$work/raw.bin.geometry"

# The rehearsed write of 512 MiB (erase, program, read back) and its verify against the read of
# the same pages, side by side in one run, the fastest of three each: wall time (the write's
# includes the image's fsync, so the disk) and CPU time (user + system) of the process.
best() {  # the fastest of three runs of vandrel-sim on the image: "wall_ms cpu_ms"
  local best="" cpu="" t
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/t" -f "%e %U %S" build/release/vandrel-sim --image "$work/chip.img" \
      --chip-blocks 8300 "$@" >/dev/null 2>&1
    t=$(awk '{ printf "%d %d", $1 * 1000, ($2 + $3) * 1000 }' "$work/t")
    if [ -z "$best" ] || [ "${t% *}" -lt "$best" ]; then best=${t% *}; fi
    if [ -z "$cpu" ] || [ "${t#* }" -lt "$cpu" ]; then cpu=${t#* }; fi
  done
  echo "$best $cpu"
}
head -c $((512 << 20)) /dev/urandom >"$work/file.bin"
sim --nand -q write 0 "$work/file.bin" >/dev/null 2>&1
read_t=$(best --nand -q read 0 512m /dev/null)
write_t=$(best --nand -q write 0 "$work/file.bin")
verify_t=$(best --nand -q verify 0 "$work/file.bin")
echo
echo "| job (vandrel-sim --nand -q, 512 MiB) | wall | ratio | CPU | ratio | goal (wall) |"
echo "|---|---:|---:|---:|---:|---|"
awk -v r="$read_t" -v w="$write_t" -v v="$verify_t" 'BEGIN {
  split(r, R, " "); split(w, W, " "); split(v, V, " ")
  for (i = 1; i <= 2; i++) if (R[i] <= 0) R[i] = 1
  printf "| read 0 512m /dev/null | %d ms | | %d ms | | |\n", R[1], R[2]
  printf "| write 0 FILE (erase, program, read back) | %d ms | %.2f | %d ms | %.2f | <= 2.5: %s |\n",
    W[1], W[1] / R[1], W[2], W[2] / R[2], W[1] / R[1] <= 2.5 ? "met" : "not met"
  printf "| verify 0 FILE | %d ms | %.2f | %d ms | %.2f | <= 1.3: %s |\n", V[1], V[1] / R[1], V[2],
    V[2] / R[2], V[1] / R[1] <= 1.3 ? "met" : "not met"
}'
rm -rf "$work"
