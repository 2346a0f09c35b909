#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, starts simulated
# phones and serves adbdeck on them at http://127.0.0.1:5005 (or --port N).
# Ctrl-C stops it all. The fleet: the demo phone and a minimal one behind one
# private adb server; a rooted phone and an unauthorized one behind a second
# server. The demo phone is the default (ANDROID_SERIAL); the picker in the
# navigation and the Devices page reach the others.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=5005
[ "${1:-}" = "--port" ] && port=$2

scripts/install-deps.sh
scripts/build.sh
build=${BUILD_DIR:-build}

state="$root/.demo/phone"
work="$root/.demo/work"
# The other phones: "NAME PROFILE SERVER-OWNER [daemon options]"; a phone
# with an owner joins that phone's adb server.
others=(
  "minimal minimal phone"
  "rooted rooted -"
  "locked default rooted --fault unauthorized"
)
mkdir -p "$state" "$work"
cleanup() {
  # The service may already be gone (Ctrl-C reaches it too): nothing here may
  # stop the phone and its adb server from being stopped.
  set +e
  if [ -n "${service_pid:-}" ]; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  # Phones that joined a server leave it before its owner stops it.
  for ((i = ${#others[@]} - 1; i >= 0; i--)); do
    simdevice/harness/simphone.sh stop --state "$root/.demo/${others[$i]%% *}"
  done
  simdevice/harness/simphone.sh stop --state "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

for ((i = ${#others[@]} - 1; i >= 0; i--)); do
  simdevice/harness/simphone.sh stop --state "$root/.demo/${others[$i]%% *}" >/dev/null 2>&1 || true
done
simdevice/harness/simphone.sh stop --state "$state" >/dev/null 2>&1 || true
export SIMDEVICE_DAEMON="$root/$build/simdevice/bin/simdevice"
simdevice/harness/simphone.sh start --profile simdevice/profiles/demo --state "$state"
servers=("--adb-server" "127.0.0.1:$(sed -n 's/^ANDROID_ADB_SERVER_PORT=//p' "$state/env")")
for entry in "${others[@]}"; do
  read -r name profile owner options <<<"$entry"
  join=()
  if [ "$owner" != - ]; then
    join=(--join-server "$(sed -n 's/^ANDROID_ADB_SERVER_PORT=//p' "$root/.demo/$owner/env")")
  fi
  # shellcheck disable=SC2086
  simdevice/harness/simphone.sh start --profile "simdevice/profiles/$profile" \
    --state "$root/.demo/$name" "${join[@]}" $options >/dev/null
  [ "$owner" != - ] ||
    servers+=("--adb-server" "127.0.0.1:$(sed -n 's/^ANDROID_ADB_SERVER_PORT=//p' "$root/.demo/$name/env")")
done
set -a
# shellcheck disable=SC1091
. "$state/env"
set +a

# The service reads its threat lists from malware/ in its working folder; the
# demo's lists and its indicator bundle (demo data, not real threat
# intelligence) come with the profile.
rm -rf "$work/malware"
cp -r simdevice/profiles/demo/malware "$work/malware"
# Its indicator bundles (STIX 2.1) go where the checkup reads them.
mkdir -p "$work/malware/indicators"
for bundle in simdevice/profiles/demo/indicators/*.stix2; do
  if [ -e "$bundle" ]; then cp "$bundle" "$work/malware/indicators/"; fi
done

echo "Simulated phone $ANDROID_SERIAL on adb server port $ANDROID_ADB_SERVER_PORT, and more: ${servers[*]}"
echo "adbdeck: http://127.0.0.1:$port  (Ctrl-C to stop)"
(cd "$work" && exec "$root/$build/adbdeck" --port "$port" --app-dir "$root" "${servers[@]}") &
service_pid=$!
wait "$service_pid"
