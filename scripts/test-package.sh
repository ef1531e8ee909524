#!/usr/bin/env bash
# Builds the Debian packages from a release build with Debian's hardening flags (the folder
# given, default build/package): vorkal-cli, vorkal (the window), libvorkal0, libvorkal-dev and
# python3-vorkal. Checks that a second run of cpack gives the same bytes, and so does a second
# build of the packaged programs from a copy of the sources in other folders; that the
# programs are hardened, the library's packages laid out as Debian's, and the packages with
# lintian;
# installs the CLI alone and then the rest with apt-get, checks what a fresh user without
# privileges gets from them (a C program built against the library included), then removes
# and purges them and checks that none of their files is left. Needs root on Debian; the
# packages are never left installed.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/package}"
if [ "$(id -u)" -ne 0 ] || [ ! -f /etc/debian_version ]; then
    echo "test-package.sh: needs root on Debian (it installs and removes the package)" >&2
    exit 2
fi
scripts/deps.sh dpkg-dev lintian appstream man-db gcc pkgconf binutils
# One run at a time on a machine: two would install and remove the same package.
exec 9>/tmp/vorkal-test-package.lock
flock 9
packages=(vorkal vorkal-cli python3-vorkal libvorkal-dev libvorkal0) # in the order they can be removed
installed() { dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }
for package in "${packages[@]}"; do
    if installed "$package"; then
        echo "test-package.sh: $package is installed already; remove it first" >&2
        exit 1
    fi
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVORKAL_BUILD_PYTHON=ON \
      -DVORKAL_DPKG_BUILDFLAGS=ON >/dev/null
cmake --build "$build"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
config_value() { sed -n "s/^set($1 \"\\(.*\\)\")\$/\\1/p" "$build/CPackConfig.cmake"; }
version="$(config_value CPACK_PACKAGE_VERSION)"                      # the program's
deb_version="$version-$(config_value CPACK_DEBIAN_PACKAGE_RELEASE)"  # its packages'
deb_of() { echo "${1}_${deb_version}_$(dpkg --print-architecture).deb"; }

# Readable by the unprivileged user, apt's sandbox user and lintian alike.
work="$(mktemp -d)"
chmod 755 "$work"
cleanup() {
    for package in "${packages[@]}"; do
        if dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null | grep -qvx not-installed; then
            dpkg --purge "$package" >/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
for package in "${packages[@]}"; do
    cp "$build/$(deb_of "$package")" "$work/"
done
ok() { echo "ok: $*"; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
expect() { # what, expected, actual
    [ "$3" = "$2" ] || fail "$1: expected '$2', got '$3'"
    ok "$1: $3"
}

# Reproducible: cpack again from the same build gives the same bytes (its time stamps are the
# last commit's, not the clock's; a second has passed for sure).
sleep 1
(cd "$build" && cpack -G DEB >/dev/null)
for package in "${packages[@]}"; do
    deb="$(deb_of "$package")"
    cmp "$work/$deb" "$build/$deb" || fail "a second cpack made another $deb"
done
ok "a second cpack makes the same ${#packages[@]} packages, byte for byte"

# Reproducible whatever the folders: the sources copied as a fresh clone has them (another
# folder, files dated now) and built in a build folder of another name and length give the
# same packages. Only what goes into them is built; the copy is no git checkout, so its
# packages are dated at the last commit here.
copy="$work/another-checkout"
mkdir "$copy"
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -xmf - -C "$copy"
cmake -S "$copy" -B "$work/b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVORKAL_BUILD_PYTHON=ON \
      -DVORKAL_DPKG_BUILDFLAGS=ON -DVORKAL_BUILD_TESTS=OFF -DVORKAL_BUILD_BENCH=OFF >/dev/null
cmake --build "$work/b"
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
(cd "$work/b" && SOURCE_DATE_EPOCH="$epoch" cpack -G DEB >/dev/null)
for package in "${packages[@]}"; do
    deb="$(deb_of "$package")"
    cmp "$work/$deb" "$work/b/$deb" || fail "another checkout built in another folder made another $deb"
done
ok "another checkout built in another folder makes the same ${#packages[@]} packages, byte for byte"
rm -rf "$copy" "$work/b"

# Hardened as dpkg-buildflags asks: every program and library with relro and BIND_NOW; the
# stack protector and the checked variants of the C library's functions (_FORTIFY_SOURCE)
# seen where the code has buffers and calls that they guard (the Python module has neither).
hardening="$work/hardening"
mkdir "$hardening"
for package in vorkal-cli vorkal libvorkal0 python3-vorkal; do
    dpkg-deb -x "$work/$(deb_of "$package")" "$hardening"
done
while read -r name guards; do
    file="$(find "$hardening"/usr/lib "$hardening"/usr/bin -name "$name" -type f)"
    [ -n "$file" ] || fail "no $name in the packages"
    # Whole outputs first: grep -q ending a pipe early would fail it under pipefail.
    segments="$(readelf -lW "$file")"
    dynamic="$(readelf -dW "$file")"
    symbols="$(readelf --dyn-syms -W "$file")"
    grep -q GNU_RELRO <<<"$segments" || fail "$name: no relro"
    grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "$name: no BIND_NOW"
    case "$guards" in *stack*) grep -q __stack_chk_fail <<<"$symbols" || fail "$name: no stack protector" ;; esac
    case "$guards" in *fortify*) grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "$name: no _FORTIFY_SOURCE" ;; esac
    ok "$name: relro, BIND_NOW${guards:+, $guards}"
