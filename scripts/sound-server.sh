#!/usr/bin/env bash
# The tests' sound server (PulseAudio, user mode) in $XDG_RUNTIME_DIR, its socket
# $XDG_RUNTIME_DIR/pulse/native:
#   scripts/sound-server.sh start [--no-microphone | --second-microphone]
#                                                     prints the server's pid once it answers
#   scripts/sound-server.sh stop                      stops what start left running (by pid)
# The default source is a virtual microphone ("Virtual_Microphone", a real source, not a
# monitor): what is played into the sink "virtmic" (paplay -d virtmic speech.wav) is what it
# hears. The default sink is a virtual speaker ("speaker"). --no-microphone starts a machine
# with only the speaker, so the only sources are monitors. --second-microphone adds a second
# one, the source "mic2" ("Second_Microphone"), fed through the sink "virtmic2", for a stream
# moved from one microphone to another. Tests that restart the server call this script again
# with the same arguments: the server's start line lives here only.
set -uo pipefail

: "${XDG_RUNTIME_DIR:?XDG_RUNTIME_DIR names the folder of the server}"
pids_file="$XDG_RUNTIME_DIR/sound-server.pids"
log_file="$XDG_RUNTIME_DIR/sound-server.log"

# Running and not a zombie (a killed server whose parent has not reaped it yet).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]
}

stop() {
  [ -f "$pids_file" ] || return 0
  while read -r p; do kill "$p" 2>/dev/null; done <"$pids_file"
  # Wait until the socket is free for a restart.
  while read -r p; do
    for _ in $(seq 100); do running "$p" || break; sleep 0.02; done
  done <"$pids_file"
  rm -f "$pids_file"
}

start() {
  local microphone=1 second=0
  [ "${1:-}" = "--no-microphone" ] && microphone=0
  [ "${1:-}" = "--second-microphone" ] && second=1
  local modules=(-L module-native-protocol-unix)
  [ $microphone = 1 ] && modules+=(
    -L "module-null-sink sink_name=virtmic sink_properties=device.description=Microphone_Feed"
    -L "module-remap-source master=virtmic.monitor source_name=mic source_properties=device.description=Virtual_Microphone")
  [ $second = 1 ] && modules+=(
    -L "module-null-sink sink_name=virtmic2 sink_properties=device.description=Second_Microphone_Feed"
    -L "module-remap-source master=virtmic2.monitor source_name=mic2 source_properties=device.description=Second_Microphone")
  modules+=(
    -L "module-null-sink sink_name=speaker sink_properties=device.description=Virtual_Speaker"
    -L module-always-sink)

  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  # No pid file: a killed server that is not yet reaped must not keep a new one from starting.
  # No D-Bus: two servers would contend for one name on the session bus, and the loser ends.
  env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY \
    pulseaudio -n --daemonize=no --use-pid-file=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes \
    "${modules[@]}" \
    >"$log_file" 2>&1 </dev/null &
  local server=$!
  echo $server >>"$pids_file"
  local server_address="unix:$XDG_RUNTIME_DIR/pulse/native"
  for _ in $(seq 200); do
    PULSE_SERVER=$server_address pactl info >/dev/null 2>&1 && break
    running $server || break
    sleep 0.05
  done
  if ! PULSE_SERVER=$server_address pactl info >/dev/null 2>&1; then
    echo "sound-server: PulseAudio did not start:" >&2
    tail -5 "$log_file" >&2
    stop
    return 1
  fi

  export PULSE_SERVER=$server_address
  pactl set-default-sink speaker
  local sinks=(speaker)
  if [ $microphone = 1 ]; then
    pactl set-default-source mic
    sinks+=(virtmic)
  fi
  [ $second = 1 ] && sinks+=(virtmic2)
  # Keep-alive streams: an idle null sink otherwise works in 2 s blocks.
  for s in "${sinks[@]}"; do
    pacat -p -d "$s" --latency-msec=20 </dev/zero >/dev/null 2>&1 &
    echo $! >>"$pids_file"
  done
  for s in "${sinks[@]}"; do pactl suspend-sink "$s" 1; pactl suspend-sink "$s" 0; done
  echo $server
}

case "${1:-}" in
  start) shift; start "$@" ;;
  stop) stop ;;
  *) echo "usage: $0 start [--no-microphone | --second-microphone] | stop" >&2; exit 2 ;;
esac
