#!/usr/bin/env bash
# Cross-builds the library (tarvex.dll with its import library) and the
# command-line tool (without plots) for 32- and 64-bit Windows with mingw-w64,
# runs the library's tests under Wine, and passes files between the Linux and
# the Windows builds.
#   scripts/windows.sh [x86_64] [i686]      both when none is named
# Everything goes to build-windows/ (TARVEX_WINDOWS_BUILD overrides it). FFTW 2,
# libsndfile, libsoxr and zlib are built from Debian's source packages into
# build-windows/deps/<arch> once; later runs reuse them. The Linux side of the
# exchange comes from the build in TARVEX_LINUX_BUILD, else build-windows/linux.
# The last lines ("windows.sh: ARCH: ...") sum up; the exit status is 0 only
# when everything that could run here passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${TARVEX_WINDOWS_BUILD:-$root/build-windows}
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(x86_64 i686)
jobs=$(nproc)
mkdir -p "$out"
out=$(cd "$out" && pwd)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt_install() { $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# --- Tools: the posix-thread compilers (the library uses std::thread and
# std::mutex), Wine, and what fetching and unpacking source packages needs.
need=()
for p in g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 dpkg-dev googletest cmake make; do
  installed "$p" || need+=("$p")
done
# Exit code 3 says that this machine cannot provide the tools or the sources
# (nothing was built or tested); any other failure is the build's or a test's.
if [ ${#need[@]} -gt 0 ]; then
  echo "windows.sh: installing ${need[*]}"
  { $SUDO apt-get update -qq && apt_install "${need[@]}"; } ||
    { echo "windows.sh: cannot install ${need[*]}" >&2; exit 3; }
fi

# The 32-bit tests need wine32, an i386 package.
if [[ " ${archs[*]} " == *" i686 "* ]] && ! installed wine32:i386; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then $SUDO dpkg --add-architecture i386; fi
  $SUDO apt-get update -qq
  apt_install wine32:i386 || echo "windows.sh: wine32:i386 did not install" >&2
fi

# --- Debian's source packages of the dependencies, each fetched once.
src=$out/src
mkdir -p "$src"
fetch() {  # source package, the folder it unpacks to (a glob)
  compgen -G "$src/$2" >/dev/null && return 0
  if ! apt-get source --print-uris "$1" >/dev/null 2>&1; then
    # Source entries for the archive the machine already uses.
    list=/etc/apt/sources.list.d/tarvex-deb-src.sources
    base=/etc/apt/sources.list.d/debian.sources
    if [ -f "$base" ]; then
      sed 's/^Types:.*/Types: deb-src/' "$base" | $SUDO tee "$list" >/dev/null
    else
      codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$codename" | $SUDO tee "$list" >/dev/null
    fi
    $SUDO apt-get update -qq
  fi
  (cd "$src" && apt-get source -qq "$1" >"$src/$1.log" 2>&1) && compgen -G "$src/$2" >/dev/null ||
    { cat "$src/$1.log" >&2; echo "windows.sh: apt-get source $1 failed" >&2; exit 3; }
}
fetch fftw 'fftw-2.1.5'
fetch libsndfile 'libsndfile-1.*/'
fetch libsoxr 'libsoxr-0.*/'
fetch zlib 'zlib-1.*/'
fftw_src=$src/fftw-2.1.5
sndfile_src=$(ls -d "$src"/libsndfile-1.*/ | head -n1)
soxr_src=$(ls -d "$src"/libsoxr-0.*/ | head -n1)
zlib_src=$(ls -d "$src"/zlib-1.*/ | head -n1)

triplet() { echo "$1-w64-mingw32"; }
# i686: SSE2 arithmetic as on x86_64 (not the x87's wider intermediates), and
# a realigned stack for code called from Windows. Both: unaligned moves for
# vector spills, since the compiler cannot align the stack beyond 16 bytes.
arch_flags() {
  local f="-Wa,-muse-unaligned-vector-move"
  [ "$1" = i686 ] && f="-msse2 -mfpmath=sse -mstackrealign $f"
  echo "$f"
}

toolchain() {  # arch prefix -> toolchain file
  local arch=$1 prefix=$2 t; t=$(triplet "$1")
  local file=$out/$arch/toolchain.cmake
  mkdir -p "$out/$arch"
  cat > "$file" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $t-gcc-posix)
set(CMAKE_CXX_COMPILER $t-g++-posix)
set(CMAKE_RC_COMPILER $t-windres)
set(CMAKE_C_FLAGS_INIT "$(arch_flags "$arch")")
set(CMAKE_CXX_FLAGS_INIT "$(arch_flags "$arch")")
# One file to copy: the compiler's runtime goes into each binary.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_FIND_ROOT_PATH /usr/$t $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  echo "$file"
}

build_deps() {  # arch prefix
  local arch=$1 prefix=$2 t; t=$(triplet "$1")
  local work=$out/deps-build/$arch
  local tc; tc=$(toolchain "$arch" "$prefix")
  mkdir -p "$prefix"

  # FFTW 2.1.5, double precision without a type prefix, as Debian's fftw-dev.
  if [ ! -f "$prefix/.fftw" ]; then
    echo "windows.sh: building FFTW 2 for $t"
    rm -rf "$work/fftw" && mkdir -p "$work"
    cp -a "$fftw_src" "$work/fftw"
    cp /usr/share/misc/config.sub /usr/share/misc/config.guess "$work/fftw/" 2>/dev/null || true
    (cd "$work/fftw" &&
     ./configure -q --host="$t" --prefix="$prefix" --disable-shared --enable-static \
       CC="$t-gcc-posix" CFLAGS="-O2 $(arch_flags "$arch")" >"$work/fftw.log" 2>&1 &&
     make -j"$jobs" -C fftw install >>"$work/fftw.log" 2>&1 &&
     make -j"$jobs" -C rfftw install >>"$work/fftw.log" 2>&1) ||
      { tail -n 30 "$work/fftw.log"; echo "windows.sh: FFTW build failed, see $work/fftw.log" >&2; exit 1; }
    rm -rf "$work/fftw"
    touch "$prefix/.fftw"
  fi

  # CMake projects, built static.
  cmake_dep() {  # name source options...
    local name=$1 dir=$2; shift 2
    [ -f "$prefix/.$name" ] && return 0
    echo "windows.sh: building $name for $t"
    rm -rf "$work/$name" && mkdir -p "$work"
    { cmake -S "$dir" -B "$work/$name" -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" &&
      cmake --build "$work/$name" -j"$jobs" && cmake --install "$work/$name"; } >"$work/$name.log" 2>&1 ||
      { tail -n 30 "$work/$name.log"; echo "windows.sh: $name build failed, see $work/$name.log" >&2; exit 1; }
    rm -rf "$work/$name"
    touch "$prefix/.$name"
  }
  # libsndfile without the external codecs (the library reads and writes PCM).
  cmake_dep sndfile "$sndfile_src" -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF -DBUILD_PROGRAMS=OFF \
    -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF
  # libsoxr (rate conversion of loaded files), without OpenMP.
  cmake_dep soxr "$soxr_src" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
    -DWITH_LSR_BINDINGS=OFF
  # zlib (the shipped data files are compressed), static: its library
  # sources compiled as they are (Debian's source leaves out the MinGW
  # makefile), with a pkg-config file as Debian's.
  if [ ! -f "$prefix/.zlib" ]; then
    echo "windows.sh: building zlib for $t"
    rm -rf "$work/zlib" && mkdir -p "$work"
    cp -a "$zlib_src" "$work/zlib"
    local flags
    read -ra flags <<<"$(arch_flags "$arch")"
    (cd "$work/zlib" &&
     for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees \
              trees uncompr zutil; do
       "$t-gcc-posix" -O2 "${flags[@]}" -c "$c.c" -o "$c.o" || exit 1
     done >"$work/zlib.log" 2>&1 && "$t-ar" rcs libz.a ./*.o >>"$work/zlib.log" 2>&1) ||
      { tail -n 30 "$work/zlib.log"; echo "windows.sh: zlib build failed, see $work/zlib.log" >&2; exit 1; }
    mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
    cp "$work/zlib/zlib.h" "$work/zlib/zconf.h" "$prefix/include/"
    cp "$work/zlib/libz.a" "$prefix/lib/"
    printf 'prefix=%s\nName: zlib\nDescription: zlib compression library\nVersion: %s\nLibs: -L${prefix}/lib -lz\nCflags: -I${prefix}/include\n' \
      "$prefix" "$(basename "$zlib_src" | sed 's/^zlib-//; s/\.dfsg.*//')" >"$prefix/lib/pkgconfig/zlib.pc"
    rm -rf "$work/zlib"
    touch "$prefix/.zlib"
  fi
  # Its project installs no pkg-config file for Windows.
  if [ ! -f "$prefix/lib/pkgconfig/soxr.pc" ]; then
    mkdir -p "$prefix/lib/pkgconfig"
    printf 'prefix=%s\nName: soxr\nDescription: rate conversion\nVersion: %s\nLibs: -L${prefix}/lib -lsoxr\nCflags: -I${prefix}/include\n' \
      "$prefix" "$(basename "$soxr_src" | sed 's/^libsoxr-//')" >"$prefix/lib/pkgconfig/soxr.pc"
  fi
}

for arch in "${archs[@]}"; do
  case $arch in x86_64|i686) ;; *) echo "windows.sh: unknown target $arch" >&2; exit 2 ;; esac
  build_deps "$arch" "$out/deps/$arch"
done

# --- Whether Wine can run programs of a target here.
wine_for() {  # arch -> the Wine loader, or nothing
  case $1 in
    x86_64) [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64 ;;
    i686) [ -x /usr/lib/wine/wine ] && echo /usr/lib/wine/wine ;;
  esac
  return 0
}
export WINEPREFIX=${WINEPREFIX:-$out/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installers

status=0
summary=()
runnable=()
for arch in "${archs[@]}"; do
  t=$(triplet "$arch")
  prefix=$out/deps/$arch
  bdir=$out/$arch
  loader=$(wine_for "$arch")
  reason=""
  if [ -z "$loader" ]; then
    reason="Wine for $arch is not installed"
  elif ! "$loader" --version >/dev/null 2>&1; then
    reason="$loader cannot start here: $("$loader" --version 2>&1 | head -n1 || true)"
  fi
  echo "windows.sh: building tarvex for $t"
  # The optimisation of the Linux build, without its debug information (which
  # would make the build slower and its folder several times larger).
  PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH="" \
  cmake -S "$root" -B "$bdir" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$arch" "$prefix")" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTARVEX_PLOT=OFF \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="${loader:-/bin/false}" >"$bdir.configure.log" 2>&1 ||
    { cat "$bdir.configure.log"; exit 1; }
  cmake --build "$bdir" -j"$jobs" >"$bdir.build.log" 2>&1 || { tail -n 40 "$bdir.build.log"; exit 1; }
  if grep -E 'warning:' "$bdir.build.log"; then echo "windows.sh: warnings in the $arch build" >&2; status=1; fi

  # The DLL exports exactly the listed names (also a test of the suite).
  if bash "$root/tarvex/tests/check_exports.sh" "$bdir/tarvex/tarvex.dll" "$root/tarvex/exports.list"; then
    summary+=("$arch: tarvex.dll (exports as listed), libtarvex.dll.a and tarvex.exe built")
  else
    summary+=("$arch: tarvex.dll exports differ from exports.list"); status=1
  fi
  if [ -n "$reason" ]; then
    summary+=("$arch: tests not run ($reason)")
    continue
  fi
  "$loader" wineboot -i >/dev/null 2>&1 || true
  runnable+=("$arch")
  log=$bdir.test.log
  if ctest --test-dir "$bdir" --output-on-failure -j"$jobs" --timeout 600 >"$log" 2>&1; then
    summary+=("$arch: $(grep -Eo '[0-9]+% tests passed.*' "$log") under $(basename "$loader")")
  else
    grep -E '^\[  FAILED  \]|Failure$|^ *[0-9]+ - ' "$log" | head -n 40
    summary+=("$arch: tests FAILED under $(basename "$loader"), see $log"); status=1
  fi
done

# --- Files across systems, written on Linux and read by each Windows build,
# and the reverse: the library's files (exchange_test) and the tool's
# database and models (exchange_tool.sh). A Linux build of the project is
# used from TARVEX_LINUX_BUILD, else made in build-windows/linux.
if [ ${#runnable[@]} -gt 0 ]; then
  linux=${TARVEX_LINUX_BUILD:-$out/linux}
  if [ ! -f "$linux/CMakeCache.txt" ]; then
    echo "windows.sh: building the library's exchange test and the tool for Linux"
    cmake -S "$root" -B "$linux" -DKELVARO_BUILD_APP=OFF -DTARVEX_BUILD_BENCH=OFF -DBUILD_TESTING=ON \
      >"$out/linux.configure.log" 2>&1 || { cat "$out/linux.configure.log"; exit 1; }
  fi
  cmake --build "$linux" -j"$jobs" --target tarvex_exchange_test tarvex_tool >"$out/linux.build.log" 2>&1 ||
    { tail -n 40 "$out/linux.build.log"; exit 1; }
  exchange=$out/exchange
  rm -rf "$exchange" && mkdir -p "$exchange"
  linux_test=$linux/tarvex/tests/tarvex_exchange_test
  TARVEX_EXCHANGE_OUT=$exchange/linux "$linux_test" --gtest_filter='Exchange.Writes*' >"$exchange/linux.log" 2>&1 ||
    { cat "$exchange/linux.log"; exit 1; }
  for arch in "${runnable[@]}"; do
    loader=$(wine_for "$arch")
    winpath() { "$loader" winepath -w "$1" 2>/dev/null | tr -d '\r'; }
    log=$exchange/$arch.log
    if TARVEX_EXCHANGE_IN=$(winpath "$exchange/linux") TARVEX_EXCHANGE_OUT=$(winpath "$exchange/$arch") \
         "$loader" "$out/$arch/tarvex/tests/tarvex_exchange_test.exe" --gtest_filter='Exchange.*Another*' \
         >"$log" 2>&1 &&
       ! grep -q '\[  SKIPPED \]' "$log" &&
       TARVEX_EXCHANGE_IN=$exchange/$arch "$linux_test" --gtest_filter='Exchange.Reads*' >>"$log" 2>&1 &&
       ! grep -q '\[  SKIPPED \]' "$log"; then
      summary+=("$arch: library files written on Linux read on Windows and the reverse")
    else
      tail -n 40 "$log"
      summary+=("$arch: library files across systems FAILED, see $log"); status=1
    fi
    log=$exchange/$arch-tool.log
    if bash "$root/tarvex/tests/exchange_tool.sh" "$exchange/$arch-tool" "$linux/tarvex/tool/tarvex" \
         "$loader" "$out/$arch/tarvex/tool/tarvex.exe" >"$log" 2>&1; then
      summary+=("$arch: tool: $(tail -n 1 "$log")")
    else
      tail -n 20 "$log"
      summary+=("$arch: tool across systems FAILED, see $log"); status=1
    fi
  done
fi

printf 'windows.sh: %s\n' "${summary[@]}"
exit $status