done <<'EOF'
vorkal-cli stack fortify
vorkal stack fortify
libvorkal.so.0.* stack
_vorkal.abi3.so
EOF

for package in "${packages[@]}"; do
    deb="$(deb_of "$package")"
    echo "== $deb"
    dpkg-deb --field "$work/$deb" Package Version Multi-Arch Depends Recommends
    expect "$package version" "$deb_version" "$(dpkg-deb --field "$work/$deb" Version)"
done
# Errors fail the run; warnings are printed for the log. One run for all: each line names its
# package, and lintian's start is most of its time.
debs=()
for package in "${packages[@]}"; do debs+=("$work/$(deb_of "$package")"); done
runuser -u nobody -- lintian --fail-on error "${debs[@]}" || fail "lintian reports errors"
ok "lintian: no errors in ${packages[*]}"
# A headless user's tool needs no window system.
! dpkg-deb --field "$work/$(deb_of vorkal-cli)" Depends | grep -qi qt || fail "vorkal-cli depends on Qt"
ok "vorkal-cli depends on no Qt package"
# The programs serve packages of any architecture; the library's are installed side by side
# for several, in the multiarch folder.
for package in vorkal-cli vorkal; do
    expect "$package Multi-Arch" foreign "$(dpkg-deb --field "$work/$(deb_of "$package")" Multi-Arch)"
done
for package in libvorkal0 libvorkal-dev; do
    expect "$package Multi-Arch" same "$(dpkg-deb --field "$work/$(deb_of "$package")" Multi-Arch)"
done
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
# libc-bin's trigger runs ldconfig; no maintainer script of its own runs it again.
control="$work/control"
dpkg-deb --control "$work/$(deb_of libvorkal0)" "$control"
expect "libvorkal0 triggers" "activate-noawait ldconfig" "$(cat "$control/triggers")"
expect "libvorkal0 maintainer scripts" "" "$(ls "$control" | grep -Ex 'preinst|postinst|prerm|postrm' || true)"
dev="$work/dev"
dpkg-deb -x "$work/$(deb_of libvorkal-dev)" "$dev"
sections="$(objdump -h "$dev/usr/lib/$multiarch/libvorkal.a")"
! grep -q '\.debug_' <<<"$sections" || fail "libvorkal.a keeps debug information"
ok "libvorkal.a: no debug information"

echo "== apt-get install the packages"
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$(deb_of vorkal-cli)" >/dev/null)
# The first line names the program and its version; the copyright and licence follow.
expect "vorkal-cli alone: vorkal-cli --version" "vorkal-cli $version" "$(vorkal-cli --version | sed -n 1p)"
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$(deb_of libvorkal0)" \
    "./$(deb_of libvorkal-dev)" "./$(deb_of vorkal)" "./$(deb_of python3-vorkal)" >/dev/null)
