#!/usr/bin/env bash
# Instructions per coded bit of the coder alone (bench/CoderRun.cpp under callgrind), for the
# current tree and earlier engines, at each preset, both directions. Instruction counts do not
# depend on the machine's load, so they compare kernels where timings on a shared machine
# cannot; they say nothing of cache misses (measure speed with run.sh).
#
#   bench/instructions.sh [-p PRESETS] [--ref REV]... [--branches] FILE
#
# --branches: also the mispredicted branches per bit of valgrind's simulated predictor, in
# brackets. A model, not the machine's: it moves with code layout as well, so read changes of
# a few hundredths with care.
#
# REV is any commit-ish, as in run.sh; by default only the current tree is measured.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
presets="" # every preset of the current tree's table
refs=()
sim=()
while [ $# -gt 1 ]; do
    case "$1" in
        -p) presets="$2"; shift 2 ;;
        --ref) refs+=("$2"); shift 2 ;;
        --branches) sim=(--branch-sim=yes); shift ;;
        *) break ;;
    esac
done
[ $# -eq 1 ] || { echo "usage: bench/instructions.sh [-p PRESETS] [--ref REV]... [--branches] FILE" >&2; exit 2; }
file="$1"
command -v valgrind >/dev/null || { echo "bench/instructions.sh: needs valgrind" >&2; exit 2; }

build="$root/build/bench"
mkdir -p "$build"
source "$root/bench/refs.sh"
# Builds the driver against the engine of tree $1 into $2, with the project's Release flags.
build_driver() {
    g++ -std=c++20 -O3 -DNDEBUG -ffp-contract=off -fno-fast-math -I"$1" "$root/bench/CoderRun.cpp" "$1"/engine/*.cpp -o "$2" \
        "${@:3}"
}
labels=()
drivers=()
for ref in "${refs[@]}"; do
    extract_ref "$ref"
    build_driver "$build/src-$commit" "$build/coder-run-$commit"
    labels+=("$ref (${commit:0:7})")
    drivers+=("$build/coder-run-$commit")
done
build_driver "$root" "$build/coder-run-current" -DVORKAL_CODER_RUN_PRESETS
# Name, HashBits and MaxOrder of each preset, from the current tree's table; every tree is
# measured with the same settings.
names=("")
params=("")
while read -r name hash_bits order; do
    names+=("$name")
    params+=("$hash_bits $order")
done < <("$build/coder-run-current" --presets)
[ -n "$presets" ] || presets="$(seq -s '' 1 $((${#names[@]} - 1)))"
labels+=(current)
drivers+=("$build/coder-run-current")

bits=$(($(stat -c %s "$file") * 8))
# Instructions per bit of one direction ($3: c or d) of driver $1 at preset $2, and with
# --branches the mispredictions per bit (conditional and indirect) in brackets.
per_bit() {
    local out
    out="$(mktemp)"
    valgrind --tool=callgrind "${sim[@]}" --collect-atstart=no --callgrind-out-file="$out" "$1" "$file" ${params[$2]} "$3" 2>&1 |
        sed -n 's/.*Collected : *//p' |
        awk -v b="$bits" '{ printf "%.1f", $1 / b; if (NF >= 5) printf " (%.3f)", ($3 + $5) / b }'
    rm -f "$out"
}
what="Instructions"
[ ${#sim[@]} -eq 0 ] || what="Instructions (mispredicted branches)"
echo "$what per coded bit, coder alone, $(basename "$file") ($((bits / 8)) bytes): compress / decompress"
echo
printf '| preset |'; printf ' %s |' "${labels[@]}"; echo
printf '|---|'; printf -- '---:|%.0s' "${labels[@]}"; echo
for ((i = 0; i < ${#presets}; i++)); do
    p="${presets:i:1}"
    printf '| %s |' "${names[p]}"
    for d in "${drivers[@]}"; do
        printf ' %s / %s |' "$(per_bit "$d" "$p" c)" "$(per_bit "$d" "$p" d)"
    done
    echo
done
