#!/usr/bin/env bash
# The Python package installed two ways finds the library and runs:
# cmake --install into a temporary prefix (no TARVEX_LIBRARY: the package
# finds the library of its installation), and pip from the source tree
# (offline, with Debian's setuptools; the library named by TARVEX_LIBRARY).
# Usage: install_test.sh BUILD_DIR PYTHON_SOURCE_DIR PYTHON LIBRARY
set -euo pipefail
build=$1 source=$2 python=$3 library=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset TARVEX_LIBRARY PYTHONPATH

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
site=$(find "$prefix" -path '*/dist-packages/tarvex/__init__.py' | head -n1)
[ -n "$site" ] || fail "no package under $prefix"
site=$(dirname "$(dirname "$site")")
cd "$work"
found=$(PYTHONPATH=$site "$python" -c 'import tarvex; print(tarvex.library_path)') || fail "import after cmake --install"
case $found in "$prefix"/*) ;; *) fail "the installed package loaded $found, not its own library" ;; esac
echo "cmake --install: $found"
"$prefix/bin/tarvex-batch" --help >/dev/null || fail "tarvex-batch --help"
if "$prefix/bin/tarvex-batch" "$work/none.db" x.wav --output "$work/r.csv" 2>"$work/err"; then fail "no database accepted"; fi
grep -q "none.db" "$work/err" || fail "tarvex-batch did not name the missing database: $(cat "$work/err")"

cp -r "$source" "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
"$python" -m pip install --quiet --no-build-isolation --no-deps --no-index --target "$work/pip" "$work/src" \
  >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install"; }
found=$(PYTHONPATH=$work/pip TARVEX_LIBRARY=$library "$python" -c 'import tarvex; print(tarvex.library_path)') ||
  fail "import after pip install"
[ "$found" = "$library" ] || fail "TARVEX_LIBRARY not used: $found"
PYTHONPATH=$work/pip TARVEX_LIBRARY=$library "$work/pip/bin/tarvex-batch" --help >/dev/null || fail "pip's tarvex-batch"
echo "pip: $found"
