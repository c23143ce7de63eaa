#!/usr/bin/env bash
# Installs what is missing, builds in build/, and starts kelvaro. Without a
# display (DISPLAY unset) it runs under a virtual X server (xvfb-run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target kelvaro

if [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: DISPLAY is not set; starting kelvaro under xvfb-run (a virtual X display)" >&2
  exec xvfb-run -a -s "-screen 0 1024x768x24" build/kelvaro/kelvaro "$@"
fi
exec build/kelvaro/kelvaro "$@"
