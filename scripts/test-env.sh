#!/usr/bin/env bash
# Runs a command inside the real components the tests need, in throw-away per-user folders:
#   scripts/test-env.sh [--] command args...
# Starts an X server (Xvfb), a PulseAudio server with a virtual microphone (the default
# source; speech played into the sink "virtmic" is what it hears) and a virtual speaker
# ("speaker", the default sink), and a D-Bus session with an unlocked gnome-keyring. Exports
# VQ_TEST_X, VQ_TEST_PULSE and VQ_TEST_KEYRING=1 for each component that came up, so a test
# can skip with a clear reason. (A test that kills and restarts a sound server starts one of
# its own with scripts/sound-server.sh.)
# Everything started here is stopped when the command ends.
set -uo pipefail
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: $0 [--] command..." >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VQ_TEST_ENV_INNER:-}" ]; then
  tmp=$(mktemp -d /tmp/velquor-test.XXXXXX)
  pids=()
  cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    "$here/sound-server.sh" stop
    wait 2>/dev/null
    rm -rf "$tmp"
  }
  trap cleanup EXIT INT TERM

  export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/home/.local/share" \
    XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"

  # X server on a free display number that Xvfb itself picks, so that two test runs started
  # at the same moment never end up sharing one server. -noreset: by default the server resets
  # whenever its last client leaves and refuses the clients that connect meanwhile.
  if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    xpid=$!
    for _ in $(seq 200); do
      [ -s "$tmp/display" ] && break
      kill -0 $xpid 2>/dev/null || break
      sleep 0.05
    done
    n=$(tr -dc 0-9 <"$tmp/display" 2>/dev/null || true)
    if [ -n "$n" ] && kill -0 $xpid 2>/dev/null; then
      pids+=($xpid); export DISPLAY=":$n" VQ_TEST_X=1
    fi
  fi

  # Sound server with a virtual microphone and speaker (scripts/sound-server.sh).
  if command -v pulseaudio >/dev/null; then
    if "$here/sound-server.sh" start >/dev/null; then
      export VQ_TEST_PULSE=1
    else
      echo "test-env: sound tests will skip" >&2
    fi
  fi

  export VQ_TEST_ENV_INNER=1
  if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
    dbus-run-session -- "$0" "$@"
  else
    "$0" "$@"
  fi
  exit $?
fi

# Inside the D-Bus session: unlock a fresh login keyring, then run the command.
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v gnome-keyring-daemon >/dev/null; then
  if printf testpass | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    export VQ_TEST_KEYRING=1
  fi
fi
unset VQ_TEST_ENV_INNER
"$@"
