#!/usr/bin/env bash
# Measures what device-exec costs per command: the median and 90th
# percentile wall time of RUNS calls of `device-exec ROOT -- /system/bin/sh -c
# true` (and, for comparison, of one stub, getprop KEY) on a tree built from
# the minimal profile.
#
# usage: bench_launcher.sh [WORK_DIR] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$(mktemp -d)}
runs=${2:-200}
"$here/build-root.sh" "$here/profiles/minimal" "$work/bench-tree" >/dev/null

measure() { # LABEL ARGV...
    local label=$1; shift
    local i t0 t1 times=()
    for ((i = 0; i < runs; i++)); do
        t0=$(date +%s%N)
        "$@" >/dev/null
        t1=$(date +%s%N)
        times+=($(( (t1 - t0) / 1000 )))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v label="$label" -v n="$runs" '
        { v[NR] = $1 }
        END { printf "%-40s median %6.2f ms   p90 %6.2f ms   (%d runs)\n", label, v[int((n + 1) / 2)] / 1000, v[int(n * 0.9)] / 1000, n }'
}
measure "bwrap alone (no device tree)" bwrap --unshare-all --ro-bind / / true
measure "device-exec -- sh -c true (shell user)" "$here/device-exec" "$work/bench-tree" -- /system/bin/sh -c true
measure "device-exec --as-root -- sh -c true" "$here/device-exec" "$work/bench-tree" --as-root -- /system/bin/sh -c true
measure "device-exec -- sh -c 'getprop KEY'" "$here/device-exec" "$work/bench-tree" -- /system/bin/sh -c 'getprop ro.product.model'
measure "device-exec -- sh -c 'pm list packages -3'" "$here/device-exec" "$work/bench-tree" -- /system/bin/sh -c 'pm list packages -3'
