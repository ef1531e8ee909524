#!/usr/bin/env bash
# Writes SIZE bytes (suffixes K and M allowed) of text with the same statistics throughout to
# OUT: words drawn one after another from the word pairs of two corpus texts (a first-order
# word chain, fixed seed). Any prefix of it is as hard to compress as the whole, so speed
# against size says something about the coder alone; make-text.sh's mix of sources does not.
#   bench/make-markov.sh OUT SIZE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bench/make-markov.sh OUT SIZE" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$root/../shared/corpus"
size="$(numfmt --from=iec "$2")"
cat "$corpus/alice29.txt" "$corpus/lcet10.txt" | tr -s ' \r\n\t' '    ' |
    awk -v size="$size" 'BEGIN { RS = " "; srand(7) }
        { if (prev != "") { n[prev]++; next_[prev, n[prev]] = $0 } prev = $0; words[++count] = $0 }
        END {
            w = words[1]; out = 0; line = 0
            while (out < size) {
                printf "%s", w; out += length(w) + 1; line += length(w) + 1
                if (line > 70) { printf "\n"; line = 0 } else printf " "
                w = (w in n) ? next_[w, int(rand() * n[w]) + 1] : words[int(rand() * count) + 1]
            }
        }' | head -c "$size" >"$1"
actual="$(stat -c %s "$1")"
[ "$actual" -eq "$size" ] || { echo "only $actual bytes written" >&2; exit 1; }
