#!/usr/bin/env bash
# Cost of one `adb shell true` through the simulated phone (adb client ->
# adb server -> daemon -> sandbox launcher and back): median, p90 and mean
# over RUNS runs. Run on request; not part of ctest.
#   bench/sim_adb_shell.sh [RUNS] [PROFILE]    (default 200, simdevice/profiles/minimal)
# Needs the daemon built (SIMDEVICE_DAEMON=path, or in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200}
profile=${2:-simdevice/profiles/minimal}
state=$(mktemp -d /tmp/sim-bench-XXXXXX)
trap 'simdevice/harness/simphone.sh stop --state "$state"; rm -rf "$state"' EXIT
simdevice/harness/simphone.sh start --profile "$profile" --state "$state" >/dev/null
set -a; . "$state/env"; set +a
adb shell true  # warm up
for _ in $(seq "$runs"); do
  s=$(date +%s%N); adb shell true; e=$(date +%s%N)
  echo $(( (e - s) / 1000 ))
done | sort -n | awk -v runs="$runs" '
  { t[NR] = $1; sum += $1 }
  END {
    printf "adb shell true over the simulated phone, %d runs: median %.1f ms, p90 %.1f ms, mean %.1f ms\n",
      runs, t[int((NR + 1) / 2)] / 1000, t[int(NR * 0.9)] / 1000, sum / NR / 1000
  }'
