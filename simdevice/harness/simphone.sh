#!/usr/bin/env bash
# Starts and stops a simulated phone reachable through a private adb server.
#
#   simphone.sh start --profile DIR --state DIR [--daemon PATH] [--build-root CMD]
#                     [--keep-root] [--expect device|unauthorized|offline]
#                     [--join-server PORT]
#                     [daemon options: --fault F --slow RE=S --pace RE=S --exec PATH ...]
#   simphone.sh restart --profile DIR --state DIR [--daemon PATH] [--expect ...]
#                     [daemon options]
#   simphone.sh env   --state DIR     # prints STATE/env
#   simphone.sh stop  --state DIR     # kills the adb server, the daemon and leftovers
#
# restart replaces the daemon only, on the same tree, the same port and
# behind the same adb server: adb names a connected device HOST:PORT, so the
# phone keeps its serial and a client started before the restart (with
# ANDROID_SERIAL and ANDROID_ADB_SERVER_PORT from before) finds it again.
#
# --join-server PORT puts the phone behind the adb server of another phone
# (its ANDROID_ADB_SERVER_PORT) instead of a private one, so that one server
# lists several phones; stopping such a phone disconnects it and leaves the
# server to its owner.
#
# After start, STATE/env holds ANDROID_ADB_SERVER_PORT and ANDROID_SERIAL (what a
# client of adb needs to reach the phone) plus SIMDEVICE_PID, SIMDEVICE_PORT,
# ADB_SERVER_PID and SIMDEVICE_RECORD (the request log).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
simdevice_dir=$(dirname "$here")

die() { echo "simphone: $*" >&2; exit 1; }

cmd=${1:-}; shift || true
profile= state= daemon=${SIMDEVICE_DAEMON:-} build_root="$simdevice_dir/build-root.sh"
keep_root=0 expect= record= join_port=
daemon_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --profile) profile=$2; shift 2;;
    --state) state=$2; shift 2;;
    --daemon) daemon=$2; shift 2;;
    --build-root) build_root=$2; shift 2;;
    --keep-root) keep_root=1; shift;;
    --expect) expect=$2; shift 2;;
    --record) record=$2; shift 2;;
    --join-server) join_port=$2; shift 2;;
    --fault)
      daemon_args+=("$1" "$2")
      [ -n "$expect" ] || expect=$2
      shift 2;;
    *) daemon_args+=("$1"); shift;;
  esac
done
[ -n "$state" ] || die "--state DIR is required"

env_value() { sed -n "s/^$1=//p" "$state/env" 2>/dev/null | head -n1; }

# A process that has exited but waits to be reaped (by whoever adopted it)
# holds nothing any more, its ports included: it counts as gone.
alive() {
  [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null || return 1
  local st
  st=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) || return 1
  [ "${st%% *}" != Z ]
}

# Finds the adb server serving PORT among our own processes: started by
# `adb -P PORT start-server`, it runs as `adb -L tcp:PORT fork-server ...`.
adb_server_pid() {
  local port=$1 p
  for p in /proc/[0-9]*; do
    tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q -- "-L tcp:$port fork-server" &&
      { echo "${p#/proc/}"; return 0; }
  done
  return 0
}

# Ends the given processes: politely, then after 5 s for good.
end_processes() {
  local pid
  for pid in "$@"; do
    alive "$pid" && kill -TERM "$pid" 2>/dev/null || true
  done
  for _ in $(seq 50); do
    local left=0
    for pid in "$@"; do alive "$pid" && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  for pid in "$@"; do
    alive "$pid" && kill -KILL "$pid" 2>/dev/null || true
  done
}

stop() {
  [ -f "$state/env" ] || return 0
  local adb_port daemon_pid server_pid
  adb_port=$(env_value ANDROID_ADB_SERVER_PORT)
  daemon_pid=$(env_value SIMDEVICE_PID)
  server_pid=$(env_value ADB_SERVER_PID)
  if [ -n "$adb_port" ] && [ -n "$(env_value SIMPHONE_JOINED)" ]; then
    # The server is another phone's: only this phone leaves it.
    HOME="$state/home" timeout 10 adb -P "$adb_port" disconnect "$(env_value ANDROID_SERIAL)" >/dev/null 2>&1 || true
  elif [ -n "$adb_port" ]; then
    HOME="$state/home" timeout 10 adb -P "$adb_port" kill-server >/dev/null 2>&1 || true
  fi
  end_processes "$daemon_pid" "$server_pid"
  rm -f "$state/env"
}

device_state() {  # prints the state adb reports for the serial, or nothing
  HOME="$state/home" timeout 10 adb -P "$1" devices 2>/dev/null |
    awk -v s="$2" '$1 == s { print $2 }'
}

prepare() {
  [ -n "$profile" ] || die "--profile DIR is required"
  [ -f "$profile/device.conf" ] || die "no device.conf in $profile"
  command -v adb >/dev/null || die "adb is not installed"
  if [ -z "$daemon" ]; then
    d="$simdevice_dir/../${BUILD_DIR:-build}/simdevice/bin/simdevice"
    [ -x "$d" ] && daemon=$d
  fi
  [ -n "$daemon" ] && [ -x "$daemon" ] || die "daemon not found; pass --daemon PATH"
  mkdir -p "$state/home"
  state=$(cd "$state" && pwd)
  profile=$(cd "$profile" && pwd)
  [ -n "$record" ] || record="$state/record.jsonl"
  [ -n "$expect" ] || expect=device
  if [ "$expect" = none ]; then expect=device; fi
}

