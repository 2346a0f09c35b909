#!/usr/bin/env bash
# Holds the device tools' output against outputs recorded on real phones
# (../shared/fixtures/android, never copied into the project): the awk
# programs behind the tools run on recorded input where a recording of the
# input exists, and a built device's output is compared with the recorded
# output's form where only that exists.
#
# usage: recordings_test.sh RECORDINGS_DIR WORK_DIR
# Exit status 77 (skipped) when the recordings or the sandbox tools are
# missing.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rec=${1:?usage: recordings_test.sh RECORDINGS_DIR WORK_DIR}
work=${2:?usage: recordings_test.sh RECORDINGS_DIR WORK_DIR}
stubs=$here/stubs

if [ ! -d "$rec" ]; then
    echo "SKIP: no recordings of real phones at $rec (the shared folder beside the project)"
    exit 77
fi
for tool in bwrap mksh toybox; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
mkdir -p "$work"
work=$(cd "$work" && pwd)

failures=0 count=0
ok() { count=$((count + 1)); echo "ok: $1"; }
bad() { count=$((count + 1)); failures=$((failures + 1)); echo "FAIL: $1"; [ -n "${2-}" ] && printf '%s\n' "$2" | head -20; }
need() { # FILE: false (and a note) when a recording is absent
    [ -f "$rec/$1" ] && return 0
    echo "skip: recording $1 is absent"
    return 1
}
# A recording without CR and with a final line break.
crlf_off() { tr -d '\r' <"$1" | sed '$a\'; }

# ---------------------------------------------------------------- df
# toybox df, 1K blocks: the recorded rows fed to df.awk give the recorded
# table back, column widths included.
if need df-galaxy-tab-a8.txt; then
    crlf_off "$rec/df-galaxy-tab-a8.txt" | awk 'NR > 1 { print $1 "|" $2 "|" $3 "|" $4 "|" $6 }' >"$work/df.txt"
    human=0 want= awk -F'|' -f "$stubs/df.awk" "$work/df.txt" >"$work/df.out"
    if diff <(crlf_off "$rec/df-galaxy-tab-a8.txt") "$work/df.out" >"$work/df.diff"; then
        ok "df prints the recorded toybox table"
    else
        bad "df differs from the recorded toybox table" "$(cat "$work/df.diff")"
    fi
    # The recording lists /dev/fuse once for the emulated storage (toybox
    # drops the other mounts of one device): its rows mounted again under
    # /storage/emulated must not come back.
    { cat "$work/df.txt"; grep '^/dev/fuse|4192256|' "$work/df.txt" | sed 's#|[^|]*$#|/storage/emulated#'; } >"$work/df2.txt"
    human=0 want= awk -F'|' -f "$stubs/df.awk" "$work/df2.txt" >"$work/df2.out"
    if diff -q "$work/df.out" "$work/df2.out" >/dev/null; then ok "df lists a bind-mounted device once"
    else bad "df lists a bind-mounted device twice" "$(diff "$work/df.out" "$work/df2.out")"; fi
fi

# ---------------------------------------------------------------- logcat
# The recorded threadtime log (one buffer, CR LF) comes back line for line
# behind the main divider; the brief form has the recorded brief layout.
if need logcat-android-2k.txt; then
    { echo "--------- beginning of main"; crlf_off "$rec/logcat-android-2k.txt"; } >"$work/log"
    fmt=threadtime tail= specs= bufs=,main,system,crash regex= awk -f "$stubs/logcat-view.awk" "$work/log" >"$work/log.out"
    if diff -q "$work/log" "$work/log.out" >/dev/null; then ok "logcat -d gives the recorded threadtime log back"
    else bad "logcat -d changes the recorded log" "$(diff "$work/log" "$work/log.out" | head)"; fi
    fmt=brief tail= specs= bufs=,main regex= awk -f "$stubs/logcat-view.awk" "$work/log" | sed 1d >"$work/brief.out"
    if need logcat-legacy-brief-tf201.txt; then
        # Brief lines as the recorded device printed them: "L/TAG(  PID): msg".
        re='^[VDIWEF]/[^(]+\( *[0-9]+\): '
        recorded=$(crlf_off "$rec/logcat-legacy-brief-tf201.txt" | grep -v '^---------' | grep -cvE "$re")
        ours=$(grep -cvE "$re" "$work/brief.out")
        if [ "$recorded" = 0 ] && [ "$ours" = 0 ] && [ "$(wc -l <"$work/brief.out")" = 2000 ]; then ok "logcat -v brief has the recorded brief layout"
        else bad "logcat -v brief layout: $ours of ours and $recorded recorded lines do not fit $re"; fi
    fi
    fmt=threadtime tail=5 specs= bufs=,main regex= awk -f "$stubs/logcat-view.awk" "$work/log" >"$work/tail.out"
    if diff -q <(printf '%s\n' "--------- beginning of main"; tail -n 5 "$work/log") "$work/tail.out" >/dev/null; then ok "logcat -t 5 keeps the recorded log's last five lines"
    else bad "logcat -t 5" "$(cat "$work/tail.out")"; fi
fi

# ---------------------------------------------------------------- meminfo
# Reports built from a recorded /proc/meminfo carry its figures.
if need proc-meminfo.txt; then
    total=$(awk '/^MemTotal:/ { print $2 }' "$rec/proc-meminfo.txt")
    printf '1|root|20|0|10G|7.8M|5.1M|S|0.0|0.1|0:04.12|init|7988|2101|Native\n' >"$work/procs"
    cp "$rec/proc-meminfo.txt" "$work/meminfo"
    got=$(ncpu=8 limit=0 me=shell awk -F'|' -f "$stubs/top.awk" "$work/meminfo" "$work/procs" | sed -n 2p)
    if [[ $got =~ ^"  Mem: "\ *"${total}K total," ]]; then ok "top's memory line from the recorded meminfo"
    else bad "top's memory line: $got (MemTotal $total)"; fi
    got=$(up=1000 target= awk -F'|' -f "$stubs/dumpsys-meminfo.awk" "$work/meminfo" "$work/procs" | grep '^Total RAM:')
    want=$(echo "$total" | sed -e ':a' -e 's/\B[0-9]\{3\}\>/,&/' -e 'ta')
    if [ "$got" = "Total RAM: $(printf '%11s' "$want")K (status normal)" ]; then ok "dumpsys meminfo's Total RAM from the recorded meminfo"
    else bad "dumpsys meminfo Total RAM: $got (MemTotal $total)"; fi
fi

# ---------------------------------------------------------------- device
# A built phone against recorded outputs' form.
if ! "$here/build-root.sh" "$here/profiles/default" "$work/default" >"$work/build.log" 2>&1; then
    bad "building the default phone" "$(cat "$work/build.log")"
else
    run() { "$here/device-exec" "$work/default" -- /system/bin/sh -c "$1"; }
    # dumpsys package: every field of our package block is one that real
    # Android 13-14 dumps print (no aapt-only label= or installLocation=).
    if need dumpsys-package-com.example.ytdash_rn.txt && need dumpsys-package-com.architit.radriloniuma.txt; then
        keys() { sed -n '/^Packages:/,/^$/p' | grep -oE '^    [A-Za-z]+[=:]' | sort -u; }
        recorded=$(cat "$rec/dumpsys-package-com.example.ytdash_rn.txt" "$rec/dumpsys-package-com.architit.radriloniuma.txt" | tr -d '\r' | keys)
        for pkg in com.android.settings com.example.notes com.google.android.gms; do
            extra=$(comm -13 <(printf '%s\n' "$recorded") <(run "dumpsys package $pkg" | keys))
            if [ -z "$extra" ]; then ok "dumpsys package $pkg: only fields real dumps have"
            else bad "dumpsys package $pkg prints fields no recorded dump has:" "$extra"; fi
        done
        sections() { grep -E '^[A-Z][A-Za-z ]+:$'; }
        extra=$(comm -13 <(cat "$rec"/dumpsys-package-com.*.txt | tr -d '\r' | sections | sort -u) <(run 'dumpsys package com.example.notes' | sections | sort -u))
        if [ -z "$extra" ]; then ok "dumpsys package: only sections real dumps have"
        else bad "dumpsys package sections no recorded dump has:" "$extra"; fi
    fi
    if need dumpsys-package-not-found-emulator.txt; then
        if [ "$(run 'dumpsys package com.funnyenglish.app')" = "$(tr -d '\r' <"$rec/dumpsys-package-not-found-emulator.txt")" ]; then
            ok "dumpsys package of an unknown package as recorded"
        else bad "dumpsys package of an unknown package"; fi
    fi
    # pm list packages: one "package:NAME" a line, as recorded.
    for f in pm-list-packages-3.txt pm-list-packages-s.txt pm-list-packages-gwm-headunit.txt; do
        need "$f" || continue
        re='^package:[A-Za-z0-9_.]+$'
        if [ "$(tr -d '\r' <"$rec/$f" | grep -cvE "$re")" = 0 ] && [ "$(run 'pm list packages; pm list packages -s; pm list packages -3' | grep -cvE "$re")" = 0 ]; then
            ok "pm list packages lines as in $f"
        else bad "pm list packages lines differ in form from $f"; fi
    done
    # getprop: "[name]: [value]" lines as recorded (multi-line values aside).
    if need getprop-xiaomi-redwood-android12.txt; then
        re='^\[[^]]+\]: \['
        if [ "$(run getprop | grep -cvE "$re")" = 0 ] && [ "$(tr -d '\r' <"$rec/getprop-xiaomi-redwood-android12.txt" | grep -cE "$re")" -gt 500 ]; then
            ok "getprop lines as recorded"
        else bad "getprop lines differ in form from the recording"; fi
    fi
    # ip route: the recorded phone's one-line form.
    if need ip-route-show.txt; then
        re='^[0-9./]+ dev [a-z0-9_]+ +proto kernel +scope link +src [0-9.]+ ?$'
        if tr -d '\r' <"$rec/ip-route-show.txt" | grep -qE "$re" && run 'ip route show' | grep -qE "$re"; then ok "ip route as recorded"
        else bad "ip route differs in form from the recording"; fi
    fi
    # df of the device: toybox's header, FUSE storage listed once.
    if need df-galaxy-tab-a8.txt; then
        if [ "$(run df | sed -n 1p)" = "$(sed -n 1p "$rec/df-galaxy-tab-a8.txt" | tr -d '\r' | sed 's/  */ /g')" ] || \
           [ "$(run df | sed -n 1p | sed 's/  */ /g')" = "$(sed -n 1p "$rec/df-galaxy-tab-a8.txt" | tr -d '\r' | sed 's/  */ /g')" ]; then
            ok "df header as recorded"
        else bad "df header differs: $(run df | sed -n 1p)"; fi
        if [ "$(run df | grep -c '^/dev/fuse ')" = "$(grep -c '^/dev/fuse .*/emulated$' "$rec/df-galaxy-tab-a8.txt")" ]; then ok "df lists the FUSE storage once, as recorded"
        else bad "df lists the FUSE storage $(run df | grep -c '^/dev/fuse ') times"; fi
    fi
fi

echo "$((count - failures))/$count passed"
[ "$failures" = 0 ]
