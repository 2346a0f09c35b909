#!/usr/bin/env bash
# Device-side cost of the storage scan's command on the simulated phone with
# 2,000 files in shared storage: one sha256sum run per file (`-exec ... \;`)
# versus sha256sum on as many files as fit on its command line
# (`-exec ... {} +`). The time is taken on the device (date before and after,
# inside one `adb shell`), so adb's own cost is left out. Also shows that both
# forms print the same digests and what find says about the folders it may
# not read. Run on request; not part of ctest.
#   bench/scan_batch.sh [RUNS] [FILES]    (default 5 runs, 2000 files)
# Needs the daemon built (SIMDEVICE_DAEMON=path, or in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-5}
files=${2:-2000}
work=$(mktemp -d /tmp/scan-bench-XXXXXX)
state=$work/state
trap 'simdevice/harness/simphone.sh stop --state "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

mkdir -p "$work/profile" "$state"
printf 'inherit=%s\n' "$root/simdevice/profiles/minimal" > "$work/profile/device.conf"
{
  echo "e|2024-01-02 10:00|Download/eicar.com"
  for i in $(seq 1 "$files"); do
    printf 'f|%dK|2024-01-02 10:00|Documents/bulk %d/file %04d.txt\n' $(( i % 7 + 1 )) $(( i % 20 )) "$i"
  done
} > "$work/profile/files.txt"

SIMDEVICE_DAEMON=${SIMDEVICE_DAEMON:-$root/${BUILD_DIR:-build}/simdevice/bin/simdevice} \
  simdevice/harness/simphone.sh start --profile "$work/profile" --state "$state" \
    --exec "$root/simdevice/device-exec" >/dev/null
set -a; . "$state/env"; set +a

each='find /storage/emulated/0 -type f -exec sha256sum {} \;'
batched='find /storage/emulated/0 -type f -exec sha256sum {} +'
timed() { # LINE -> milliseconds spent on the device
  adb shell "s=\$(date +%s%N); $1 >/dev/null 2>&1; e=\$(date +%s%N); echo \$(( (e - s) / 1000000 ))"
}
adb shell "$each" > "$work/each.out" 2> "$work/each.err" || echo "per-file form exit status $?"
adb shell "$batched" > "$work/batched.out" 2> "$work/batched.err" || echo "batched form exit status $?"
echo "files hashed: per file $(wc -l < "$work/each.out"), batched $(wc -l < "$work/batched.out")"
if cmp -s <(sort "$work/each.out") <(sort "$work/batched.out"); then
  echo "same digests and paths both ways"
else
  echo "DIFFERENT output"
fi
echo "standard error (per-file form):"; sed 's/^/  /' "$work/each.err"

for form in each batched; do
  line=${!form}
  for _ in $(seq "$runs"); do timed "$line"; done | sort -n | awk -v f="$form" -v n="$files" '
    { t[NR] = $1; sum += $1 }
    END { printf "%-8s %d files: median %d ms, min %d ms, mean %.0f ms (device side, %d runs)\n",
                  f, n, t[int((NR + 1) / 2)], t[1], sum / NR, NR }'
done
