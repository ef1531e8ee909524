#!/usr/bin/env bash
# Compresses and restores the given files with every VORKAL preset and with the peers
# (7z PPMd order 6, zpaq -m4 and -m5, xz -9e, bzip2 -9, zstd -19, all on one thread), in one
# go, and prints a Markdown table: bits per byte, compression and decompression MB/s, and
# for VORKAL each speed also as a ratio to PPMd's, measured in this same run. Every command
# runs as a whole process on a copy of the file in a temporary folder (the page cache is
# warm after the first run); the speeds are total bytes over the sum of the files' median
# times. Each restored file is compared with its original.
#
#   bench/compare-peers.sh [-r RUNS] [--cli PATH] FILE...
#
# Installs the peers from Debian when missing (as root or through sudo).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
cli=""
while [ $# -gt 0 ]; do
    case "$1" in
        -r) runs="$2"; shift 2 ;;
        --cli) cli="$(realpath "$2")"; shift 2 ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: bench/compare-peers.sh [-r RUNS] [--cli PATH] FILE..." >&2; exit 2; }

missing=()
for tool in 7z:p7zip-full zpaq:zpaq xz:xz-utils bzip2:bzip2 zstd:zstd; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ -z "$cli" ]; then
    "$root/scripts/deps.sh"
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/release" --target vorkal-cli >/dev/null
    cli="$root/build/release/vorkal-cli"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# name, then the compress and restore commands: $IN is the input's name (in the current
# folder), $C the compressed file, $R the restored file.
tools=(
    "VORKAL Fastest|\"$cli\" -1 -f -q -o \"\$C\" \"\$IN\"|\"$cli\" -d -f -q -o \"\$R\" \"\$C\""
    "VORKAL Normal|\"$cli\" -2 -f -q -o \"\$C\" \"\$IN\"|\"$cli\" -d -f -q -o \"\$R\" \"\$C\""
    "VORKAL High|\"$cli\" -3 -f -q -o \"\$C\" \"\$IN\"|\"$cli\" -d -f -q -o \"\$R\" \"\$C\""
    "VORKAL Maximum|\"$cli\" -4 -f -q -o \"\$C\" \"\$IN\"|\"$cli\" -d -f -q -o \"\$R\" \"\$C\""
    "VORKAL Extreme|\"$cli\" -5 -f -q -o \"\$C\" \"\$IN\"|\"$cli\" -d -f -q -o \"\$R\" \"\$C\""
    "7z PPMd o6|rm -f \"\$C\"; 7z a -bd -bso0 -bsp0 -m0=PPMd:o=6 -mmt=1 \"\$C\" \"\$IN\"|7z e -bd -so \"\$C\" >\"\$R\""
    "zpaq -m4|rm -f \"\$C\"; zpaq a \"\$C\" \"\$IN\" -m4 -t1 >/dev/null 2>&1|zpaq x \"\$C\" -to \"\$R.d\" -t1 -f >/dev/null 2>&1 && mv \"\$R.d/\$IN\" \"\$R\" && rm -rf \"\$R.d\""
    "zpaq -m5|rm -f \"\$C\"; zpaq a \"\$C\" \"\$IN\" -m5 -t1 >/dev/null 2>&1|zpaq x \"\$C\" -to \"\$R.d\" -t1 -f >/dev/null 2>&1 && mv \"\$R.d/\$IN\" \"\$R\" && rm -rf \"\$R.d\""
    "xz -9e|xz -9e -T1 -c \"\$IN\" >\"\$C\"|xz -d -T1 -c \"\$C\" >\"\$R\""
    "bzip2 -9|bzip2 -9 -c \"\$IN\" >\"\$C\"|bzip2 -d -c \"\$C\" >\"\$R\""
    "zstd -19|zstd -19 -T1 -q -f -c \"\$IN\" >\"\$C\"|zstd -d -q -f -c \"\$C\" >\"\$R\""
)

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

total_bytes=0
for f in "$@"; do
    cp "$f" "$work/in/"
    total_bytes=$((total_bytes + $(stat -c %s "$f")))
done

results="$work/results.tsv"
cd "$work/in"
for entry in "${tools[@]}"; do
    IFS='|' read -r name compress restore <<<"$entry"
    packed=0 ctime=0 dtime=0
    for f in "$@"; do
        IN="$(basename "$f")" C="$work/out/$IN.packed" R="$work/out/$IN.restored"
        export IN C R
        ct=() dt=()
        for ((i = 0; i < runs; i++)); do
            rm -f "$R"
            t0=$(now); bash -c "$compress"; t1=$(now)
            bash -c "$restore"; t2=$(now)
            ct+=($((t1 - t0))) dt+=($((t2 - t1)))
            cmp -s "$IN" "$R" || { echo "$name: $IN not restored" >&2; exit 1; }
        done
        packed=$((packed + $(stat -c %s "$C")))
        ctime=$((ctime + $(printf '%s\n' "${ct[@]}" | median | cut -d. -f1)))
        dtime=$((dtime + $(printf '%s\n' "${dt[@]}" | median | cut -d. -f1)))
    done
    printf '%s\t%s\t%s\t%s\n' "$name" "$packed" "$ctime" "$dtime" >>"$results"
done

echo "Files: $* ($total_bytes bytes). Median of $runs runs per file, whole processes, one thread."
echo "MB = 10^6 bytes. \"x PPMd\": the speed over 7z PPMd o6's in this run."
echo
echo "| program | bits/byte | compress MB/s | x PPMd | decompress MB/s | x PPMd |"
echo "|---|---:|---:|---:|---:|---:|"
awk -F'\t' -v total="$total_bytes" '
    { name[NR] = $1; bpb[NR] = 8 * $2 / total; c[NR] = total / ($3 / 1e9) / 1e6; d[NR] = total / ($4 / 1e9) / 1e6
      if ($1 == "7z PPMd o6") { pc = c[NR]; pd = d[NR] } }
    END {
        for (i = 1; i <= NR; i++) {
            if (name[i] ~ /^VORKAL/)
                printf "| %s | %.3f | %.2f | %.2f | %.2f | %.2f |\n", name[i], bpb[i], c[i], c[i] / pc, d[i], d[i] / pd
            else
                printf "| %s | %.3f | %.2f | | %.2f | |\n", name[i], bpb[i], c[i], d[i]
        }
    }' "$results"
