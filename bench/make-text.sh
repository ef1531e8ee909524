#!/usr/bin/env bash
# Writes a text file of SIZE bytes (suffixes K and M allowed) to OUT for the size tests:
# the text files of the shared corpus, then this machine's Perl modules and documentation and
# its C and C++ headers, so that no stretch of it repeats another (a repeated file would turn into long LZP matches
# and say nothing about the coder's speed on text).
#   bench/make-text.sh OUT SIZE
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: bench/make-text.sh OUT SIZE" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
corpus="$root/../shared/corpus"
size="$(numfmt --from=iec "$2")"
{
    for f in alice29.txt lcet10.txt html urls.10K; do
        [ -f "$corpus/$f" ] && cat "$corpus/$f"
    done
    find /usr/share/perl /usr/share/perl5 -type f \( -name '*.pm' -o -name '*.pod' \) -print0 | sort -z | xargs -0 cat
    find /usr/include -type f \( -name '*.h' -o -name '*.hpp' \) -print0 | sort -z | xargs -0 cat
} 2>/dev/null | head -c "$size" >"$1"
actual="$(stat -c %s "$1")"
[ "$actual" -eq "$size" ] || { echo "only $actual bytes of text found" >&2; exit 1; }
