#!/usr/bin/env bash
# The window under Wine on a virtual X screen: vorkal.exe opens a file given on the command line,
# shows its settings and About box, runs a job that is then cancelled, makes and restores
# containers unattended (-process), refuses a damaged one and a restore over a file, each with
# its exit status, and stops a job from its menu.
# Pictures of the window (with a file, with a container), the settings, the About box, a running
# job and the close question go to OUT.
# Usage: window-test.sh VORKAL_EXE DRIVER_EXE OUT [CORPUS]
set -euo pipefail
if [[ -z ${VORKAL_WINDOW_TEST_DISPLAY:-} ]]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" env VORKAL_WINDOW_TEST_DISPLAY=1 "$0" "$@"
fi
vorkal=$(realpath "$1") driver=$(realpath "$2") out=$(realpath -m "$3") corpus=${4:-}
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
# Wine draws the frames itself: there is no window manager on the virtual screen.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
mkdir -p "$out"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Runs vorkal.exe in the background in folder $1 with the remaining arguments.
start() {
    local folder=$1
    shift
    (cd "$folder" && exec wine "$vorkal" "$@") &
    pid=$!
}
finish() { # expected status, what
    local status=0
    wait "$pid" || status=$?
    [[ $status == "$1" ]] || fail "$2: exit status $status, expected $1"
}
drive() { wine "$driver" "$@" || fail "driver $*"; }

# A text file of known content; the corpus's when there is one, with its reference container.
files=$work/files
mkdir -p "$files"
if [[ -n $corpus && -f $corpus/alice29.txt ]]; then
    cp "$corpus/alice29.txt" "$files/alice29.txt"
    reference=$corpus/reference/alice29.txt@74-11.vkl
else
    for i in $(seq 1 3000); do echo "line $i of the sample, with words that repeat: $((i * 7919 % 1000))"; done >"$files/alice29.txt"
    reference=
fi
chmod u+w "$files/alice29.txt"

# 1. The window with a file, its settings and its About box; Exit leaves with 0.
start "$files" alice29.txt
drive shot-main "$(winepath -w "$out/main-window.png")"
drive command 1005
drive shot Settings "$(winepath -w "$out/settings.png")"
drive close Settings
drive command 1006
drive shot About "$(winepath -w "$out/about.png")"
drive close About
drive command 1004
finish 0 "window closed by Exit"

# 2. Unattended both ways: the container is the one the Linux programs make (replacing one
# there before), the restore is the file itself.
mkdir -p "$work/round"
cp "$files/alice29.txt" "$work/round/"
printf 'old' >"$work/round/alice29.vkl"
start "$work/round" -process -normal alice29.txt
finish 0 "-process -normal alice29.txt"
[[ -z $reference ]] || cmp "$work/round/alice29.vkl" <(cat "$reference") || fail "container differs from the reference"
mv "$work/round/alice29.txt" "$work/round/original.txt"
start "$work/round" -process alice29.vkl
finish 0 "-process alice29.vkl"
cmp "$work/round/alice29.txt" "$work/round/original.txt" || fail "restored file differs"
for preset in -fastest -extreme; do
    mkdir -p "$work/round$preset"
    cp "$files/alice29.txt" "$work/round$preset/"
    start "$work/round$preset" -process "$preset" alice29.txt
    finish 0 "-process $preset"
    mv "$work/round$preset/alice29.txt" "$work/round$preset/original.txt"
    start "$work/round$preset" -process alice29.vkl
    finish 0 "-process alice29.vkl after $preset"
    cmp "$work/round$preset/alice29.txt" "$work/round$preset/original.txt" || fail "$preset: restored file differs"
done

# The window with the container: its sizes, ratio and CRC listed.
start "$work/round" alice29.vkl
drive shot-main "$(winepath -w "$out/container.png")"
drive close-main
finish 0 "window with a container closed"

# 3. A damaged container: the error is shown (and written to standard error), nothing is
# restored, the status is 1.
mkdir -p "$work/damaged"
cp "$work/round/alice29.vkl" "$work/damaged/"
size=$(stat -c %s "$work/damaged/alice29.vkl")
printf '\x55' | dd of="$work/damaged/alice29.vkl" bs=1 seek=$((size / 2)) conv=notrunc status=none
start "$work/damaged" -process alice29.vkl 2>"$work/damaged.err"
drive close Error
finish 1 "-process on a damaged container"
grep -q '^vorkal: ' "$work/damaged.err" || fail "no message on standard error for the damaged container"
[[ $(ls -A "$work/damaged") == alice29.vkl ]] || fail "a damaged container left $(ls -A "$work/damaged" | tr '\n' ' ')"
# The same before the window shows: a file that is not there.
start "$work/damaged" -process missing.vkl 2>"$work/missing.err"
drive close Error
finish 1 "-process on a missing file"
grep -q '^vorkal: .*missing.vkl' "$work/missing.err" || fail "no message on standard error for the missing file"
# A restore never replaces a file: the name is the container's, not the user's.
mkdir -p "$work/taken"
cp "$work/round/alice29.vkl" "$work/taken/"
printf 'mine' >"$work/taken/alice29.txt"
start "$work/taken" -process alice29.vkl 2>"$work/taken.err"
drive close Error
finish 1 "-process restoring over a file"
grep -q '^vorkal: .*alice29.txt: File already exists' "$work/taken.err" || fail "no message on standard error for the file in the way"
[[ $(cat "$work/taken/alice29.txt") == mine ]] || fail "a restore replaced a file"
[[ $(ls -A "$work/taken" | tr '\n' ' ') == "alice29.txt alice29.vkl " ]] || fail "a refused restore left $(ls -A "$work/taken" | tr '\n' ' ')"

# 4. A running job, then closed: the question, Yes, and the job's output is gone; status 1.
mkdir -p "$work/long"
# Large and random, the slowest kind: the job must still run when the window is asked to close,
# however fast the machine (once the question is open, the job waits for the answer).
head -c 256M /dev/urandom >"$work/long/long.bin"
start "$work/long" -process -extreme long.bin
drive wait-progress
drive shot-main "$(winepath -w "$out/running-job.png")"
drive close-main
drive shot VORKAL "$(winepath -w "$out/close-question.png")"
drive click VORKAL 6
finish 1 "-process cancelled"
[[ $(ls -A "$work/long") == long.bin ]] || fail "a cancelled job left $(ls -A "$work/long" | tr '\n' ' ')"

# 5. File > Stop during a job (as Esc and the button beside the bar do): no question, the
# partial output is gone, and an unattended run so stopped has failed.
start "$work/long" -process -extreme long.bin
drive wait-progress
drive command 1008
finish 1 "-process stopped"
[[ $(ls -A "$work/long") == long.bin ]] || fail "a stopped job left $(ls -A "$work/long" | tr '\n' ' ')"

[[ $failures == 0 ]] || exit 1
echo "window test passed; pictures in $out"
