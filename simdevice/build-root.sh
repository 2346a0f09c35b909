#!/usr/bin/env bash
# build-root.sh PROFILE_DIR OUT_DIR
#
# Assembles the file tree of one simulated phone in OUT_DIR from a profile
# folder (see profiles/README.md).  OUT_DIR is emptied first; while the device
# runs, every change its commands make (files, uninstalled packages, firewall
# rules) lives there.  device-exec then runs commands inside that tree.
#
# Run as root, the tree gets Android's owners and modes (system, shell,
# sdcard_rw, app uids...), so that the shell user meets the same permission
# walls as on a phone.  Run as an ordinary user, every file belongs to that
# user and the private folders are protected by their mode bits alone (see
# device-exec).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
profiles_dir=$here/profiles

die() { echo "build-root.sh: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: build-root.sh PROFILE_DIR OUT_DIR"
profile=$(cd "$1" 2>/dev/null && pwd) || die "no profile folder: $1"
out=$2
[ -f "$profile/device.conf" ] || die "$profile has no device.conf"

for tool in bwrap mksh toybox; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done

# ---------------------------------------------------------------- profile chain
# A profile names its parent with inherit=NAME (a sibling profile) or
# inherit=PATH (relative to the profile); without it the parent is "default".
# The chain ends at "default".  Data files come from the nearest profile that
# has them; device.conf and props.txt are merged key by key, child last.
conf_get() { # FILE KEY -> value of the last KEY= line
    sed -n "s/^[[:space:]]*$2[[:space:]]*=//p" "$1" | tail -n 1
}
chain=()
dir=$profile
while :; do
    chain=("$dir" "${chain[@]}")
    [ "$dir" = "$profiles_dir/default" ] && break
    parent=$(conf_get "$dir/device.conf" inherit)
    if [ -z "$parent" ]; then
        parent=$profiles_dir/default
    elif [ -d "$profiles_dir/$parent" ] && [[ "$parent" != */* ]]; then
        parent=$profiles_dir/$parent
    else
        parent=$(cd "$dir" && cd "$parent" 2>/dev/null && pwd) || die "$dir: inherit=$parent not found"
    fi
    [ "${#chain[@]}" -lt 16 ] || die "inherit loop at $dir"
    dir=$parent
done

pick() { # NAME -> path of the nearest profile file NAME, or nothing
    local i
    for ((i = ${#chain[@]} - 1; i >= 0; i--)); do
        if [ -e "${chain[$i]}/$1" ]; then
            echo "${chain[$i]}/$1"
            return
        fi
    done
}

# Merges key=value files along the chain: comments dropped, last value wins,
# first position kept.
merge_kv() { # NAME
    local i
    for ((i = 0; i < ${#chain[@]}; i++)); do
        if [ -f "${chain[$i]}/$1" ]; then cat "${chain[$i]}/$1"; echo; fi
    done | awk '
        /^[[:space:]]*#/ || !/=/ { next }
        { k = $0; sub(/=.*/, "", k); gsub(/[[:space:]]/, "", k)
          v = $0; sub(/^[^=]*=/, "", v)
          if (!(k in val)) order[++n] = k
          val[k] = v }
        END { for (i = 1; i <= n; i++) print order[i] "=" val[order[i]] }'
}

# ---------------------------------------------------------------- fresh tree
mkdir -p "$out"
out=$(cd "$out" && pwd)
case "$out" in /|"$HOME"|/usr|/etc|/var|/tmp) die "refusing to empty $out" ;; esac
# Folders may be mode 0 or owned by app uids: make them removable first.
if [ -n "$(ls -A "$out")" ]; then
    [ -d "$out/.simdevice" ] || die "$out is neither empty nor a device tree; not emptying it"
    chmod -R u+rwx "$out" 2>/dev/null || true
    find "$out" -mindepth 1 -delete
fi

meta=$out/.simdevice
sim=$out/system/etc/simdevice
state=$out/data/system/simdevice
mkdir -p "$meta" "$out/system/bin" "$out/system/xbin" "$sim" "$out/vendor/bin" "$out/product/app" \
    "$out/system/app" "$out/system/priv-app" "$out/system/framework" "$out/proc"

merge_kv device.conf > "$meta/device.conf"
cfg() { conf_get "$meta/device.conf" "$1"; }

