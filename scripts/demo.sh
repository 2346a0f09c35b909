#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, starts the simulated
# phone with the demo profile behind a private adb server, and serves adbdeck
# on it at http://127.0.0.1:5005 (or --port N). Ctrl-C stops it all.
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
mkdir -p "$state" "$work"
cleanup() {
  # The service may already be gone (Ctrl-C reaches it too): nothing here may
  # stop the phone and its adb server from being stopped.
  set +e
  if [ -n "${service_pid:-}" ]; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  simdevice/harness/simphone.sh stop --state "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

simdevice/harness/simphone.sh stop --state "$state" >/dev/null 2>&1 || true
SIMDEVICE_DAEMON="$root/$build/simdevice/bin/simdevice" \
  simdevice/harness/simphone.sh start --profile simdevice/profiles/demo --state "$state"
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

echo "Simulated phone $ANDROID_SERIAL on adb server port $ANDROID_ADB_SERVER_PORT"
echo "adbdeck: http://127.0.0.1:$port  (Ctrl-C to stop)"
(cd "$work" && exec "$root/$build/adbdeck" --port "$port" --app-dir "$root") &
service_pid=$!
wait "$service_pid"
