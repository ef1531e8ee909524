#!/usr/bin/env bash
# Wall time of compressing COUNT files of SIZE bytes in one command at -1, into new outputs
# (removed between runs, so that nothing is replaced), median of RUNS runs; with gzip, xz and
# zstd beside it, measured in turn in the same run, when they are installed.
# Target: 300 files of 1 KB in under 0.6 s.
#
#   bench/small-files.sh [-r RUNS] [-n COUNT] [-s SIZE] [--cli PATH] [--sync]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=7
count=300
size=1024
cli="$root/build/release/vorkal-cli"
sync=()
while [ $# -gt 0 ]; do
    case "$1" in
        -r) runs="$2"; shift 2 ;;
        -n) count="$2"; shift 2 ;;
        -s) size="$2"; shift 2 ;;
        --cli) cli="$(realpath "$2")"; shift 2 ;;
        --sync) sync=(--sync); shift ;;
        *) echo "usage: bench/small-files.sh [-r RUNS] [-n COUNT] [-s SIZE] [--cli PATH] [--sync]" >&2; exit 2 ;;
    esac
done
[ -x "$cli" ] || { echo "no vorkal-cli at $cli (build it, or give --cli)" >&2; exit 2; }

# On the disk the outputs go to, not in a tmpfs where a flush costs nothing.
work="$(mktemp -d -p "${BENCH_DIR:-$root/build}")"
trap 'rm -rf "$work"' EXIT
# make-text.sh ends by its reader's SIGPIPE under pipefail once it has written enough.
"$root/bench/make-text.sh" "$work/all" "$((count * size))" || true
[ "$(stat -c %s "$work/all")" -eq "$((count * size))" ] || { echo "not enough text for the files" >&2; exit 1; }
mkdir "$work/files"
split -a 4 -d -b "$size" "$work/all" "$work/files/f"
rm "$work/all"
mapfile -t files < <(cd "$work/files" && ls)

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Milliseconds of one run of the command in the files' folder, its outputs removed afterwards.
run_ms() {
    local start end
    start=$(date +%s%N)
    (cd "$work/files" && "$@" >/dev/null)
    end=$(date +%s%N)
    find "$work/files" -type f \( -name '*.vkl' -o -name '*.gz' -o -name '*.xz' -o -name '*.zst' \) -delete
    echo $(((end - start) / 1000000))
}

declare -A tools=([vorkal-cli]="$cli -1 -q ${sync[*]}")
command -v gzip >/dev/null && tools[gzip]="gzip -1 -k -f"
command -v xz >/dev/null && tools[xz]="xz -1 -k -f -T1"
command -v zstd >/dev/null && tools[zstd]="zstd -1 -q -f"
names=(vorkal-cli gzip xz zstd)
for ((i = 0; i < runs; ++i)); do
    for name in "${names[@]}"; do
        [ -n "${tools[$name]:-}" ] || continue
        # shellcheck disable=SC2086 # the command's words
        run_ms ${tools[$name]} "${files[@]}" >>"$work/$name.ms"
    done
done
echo "$count files of $size bytes at -1, new outputs; median of $runs runs (ms), in $(df --output=fstype "$work" | tail -1)"
echo "| tool | ms |"
echo "|---|---:|"
for name in "${names[@]}"; do
    label="$name"
    [ "$name" = vorkal-cli ] && label="$name -1${sync[*]:+ ${sync[*]}}"
    [ -f "$work/$name.ms" ] && echo "| $label | $(median <"$work/$name.ms") |"
done