# Relative boot time: "-SECONDS" means that long before this build.
now=$(date +%s)
boot=$(cfg boot_time)
case "$boot" in
    -*) boot=$((now + boot)) ;;
    "") boot=$((now - 273600)) ;;
esac
sed -i "/^boot_time=/d" "$meta/device.conf"
echo "boot_time=$boot" >> "$meta/device.conf"
echo "built_at=$now" >> "$meta/device.conf"
cp "$meta/device.conf" "$sim/device.conf"

# Times given by the profile (file dates, the log) are the device's local
# time.
tz=$(cfg timezone); tz=${tz:-Europe/Berlin}
[ -f "/usr/share/zoneinfo/$tz" ] && export TZ="$tz"

privileged=0
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    privileged=1
fi
rooted=$(cfg rooted); rooted=${rooted:-0}
# adbd gives the shell the groups ext_data_rw and ext_obb_rw from Android 11
# on (its drop_privileges list), which open Android/data and Android/obb to
# it; shell_ext_app_groups=0 models a phone whose shell lacks them (Android
# 10 and earlier, or a build that drops them).  private_app_dirs=1 is the
# older name of that switch.
ext_app_groups=$(cfg shell_ext_app_groups)
if [ -z "$ext_app_groups" ]; then
    sdk_level=$(cfg sdk)
    if [ "$(cfg private_app_dirs)" = 1 ] || [ "${sdk_level:-33}" -lt 30 ]; then
        ext_app_groups=0
    else
        ext_app_groups=1
    fi
fi
private_app_dirs=$([ "$ext_app_groups" = 1 ] && echo 0 || echo 1)

# ---------------------------------------------------------------- binaries
# The device's shell and tools: mksh as sh, toybox with one link per applet,
# awk (Android ships one too).  Copied, so the device's /system is its own.
cp "$(command -v mksh)" "$out/system/bin/sh"
# Debian's mksh puts "E: " before its errors and "W: " before its warnings
# ("E: /system/bin/sh: su: inaccessible or not found"); Android's prints
# the bare message.  Each prefix is written by one call that passes the
# string and its length 3: the length becomes 0.  The calls are found by
# their "mov $3,%esi; lea PREFIX(%rip),%rdi" (this binary's code and
# constants sit at their file offsets); the build stops unless exactly one
# call per prefix is found.
perl -0777 -i -pe '
    for my $p ("E", "W") {
        my $str = index($_, "\0$p: \0") + 1;
        die "mksh: no $p: prefix\n" if $str <= 0;
        my @hits;
        while (/\xbe\x03\x00\x00\x00\x48\x8d\x3d(....)/gs) {
            my $lea = $-[0] + 5;
            push @hits, $-[0] if $lea + 7 + unpack("l<", $1) == $str;
        }
        die "mksh: " . scalar(@hits) . " writers of the $p: prefix\n" unless @hits == 1;
        substr($_, $hits[0] + 1, 1) = "\0";
    }
' "$out/system/bin/sh" || die "cannot remove the E:/W: prefixes from mksh"
ln -s sh "$out/system/bin/mksh"
cp "$(command -v toybox)" "$out/system/bin/toybox"
awk_bin=$(readlink -f "$(command -v awk)")
cp "$awk_bin" "$out/system/bin/awk"
# Applets that the stubs replace, that would expose the host, or that a phone
# without root lacks (su is only there on rooted profiles, from the daemon).
skip=" sh su login sulogin passwd mkpasswd toybox getprop uptime top df mount ss ip iptables ip6tables logcat dumpsys pm getenforce netstat ifconfig settings am appops "
for a in $(toybox); do
    case "$skip" in *" $a "*) continue ;; esac
    [ -e "$out/system/bin/$a" ] || ln -s toybox "$out/system/bin/$a"
done
# Android's toybox has a few applets that Debian's build leaves out; the
# host's own versions (their libraries bound below) stand in for them.  unzip stands for
# Android's /system/bin/unzip (ziptool, Android 9 and later), of which only
# `unzip -p APK ENTRY` is used: it streams one entry to standard output.
for b in tr dd diff gzip unzip; do
    hb=$(command -v "$b" 2>/dev/null) || continue
    [ -e "$out/system/bin/$b" ] && continue
    cp "$(readlink -f "$hb")" "$out/system/bin/$b"
    extra_bins="${extra_bins:-} $out/system/bin/$b"
