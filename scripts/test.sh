#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
# Tests labelled "long" (long forms of the fault-injection tests) are left
# out; run them with: ctest --test-dir build -L long
# The normal run ends with a short pass of every fuzz target (scripts/fuzz.sh,
# FUZZ_SECONDS each, 20 by default; FUZZ_SECONDS=0 skips it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=build
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then build=build-asan; sanitize=ON; fi

bash scripts/install-deps.sh
cmake -S . -B "$build" -DTARVEX_SANITIZE=$sanitize >/dev/null
cmake --build "$build" -j"$(nproc)"

# A headless audio server for the capture tests, stopped by PID on exit.
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then bash scripts/audio-server.sh stop "$server_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ -f scripts/audio-server.sh ]; then
  if env_lines=$(bash scripts/audio-server.sh start "$work/pulse"); then
    eval "$env_lines"
    server_pid=${AUDIO_SERVER_PID:-}
  else
    echo "test.sh: the audio server could not start; capture tests will be skipped" >&2
  fi
fi

export QT_QPA_PLATFORM=offscreen
if [ "$sanitize" = ON ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp
fi
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 -LE long

fuzz_seconds=${FUZZ_SECONDS:-20}
if [ "$sanitize" = OFF ] && [ "$fuzz_seconds" -gt 0 ]; then
  bash scripts/fuzz.sh "$fuzz_seconds"
fi

# The Windows cross-build (scripts/windows.sh): the library, the tool and the
# library's tests for 64-bit Windows, the tests run under Wine, and files
# passed between the Linux and the Windows builds. Its first run installs the
# cross compilers and Wine and builds the dependencies (cached in
# build-windows/). TARVEX_WINDOWS=0 leaves it out; TARVEX_WINDOWS="x86_64 i686"
# adds the 32-bit target. Its output goes to build-windows/windows.log.
windows=${TARVEX_WINDOWS:-x86_64}
if [ "$sanitize" = OFF ] && [ "$windows" != 0 ]; then
  [ "$windows" = 1 ] && windows="x86_64 i686"
  mkdir -p build-windows
  echo "test.sh: Windows build ($windows), log in build-windows/windows.log"
  # shellcheck disable=SC2086  # the targets are words
  status=0
  TARVEX_LINUX_BUILD=$root/$build bash scripts/windows.sh $windows >build-windows/windows.log 2>&1 || status=$?
  if [ "$status" = 0 ]; then
    grep '^windows.sh: .*: ' build-windows/windows.log
  elif [ "$status" = 3 ]; then
    # This machine cannot install the cross compilers and Wine or fetch
    # Debian's source packages: said loudly, not counted as a failure.
    tail -n 20 build-windows/windows.log
    echo "test.sh: WINDOWS STEP NOT RUN: the machine cannot provide its tools or sources (see above)" >&2
  else
    tail -n 60 build-windows/windows.log
    echo "test.sh: the Windows build or its tests failed" >&2
    exit 1
  fi
fi
