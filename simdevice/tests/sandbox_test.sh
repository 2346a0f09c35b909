#!/usr/bin/env bash
# Runs the device's tools through device-exec on trees built from the
# minimal and rooted profiles (and two tiny profiles written here) and checks
# who runs them, what they may see and touch, and what they print.
#
# usage: sandbox_test.sh WORK_DIR
# Exit status 77 (skipped) when bwrap, mksh or toybox are missing or bwrap
# cannot make its namespaces on this machine.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:?usage: sandbox_test.sh WORK_DIR}
exec_=$here/device-exec

for tool in bwrap mksh toybox; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
if ! bwrap --unshare-user-try --unshare-net --ro-bind / / true 2>/dev/null; then
    echo "SKIP: bwrap cannot create namespaces here"
    exit 77
fi

mkdir -p "$work"
work=$(cd "$work" && pwd)
build() { # PROFILE_DIR NAME
    if ! "$here/build-root.sh" "$1" "$work/$2" >"$work/$2.log" 2>&1; then
        echo "FAIL: building $2"; cat "$work/$2.log"; exit 1
    fi
}

failures=0 count=0
out= err= rc=
# run ROOT WHO CMD: runs CMD with the device's sh as the shell user or root.
run() {
    local root=$1 who=$2 cmd=$3
    local flag=()
    [ "$who" = root ] && flag=(--as-root)
    out=$("$exec_" "$root" "${flag[@]}" -- /system/bin/sh -c "$cmd" 2>"$work/stderr"; echo "rc=$?")
    rc=${out##*rc=}
    out=${out%rc=*}
    err=$(cat "$work/stderr")
}
# t NAME WHO WANT_RC WANT_OUT CMD [WANT_ERR]
#   WANT_OUT: "=TEXT" exact standard output (final line break included as
#   $'\n'), "~ERE" a regular expression the output must match, "!ERE" one it
#   must not match, "" anything.  WANT_ERR likewise for standard error.
t() {
    local name=$1 who=$2 want_rc=$3 want_out=$4 cmd=$5 want_err=${6-}
    count=$((count + 1))
    run "$root" "$who" "$cmd"
    local bad=
    [ "$rc" = "$want_rc" ] || bad="exit status $rc, wanted $want_rc"
    match "$out" "$want_out" || bad="$bad${bad:+; }stdout does not fit $want_out"
    match "$err" "$want_err" || bad="$bad${bad:+; }stderr does not fit $want_err"
    if [ -n "$bad" ]; then
        failures=$((failures + 1))
        printf 'FAIL: %s (%s)\n  command: %s\n  stdout: %q\n  stderr: %q\n' "$name" "$bad" "$cmd" "$out" "$err"
    else
        printf 'ok: %s\n' "$name"
    fi
}
match() { # TEXT SPEC
    case $2 in
        "") return 0 ;;
        =*) [ "$1" = "${2#=}" ] ;;
        \~*) [[ $1 =~ ${2#\~} ]] ;;
        !*) ! [[ $1 =~ ${2#!} ]] ;;
    esac
}
# The device shell's quoting of one word, as the service quotes values.
q() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

build "$here/profiles/minimal" minimal
root=$work/minimal
nl=$'\n'

echo "# who runs, what is visible"
t "shell user is uid 2000"            shell 0 "~^uid=2000\(shell\) gid=2000\(shell\)" 'id'
t "root is uid 0"                      root  0 "=0$nl" 'id -u'
t "environment as adb shell sets it"   shell 0 "=/system/bin:/system/xbin:/product/bin:/vendor/bin / /system /data /sdcard shell /$nl" \
    'echo "$PATH $HOME $ANDROID_ROOT $ANDROID_DATA $EXTERNAL_STORAGE $USER $(pwd)"'
t "exit status passes through"         shell 42 "" 'exit 42'
t "/data is not listable"              shell 1 "" 'ls /data' "~/data: Permission denied"
t "/data/local/tmp is writable"        shell 0 "=hello$nl" 'echo hello > /data/local/tmp/f && cat /data/local/tmp/f && rm /data/local/tmp/f'
t "shell has the app folder groups"    shell 0 "~[,=]1078\(ext_data_rw\),1079\(ext_obb_rw\)," 'id'
t "shell reads Android/data"           shell 0 "~com\.example\.notes" 'ls /sdcard/Android/data'
t "... and an app's folder in it"      shell 0 "=cache${nl}files$nl" 'ls /sdcard/Android/data/com.example.notes'
t "shell writes Android/obb"           shell 0 "=x$nl" 'echo x > /sdcard/Android/obb/main.obb && cat /sdcard/Android/obb/main.obb && rm /sdcard/Android/obb/main.obb'
t "app data refuses the shell"         shell 1 "" 'cat /data/data/com.example.notes/files/x' "~Permission denied"
t "root reads Android/data"            root  0 "~com\.example\.notes" 'ls /sdcard/Android/data'
t "root lists /data/data"              root  0 "~com\.example\.weather" 'ls /data/data'
t "shared storage aliases agree"       shell 0 "=/storage/emulated/0 /storage/emulated/0 /storage/emulated/0$nl" \
    'a=$(cd /sdcard && pwd -P); b=$(cd /storage/self/primary && pwd -P); c=$(cd /mnt/sdcard && pwd -P); echo "$a $b $c"'
t "shell writes shared storage"        shell 0 "=x$nl" 'echo x > /sdcard/Download/new.txt && cat /storage/emulated/0/Download/new.txt && rm /sdcard/Download/new.txt'
t "/system is read-only, even to root" root  1 "" 'echo x > /system/bin/evil' "~Read-only file system"
t "root cannot mount"                  root  1 "" 'toybox mount -t tmpfs none /data/local/tmp'
t "no host folders"                    shell 0 "=absent$nl" '[ -e /usr/bin ] || [ -e /home ] || [ -e /work ] || [ -e /tmp ] || echo absent'
t "no host processes"                  shell 0 "~^[1-9]$nl$" 'ls /proc | grep -c "^[0-9]"'
t "no network interface but lo"        shell 0 "=lo$nl" 'sed 1,2d /proc/net/dev | cut -d: -f1 | tr -d " "'
t "connecting out fails"               shell 1 "" 'toybox nc -w 2 93.184.216.34 80 </dev/null'
t "ip shows only the profile"          shell 0 "~inet 192\.168\.1\.42/24 brd 192\.168\.1\.255 scope global wlan0" 'ip addr show'
t "ip route shows only the profile"    shell 0 "=192.168.1.0/24 dev wlan0 proto kernel scope link src 192.168.1.42 $nl" 'ip route show'
t "ss shows only the profile"          shell 0 "~${nl}tcp +ESTAB +0 +0 +192\.168\.1\.42:38014 +142\.250\.185\.110:443 " 'ss -tuna'
t "ss header and listening filter"     shell 0 "=State      Recv-Q Send-Q        Local Address:Port          Peer Address:Port $nl" 'ss -tln | sed 1q'
t "ss wildcards as Android's ss prints" shell 0 "~${nl}udp +UNCONN +0 +0 +\*:5353 +\*:\* +$nl.*${nl}tcp +LISTEN +0 +4096 +:::5555 +:::\* +$nl" 'ss -tuna'
t "ss IPv6 without brackets"           shell 0 "~ ::ffff:192\.168\.1\.42:46120 ::ffff:172\.217\.16\.142:443 " 'ss -tuna'
t "no su on an unrooted phone"         shell 127 "" 'su -c "iptables -L"' "~su: inaccessible or not found"
t "iptables needs root"                shell 3 "" 'iptables -L' "~can't initialize iptables table .filter': Permission denied \(you must be root\)"

echo "# formats the service parses"
t "getprop one key"                    shell 0 "=Minimal Phone$nl" 'getprop ro.product.model'
t "getprop unknown key: empty line"    shell 0 "=$nl" 'getprop no.such.key'
t "getprop listing"                    shell 0 "~(^|$nl)\[ro\.product\.model\]: \[Minimal Phone\]$nl" 'getprop'
t "getprop release"                    shell 0 "=13$nl" 'getprop ro.build.version.release'
t "getenforce"                         shell 0 "=Enforcing$nl" 'getenforce'
t "uptime in toybox's form"            shell 0 "~^ [0-9]{2}:[0-9]{2}:[0-9]{2} up 3 days, +[0-9]+:[0-9]{2},  0 users,  load average: 1\.52, 1\.33, 1\.20$nl$" 'uptime'
t "battery level through grep"         shell 0 "=  level: 78$nl  Capacity level: -1$nl" 'dumpsys battery | grep level'
t "df -h header and data row"          shell 0 "~^Filesystem +Size +Used +Avail +Use% Mounted on$nl.*${nl}/dev/block/sda22 +117G +39G +78G +34% /data$nl" 'df -h'
t "df in 1K blocks, FUSE storage once" shell 0 "~^/dev/fuse +122811968 +41247308 +81433876 +34% /mnt/installer/0/emulated$nl$" 'df | grep fuse'
t "df of a path: the volume it is on"  shell 0 "~^Filesystem +1K-blocks +Used +Available +Use% Mounted on$nl/dev/fuse +122811968 +41247308 +81433876 +34% /storage/emulated$nl$" 'df /sdcard/Download'
t "mount table"                        shell 0 "~${nl}/dev/fuse on /storage/emulated type fuse \(rw," 'mount'
t "top batch header"                   shell 0 "~^Tasks: [0-9]+ total.*$nl  Mem: .*$nl Swap: .*${nl}800%cpu .*$nl  PID USER +PR +NI VIRT +RES +SHR S\[%CPU\] %MEM +TIME\+ ARGS$nl" 'top -n 1 -b'
t "dumpsys meminfo summary"            shell 0 "~^Applications Memory Usage \(in Kilobytes\):$nl.*Total PSS by process:.*${nl}Total RAM: +7,708,472K" 'dumpsys meminfo'
t "cpuinfo overlay"                    shell 0 "~^processor	: 0${nl}BogoMIPS	: 38\.40" 'cat /proc/cpuinfo'
t "meminfo overlay"                    shell 0 "~^MemTotal: +7708472 kB$nl" 'cat /proc/meminfo'
t "user packages, cut to names"        shell 0 "=com.example.notes${nl}com.example.weather${nl}com.example.sideload$nl" 'pm list packages -3 | cut -d":" -f2'
t "system packages"                    shell 0 "~^package:android${nl}package:com\.android\.settings$nl" 'pm list packages -s'
t "pm path"                            shell 0 "~^package:/data/app/~~[A-Za-z0-9_-]{22}==/com\.example\.notes-[A-Za-z0-9_-]{22}==/base\.apk$nl$" 'pm path com.example.notes'
t "permission listing"                 shell 0 "~^All Permissions:$nl${nl}permission:android\.permission\.READ_CALENDAR$nl" 'pm list permissions'
t "no aapt label line in a real dump"  shell 1 "=" "dumpsys package $(q com.example.notes) | grep -E 'application: label=|installLocation='"
t "version lookup"                     shell 0 "=    versionName=13$nl" 'dumpsys package com.android.settings | grep versionName='
t "runtime grant in the dump"          shell 0 "=        android.permission.CAMERA: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]$nl" \
    'dumpsys package com.example.notes | grep "CAMERA: granted"'
t "requested permission alone on its line" shell 0 "=      android.permission.RECORD_AUDIO$nl" 'dumpsys package com.example.notes | grep -x " *android.permission.RECORD_AUDIO"'
t "unknown package dump"               shell 0 "=Unable to find package: no.such.app$nl" 'dumpsys package no.such.app'
t "logcat -d in threadtime form"       shell 0 "~^--------- beginning of main${nl}[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} +[0-9]+ +[0-9]+ [VDIWEF] [^:]+: " 'logcat -d'
t "logcat as adb runs it"              shell 0 "~${nl}--------- beginning of system$nl.*BroadcastQueue: [^$nl]*$nl$" "export ANDROID_LOG_TAGS=\"''\" ; exec logcat -d"
t "logcat brief form and tag filter"   shell 0 "=--------- beginning of main${nl}I/VLC/PlaybackService( 5990): onCreate$nl" 'logcat -d -v brief -s VLC/PlaybackService'

echo "# arguments are data, never code"
t "top -m is a count, not arithmetic"  shell 1 "=" 'top -b -n 1 -m "a[\$(id -u >&2)]"' "=top: not integer: a[\$(id -u >&2)]"
t "ip device names are not patterns"   shell 1 "=" "ip addr show $(q 'l.*')" '=Device "l.*" does not exist.'
t "dumpsys package name taken as is"   shell 0 "=Unable to find package: com.example\\.notes$nl" "dumpsys package $(q 'com.example\.notes')"
t "logcat refuses a broken regex"      shell 1 "=" "logcat -d -e $(q '(')" "=logcat: Invalid regex '('."
t "logcat refuses unknown options"     shell 1 "=" 'logcat -d -z' "=logcat: unknown option -- z${nl}logcat: Unknown option '-z'."
t "logcat refuses unknown buffers"     shell 1 "=" 'logcat -d -b nosuch' "=logcat: Unknown buffer 'nosuch'."
t "iptables chain names are not patterns" root 0 "~-N a\(\[" "iptables -N $(q 'a([') && iptables -A INPUT -j $(q 'a([') && iptables -S"
t "... and the chain can go"           root  0 "=" "iptables -D INPUT -j $(q 'a([') && iptables -X $(q 'a([')"
t "a killed writer's lock holds nobody up" shell 0 "=Success$nl" \
    'mkdir /data/system/simdevice/.pm.lock; sh -c '"'"'flock 9 && kill -9 $$'"'"' 9>>/data/system/simdevice/.pm.flock; timeout 5 pm uninstall --user 0 com.example.sideload'

echo "# as a phone prints it"
t "shell errors without a prefix"      shell 127 "=" 'nosuch' "=/system/bin/sh: nosuch: inaccessible or not found"
t "shell warnings without a prefix"    shell 1 "" 'echo $((1/0))' "=/system/bin/sh: 1/0: zero divisor"
t "pm's errors on standard output"     shell 1 "=Error: package name not specified$nl" 'pm uninstall' "="
t "/ is read-only, even to root"       root  1 "" 'echo x > /evil' "~Read-only file system"
t "top's own pid after the table's"    shell 0 "~^[0-9]+ top -n 1 -b$nl$" 'top -b -n 1 | awk '"'"'$NF == "-b" { print $1 " top -n 1 -b" }'"'"' | awk '"'"'$1 > 7000'"'"''
t "/proc/uptime agrees with uptime"    shell 0 "=agree$nl" 'read u r </proc/uptime; d=$(( ${u%.*} / 86400 )); uptime | grep -q " up $d days," && echo agree'
t "/proc/loadavg agrees with uptime"   shell 0 "=agree$nl" 'read a b c r </proc/loadavg; uptime | grep -q "load average: $a, $b, $c\$" && echo agree'
t "shared storage as the FUSE view"    shell 0 "~^drwxrws--- +[0-9]+ u0_a187 +media_rw .* /sdcard/DCIM/?$nl$" 'ls -ld /sdcard/DCIM/'
t "shared storage files 0660"          shell 0 "~^-rw-rw---- +1 u0_a187 +media_rw " 'ls -l /sdcard/Download/eicar.com'

echo "# state that persists"
t "uninstall a user app"               shell 0 "=Success$nl" 'pm uninstall com.example.notes'
t "it leaves the list"                 shell 0 "!notes" 'pm list packages'
t "it leaves dumpsys"                  shell 0 "=Unable to find package: com.example.notes$nl" 'dumpsys package com.example.notes'
t "uninstalling it again fails"        shell 1 "=Failure [DELETE_FAILED_INTERNAL_ERROR]$nl" 'pm uninstall com.example.notes'
t "... and for user 0"                 shell 1 "=Failure [not installed for 0]$nl" 'pm uninstall --user 0 com.example.notes'
t "a system app resists plain removal" shell 1 "=Failure [DELETE_FAILED_INTERNAL_ERROR]$nl" 'pm uninstall com.android.phone'
t "but leaves user 0"                  shell 0 "=Success$nl" 'pm uninstall --user 0 com.android.phone'
t "and the list"                       shell 0 "!com\.android\.phone" 'pm list packages -s'
t "yet stays known"                    shell 0 "~installed=false" 'dumpsys package com.android.phone'
t "clear an app's data"                shell 0 "=Success$nl" 'pm clear com.example.weather'
t "clear an unknown app: Failed on stderr" shell 1 "=" 'pm clear com.android.browser' "=Failed"
t "reset permissions"                  shell 0 "=" 'pm reset-permissions'
t "grants are gone after the reset"    shell 0 "~ACCESS_FINE_LOCATION: granted=false" 'dumpsys package com.example.weather'
t "root appends a firewall rule"       root  0 "=" "iptables -A INPUT -s $(q 203.0.113.9) -j DROP"
t "and a port rule"                    root  0 "=" "iptables -A INPUT -p tcp -s 203.0.113.9 --dport 8080 -j DROP"
t "a later call lists them"            root  0 "~${nl}DROP +all +-- +203\.0\.113\.9 +anywhere +${nl}DROP +tcp +-- +203\.0\.113\.9 +anywhere +tcp dpt:8080$nl" 'iptables -L'
t "rules in save form"                 root  0 "~-A INPUT -s 203\.0\.113\.9/32 -j DROP" 'iptables -S INPUT'
t "numeric listing"                    root  0 "~DROP +all +-- +203\.0\.113\.9/32 +0\.0\.0\.0/0" 'iptables -L INPUT -n'
t "a rule can be deleted"              root  0 "!-s 203\.0\.113\.9/32 -j DROP" 'iptables -D INPUT -s 203.0.113.9 -j DROP && iptables -S'
t "a bad address is refused"           root  2 "" 'iptables -A INPUT -s not_an_address -j DROP' "~host/network .not_an_address' not found"
t "an unknown chain is refused"        root  1 "" 'iptables -A NOPE -j DROP' "~No chain/target/match by that name"

echo "# awkward file names survive"
docs=/sdcard/Documents
for name in "it's a \"test\".txt" '$(touch pwned) `id`.txt' '-rf' 'ünïcødé 文件.txt' 'semi;colon & amp.txt'; do
    t "stat of: $name"                 shell 0 "~^[0-9]+$nl$" "stat -c %s $(q "$docs/$name")"
    t "sha256sum of: $name"            shell 0 "~^[0-9a-f]{64}  $docs/" "sha256sum $(q "$docs/$name")"
    t "listed as is: $name"            shell 0 "~(^|$nl)-rw-rw---- +1 [a-z_0-9]+ +[a-z_0-9]+ +[0-9]+ 2024-03-03 12:0[0-9] $(printf '%s' "$name" | sed 's/[]\[^$.|?*+(){}\\]/\\&/g')$nl" "ls -la $(q "$docs")"
done
t "no command ran from a name"         shell 0 "=none$nl" 'ls /sdcard/Documents /data/local/tmp | grep -q "^pwned$" || echo none'
t "find by pattern"                    shell 0 "=/sdcard/Documents/it's a \"test\".txt$nl" "find /sdcard/ -type f -name $(q '*test*') 2>/dev/null | head -100"
t "EICAR digest"                       shell 0 "=275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f  /storage/emulated/0/Download/eicar.com$nl" \
    'find /storage/emulated/0/Download -name eicar.com -exec sha256sum {} \;'
t "file type by content"               shell 0 "~JPEG image data" 'file /sdcard/DCIM/Camera/IMG_20240115_102300.jpg'
t "type test of a folder"              shell 0 "=DIR$nl" "[ -d $(q /sdcard/Music/Empty\ Album) ] && echo DIR || echo FILE"

echo "# a rooted profile"
build "$here/profiles/rooted" rooted
root=$work/rooted
t "permissive"                         shell 0 "=Permissive$nl" 'getenforce'
t "debuggable build"                   shell 0 "=1$nl" 'getprop ro.debuggable'
t "files inherited from minimal"       shell 0 "~eicar\.com" 'ls /sdcard/Download'
fake_su=$work/fake-su
printf '#!/system/bin/sh\necho "su asked: $*"\n' >"$fake_su"
chmod 0755 "$fake_su"
count=$((count + 1))
got=$(SIMDEVICE_SU_BIN=$fake_su "$exec_" "$root" -- /system/bin/sh -c 'su -c "iptables -L"' 2>&1)
if [ "$got" = "su asked: -c iptables -L" ]; then echo "ok: the daemon's su is bound on a rooted phone"
else failures=$((failures + 1)); echo "FAIL: su binding: $got"; fi
count=$((count + 1))
got=$(SIMDEVICE_SU_BIN=$fake_su "$exec_" "$work/minimal" -- /system/bin/sh -c 'su -c id' 2>&1)
if [[ $got == *"su: inaccessible or not found"* ]]; then echo "ok: no su binding on an unrooted phone"
else failures=$((failures + 1)); echo "FAIL: su on unrooted: $got"; fi

echo "# the default phone: updated system apps, restoring for user 0"
build "$here/profiles/default" default
root=$work/default
t "an updated system app dumps twice"  shell 0 "=    versionName=23.45.23$nl    versionName=22.44.14 (190400-488380512)$nl" 'dumpsys package com.google.android.gms | grep versionName='
t "... under Hidden system packages"   shell 0 "~${nl}Hidden system packages:$nl  Package \[com\.google\.android\.gms\] \([0-9a-f]+\):$nl" 'dumpsys package com.google.android.gms'
t "a full dump lists every package"    shell 0 "=32 2${nl}com.android.chrome com.google.android.gms$nl" \
    'd=$(dumpsys package); echo $(echo "$d" | sed -n "/^Packages:/,/^\$/p" | grep -c "^  Package \[") $(echo "$d" | grep -cE "^(Hidden system packages|Packages):\$"); echo $(echo "$d" | sed -n "/^Hidden system packages:/,/^\$/s/^  Package \[\([^]]*\)\].*/\1/p" | sort)'
t "... running from /data/app"         shell 0 "~^package:/data/app/~~" 'pm path com.google.android.gms'
t "remove a system app for user 0"     shell 0 "=Success$nl" 'pm uninstall --user 0 com.android.chrome'
t "pm list packages -u still shows it" shell 0 "=package:com.android.chrome$nl" 'pm list packages -u chrome'
t "install-existing brings it back"    shell 0 "=Package com.android.chrome installed for user: 0${nl}package:com.android.chrome$nl" 'cmd package install-existing com.android.chrome && pm list packages chrome'
t "removing for all users undoes the update" shell 0 "=Success$nl" 'pm uninstall com.google.android.gms'
t "... factory version and path, no hidden block" shell 0 "=    codePath=/system/priv-app/GooglePlayservices$nl    versionName=22.44.14 (190400-488380512)$nl    installerPackageName=null$nl" \
    'dumpsys package com.google.android.gms | grep -E "^    (codePath|versionName|installerPackageName)=|^Hidden"'
t "... still a system app"             shell 0 "=package:com.google.android.gms$nl" 'pm list packages -s com.google.android.gms'
t "... with its data wiped"            shell 0 "=changed$nl" \
    'a=$(dumpsys package com.android.chrome | grep -o "ceDataInode=[0-9]*"); pm uninstall com.android.chrome >/dev/null; b=$(dumpsys package com.android.chrome | grep -o "ceDataInode=[0-9]*"); [ "$a" != "$b" ] && echo changed'
t "a factory system app cannot go for all users" shell 1 "=Failure [DELETE_FAILED_INTERNAL_ERROR]$nl" 'pm uninstall com.google.android.gms'
t "removing a user app for user 0 deletes its code" shell 0 "=Success${nl}package:org.videolan.vlc$nl" \
    'pm uninstall -k --user 0 org.videolan.vlc && pm list packages -u vlc && pm list packages vlc'
t "... so install-existing cannot restore it" shell 1 "=android.content.pm.PackageManager\$NameNotFoundException: Package org.videolan.vlc doesn't exist$nl" \
    'cmd package install-existing org.videolan.vlc'
t "... nor has it a path"              shell 1 "=" 'pm path org.videolan.vlc'
t "install-existing of an unknown package" shell 1 "=android.content.pm.PackageManager\$NameNotFoundException: Package no.such doesn't exist$nl" \
    'cmd package install-existing no.such'
t "-3 and -s together list nothing"    shell 0 "=" 'pm list packages -3 -s'
t "disable-user for user 0"            shell 0 "=Package org.mozilla.firefox new state: disabled-user${nl}package:org.mozilla.firefox$nl" \
    'pm disable-user --user 0 org.mozilla.firefox && pm list packages -d'
t "-e leaves it out, -u and plain keep it" shell 0 "=0 1 1$nl" \
    'echo $(pm list packages -e firefox | grep -c .) $(pm list packages -u firefox | grep -c .) $(pm list packages firefox | grep -c .)'
t "... its dump says so"               shell 0 "~ enabled=3 " 'dumpsys package org.mozilla.firefox'
t "enable brings it back"              shell 0 "=Package org.mozilla.firefox new state: enabled${nl}package:org.mozilla.firefox$nl" \
    'pm enable org.mozilla.firefox && pm list packages -e firefox && pm list packages -d firefox'
t "shell may not set the disabled state" shell 255 "=" 'pm disable org.mozilla.firefox' \
    "~java\.lang\.SecurityException: Shell cannot change component state for org\.mozilla\.firefox/null to 2"
t "root may"                           root  0 "=Package org.mozilla.firefox new state: disabled$nl" 'pm disable org.mozilla.firefox'

t "netstat agrees with ss"            shell 0 "~${nl}tcp +0 +0 192\.168\.1\.42:38014 +142\.250\.185\.110:443 +ESTABLISHED$nl.*${nl}tcp6 +0 +0 :::5555 +:::\* +LISTEN +$nl" 'netstat -tuna'
t "ifconfig agrees with ip"            shell 0 "~^wlan0 +Link encap:Ethernet  HWaddr 5e:d1:9a:04:73:2c$nl +inet addr:192\.168\.1\.42  Bcast:192\.168\.1\.255  Mask:255\.255\.255\.0 $nl" 'ifconfig wlan0'
t "an unknown interface"               shell 1 "=" 'ifconfig nosuch0' "=ifconfig: nosuch0: No such device"
t "settings read"                      shell 0 "=1${nl}null$nl" 'settings get global adb_enabled; settings get global no_such_key'
t "settings written and kept"          shell 0 "=" 'settings put global adb_enabled 0'
t "... for later calls"                shell 0 "=0$nl" 'settings get global adb_enabled'
t "settings values are data"           shell 0 "=a|b \$(id)$nl" "settings put secure odd $(q 'a|b $(id)') && settings get secure odd"
t "am force-stop is silent"            shell 0 "=" 'am force-stop com.android.chrome'
t "am start of an unknown app"         shell 1 "=Starting: Intent { cmp=no.such/.Main }$nl" 'am start -n no.such/.Main' "~Error: Activity class \{no\.such/\.Main\} does not exist\."

echo "# a long log"
build "$here/profiles/longlog" longlog
root=$work/longlog
t "more than 10,000 lines"             shell 0 "~^1[0-9]{4}$nl$" 'logcat -d | wc -l'
t "buffers interleaved by time"        shell 0 "=in order$nl" 'logcat -d | grep -v "^-" | awk '"'"'($1 " " $2) < prev { bad = 1 } { prev = $1 " " $2 } END { print (bad ? "out of order" : "in order") }'"'"''
t "dividers inline, once per buffer"   shell 0 "=main 1${nl}system 5${nl}crash $nl" 'logcat -d | grep -n "^---" | sed "s/^\([0-9]*\):--------- beginning of \(.*\)/\2 \1/" | tr "\n" "|" | sed "s/|/\n/g; s/crash [0-9]*/crash /"'

echo "# the demo phone"
build "$here/profiles/demo" demo
root=$work/demo
t "the planted app: sideloaded"        shell 0 "=    installerPackageName=null$nl" 'dumpsys package com.flashlight.brightpro | grep installerPackageName='
t "... its accessibility service bound" shell 0 "~${nl}     Bound services:\{Service\[label=Bright Flashlight Pro, [^$nl]*\}${nl}     Enabled services:\{\{com\.flashlight\.brightpro/\.svc\.HelperService\}\}$nl" 'dumpsys accessibility'
t "... a notification listener"        shell 0 "~:com\.flashlight\.brightpro/com\.flashlight\.brightpro\.svc\.NotificationMirror$nl$" 'settings get secure enabled_notification_listeners'
t "... a device administrator"         shell 0 "~${nl}    com\.flashlight\.brightpro/\.svc\.AdminReceiver:${nl}      uid=10230$nl.*${nl}        wipe-data$nl" 'dumpsys device_policy'
t "... its payload in the bundle"      shell 0 "=9f576b03789d0358d0c55cae8141bd901009493f9040cbbe4c5a1694ab33c1b3$nl" \
    'sha256sum /sdcard/Android/data/com.flashlight.brightpro/files/.cache/payload.dex | cut -d" " -f1'
t "guard lowered"                      shell 0 "=0 1 orange 0$nl" \
    'echo $(settings get global package_verifier_enable) $(settings get global adb_wifi_enabled) $(getprop ro.boot.verifiedbootstate) $(getprop ro.boot.flash.locked)'
t "unknown sources per app"            shell 0 "=com.android.chrome${nl}org.fdroid.fdroid${nl}com.termux${nl}com.topjohnwu.magisk${nl}REQUEST_INSTALL_PACKAGES: allow${nl}No operations.$nl" \
    'cmd appops query-op --user 0 REQUEST_INSTALL_PACKAGES allow; appops get org.fdroid.fdroid REQUEST_INSTALL_PACKAGES; appops get com.whatsapp REQUEST_INSTALL_PACKAGES'
t "big files take their blocks"        shell 0 "~^1[89][0-9]{4}	" "du -k $(q /sdcard/DCIM/Camera/PXL_20230819_174210344.TS.mp4)"

echo "# the minimal phone keeps its guard up"
root=$work/minimal
t "no accessibility service, listener or admin" shell 0 "~Enabled services:\{\}$nl.*Enabled Device Admins \(User 0, provisioningState: 3\):$nl$nl    mPasswordOwner" \
    'dumpsys accessibility; settings get secure enabled_notification_listeners; dumpsys device_policy'
t "verified boot, locked, verifier on" shell 0 "=green 1 locked 1 0$nl" \
    'echo $(getprop ro.boot.verifiedbootstate) $(getprop ro.boot.flash.locked) $(getprop ro.boot.vbmeta.device_state) $(settings get global package_verifier_enable) $(settings get global adb_wifi_enabled)'
t "patched last month"                 shell 0 "=$(date -d "@$(( $(date +%s) - 25 * 86400 ))" +%Y-%m)-05$nl" 'getprop ro.build.version.security_patch'

echo "# an Android 11 phone"
build "$here/profiles/android11" android11
root=$work/android11
t "restricted permissions marked"      shell 0 "=      android.permission.READ_SMS: restricted=true${nl}      android.permission.READ_CALL_LOG: restricted=true$nl" \
    'dumpsys package com.example.sideload | grep restricted='
t "... storage and background location too" shell 0 "=      android.permission.ACCESS_BACKGROUND_LOCATION: restricted=true$nl" \
    'dumpsys package com.example.weather | grep restricted='
t "... the runtime grant keeps the bare name" shell 0 "=        android.permission.READ_SMS: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]$nl" \
    'dumpsys package com.example.sideload | grep "READ_SMS: granted"'
t "Android 11's package fields"        shell 0 "=    userId=10070${nl}    dataDir=/data/user/0/com.example.sideload$nl" \
    'dumpsys package com.example.sideload | grep -E "^    (userId|appId|dataDir)="'
t "shell groups of Android 11's adbd"  shell 0 "~,1079\(ext_obb_rw\),3001\(net_bt_admin\),.*,3011\(uhid\)$nl$" 'id'

echo "# a shell without the app folder groups"
mkdir -p "$work/profiles/closed"
printf 'inherit=%s\nshell_ext_app_groups=0\n' "$here/profiles/minimal" >"$work/profiles/closed/device.conf"
build "$work/profiles/closed" closed
root=$work/closed
t "no ext_data_rw, no ext_obb_rw"      shell 0 "!ext_(data|obb)_rw" 'id'
t "Android/data refuses the shell"     shell 1 "" 'ls /sdcard/Android/data' "~Permission denied"
t "Android/obb refuses the shell"      shell 1 "" 'ls /storage/emulated/0/Android/obb' "~Permission denied"
t "root still reads Android/data"      root  0 "~com\.example\.notes" 'ls /sdcard/Android/data'

echo "# tiny profiles that inherit"
mkdir -p "$work/profiles/crlf" "$work/profiles/nofinal"
printf 'inherit=%s\nline_ending=crlf\n' "$here/profiles/minimal" >"$work/profiles/crlf/device.conf"
printf 'inherit=%s\nfinal_newline=0\nmodel=Odd Phone\n' "$here/profiles/minimal" >"$work/profiles/nofinal/device.conf"
printf 'u|only.one.app|Only|1|1|android.permission.INTERNET\n' >"$work/profiles/nofinal/packages.txt"
build "$work/profiles/crlf" crlf
root=$work/crlf
t "CR LF line ends"                    shell 0 "=Minimal Phone"$'\r'"$nl" 'getprop ro.product.model'
t "CR LF in listings"                  shell 0 "=package:com.example.notes"$'\r'"${nl}package:com.example.weather"$'\r'"${nl}package:com.example.sideload"$'\r'"$nl" 'pm list packages -3'
mkdir -p "$work/profiles/unusual"
printf 'inherit=%s\ndumpsys_unusual_app_info=1\nss_layout=iproute2-5\nmissing_tools=top, ifconfig\n' "$here/profiles/minimal" >"$work/profiles/unusual/device.conf"
build "$work/profiles/unusual" unusual
root=$work/unusual
t "the unusual dump's label line"      shell 0 "=    application: label='Simple Notes' icon='res/mipmap-anydpi-v26/ic_launcher.xml'$nl" \
    "dumpsys package $(q com.example.notes) | grep 'application: label='"
t "current iproute2's ss layout"       shell 0 "~^Netid +State +Recv-Q +Send-Q +Local Address:Port +Peer Address:Port +Process${nl}udp +UNCONN +0 +0 +0\.0\.0\.0:5353 +0\.0\.0\.0:\*" 'ss -tuna'
t "a build without top"                shell 127 "" 'top -n 1 -b' "=/system/bin/sh: top: inaccessible or not found"
t "... nor ifconfig, for root too"     root  127 "" 'ifconfig' "=/system/bin/sh: ifconfig: inaccessible or not found"
t "... the other tools stay"           shell 0 "~^ *[0-9:]+ up " 'uptime'
build "$work/profiles/nofinal" nofinal
root=$work/nofinal
t "no final line break"                shell 0 "=Odd Phone" 'getprop ro.product.model'
t "own package table"                  shell 0 "=package:only.one.app" 'pm list packages'
t "parent's files"                     shell 0 "~report 2024\.pdf" 'ls /sdcard/Download'

echo "$((count - failures))/$count passed"
[ "$failures" = 0 ]
