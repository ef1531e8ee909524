#!/usr/bin/env bash
# What one job of vorkal-cli maps and holds, per --memory setting: the figures the number of
# jobs run at once is budgeted from (cli/ThreadBudget.h). For each setting it runs
#   - a listing, which starts no job: the program's own peak (the base);
#   - one job (compressing a SMALL file, then a BIG one, then restoring the big one's
#     container): VmPeak, the most address space mapped at once, and VmHWM, the most resident,
#     each less the base;
#   - two files with -T 1 and with -T 2: the address space a second job adds beside the first.
# Figures in MiB, read from /proc/self/status as the program exits (through a small preloaded
# library built here with cc). A big file that maps more than a small one would mean buffers
# that grow with the input, which the budget does not count.
#
#   bench/job-memory.sh [--cli PATH] [--small SIZE] [--big SIZE] [MEMORY_MB...]
#   (defaults: build/dev/vorkal-cli, 4K, 8M, every setting 4 8 ... 512)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="$root/build/dev/vorkal-cli"
small=4K
big=8M
while [ $# -gt 0 ]; do
    case "$1" in
        --cli) cli="$(realpath "$2")"; shift 2 ;;
        --small) small="$2"; shift 2 ;;
        --big) big="$2"; shift 2 ;;
        *) break ;;
    esac
done
settings=("$@")
[ ${#settings[@]} -gt 0 ] || settings=(4 8 16 32 64 128 256 512)
[ -x "$cli" ] || { echo "no vorkal-cli at $cli (build it, or give --cli)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/peak.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* At exit: the process's VmPeak and VmHWM in kB, as "PEAK HWM", appended to $JOB_MEMORY_OUT. */
__attribute__((destructor)) static void ReportPeak(void)
{
    const char* To = getenv("JOB_MEMORY_OUT");
    FILE* Status = fopen("/proc/self/status", "r");
    if (!To || !Status)
        return;
    char Line[256];
    long Peak = -1, Hwm = -1;
    while (fgets(Line, sizeof Line, Status)) {
        if (strncmp(Line, "VmPeak:", 7) == 0)
            Peak = atol(Line + 7);
        else if (strncmp(Line, "VmHWM:", 6) == 0)
            Hwm = atol(Line + 6);
    }
    fclose(Status);
    FILE* Out = fopen(To, "w");
    if (Out) {
        fprintf(Out, "%ld %ld\n", Peak, Hwm);
        fclose(Out);
    }
}
EOF
cc -shared -fPIC -O2 -o "$work/peak.so" "$work/peak.c"

# Data that compresses somewhat, so that the coder works as on real files.
make_input() { # OUT SIZE
    local bytes
    bytes="$(numfmt --from=iec "$2")"
    head -c "$bytes" <(seq 1 "$bytes" | tr '\n' ' ') >"$1" # seq cut short is no failure
}
make_input "$work/small" "$small"
make_input "$work/big" "$big"
cp "$work/small" "$work/small2"

# Runs vorkal-cli with ARGS; sets PEAK and HWM (kB) of that run. A failed run stops the script.
measure() {
    rm -f "$work/out"
    JOB_MEMORY_OUT="$work/out" LD_PRELOAD="$work/peak.so" "$cli" "$@" >/dev/null
    read -r PEAK HWM <"$work/out"
}
mib() { echo $((($1 + 1023) / 1024)); }

printf '%7s  %-16s %9s %9s %9s %9s\n' memory run VmPeak VmHWM "job peak" "job hwm"
for m in "${settings[@]}"; do
    rm -f "$work"/*.vkl "$work/restored"
    "$cli" -q -f --memory "$m" -o "$work/list.vkl" "$work/small"
    measure -l "$work/list.vkl"
    base_peak=$PEAK base_hwm=$HWM
    printf '%7s  %-16s %9s %9s\n' "$m" "base (listing)" "$(mib "$base_peak")" "$(mib "$base_hwm")"
    row() { # NAME
        printf '%7s  %-16s %9s %9s %9s %9s\n' "$m" "$1" "$(mib "$PEAK")" "$(mib "$HWM")" \
            "$(mib $((PEAK - base_peak)))" "$(mib $((HWM - base_hwm)))"
    }
    measure -q -f --memory "$m" "$work/small"
    row "compress $small"
    measure -q -f --memory "$m" "$work/big"
    row "compress $big"
    measure -q -f -d -o "$work/restored" "$work/big.vkl"
    row "restore $big"
    measure -q -f -T 1 --memory "$m" "$work/small" "$work/small2"
    one=$PEAK
    measure -q -f -T 2 --memory "$m" "$work/small" "$work/small2"
    printf '%7s  %-16s %9s\n' "$m" "2nd job adds" "$(mib $((PEAK - one)))"
done