done
for s in "$here"/stubs/*; do
    [ -f "$s" ] || continue
    name=$(basename "$s")
    case "$name" in
        *.sh|*.awk) cp "$s" "$sim/$name" ;;           # shared helpers, awk programs
        *) cp "$s" "$out/system/bin/$name"; chmod 0755 "$out/system/bin/$name" ;;
    esac
done
ln -sf iptables "$out/system/bin/ip6tables"
# A rooted phone's su: device-exec binds the daemon's su client over this
# placeholder (a read-only /system cannot gain a new file at run time).
if [ "$rooted" = 1 ]; then
    printf '#!/system/bin/sh\necho "su: no su client bound" >&2\nexit 1\n' > "$out/system/xbin/su"
    chmod 0755 "$out/system/xbin/su"
fi
ln -sf pm "$out/system/bin/cmd"
# Tools this build leaves out: the shell then answers as on a phone without
# them ("sh: top: inaccessible or not found", status 127).  Only plain
# names of /system/bin, and never the shell itself, which every command needs.
for t in $(cfg missing_tools | tr ',' ' '); do
    case "$t" in
        sh|mksh|toybox|*[!A-Za-z0-9._+-]*|.|..) die "missing_tools: cannot leave out '$t'" ;;
    esac
    rm -f "$out/system/bin/$t"
done

# Host libraries the copied binaries load, bound read-only at their own paths.
libs=""
for b in "$out/system/bin/sh" "$out/system/bin/toybox" "$out/system/bin/awk" ${extra_bins:-} ${privileged:+$(command -v setpriv)}; do
    [ "$privileged" = 1 ] || [ "$b" != "$(command -v setpriv 2>/dev/null)" ] || continue
    libs="$libs $(ldd "$b" | awk '/=> \//{print $3} /^[[:space:]]*\/[^ ]*ld-linux/{print $1}')"
done
libs=$(printf '%s\n' $libs | sort -u | tr '\n' ' ')
libdirs=$(for l in $libs; do d=$(dirname "$l"); while [ "$d" != / ]; do echo "$d"; d=$(dirname "$d"); done; done | sort -u | tr '\n' ' ')
for l in $libs; do
    case "$l" in *[[:space:]]*) die "library path with blank: $l" ;; esac
done
# A phone's tools handle UTF-8 file names; glibc's tools do so only in a
# UTF-8 locale, so C.UTF-8 comes along where the host has it.
locale_dir=
if [ -d /usr/lib/locale/C.utf8 ]; then
    locale_dir=/usr/lib/locale/C.utf8
    libdirs="$libdirs /usr /usr/lib /usr/lib/locale"
fi

# ---------------------------------------------------------------- profile data
for f in packages.txt permissions.txt processes.txt sockets.txt ip-addr.txt ip-route.txt \
         df.txt mounts.txt logcat.txt iptables.txt battery.txt settings.txt device_admins.txt appops.txt; do
    src=$(pick "$f")
    if [ -n "$src" ]; then cp "$src" "$sim/$f"; else : > "$sim/$f"; fi
done
# A profile may generate its log instead of storing it: logcat.awk prints it.
gen=$(pick logcat.awk)
if [ -n "$gen" ]; then
    awk -v boot="$boot" -v now="$now" -f "$gen" > "$sim/logcat.txt"
fi

# getprop's table: properties derived from device.conf, then props.txt.
{
    c() { local v; v=$(cfg "$1"); echo "$2=${v:-$3}"; }
    c model ro.product.model "Simulated Phone"
    c manufacturer ro.product.manufacturer Google
    c brand ro.product.brand google
    c device ro.product.device sim
    c product ro.product.name sim
    c model ro.product.system.model "Simulated Phone"
    c release ro.build.version.release 13
    c sdk ro.build.version.sdk 33
    # security_patch=-DAYS: the patch level of the month DAYS before the
    # build (a phone kept up to date, whatever the day).
    patch=$(cfg security_patch)
    case "$patch" in
        -*) echo "ro.build.version.security_patch=$(date -d "@$((now + patch * 86400))" +%Y-%m)-05" ;;
        *) echo "ro.build.version.security_patch=${patch:-2024-01-05}" ;;
    esac
    c build_id ro.build.id TQ3A.230901.001
    c display_id ro.build.display.id TQ3A.230901.001
    c incremental ro.build.version.incremental 10750268
    c fingerprint ro.build.fingerprint "google/sim/sim:13/TQ3A.230901.001/10750268:user/release-keys"
    c build_type ro.build.type user
    c build_tags ro.build.tags release-keys
    c serial ro.serialno SIM0000001
    c serial ro.boot.serialno SIM0000001
    c hardware ro.hardware sim
    c abi ro.product.cpu.abi arm64-v8a
    c abilist ro.product.cpu.abilist arm64-v8a,armeabi-v7a,armeabi
    c debuggable ro.debuggable 0
    c secure ro.secure 1
    c timezone persist.sys.timezone Europe/Berlin
    c locale persist.sys.locale en-US
    [ "$(cfg adbd_root)" = 1 ] && echo "service.adb.root=1"
    # Verified boot and bootloader lock as the boot loader reports them.
    c verified_boot ro.boot.verifiedbootstate green
    c flash_locked ro.boot.flash.locked 1
    echo "ro.boot.vbmeta.device_state=$( [ "$(cfg flash_locked)" = 0 ] && echo unlocked || echo locked)"
    echo "ro.boot.selinux=$( [ "$(cfg selinux)" = Permissive ] && echo permissive || echo enforcing)"
    echo "sys.boot_completed=1"
    echo "ro.boottime.init=$((boot * 1000000000))"
    echo "ro.adb.secure=1"
    echo "persist.sys.usb.config=mtp,adb"
    echo "sys.usb.state=mtp,adb"
    echo "init.svc.adbd=running"
    echo "ro.crypto.state=encrypted"
    echo "ro.crypto.type=file"
    echo "gsm.sim.state=READY"
    echo "net.hostname=$(cfg device)"
} > "$meta/derived.prop"
for ((i = 0; i < ${#chain[@]}; i++)); do
    if [ -f "${chain[$i]}/props.txt" ]; then cat "${chain[$i]}/props.txt"; echo; fi
done | cat "$meta/derived.prop" - | awk '
    /^[[:space:]]*#/ || !/=/ { next }
    { k = $0; sub(/=.*/, "", k); v = $0; sub(/^[^=]*=/, "", v); val[k] = v }
    END { for (k in val) print k "=" val[k] }' | LC_ALL=C sort > "$sim/build.prop"

