#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small outside C
# program against the installed tree, once through pkg-config and once through
# find_package(tarvex); both must run.
# Usage: install_test.sh BUILD_DIR EXPORTS_LIST
# OUTSIDE_FLAGS: compiler and linker flags of the outside program (the
# sanitizers, when the library was built with them).
set -euo pipefail
build=$1 list=$2
flags=${OUTSIDE_FLAGS:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
lib=$(find "$prefix" -name 'libtarvex.so.*' -type f | head -n1)
[ -n "$lib" ] || fail "no libtarvex.so.* installed"
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libtarvex.so.1 ] || fail "SONAME is '$soname'"
libdir=$(dirname "$lib")
[ -L "$libdir/libtarvex.so" ] || fail "no libtarvex.so link for the linker"
[ -f "$libdir/pkgconfig/tarvex.pc" ] || fail "no tarvex.pc"
[ -f "$libdir/cmake/tarvex/tarvexConfigVersion.cmake" ] || fail "no package version file"

# Installed headers: plain C, and together they declare every exported name.
inc=$prefix/include/tarvex
[ -d "$inc" ] || fail "no include/tarvex"
headers=$(cd "$inc" && find . -name '*.h' | sed 's|^\./||' | sort)
# They include the C standard library and each other, nothing else: a user
# needs no other package's headers.
std_c='assert complex ctype errno fenv float inttypes iso646 limits locale math setjmp signal stdalign stdarg
stdatomic stdbool stddef stdint stdio stdlib stdnoreturn string tgmath threads time uchar wchar wctype'
for h in $headers; do
  while IFS= read -r line; do
    target=$(echo "$line" | sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//')
    case $target in
      \"*\") [ -f "$inc/$(echo "$target" | tr -d '"')" ] || fail "$h includes $target, which is not installed" ;;
      \<*\>) name=$(echo "$target" | sed -E 's/^<(.*)\.h>$/\1/')
             echo " $std_c " | tr '\n' ' ' | grep -q " $name " || fail "$h includes $target, not a C standard header" ;;
      *) fail "$h has an include the scan cannot read: $line" ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$inc/$h" || true)
done
for h in $headers; do
  printf '#include "%s"\n' "$h" >"$work/one.c"
  cc -std=c99 -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$inc" "$work/one.c" ||
    fail "$h does not compile as C on its own"
done
for name in $(grep -v '^#' "$list" | sed '/^\s*$/d'); do
  grep -qw "$name" $(cd "$inc" && printf "$inc/%s " $headers) || fail "$name is declared in no installed header"
done
for internal in errors/report.h fvector/distfunc_internal.h fvector/msindex_internal.h srmodel/vq_internal.h; do
  [ ! -e "$inc/$internal" ] || fail "internal header $internal installed"
done

# The outside program: a vector set saved and loaded, an error text.
mkdir -p "$work/app"
cat >"$work/app/main.c" <<'EOF'
#include <stdio.h>
#include <string.h>

#include "errors/errors.h"
#include "fvector/fvector.h"
#include "srmodel/vq.h"

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    FVectorSet set = fvsCreate(0, 3);
    double v[3] = {1.0, -0.5, 123.456789};
    fvsAddVectorCopy(set, v);
    if (!fvsSave(set, argv[1])) return 1;
    fvsDestroy(set);
    FVectorSet back = fvsLoad(argv[1]);
    if (back == NULL || fvsGetSize(back) != 1) return 1;
    printf("%s %.5f\n", GetErrorString(2), fvsGetVector(back, 1)[2]);
    fvsDestroy(back);
    return 0;
}
EOF
expected="Not enough memory to continue 123.45679"

# 1. pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -Wall -Wextra -Werror $flags "$work/app/main.c" $(pkg-config --cflags tarvex) -o "$work/app/by-pkg-config" \
  $(pkg-config --libs tarvex) || fail "build through pkg-config"
out=$(LD_LIBRARY_PATH=$libdir "$work/app/by-pkg-config" "$work/a.txt") || fail "pkg-config program failed"
[ "$out" = "$expected" ] || fail "pkg-config program printed '$out'"
echo "pkg-config: $out"
# A static link needs every library the shared one was linked with; the C
# and C++ runtimes, and a sanitizer build's, come with the compiler.
static=" $(pkg-config --static --libs tarvex) "
for needed in $(objdump -p "$lib" | awk '$1 == "NEEDED" {print $2}'); do
  name=${needed#lib}; name=${name%%.so*}
  case $name in c|m|stdc++|gcc_s|ld-linux*|pthread|dl|rt|asan|ubsan|lsan|tsan) continue ;; esac
  [[ $static == *" -l$name "* ]] || fail "pkg-config --static --libs tarvex lacks -l$name"
done

# 2. find_package
cat >"$work/app/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(outside C)
find_package(tarvex 1.0 REQUIRED CONFIG)
add_executable(outside main.c)
target_compile_options(outside PRIVATE -Wall -Wextra -Werror)
target_link_libraries(outside PRIVATE tarvex::tarvex)
EOF
unset PKG_CONFIG_PATH
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/app/build" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "build through find_package"; }
out=$("$work/app/build/outside" "$work/b.txt") || fail "find_package program failed"
[ "$out" = "$expected" ] || fail "find_package program printed '$out'"
echo "find_package: $out"

# The background cohort and the background model are installed as data and
# found beside the installed library without configuration.
[ -f "$prefix/share/tarvex/robust.cohort" ] || fail "no share/tarvex/robust.cohort"
[ -f "$prefix/share/tarvex/robust.cohort.plain" ] || fail "no share/tarvex/robust.cohort.plain"
[ -f "$prefix/share/tarvex/gmm.background" ] || fail "no share/tarvex/gmm.background"
cat >"$work/app/cohort.c" <<'EOF2'
#include <stdio.h>

#include "cohort/cohort.h"
#include "gmm/gmm.h"

int main(void) {
    RpProfile profile = rpCreate(NULL);
    CohCohort cohort = cohOpenDefault(profile);
    if (cohort == NULL || cohGetSize(cohort) < 1) return 1;
    RpConfig c = rpDefaultConfig();
    c.normalisation = RP_NORM_CMN;
    RpProfile means = rpCreate(&c);
    GmmModel background = gmmOpenDefault(means);
    if (background == NULL || gmmGetComponents(background) < 1) return 1;
    printf("%s %s\n", cohDefaultPath(), gmmDefaultPath());
    gmmDestroy(background);
    rpDestroy(means);
    cohDestroy(cohort);
    rpDestroy(profile);
    return 0;
}
EOF2
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -Wall -Wextra -Werror $flags "$work/app/cohort.c" $(pkg-config --cflags tarvex) -o "$work/app/cohort" \
  $(pkg-config --libs tarvex) || fail "build of the cohort program"
found=$(env -u TARVEX_COHORT -u TARVEX_BACKGROUND LD_LIBRARY_PATH=$libdir "$work/app/cohort") ||
  fail "installed cohort or background model not loaded"
[ "$(realpath "${found% *}")" = "$(realpath "$prefix/share/tarvex/robust.cohort")" ] ||
  fail "cohort found at '${found% *}', not in the installed tree"
[ "$(realpath "${found#* }")" = "$(realpath "$prefix/share/tarvex/gmm.background")" ] ||
  fail "background model found at '${found#* }', not in the installed tree"
echo "cohort and background model: $found"
