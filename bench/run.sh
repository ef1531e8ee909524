#!/usr/bin/env bash
# Measures the current engine side by side with the tagged straightforward one
# (REF, default engine-baseline): both benchmark programs are built from the same Bench.cpp,
# the reference against a tree extracted from git. For each preset the two run in turn,
# reference first, so both see the same machine state. Prints a Markdown table.
#
#   bench/run.sh [-r RUNS] [-p PRESETS] [--ref TAG] [-g GROUP] FILE...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ref=engine-baseline
runs=3
presets=12345
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        -r) runs="$2"; shift 2 ;;
        -p) presets="$2"; shift 2 ;;
        --ref) ref="$2"; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
[ ${#args[@]} -gt 0 ] || { echo "usage: bench/run.sh [-r RUNS] [-p PRESETS] [--ref TAG] [-g GROUP] FILE..." >&2; exit 2; }

build="$root/build/bench"
mkdir -p "$build"
# The reference tree, extracted afresh so it always matches the tag.
rm -rf "$build/ref-src"
mkdir -p "$build/ref-src"
git -C "$root" archive "$ref" | tar -x -C "$build/ref-src"
cmake -S "$root/bench" -B "$build/ref" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKAL_SOURCE_DIR="$build/ref-src" >/dev/null
cmake --build "$build/ref" --target vorkal-bench >/dev/null
cmake -S "$root/bench" -B "$build/current" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKAL_SOURCE_DIR="$root" >/dev/null
cmake --build "$build/current" --target vorkal-bench >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for ((i = 0; i < ${#presets}; i++)); do
    p="${presets:i:1}"
    "$build/ref/vorkal-bench" --tsv -r "$runs" -p "$p" "${args[@]}" | tail -n +2 >>"$out/ref.tsv"
    "$build/current/vorkal-bench" --tsv -r "$runs" -p "$p" "${args[@]}" | tail -n +2 >>"$out/cur.tsv"
done

echo "Median of $runs runs; MB = 10^6 bytes; x = current / $ref, measured in turn in this run."
echo
echo "| preset | group | file | bytes | bits/byte | compress MB/s ($ref) | compress MB/s | x | decompress MB/s ($ref) | decompress MB/s | x | peak MiB ($ref) | peak MiB |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
# Columns: preset group file bytes packed bpb comp dec peak. Ratios must match: same format.
awk -F'\t' -v OFS=' | ' '
    NR == FNR { key = $1 FS $2 FS $3; rc[key] = $7; rd[key] = $8; rp[key] = $9; rb[key] = $5; next }
    {
        key = $1 FS $2 FS $3
        if (!(key in rc)) next
        if (rb[key] != $5) print "packed sizes differ for " $1 " " $3 > "/dev/stderr"
        printf "| %s | %s | %s | %s | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |\n", \
            $1, $2, $3, $4, $6, rc[key], $7, $7 / rc[key], rd[key], $8, $8 / rd[key], rp[key], $9
    }' "$out/ref.tsv" "$out/cur.tsv"