# /proc overlays.  /proc/loadavg holds the profile's load figures (as
# uptime prints them); /proc/uptime is written by device-exec at each start
# from the host's monotonic clock plus this offset (centiseconds), so that
# it counts from the profile's boot time as uptime does.
load=$(cfg loadavg); load=${load:-1.52 1.33 1.20}
printf '%s %s %s 2/1873 %d\n' $load $((30000 + now % 1000)) > "$out/proc/loadavg"
proc_files="loadavg"
read -r host_up _ < /proc/uptime
uptime_offset_cs=$(( (now - boot) * 100 - ${host_up%.*} * 100 - 10#${host_up#*.} ))
for f in cpuinfo meminfo version; do
    src=$(pick "proc-$f.txt")
    if [ -n "$src" ]; then
        cp "$src" "$out/proc/$f"
        proc_files="$proc_files $f"
    fi
done

# ---------------------------------------------------------------- users
# Android's fixed ids, then one u0_aN per application uid.  glibc inside the
# sandbox reads them through /etc -> /system/etc.
android_ids="root:0 system:1000 radio:1001 bluetooth:1002 graphics:1003 input:1004 audio:1005
camera:1006 log:1007 compass:1008 mount:1009 wifi:1010 adb:1011 install:1012 media:1013 dhcp:1014
sdcard_rw:1015 vpn:1016 keystore:1017 usb:1018 drm:1019 mdnsr:1020 gps:1021 media_rw:1023 mtp:1024
nfc:1027 sdcard_r:1028 clat:1029 package_info:1032 logd:1036 shared_relro:1037 audioserver:1041
mediacodec:1046 cameraserver:1047 firewall:1048 dns:1051 dns_tether:1052 webview_zygote:1053
media_audio:1055 media_video:1056 media_image:1057 tombstoned:1058 media_obb:1059 statsd:1066
incidentd:1067 lmkd:1069 gpu_service:1072 network_stack:1073 credstore:1076 external_storage:1077
ext_data_rw:1078 ext_obb_rw:1079 artd:1082 shell:2000 cache:2001 diag:2002 net_bt_admin:3001
net_bt:3002 inet:3003 net_raw:3004 net_admin:3005 net_bw_stats:3006 net_bw_acct:3007 readproc:3009
wakelock:3010 uhid:3011 readtracefs:3012 everybody:9997 misc:9998 nobody:9999"
{
    for e in $android_ids; do echo "${e%%:*}:x:${e##*:}:${e##*:}::/:/system/bin/sh"; done
    for ((i = 0; i < 400; i++)); do echo "u0_a$i:x:$((10000 + i)):$((10000 + i))::/data:/system/bin/false"; done
} > "$out/system/etc/passwd"
{
    for e in $android_ids; do echo "${e%%:*}:x:${e##*:}:"; done
    for ((i = 0; i < 400; i++)); do echo "u0_a$i:x:$((10000 + i)):"; done
} > "$out/system/etc/group"
printf '127.0.0.1       localhost\n::1             ip6-localhost\n' > "$out/system/etc/hosts"
if [ -f "/usr/share/zoneinfo/$tz" ]; then
    cp "/usr/share/zoneinfo/$tz" "$out/system/etc/localtime"
fi
printf 'hosts: files\npasswd: files\ngroup: files\n' > "$out/system/etc/nsswitch.conf"

# ---------------------------------------------------------------- data
mkdir -p "$out/data/local/tmp" "$out/data/data" "$out/data/app" "$out/data/user" \
    "$out/data/media/0" "$out/data/misc" "$out/data/anr" "$out/data/tombstones" \
    "$out/data/cache" "$out/data/system" "$state"
ln -s /data/data "$out/data/user/0"

# Live package table: pm edits it, dumpsys and pm read it.  From the
# profile's "KIND|NAME|LABEL|VERSIONNAME|VERSIONCODE|PERMISSIONS[|UID[|INSTALLER[|FLAGS]]]"
# lines it adds a stable uid, the installed-for-user-0 flag, a code path in
# Android's style, an install time and the installer; an updated system app
# (FLAG "updated" or "updated=FACTORY_VERSIONNAME") runs from /data/app and
# keeps its factory version and path in fields 12 and 13.  Field 14 is the
# enabled state as Android numbers it (0 default, 2 disabled, 3
# disabled-user; FLAG "disabled-user" or "disabled"), field 15 counts how
# often the app's data was wiped (dumpsys shows new data inodes each time).
awk -F'|' -v now="$now" 'BEGIN { OFS = "|"; b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_" }
    function h(s, salt,   x, i) { x = 7 + salt; for (i = 1; i <= length(s); i++) x = (x * 131 + index(b64 ".", substr(s, i, 1)) + 1) % 2147483629; return x }
    function rnd(s, salt, len,   out, i) { out = ""
        for (i = 0; i < len; i++) out = out substr(b64, int(h(s, salt * 997 + i * 31) / 7) % 64 + 1, 1)
        return out }
    /^[[:space:]]*#/ || NF < 2 { next }
    { n++
      uid = ($7 != "") ? $7 : 10000 + n + 60
      lab = $3; gsub(/[^A-Za-z0-9]/, "", lab); if (lab == "") lab = $2
      data_code = "/data/app/~~" rnd($2, 1, 22) "==/" $2 "-" rnd($2, 2, 22) "==/base.apk"
      data_time = strftime("%Y-%m-%d %H:%M:%S", now - 86400 * 3 - h($2, 3) % (86400 * 400))
      fver = ""; fcode = ""; updated = 0; enabled = 0
      nf = split($9, fl, ",")
      for (i = 1; i <= nf; i++) {
          if (fl[i] ~ /^updated/) { updated = 1; fver = fl[i]; sub(/^updated=?/, "", fver); if (fver == "") fver = $4 }
          else if (fl[i] == "disabled-user") enabled = 3
          else if (fl[i] == "disabled") enabled = 2
      }
      if ($1 == "s") {
          code = ((n % 3) ? "/system/priv-app/" : "/system/app/") lab "/" lab ".apk"
          t = "2008-12-31 16:00:00"; inst = ($8 != "") ? $8 : ""
          if (updated) {
              fcode = code; code = data_code; t = data_time
              if (inst == "") inst = "com.android.vending"
          }
      } else {
          code = data_code; t = data_time
          inst = ($8 != "") ? $8 : "com.android.vending"
      }
      if (inst == "-") inst = ""
      print $1, $2, $3, $4, $5, $6, uid, "1", code, t, inst, fver, fcode, enabled, 0 }' "$sim/packages.txt" > "$state/packages"
# The APKs at the code paths above: a binary manifest and a resource table
# carrying the LABEL column, which `unzip -p` streams as on a phone.
perl "$here/make-apks.pl" "$sim/packages.txt" "$state/packages" "$out" || die "writing the APKs failed"
cp "$sim/logcat.txt" "$state/logcat"
grep -v '^[[:space:]]*#' "$sim/settings.txt" | grep . > "$state/settings" || true
grep -v '^[[:space:]]*#' "$sim/appops.txt" | grep . > "$state/appops" || true
: > "$state/iptables"
[ -s "$sim/iptables.txt" ] && grep -v '^[[:space:]]*#' "$sim/iptables.txt" | grep . > "$state/iptables" || true

while IFS='|' read -r kind name _ _ _ _ uid _; do
    mkdir -p "$out/data/data/$name/cache" "$out/data/data/$name/files"
done < "$state/packages"

# ---------------------------------------------------------------- storage
sd=$out/storage/emulated/0
mkdir -p "$out/storage/self" "$sd"
ln -s /storage/emulated/0 "$out/storage/self/primary"
for d in Alarms Android/data Android/media Android/obb Audiobooks DCIM/Camera Documents Download \
         Movies Music Notifications Pictures Podcasts Recordings Ringtones; do
    mkdir -p "$sd/$d"
done
: > "$sd/Android/.nomedia" 2>/dev/null || true
while IFS='|' read -r kind name _ _ _ _ uid _; do
    [ "$kind" = u ] && mkdir -p "$sd/Android/data/$name/files" "$sd/Android/data/$name/cache"
done < "$state/packages"

# files.txt: one entry per line, fields separated by "|", the path last so it
# may hold anything but a line break:
#   d|MTIME|PATH            folder
#   f|SIZE|MTIME|PATH       file of SIZE bytes (K/M suffixes allowed); its
#                           content starts with the magic of its extension
#   s|SIZE|MTIME|PATH       sparse file (for the large-file search)
#   e|MTIME|PATH            the EICAR anti-virus test file
#   t|MTIME|PATH|TEXT       small text file holding TEXT (\n for line breaks)
#   g|COUNT|SIZE|FIRST|LAST|FOLDER|PREFIX|EXT
#                           COUNT camera-style files FOLDER/PREFIXyyyymmdd_hhmmssmmmEXT
#                           dated evenly from FIRST to LAST, sizes around SIZE
# PATH is relative to the shared storage root; MTIME is "YYYY-MM-DD hh:mm".
bytes() { # 12K -> 12288
    case "$1" in
        *K) echo $(( ${1%K} * 1024 )) ;;
        *M) echo $(( ${1%M} * 1048576 )) ;;
        *) echo "$1" ;;
    esac
}
magic() { # PATH -> the first bytes a file of that kind starts with
    case "${1,,}" in
        *.jpg|*.jpeg) printf '\377\330\377\340\000\020JFIF\000\001\001\000\000\001\000\001\000\000' ;;
        *.png) printf '\211PNG\r\n\032\n\000\000\000\rIHDR' ;;
        *.gif) printf 'GIF89a' ;;
        *.pdf) printf '%%PDF-1.7\n%%\342\343\317\323\n' ;;
        *.mp3) printf 'ID3\003\000\000\000\000\000\000' ;;
        *.mp4|*.m4a) printf '\000\000\000\030ftypmp42\000\000\000\000mp42isom' ;;
        *.zip|*.apk|*.docx|*.xlsx) printf 'PK\003\004\024\000\000\000\010\000' ;;
        *.ogg|*.opus) printf 'OggS\000\002' ;;
        *.wav) printf 'RIFF\044\000\000\000WAVEfmt ' ;;
        *) ;;
    esac
}
files=$(pick files.txt)
if [ -n "$files" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
        case "$line" in ''|'#'*) continue ;; esac
        kind=${line%%|*}; rest=${line#*|}
        case "$kind" in
            d) mt=${rest%%|*}; p=${rest#*|}; mkdir -p "$sd/$p"; touch -d "$mt" "$sd/$p" ;;
            f|s)
                size=$(bytes "${rest%%|*}"); rest=${rest#*|}
                mt=${rest%%|*}; p=${rest#*|}
                mkdir -p "$(dirname "$sd/$p")"
                if [ "$kind" = s ]; then
                    # Big files take real blocks, so that du and df agree
                    # with their sizes; fallocate reserves them without
                    # writing them.
                    { magic "$p"; } > "$sd/$p"
                    fallocate -l "$size" "$sd/$p" 2>/dev/null || truncate -s "$size" "$sd/$p"
                else
                    # Distinct, repeatable content: the magic, then the path
                    # over and over, cut to the size.
                    { magic "$p"; yes "$p" 2>/dev/null; } | head -c "$size" > "$sd/$p" || true
                fi
                touch -d "$mt" "$sd/$p" ;;
            e)  mt=${rest%%|*}; p=${rest#*|}
                mkdir -p "$(dirname "$sd/$p")"
                printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' > "$sd/$p"
                touch -d "$mt" "$sd/$p" ;;
            t)  mt=${rest%%|*}; rest=${rest#*|}; p=${rest%%|*}; text=${rest#*|}
                mkdir -p "$(dirname "$sd/$p")"
                printf '%b' "$text" > "$sd/$p"
                touch -d "$mt" "$sd/$p" ;;
            g)  printf '%s\n' "$rest" >> "$meta/generate.txt" ;;
            *) die "$files: bad line: $line" ;;
        esac
    done < "$files"
