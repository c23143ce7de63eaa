#!/usr/bin/env bash
# A headless PulseAudio server for the capture tests.
#
#   audio-server.sh start DIR   starts a server whose files live in DIR, waits
#                               until it answers and prints shell lines to eval:
#                                 export PULSE_SERVER=unix:<socket>
#                                 export KELVARO_TEST_SINK=<sink>
#                                 export AUDIO_SERVER_PID=<pid>
#                               Exits non-zero when the server cannot run.
#   audio-server.sh stop PID    stops the server started with that PID.
#
# The server plays into a null sink of 8000 Hz, mono, 16-bit, and records
# from that sink's monitor by default, so whatever is played to the sink
# (paplay --device=<sink>) is what a recording client captures, sample for
# sample. PortAudio reaches it through ALSA's default device (the pulse plugin).
set -euo pipefail

sink=kelvaro_test_sink

start() {
  local dir=$1
  command -v pulseaudio >/dev/null || { echo "audio-server.sh: pulseaudio is not installed" >&2; return 1; }
  command -v pactl >/dev/null || { echo "audio-server.sh: pactl is not installed" >&2; return 1; }
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  dir=$(cd "$dir" && pwd)
  local socket=$dir/runtime/native
  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=$sink rate=8000 channels=1 format=s16le norewinds=1
set-default-sink $sink
set-default-source $sink.monitor
EOF
  # Root may run a user-mode server; --system would refuse root clients.
  HOME=$dir/home XDG_RUNTIME_DIR=$dir/runtime \
    pulseaudio -n --file="$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
      --disallow-exit=yes --use-pid-file=no --log-target=file:"$dir/server.log" \
      </dev/null >/dev/null 2>&1 &
  local pid=$!

  local i
  for i in $(seq 1 100); do
    if PULSE_SERVER=unix:$socket pactl info >/dev/null 2>&1; then
      echo "export PULSE_SERVER=unix:$socket"
      echo "export KELVARO_TEST_SINK=$sink"
      echo "export AUDIO_SERVER_PID=$pid"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "audio-server.sh: the PulseAudio server did not start (log: $dir/server.log)" >&2
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  return 1
}

stop() {
  local pid=$1
  kill "$pid" 2>/dev/null || return 0
  local i
  for i in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
}

case "${1:-}" in
  start) [ $# -eq 2 ] || { echo "usage: $0 start DIR" >&2; exit 2; }; start "$2" ;;
  stop) [ $# -eq 2 ] || { echo "usage: $0 stop PID" >&2; exit 2; }; stop "$2" ;;
  *) echo "usage: $0 start DIR | stop PID" >&2; exit 2 ;;
esac