# Starts the daemon on port $1 (0: the kernel picks one, never in adb's
# emulator range 5555-5585, which lies below the ephemeral ports) and writes
# its lines of STATE/env.
start_daemon() {
  : >"$state/daemon.out"
  "$daemon" --port "$1" --root "$state/root" --profile "$profile" --record "$record" \
    --su-socket "$state/su.sock" "${daemon_args[@]}" \
    >"$state/daemon.out" 2>"$state/daemon.log" </dev/null &
  local daemon_pid=$! dev_port=
  for _ in $(seq 100); do
    dev_port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$state/daemon.out")
    [ -n "$dev_port" ] && break
    alive "$daemon_pid" || die "daemon exited: $(cat "$state/daemon.log")"
    sleep 0.05
  done
  [ -n "$dev_port" ] || { kill "$daemon_pid"; die "daemon did not report its port"; }
  {
    echo "SIMDEVICE_PID=$daemon_pid"
    echo "SIMDEVICE_PORT=$dev_port"
    echo "SIMDEVICE_RECORD=$record"
  } >"$state/env"
}

# Waits until adb lists the serial in the expected state, asking the server
# to connect to it (adb connect waits for the handshake, which an offline
# device never completes; the device list is the truth, the client is not
# waited for).
await_device() {
  local adb_port=$1 serial=$2
  HOME="$state/home" timeout 10 adb -P "$adb_port" connect "$serial" >/dev/null 2>&1 &
  local connect_pid=$! now=
  for _ in $(seq 100); do
    now=$(device_state "$adb_port" "$serial")
    if [ "$now" = "$expect" ]; then
      kill "$connect_pid" 2>/dev/null || true
      wait "$connect_pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
  kill "$connect_pid" 2>/dev/null || true
  wait "$connect_pid" 2>/dev/null || true
  stop
  die "device $serial is '${now:-absent}', expected '$expect'"
}

start() {
  prepare
  stop

  if [ "$keep_root" = 0 ] || [ ! -d "$state/root" ]; then
    rm -rf "$state/root"
    "$build_root" "$profile" "$state/root" >"$state/build-root.log" 2>&1 ||
      die "building the device tree failed; see $state/build-root.log"
  fi

  start_daemon 0
  local dev_port
  dev_port=$(env_value SIMDEVICE_PORT)

  local serial="127.0.0.1:$dev_port"
  if [ -n "$join_port" ]; then
    HOME="$state/home" timeout 10 adb -P "$join_port" devices >/dev/null 2>&1 ||
      { stop; die "no adb server answers on port $join_port"; }
    {
      echo "ANDROID_ADB_SERVER_PORT=$join_port"
      echo "ANDROID_SERIAL=$serial"
      echo "ADB_SERVER_PID="
      echo "SIMPHONE_JOINED=1"
    } >>"$state/env"
    await_device "$join_port" "$serial"
    return
  fi

  # A private adb server: its own port, and its own HOME so that the keys it
  # generates stay out of the user's ~/.android.
  local adb_port= tries
  for tries in $(seq 20); do
    adb_port=$(( 20000 + (RANDOM * 32768 + RANDOM) % 20000 ))
    if HOME="$state/home" timeout 20 adb -P "$adb_port" start-server >/dev/null 2>&1; then
      break
    fi
    adb_port=
  done
  [ -n "$adb_port" ] || { stop; die "could not start an adb server"; }
  {
    echo "ANDROID_ADB_SERVER_PORT=$adb_port"
    echo "ANDROID_SERIAL=$serial"
    echo "ADB_SERVER_PID=$(adb_server_pid "$adb_port")"
  } >>"$state/env"
  await_device "$adb_port" "$serial"
}

restart() {
  [ -f "$state/env" ] || die "no phone is running in $state"
  [ -d "$state/root" ] || die "no device tree in $state"
  prepare
  local dev_port adb_port serial server_pid joined
  joined=$(env_value SIMPHONE_JOINED)
  dev_port=$(env_value SIMDEVICE_PORT)
  adb_port=$(env_value ANDROID_ADB_SERVER_PORT)
  serial=$(env_value ANDROID_SERIAL)
  server_pid=$(env_value ADB_SERVER_PID)
  [ -n "$dev_port" ] && [ -n "$adb_port" ] && [ -n "$serial" ] || die "incomplete $state/env"
  # The server lets go of the phone first: left alone it would retry the
  # lost connection only after about ten seconds; await_device connects
  # again at once.
  HOME="$state/home" timeout 10 adb -P "$adb_port" disconnect "$serial" >/dev/null 2>&1 || true
  end_processes "$(env_value SIMDEVICE_PID)"
  start_daemon "$dev_port"
  {
    echo "ANDROID_ADB_SERVER_PORT=$adb_port"
    echo "ANDROID_SERIAL=$serial"
    echo "ADB_SERVER_PID=$server_pid"
    [ -z "$joined" ] || echo "SIMPHONE_JOINED=1"
  } >>"$state/env"
  await_device "$adb_port" "$serial"
}

case $cmd in
  start) start; cat "$state/env";;
  restart) restart; cat "$state/env";;
  stop) stop;;
  env) cat "$state/env";;
  *) die "usage: simphone.sh start|restart|stop|env --state DIR ...";;
esac
