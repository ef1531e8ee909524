#!/usr/bin/env bash
# Whole-command figures of vorkal-cli that the in-process benchmark cannot give:
#   1. a 1 KB file at Extreme, compressed and restored (start-up and the model's table
#      included): median wall time of RUNS runs;
#   2. four copies of FILE compressed with -T 2 and with -T 1, in turn: median wall times
#      and their ratio, at Normal and at High;
#   3. the peak resident size of compressing and restoring FILE at every preset.
# Needs GNU time (/usr/bin/time, Debian package "time") for the peak sizes.
#
#   bench/cli-timing.sh [-r RUNS] [--cli PATH] FILE
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=7
cli="$root/build/release/vorkal-cli"
while [ $# -gt 0 ]; do
    case "$1" in
        -r) runs="$2"; shift 2 ;;
        --cli) cli="$(realpath "$2")"; shift 2 ;;
        *) break ;;
    esac
done
[ $# -eq 1 ] || { echo "usage: bench/cli-timing.sh [-r RUNS] [--cli PATH] FILE" >&2; exit 2; }
file="$(realpath "$1")"
[ -x "$cli" ] || { echo "no vorkal-cli at $cli (build it, or give --cli)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time is missing: apt-get install time" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Milliseconds of wall time of one run of the command.
wall_ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "vorkal-cli: $cli; median of $runs runs; whole processes."
echo
head -c 1024 "$file" >"$work/small"
for ((i = 0; i < runs; ++i)); do
    wall_ms "$cli" -q -f -5 "$work/small" >>"$work/c1k"
    wall_ms "$cli" -q -f -d "$work/small.vkl" -o "$work/small.out" >>"$work/d1k"
done
cmp -s "$work/small" "$work/small.out" || { echo "1 KB round trip differs" >&2; exit 1; }
echo "| 1 KB at Extreme | compress ms | restore ms |"
echo "|---|---:|---:|"
echo "| $(basename "$file"), first 1024 bytes | $(median <"$work/c1k") | $(median <"$work/d1k") |"
echo

for i in 1 2 3 4; do cp "$file" "$work/copy$i"; done
echo "| four copies | -T 1 ms | -T 2 ms | -T 1 / -T 2 |"
echo "|---|---:|---:|---:|"
for preset in 2 3; do
    : >"$work/t1"
    : >"$work/t2"
    for ((i = 0; i < runs; ++i)); do
        wall_ms "$cli" -q -f -$preset -T 1 "$work"/copy{1,2,3,4} >>"$work/t1"
        wall_ms "$cli" -q -f -$preset -T 2 "$work"/copy{1,2,3,4} >>"$work/t2"
    done
    t1=$(median <"$work/t1")
    t2=$(median <"$work/t2")
    echo "| -$preset, $(basename "$file") | $t1 | $t2 | $(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.2f", a / b }') |"
done
echo

echo "| preset | compress peak MiB | restore peak MiB |"
echo "|---|---:|---:|"
for preset in 1 2 3 4 5; do
    c=$(/usr/bin/time -f %M "$cli" -q -f -$preset "$file" -o "$work/peak.vkl" 2>&1 >/dev/null | tail -1)
    d=$(/usr/bin/time -f %M "$cli" -q -f -d "$work/peak.vkl" -o "$work/peak.out" 2>&1 >/dev/null | tail -1)
    cmp -s "$file" "$work/peak.out" || { echo "round trip at -$preset differs" >&2; exit 1; }
    echo "| -$preset | $(awk -v k="$c" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="$d" 'BEGIN { printf "%.1f", k / 1024 }') |"
done
