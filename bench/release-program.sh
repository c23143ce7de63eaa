#!/usr/bin/env bash
# Builds one target of the project in Release (build-release/, application
# left out) and prints the path of its program, for the benchmark and data
# scripts.
#
#   bench/release-program.sh TARGET PATH     PATH: the program's path inside build-release/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DKELVARO_BUILD_APP=OFF >/dev/null
cmake --build "$root/build-release" -j"$(nproc)" --target "$1" >/dev/null
echo "$root/build-release/$2"
