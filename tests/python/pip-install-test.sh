#!/bin/sh
# `pip install` from the tree, as the README gives it, into a clean venv (which sees the
# system's setuptools: no package index is needed): the module imports from anywhere and
# round-trips, with the library inside it.
# pip-install-test.sh SOURCE WORK PYTHON
set -eu
source="$1" work="$2" python="$3"
if ! "$python" -c "import venv, setuptools, pip" 2>/dev/null; then
    echo "skipped: no venv, setuptools or pip"
    exit 77
fi
rm -rf "$work"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-build-isolation --no-index --no-cache-dir "$source"
cd "$work"
env -u PYTHONPATH -u LD_LIBRARY_PATH "$work/venv/bin/python" -c '
import vorkal
data = b"a round trip through the installed module " * 1000
assert vorkal.decompress(vorkal.compress(data, name="x")) == data
import _vorkal, sys
for module in (vorkal, _vorkal):
    assert module.__file__.startswith(sys.prefix), module.__file__
print("ok:", vorkal.__version__, _vorkal.__file__)
'
