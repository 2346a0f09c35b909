#!/usr/bin/env bash
# Cost of one `adb shell true` through the simulated phone (adb client ->
# adb server -> daemon -> sandbox and back): wall time (median, p90, mean)
# over RUNS runs, and the host processor time one command costs, all
# processes included (adb client and server, daemon, sandbox, shell).  Run
# on request; not part of ctest.
#   bench/sim_adb_shell.sh [RUNS] [PROFILE]    (default 200, simdevice/profiles/minimal)
# Needs the daemon built (SIMDEVICE_DAEMON=path, or in build/).  Processor
# time needs perf: the phone's whole life (start, RUNS commands, stop) runs
# under `perf stat`, once with RUNS commands and once with none, and the
# difference is divided by RUNS.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1-}" = --life ]; then
  mode=life runs=$2 profile=${3:-simdevice/profiles/minimal}
else
  mode=bench runs=${1:-200} profile=${2:-simdevice/profiles/minimal}
fi

# One phone's life with N commands; prints the wall times (microseconds).
life() { # N
  local state
  state=$(mktemp -d /tmp/sim-bench-XXXXXX)
  simdevice/harness/simphone.sh start --profile "$profile" --state "$state" >/dev/null
  (
    set -a; . "$state/env"; set +a
    adb shell true  # warm up
    for _ in $(seq "$1"); do
      s=$(date +%s%N); adb shell true; e=$(date +%s%N)
      echo $(( (e - s) / 1000 ))
    done
  )
  simdevice/harness/simphone.sh stop --state "$state"
  rm -rf "$state"
}
if [ "$mode" = life ]; then life "$runs"; exit; fi

out=$(mktemp -d /tmp/sim-bench-out-XXXXXX)
trap 'rm -rf "$out"' EXIT
if command -v perf >/dev/null && perf stat -e task-clock -x, -o "$out/probe" true 2>/dev/null; then
  perf stat -e task-clock -x, -o "$out/none" -- "$0" --life 0 "$profile" >/dev/null
  perf stat -e task-clock -x, -o "$out/some" -- "$0" --life "$runs" "$profile" >"$out/times"
else
  echo "(perf is not available: wall times only)"
  life "$runs" >"$out/times"
fi
sort -n "$out/times" | awk -v runs="$runs" '
  { t[NR] = $1; sum += $1 }
  END {
    printf "adb shell true over the simulated phone, %d runs: median %.1f ms, p90 %.1f ms, mean %.1f ms\n",
      runs, t[int((NR + 1) / 2)] / 1000, t[int(NR * 0.9)] / 1000, sum / NR / 1000
  }'
if [ -f "$out/some" ]; then
  awk -F, -v runs="$runs" '
    /task-clock/ { v[FILENAME] = $1 }
    END { for (f in v) if (f ~ /none$/) n = v[f]; else s = v[f]
          printf "host processor time per command (all processes, perf task-clock): %.1f ms\n", (s - n) / runs }' \
    "$out/none" "$out/some"
fi