for package in "${packages[@]}"; do
    dpkg-query -L "$package" | while read -r path; do [ -d "$path" ] || echo "$path"; done
done | sort >"$work/files"
cat "$work/files"
while read -r path; do
    [ ! -f "$path" ] || continue
    # Slim container images keep manual pages out through dpkg's path-exclude.
    grep -qs '^path-exclude' /etc/dpkg/dpkg.cfg.d/* || fail "listed but not installed: $path"
    echo "skipped: $path (left out by dpkg's path-exclude)"
done <"$work/files"
desktop-file-validate /usr/share/applications/vorkal.desktop || fail "desktop-file-validate"
ok "desktop-file-validate vorkal.desktop"
appstreamcli validate --no-net /usr/share/metainfo/io.github.vorkal.Vorkal.metainfo.xml >/dev/null ||
    fail "appstreamcli validate --no-net"
ok "appstreamcli validate --no-net io.github.vorkal.Vorkal.metainfo.xml"
expect "metainfo release" "$version" \
    "$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' /usr/share/metainfo/io.github.vorkal.Vorkal.metainfo.xml)"

# The triggers of shared-mime-info, desktop-file-utils and hicolor-icon-theme ran.
[ -e /usr/share/mime/application/x-vorkal.xml ] || fail "MIME database lacks application/x-vorkal"
grep -q '^application/x-vorkal=vorkal.desktop;' /usr/share/applications/mimeinfo.cache ||
    fail "desktop database lacks vorkal.desktop"
if [ -e /usr/share/icons/hicolor/icon-theme.cache ]; then
    grep -q application-x-vorkal /usr/share/icons/hicolor/icon-theme.cache || fail "icon cache lacks our icons"
fi
ok "MIME, desktop and icon databases name VORKAL"

# A user who never ran VORKAL: new HOME, no XDG variables, no privileges.
home="$work/home"
mkdir "$home"
chown nobody "$home"
as_user() { (cd "$home" && runuser -u nobody -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"); }
expect "vorkal-cli --version" "vorkal-cli $version" "$(as_user vorkal-cli --version | sed -n 1p)"
seq 1 20000 >"$home/x.txt"
cp "$home/x.txt" "$work/original.txt"
as_user vorkal-cli -q x.txt
rm "$home/x.txt"
as_user vorkal-cli -q -d x.vkl
cmp -s "$home/x.txt" "$work/original.txt" || fail "vorkal-cli round trip"
ok "vorkal-cli compresses x.txt into x.vkl and restores it"
expect "xdg-mime query filetype x.vkl" application/x-vorkal "$(as_user xdg-mime query filetype x.vkl)"
expect "xdg-mime query default application/x-vorkal" vorkal.desktop \
    "$(as_user xdg-mime query default application/x-vorkal)"
# The window in its unattended mode: it starts with the installed Qt plugins, compresses, ends.
# The limit only stops a window that waits for a click; a working run ends in seconds.
rm "$home/x.vkl"
as_user QT_QPA_PLATFORM=offscreen timeout 300 vorkal -process -fastest x.txt || fail "vorkal -process"
rm "$home/x.txt"
as_user vorkal-cli -q -d x.vkl
cmp -s "$home/x.txt" "$work/original.txt" || fail "vorkal -process output"
ok "vorkal -process -fastest x.txt writes a container that vorkal-cli restores"
for page in /usr/share/man/man1/vorkal*.1.gz; do
    [ -f "$page" ] || continue
    name="$(basename "$page" .1.gz)"
    as_user man -P cat "$name" 2>/dev/null | grep -q "^NAME" || fail "man $name"
    ok "man $name"
done
[ -f /usr/share/man/man1/vorkal-cli.1.gz ] || echo "skipped: man vorkal-cli (not installed)"

# A program of the user's, built against the installed library as its manual says; vorkal.pc
# names /usr, whose folders pkg-config leaves out.
[ -f "/usr/lib/$multiarch/libvorkal.so.0" ] || fail "no /usr/lib/$multiarch/libvorkal.so.0"
expect "pkg-config --variable=libdir vorkal" "/usr/lib/$multiarch" "$(as_user pkg-config --variable=libdir vorkal)"
expect "pkg-config --cflags --libs vorkal" "-lvorkal" "$(as_user pkg-config --cflags --libs vorkal | xargs)"
cp examples/roundtrip.c "$home/roundtrip.c"
as_user sh -c 'cc -std=c99 -Wall -Werror roundtrip.c $(pkg-config --cflags --libs vorkal) -o roundtrip' ||
    fail "cc roundtrip.c with pkg-config vorkal"
cp "$work/original.txt" "$home/x.txt"
as_user ./roundtrip -3 x.txt lib.vkl back.txt >/dev/null || fail "roundtrip through libvorkal"
as_user vorkal-cli -q -3 -o cli.vkl x.txt
cmp -s "$home/lib.vkl" "$home/cli.vkl" || fail "libvorkal's container differs from vorkal-cli's"
ok "a C program built with pkg-config vorkal round-trips a file; its container is vorkal-cli's"
rm "$home"/roundtrip* "$home"/lib.vkl "$home"/cli.vkl "$home"/back.txt "$home"/x.txt

# The Python module as the user's python3 finds it: a tar that vorkal-cli compressed, read
# through tarfile; a container written by the module, the CLI's byte for byte.
cp "$work/original.txt" "$home/x.txt"
as_user tar cf dir.tar x.txt
as_user vorkal-cli -q dir.tar
expect "python3: tarfile through vorkal.open" "$(cat "$work/original.txt")" "$(as_user python3 -c '
import sys, tarfile, vorkal
with tarfile.open(fileobj=vorkal.open("dir.vkl")) as tar:
    sys.stdout.buffer.write(tar.extractfile("x.txt").read())')"
as_user python3 -c 'import vorkal; open("py.vkl", "wb").write(vorkal.compress(open("x.txt", "rb").read(), 3, name="x.txt"))'
as_user vorkal-cli -q -3 -o cli.vkl x.txt
cmp -s "$home/py.vkl" "$home/cli.vkl" || fail "the Python module's container differs from vorkal-cli's"
ok "python3 -c 'import vorkal': a container of vorkal.compress is vorkal-cli's"
as_user python3 -m vorkal -t py.vkl || fail "python3 -m vorkal -t"
ok "python3 -m vorkal -t py.vkl"
[ -n "$(find /usr/lib/python3/dist-packages/__pycache__ -name 'vorkal.*.pyc')" ] || fail "vorkal.py was not compiled"
ok "postinst compiled vorkal.py"
rm "$home"/x.txt "$home"/dir.* "$home"/py.vkl "$home"/cli.vkl

echo "== apt-get remove the packages, then purge"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "${packages[@]}" >/dev/null
while read -r path; do [ ! -e "$path" ] || fail "left after remove: $path"; done <"$work/files"
[ -z "$(find /usr/lib/python3/dist-packages/__pycache__ -name 'vorkal.*.pyc' 2>/dev/null)" ] ||
    fail "left after remove: the compiled vorkal.py"
ok "remove left none of the $(wc -l <"$work/files") installed files"
# Without conffiles the packages are gone already, and apt no longer knows a local package: dpkg.
for package in "${packages[@]}"; do
    dpkg --purge "$package" >/dev/null 2>&1 || fail "dpkg --purge $package"
    status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || echo not-installed)"
    expect "dpkg status of $package after purge" not-installed "$status"
done
# The triggers took the type and the entry out of the databases they had been added to.
[ ! -e /usr/share/mime/application/x-vorkal.xml ] || fail "MIME database still has application/x-vorkal"
! grep -qs vorkal.desktop /usr/share/applications/mimeinfo.cache || fail "desktop database still names vorkal.desktop"
! grep -qs application-x-vorkal /usr/share/icons/hicolor/icon-theme.cache || fail "icon cache still names our icons"
ok "MIME, desktop and icon databases no longer name VORKAL"
echo "== package test passed"