fi
# Thousands of camera files are written by one program, not one shell round
# per file: the lived-in storage stays quick to build.
if [ -s "$meta/generate.txt" ]; then
    perl -e '
        use POSIX qw(strftime mktime);
        my ($sd, $list) = @ARGV;
        my %magic = (jpg => "\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00",
                     png => "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR",
                     mp4 => "\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom");
        sub epoch { my ($d) = @_; my ($y, $m, $dd, $h, $mi) = $d =~ /(\d+)-(\d+)-(\d+) (\d+):(\d+)/ or die "bad time $d\n";
                    return mktime(0, $mi, $h, $dd, $m - 1, $y - 1900, 0, 0, -1); }
        open(my $in, "<", $list) or die;
        while (<$in>) {
            chomp;
            my ($count, $size, $first, $last, $dir, $prefix, $ext) = split /\|/, $_, 7;
            $size =~ s/K$// and $size *= 1024;
            my ($t0, $t1) = (epoch($first), epoch($last));
            system("mkdir", "-p", "$sd/$dir") == 0 or die;
            my $m = $magic{lc(substr($ext, 1))} // "";
            for my $i (0 .. $count - 1) {
                my $t = $t0 + int(($t1 - $t0) * $i / ($count > 1 ? $count - 1 : 1));
                my $name = $prefix . strftime("%Y%m%d_%H%M%S", localtime $t) . sprintf("%03d", $i * 37 % 1000) . $ext;
                my $n = int($size * (0.5 + ($i * 7919 % 1000) / 1000));
                my $body = $m . ("$name " x (1 + int($n / (length($name) + 1))));
                open(my $f, ">", "$sd/$dir/$name") or die "$dir/$name: $!\n";
                print $f substr($body, 0, $n);
                close $f;
                utime $t, $t, "$sd/$dir/$name";
            }
        }' "$sd" "$meta/generate.txt" || die "generating the camera files failed"
