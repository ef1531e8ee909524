#!/bin/sh
# vorkal-cli.exe against the Linux vorkal-cli: each reference container of the corpus is made
# again byte for byte at its settings and restored, a file makes the same container at every
# preset, and damaged containers are refused with the same messages, the same exit status and
# the same files left behind.
# Usage: cli-parity.sh EMULATOR WINDOWS_CLI LINUX_CLI CORPUS WORK_FOLDER
set -u
Emulator=$1 Windows=$2 Linux=$3 Corpus=$4 Work=$5
Failures=0
# The files a run leaves, the captures of both programs left out.
files() { ls | grep -v -e '^linux\.' -e '^windows\.'; }
fail() {
    echo "FAILED: $*"
    Failures=$((Failures + 1))
}

# The Windows program under the emulator. Wine's own server has been seen to go away in the
# middle of a long run ("wine client error"), which is no fault of the program's: such a run
# is made once more, and says so.
windows() {
    $Emulator "$Windows" "$@" 2> wine.err
    Status=$?
    if grep -q '^wine client error' wine.err; then
        echo "Wine failed under vorkal-cli.exe $*: run again"
        $Emulator "$Windows" "$@" 2> wine.err
        Status=$?
    fi
    cat wine.err >&2
    rm -f wine.err
    return $Status
}

rm -rf "$Work"
mkdir -p "$Work"
cd "$Work" || exit 1
Found=0
for Reference in "$Corpus"/reference/*.vkl; do
    [ -f "$Reference" ] || continue
    Found=$((Found + 1))
    Name=${Reference##*/}
    Input=${Name%@*}
    MinMatch=${Name##*-}
    MinMatch=${MinMatch%.vkl}
    # Memory and order as the container says them (the listing's fifth and sixth columns).
    Settings=$("$Linux" -lq "$Reference" | cut -f5,6)
    Memory=${Settings%	*}
    Order=${Settings#*	}
    cp "$Corpus/$Input" input.bin
    windows -q --memory "$Memory" --order "$Order" --min-match "$MinMatch" -o packed.vkl --name "$Input" \
        input.bin || fail "$Name: compressing"
    cmp -s packed.vkl "$Reference" || fail "$Name: the container differs from the reference"
    windows -q -d -o restored.bin "$Reference" || fail "$Name: restoring"
    cmp -s restored.bin "$Corpus/$Input" || fail "$Name: the restored file differs"
    rm -f packed.vkl restored.bin input.bin
done
if [ "$Found" -eq 0 ]; then
    echo "no reference containers in $Corpus/reference: skipped"
    exit 77
fi

# Every preset, the same container from both programs.
cp "$Corpus/alice29.txt" alice29.txt
for Preset in -1 -2 -3 -4 -5; do
    "$Linux" -q $Preset -o linux.vkl alice29.txt || fail "$Preset: compressing on Linux"
    windows -q $Preset -o windows.vkl alice29.txt || fail "$Preset: compressing"
    cmp -s windows.vkl linux.vkl || fail "$Preset: the container differs from the Linux one"
    windows -q -d -o restored.bin windows.vkl || fail "$Preset: restoring"
    cmp -s restored.bin alice29.txt || fail "$Preset: the restored file differs"
    rm -f linux.vkl windows.vkl restored.bin
done
rm -f alice29.txt

# Damaged copies of one reference container, each taken by both programs in each mode.
Source=$(ls "$Corpus"/reference/*.vkl | head -n 1)
Size=$(wc -c < "$Source")
head -c 8 "$Source" > cut-header.vkl
head -c $((Size / 2)) "$Source" > cut-half.vkl
head -c $((Size - 1)) "$Source" > cut-last.vkl
cp "$Source" flipped.vkl
printf '\377' | dd of=flipped.vkl bs=1 seek=$((Size / 2)) conv=notrunc 2> /dev/null
cp "$Source" settings.vkl
printf '\101' | dd of=settings.vkl bs=1 seek=4 conv=notrunc 2> /dev/null
printf 'plain text' > old.vkl
{ cat "$Source"; printf 'saved from a page'; } > trailing.vkl
for Damaged in cut-header.vkl cut-half.vkl cut-last.vkl flipped.vkl settings.vkl old.vkl trailing.vkl; do
    for Mode in "-d -o out.bin" "-t" "-l" "-dc"; do
        # shellcheck disable=SC2086 # the mode is words
        "$Linux" $Mode "$Damaged" > linux.out 2> linux.err
        LinuxStatus=$?
        Left=$(files)
        rm -f out.bin
        # shellcheck disable=SC2086
        windows $Mode "$Damaged" > windows.out 2> windows.raw
        WindowsStatus=$?
        # Seen once on a loaded machine: a run under Wine ended with the right status and not
        # a byte on standard error, where the program always says why it failed; that run is
        # made once more, and says so.
        if [ ! -s windows.raw ] && [ -s linux.err ]; then
            echo "Nothing on standard error from vorkal-cli.exe $Mode $Damaged (status $WindowsStatus): run again"
            rm -f out.bin
            # shellcheck disable=SC2086
            windows $Mode "$Damaged" > windows.out 2> windows.raw
            WindowsStatus=$?
        fi
        tr -d '\r' < windows.raw > windows.err
        [ "$(files)" = "$Left" ] || fail "$Damaged $Mode: other files left: $(files)"
        rm -f out.bin windows.raw
        [ "$LinuxStatus" = "$WindowsStatus" ] || fail "$Damaged $Mode: status $WindowsStatus, on Linux $LinuxStatus"
        cmp -s linux.err windows.err || fail "$Damaged $Mode: messages differ: $(cat windows.err) / $(cat linux.err)"
        cmp -s linux.out windows.out || fail "$Damaged $Mode: output differs"
    done
done
echo "$Found reference containers, 5 presets, 7 damaged ones in 4 modes: $Failures failures"
[ "$Failures" -eq 0 ]
