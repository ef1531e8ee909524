#!/usr/bin/env bash
# The installer under Wine, silently, once per user and once for all users: the files, the
# Start menu entry, the association and the uninstall entry are there (read back from the
# registry); the uninstaller then leaves nothing of its own, and leaves a ".vkl" that another
# program has taken since.
# Usage: installer-test.sh SETUP_EXE
set -euo pipefail
setup=$(realpath "$1")
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# The default value of a key, or nothing when the key or the value is missing.
default_of() {
    wine reg query "$1" /ve /reg:64 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p' || true
}
has_key() { wine reg query "$1" /reg:64 >/dev/null 2>&1; }
drive_c=$WINEPREFIX/drive_c
shortcuts() { find "$drive_c" -name 'VORKAL.lnk' | sort; }

#    mode          hive  folder           another program takes .vkl before the uninstall
for case in "CurrentUser HKCU vorkal-user yes" "AllUsers HKLM vorkal-all no"; do
    read -r mode hive folder other <<<"$case"
    classes="$hive\\Software\\Classes"
    uninstall="$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VORKAL"
    wine "$setup" /S "/$mode" "/D=C:\\$folder" || fail "$mode: the installer failed"
    wineserver -w
    for file in vorkal.exe vorkal-cli.exe README.txt LICENSE.txt uninstall.exe; do
        [[ -f $drive_c/$folder/$file ]] || fail "$mode: $file not installed"
    done
    [[ -n $(shortcuts) ]] || fail "$mode: no Start menu entry"
    [[ $(default_of "$classes\\.vkl") == VORKAL ]] || fail "$mode: .vkl not associated"
    [[ $(default_of "$classes\\VORKAL\\shell\\open\\command") == "\"C:\\$folder\\vorkal.exe\" \"%1\"" ]] ||
        fail "$mode: open command is '$(default_of "$classes\\VORKAL\\shell\\open\\command")'"
    [[ $(default_of "$classes\\VORKAL\\DefaultIcon") == "\"C:\\$folder\\vorkal.exe\",0" ]] || fail "$mode: no icon"
    has_key "$uninstall" || fail "$mode: no uninstall entry"
    # The program installed runs.
    wine "$drive_c/$folder/vorkal-cli.exe" --version >/dev/null 2>&1 || fail "$mode: vorkal-cli.exe does not run"
    if [[ $other == yes ]]; then
        wine reg add "$classes\\.vkl" /ve /d Other.File /f /reg:64 >/dev/null 2>&1
    fi

    wine "C:\\$folder\\uninstall.exe" /S || fail "$mode: the uninstaller failed"
    wineserver -w # it runs from a copy of itself and returns at once
    [[ ! -e $drive_c/$folder ]] || fail "$mode: $(find "$drive_c/$folder" | tr '\n' ' ') left"
    [[ -z $(shortcuts) ]] || fail "$mode: Start menu entry left"
    ! has_key "$classes\\VORKAL" || fail "$mode: class VORKAL left"
    ! has_key "$uninstall" || fail "$mode: uninstall entry left"
    if [[ $other == yes ]]; then
        [[ $(default_of "$classes\\.vkl") == Other.File ]] || fail "$mode: another program's .vkl was changed"
    else
        ! has_key "$classes\\.vkl" || fail "$mode: .vkl left"
    fi
done
[[ $failures == 0 ]] || exit 1
echo "installer test passed"