fi

# ---------------------------------------------------------------- owners, modes
# Each package's uid, read once (a lived-in phone has hundreds).
declare -A uid_of=()
while IFS='|' read -r _ name _ _ _ _ uid _; do uid_of[$name]=$uid; done < "$state/packages"
# The media provider's uid owns the shared storage (its FUSE daemon does on a
# phone).  The shell user reaches it through the media_rw group here, where a
# phone's FUSE daemon lets it through by its own checks.
media_uid=10187
shell_groups=1004,1007,1011,1015,1023,1028,3001,3002,3003,3006,3009,3011
# readtracefs joined adbd's list in Android 12.
[ "$(cfg sdk)" -ge 31 ] 2>/dev/null && shell_groups=$shell_groups,3012
if [ "$private_app_dirs" = 0 ]; then
    shell_groups=$shell_groups,1078,1079
fi

find "$out" -type d -exec chmod 0755 {} +
find "$out" -type f -exec chmod 0644 {} +
chmod 0755 "$out"/system/bin/* "$out/system/bin/toybox" 2>/dev/null || true
chmod 0660 "$state"/*
if [ "$privileged" = 1 ]; then
    chown -R 0:0 "$out/system" "$out/vendor" "$out/product" "$out/storage" "$out/proc"
    chown -h 0:2000 "$out"/system/bin/*
    chown -R 1000:1000 "$out/data"
    chmod 0771 "$out/data" "$out/data/data" "$out/data/app"
    chmod 0711 "$out/data/user"
    chown 0:0 "$out/data/local"; chmod 0751 "$out/data/local"
    chown 2000:2000 "$out/data/local/tmp"; chmod 0771 "$out/data/local/tmp"
    chmod 0775 "$out/data/system"
    chown -R 2000:2000 "$state"; chmod 0770 "$state"
    chown 1000:9998 "$out/data/misc"; chmod 1771 "$out/data/misc"
    chown 1023:1023 "$out/data/media"; chmod 0770 "$out/data/media"
    chmod 0775 "$out/data/anr"; chmod 0771 "$out/data/tombstones"
    chown 1000:2001 "$out/data/cache"; chmod 0770 "$out/data/cache"
    while IFS='|' read -r kind name _ _ _ _ uid _; do
        chown -R "$uid:$uid" "$out/data/data/$name"
        chmod 0700 "$out/data/data/$name"
        chmod 0771 "$out/data/data/$name/cache" "$out/data/data/$name/files"
    done < "$state/packages"
    chmod 0711 "$out/storage/emulated"
    # Shared storage as Android 11-14's FUSE view (MediaProvider) shows it
    # to the shell user: everything owned by the media provider's app uid
    # and the media_rw group, folders drwxrws--- (2770), files -rw-rw----
    # (0660) whatever mode they were written with.
    chown -R "$media_uid:1023" "$sd"
    find "$sd" -type d -exec chmod 2770 {} +
    find "$sd" -type f -exec chmod 0660 {} +
    # The app folders belong to their apps and to the groups ext_data_rw
    # and ext_obb_rw: the shell user gets in exactly when it holds those
    # groups.
    chown "$media_uid:1078" "$sd/Android/data"
    chown -R "$media_uid:1079" "$sd/Android/obb"
    for d in "$sd"/Android/data/*/; do
        [ -d "$d" ] || continue
        u=${uid_of[$(basename "$d")]:-$media_uid}
        chown -R "$u:1078" "$d"
    done
