#!/usr/bin/env bash
# Measures the current engine side by side with earlier ones: each reference is built from
# the same Bench.cpp against a tree extracted from git. The programs take turns one round trip
# at a time (per preset and run, in alternating order), so all see the same machine state;
# the figures are the medians of the runs. Prints one Markdown table per reference.
#
#   bench/run.sh [-r RUNS] [-p PRESETS] [--ref REV]... [--cpu] [-g GROUP] FILE...
#
# REV is any commit-ish; --ref may be repeated (default: engine-baseline). The two named
# engines resolve to their tags, or to the commits in bench/refs.sh in a clone that has no tags.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
refs=()
runs=3
presets=12345
args=()
clock="wall-clock"
while [ $# -gt 0 ]; do
    case "$1" in
        -r) runs="$2"; shift 2 ;;
        -p) presets="$2"; shift 2 ;;
        --ref) refs+=("$2"); shift 2 ;;
        --cpu) clock="CPU"; args+=("$1"); shift ;;
        *) args+=("$1"); shift ;;
    esac
done
[ ${#args[@]} -gt 0 ] || { echo "usage: bench/run.sh [-r RUNS] [-p PRESETS] [--ref REV]... [--cpu] [-g GROUP] FILE..." >&2; exit 2; }
[ ${#refs[@]} -gt 0 ] || refs=(engine-baseline)

build="$root/build/bench"
mkdir -p "$build"
source "$root/bench/refs.sh"
commits=()
for ref in "${refs[@]}"; do
    extract_ref "$ref"
    commits+=("$commit")
    cmake -S "$root/bench" -B "$build/ref-$commit" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVORKAL_SOURCE_DIR="$build/src-$commit" >/dev/null
    cmake --build "$build/ref-$commit" --target vorkal-bench >/dev/null
done
cmake -S "$root/bench" -B "$build/current" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORKAL_SOURCE_DIR="$root" >/dev/null
cmake --build "$build/current" --target vorkal-bench >/dev/null

out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
# One round trip per program at a time, the programs in turn and in alternating order: the
# machine's speed drifts over minutes, and a preset's runs of one program in a row would
# each see another machine.
programs=()
for commit in "${commits[@]}"; do programs+=("$commit"); done
programs+=(cur)
bench_of() { if [ "$1" = cur ]; then echo "$build/current/vorkal-bench"; else echo "$build/ref-$1/vorkal-bench"; fi; }
for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#presets}; i++)); do
        p="${presets:i:1}"
        order=("${programs[@]}")
        if ((r % 2)); then
            order=()
            for ((k = ${#programs[@]} - 1; k >= 0; k--)); do order+=("${programs[k]}"); done
        fi
        for prog in "${order[@]}"; do
            "$(bench_of "$prog")" --tsv -r 1 -p "$p" "${args[@]}" | tail -n +2 >>"$out/$prog.runs"
        done
    done
done
# Per file the median speeds of the runs; per group, its bytes over the sum of its files'
# median times (vorkal-bench's own group rows of single runs are dropped).
# Columns: preset group file bytes packed bpb comp dec peak.
for prog in "${programs[@]}"; do
    awk -F'\t' -v OFS='\t' '
        function median(list,    v, n, i, j, t) {
            n = split(list, v, " ")
            for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        $3 == "(all)" { next }
        {
            key = $1 FS $2 FS $3
            if (!(key in comp)) { order[++n] = key; head[key] = $1 OFS $2 OFS $3 OFS $4 OFS $5 OFS $6; bytes[key] = $4; packed[key] = $5 }
            comp[key] = comp[key] " " $7; dec[key] = dec[key] " " $8; peak[key] = peak[key] " " $9
        }
        END {
            for (k = 1; k <= n; k++) {
                key = order[k]
                c = median(comp[key]); d = median(dec[key])
                print head[key], c, d, median(peak[key])
                split(key, f, FS); g = f[1] FS f[2]
                if (!(g in gb)) gorder[++m] = g
                gb[g] += bytes[key]; gk[g] += packed[key]; gc[g] += bytes[key] / c; gd[g] += bytes[key] / d
                if (median(peak[key]) > gp[g]) gp[g] = median(peak[key])
            }
            for (k = 1; k <= m; k++) {
                g = gorder[k]; split(g, f, FS)
                print f[1], f[2], "(all)", gb[g], gk[g], 8 * gk[g] / gb[g], gb[g] / gc[g], gb[g] / gd[g], gp[g]
            }
        }' "$out/$prog.runs" >"$out/$prog.tsv"
done

for ((k = 0; k < ${#refs[@]}; k++)); do
    ref="${refs[k]} (${commits[k]:0:7})"
    echo "Median of $runs runs, $clock time; MB = 10^6 bytes; x = current / $ref, one run of each in turn."
    echo
    echo "| preset | group | file | bytes | bits/byte | compress MB/s (ref) | compress MB/s | x | decompress MB/s (ref) | decompress MB/s | x | peak MiB (ref) | peak MiB |"
    echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    # Columns: preset group file bytes packed bpb comp dec peak. Sizes must match: same format.
    awk -F'\t' -v OFS=' | ' '
        NR == FNR { key = $1 FS $2 FS $3; rc[key] = $7; rd[key] = $8; rp[key] = $9; rb[key] = $5; next }
        {
            key = $1 FS $2 FS $3
            if (!(key in rc)) next
            if (rb[key] != $5) print "packed sizes differ for " $1 " " $3 > "/dev/stderr"
            printf "| %s | %s | %s | %s | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |\n", \
                $1, $2, $3, $4, $6, rc[key], $7, $7 / rc[key], rd[key], $8, $8 / rd[key], rp[key], $9
        }' "$out/${commits[k]}.tsv" "$out/cur.tsv"
    echo
done