else
    # One uid owns everything: modes alone keep the shell user out where a
    # phone's owners would.
    chmod 0111 "$out/data"
    chmod 0111 "$out/data/data" "$out/data/app" "$out/data/media" "$out/data/misc" "$out/data/cache"
    chmod 0771 "$out/data/local/tmp"
    chmod 0770 "$state"
    while IFS='|' read -r kind name _ _ _ _ uid _; do
        chmod 0000 "$out/data/data/$name"
    done < "$state/packages"
    find "$sd" -type d -exec chmod 0771 {} +
    find "$sd" -type f -exec chmod 0660 {} +
    if [ "$private_app_dirs" != 0 ]; then
        chmod 0111 "$sd/Android/data" "$sd/Android/obb"
    fi
fi

# ---------------------------------------------------------------- launcher
cat > "$meta/launch.conf" <<EOF
# Written by build-root.sh for device-exec.
SIM_PRIVILEGED=$privileged
SIM_ROOTED=$rooted
SIM_LIBS="$libs"
SIM_LIBDIRS="$libdirs"
SIM_PROC="$proc_files"
SIM_SETPRIV="$(command -v setpriv 2>/dev/null || true)"
SIM_SHELL_GROUPS="$shell_groups"
SIM_LOCALE="$locale_dir"
SIM_UPTIME_OFFSET_CS=$uptime_offset_cs
SIM_CPUS=$(c=$(cfg cpus); echo "${c:-8}")
EOF
echo "built $(cfg model) ($(basename "$profile")) in $out"
