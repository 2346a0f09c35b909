# Writes the demo phone's log buffer in logcat's threadtime form: several
# hundred ordinary lines of a phone in use, with a few genuine signs of
# trouble among them (a root grant, a trojan's dex loading, a permission
# denial, a native crash, a VPN of doubtful origin, an accessibility service
# and a battery-optimisation request from the same dubious flashlight app).
# build-root.sh runs it with -v now=EPOCH; the log ends a few minutes before.
# The pids match the demo's process table.

function stamp(t) { return strftime("%m-%d %H:%M:%S", int(t)) sprintf(".%03d", int((t - int(t)) * 1000)) }
function line(pid, tid, lvl, tag, msg) {
    t += 0.02 + rand() * rand() * 25
    printf "%s %5d %5d %s %s: %s\n", stamp(t), pid, tid, lvl, tag, msg
}
function pick(n) { return int(rand() * n) + 1 }
function ordinary(   k, p) {
    k = pick(24)
    if (k == 1) line(1188, 1188 + pick(90), "I", "ActivityManager", "Start proc " (20000 + pick(9000)) ":com.google.android.apps.photos/u0a" (150 + pick(60)) " for service {com.google.android.apps.photos/com.google.android.libraries.social.mediamonitor.MediaMonitorJobSoftService}")
    else if (k == 2) line(1188, 1271, "I", "ActivityTaskManager", "Displayed org.mozilla.firefox/.App: +" (180 + pick(400)) "ms")
    else if (k == 3) line(811, 811, "I", "SurfaceFlinger", "Display 4619827259835644672 HWC layers: " pick(8))
    else if (k == 4) line(24634, 24634, "D", "StatusBar", "disable<e i a s b h r c s > disable2<q i n >")
    else if (k == 5) line(1188, 1205, "I", "PowerManagerService", "Going to sleep due to timeout (uid 1000)...")
    else if (k == 6) line(1188, 1205, "I", "PowerManagerService", "Waking up from Asleep (uid=1000, reason=WAKE_REASON_POWER_BUTTON, details=android.policy:POWER)...")
    else if (k == 7) line(12555, 12555 + pick(300), "I", "GCoreFlp", "Network location update sent, interval 60000ms")
    else if (k == 8) line(16556, 16612, "I", "GCM", "Heartbeat sent, next in 28m (mtalk.google.com:5228)")
    else if (k == 9) line(3288, 3288 + pick(40), "I", "Spotify", "Playback position " pick(240000) "ms, track spotify:track:" sprintf("%08x", pick(2147483647)))
    else if (k == 10) line(3553, 3553 + pick(60), "I", "WhatsApp", "xmpp/reader/read/message from " (4915100000000 + pick(99999999)) "@s.whatsapp.net")
    else if (k == 11) line(16835, 16835 + pick(50), "D", "tmessages", "network: connection ok, datacenter " pick(5))
    else if (k == 12) line(1188, 1227, "I", "WifiService", "acquireWifiLock uid=" (10200 + pick(40)) " lockMode=1")
    else if (k == 13) line(1188, 1190, "D", "ConnectivityService", "NetworkAgentInfo [WIFI () - 102] validation passed")
    else if (k == 14) line(12670, 12670, "D", "GeckoViewActivity", "Lifecycle: onResume")
    else if (k == 15) line(12670, 12733, "I", "Gecko", "[Parent " 12670 ", Main Thread] WARNING: NS_ENSURE_TRUE(mDocShell) failed")
    else if (k == 16) line(20122, 20122, "D", "Launcher", "onStateTransitionComplete: NORMAL")
    else if (k == 17) line(788, 1043, "I", "AudioFlinger", "AudioOut_D: standby")
    else if (k == 18) line(1188, 1402, "I", "JobScheduler", "Job " pick(2000) " for com.google.android.gms finished in " pick(900) "ms")
    else if (k == 19) line(18723, 18790, "I", "bt_btm", "BTM_SetLinkPolicy: handle 0x" sprintf("%04x", pick(4096)) " policy 0x0f")
    else if (k == 20) line(21583, 21583, "D", "TelephonyRegistry", "notifySignalStrengthForPhoneId: level=" pick(4))
    else if (k == 21) line(1188, 1233, "W", "ActivityManager", "Slow operation: " (50 + pick(90)) "ms so far, now at startProcess: done updating pids map")
    else if (k == 22) line(436, 436, "I", "logd", "logdr: UID=1000 GID=1000 PID=" (29000 + pick(900)) " n tail=0 logMask=8 pid=0 start=0ns deadline=0ns")
    else if (k == 23) line(10625, 10625 + pick(20), "D", "NordVPN", "Heartbeat ok, server de1071.nordvpn.com")
    else line(1188, 1188 + pick(90), "I", "UsageStatsService", "User[0] Flushing usage stats to disk")
}

BEGIN {
    srand(20240131)
    n = 640
    t = now - 7200
    print "--------- beginning of main"
    for (i = 1; i <= n; i++) {
        ordinary()
        if (i == 60) {
            line(14110, 14110, "I", "Magisk", "su: request from uid=" 10230 " (com.flashlight.brightpro)")
            line(30211, 30213, "I", "Magisk", "su: /system/xbin/su granted to uid=10230, policy=ALLOW (forever)")
        }
        if (i == 140) {
            line(3940, 4002, "I", "DexClassLoader", "Loading /data/user/0/com.flashlight.brightpro/files/.cache/com.anubis.payload.dex")
            line(3940, 4002, "W", "BrightPro", "config fetched from http://185.220.101.47/gate.php")
            line(3940, 4002, "I", "BrightPro", "sync: uploading 214 records to https://c2.brightspy-sync.example/api/v2/push")
        }
        if (i == 200) {
            line(1188, 1240, "W", "ActivityManager", "Permission Denial: broadcasting Intent { act=android.provider.Telephony.SMS_DELIVER flg=0x18000010 } from com.flashlight.brightpro (pid=3940, uid=10230) requires android.permission.BROADCAST_SMS due to receiver com.google.android.apps.messaging/.shared.receiver.SmsDeliverReceiver")
        }
        if (i == 260) {
            line(1188, 1251, "I", "AccessibilityManagerService", "Enabling accessibility service com.flashlight.brightpro/.svc.HelperService for user 0")
            line(1188, 1251, "I", "DeviceIdleController", "com.flashlight.brightpro asked to ignore battery optimization")
        }
        if (i == 320) {
            line(28146, 28146, "I", "VpnService", "com.vivavpn.vpn established tunnel tun0 10.8.0.2/24 via proxy 193.233.48.112:4444")
        }
        if (i == 400) {
            line(19304, 19304, "E", "AndroidRuntime", "FATAL EXCEPTION: main")
            line(19304, 19304, "E", "AndroidRuntime", "Process: com.cleaner.boost.free, PID: 19304")
            line(19304, 19304, "E", "AndroidRuntime", "java.lang.SecurityException: Permission Denial: opening provider com.android.providers.contacts.ContactsProvider2 from ProcessRecord{3f1c2a9 19304:com.cleaner.boost.free/u0a219} (pid=19304, uid=10219) requires android.permission.READ_CONTACTS or android.permission.WRITE_CONTACTS")
            line(19304, 19304, "E", "AndroidRuntime", "\tat android.os.Parcel.createExceptionOrNull(Parcel.java:3057)")
            line(19304, 19304, "E", "AndroidRuntime", "\tat android.app.ActivityThread.acquireProvider(ActivityThread.java:7624)")
        }
        if (i == 470) {
            line(3940, 4077, "F", "libc", "Fatal signal 11 (SIGSEGV), code 1 (SEGV_MAPERR), fault addr 0x0 in tid 4077 (RenderThread), pid 3940 (ghtpro.service)")
            line(31870, 31870, "F", "DEBUG", "pid: 3940, tid: 4077, name: RenderThread  >>> com.flashlight.brightpro <<<")
            line(31870, 31870, "F", "DEBUG", "      #00 pc 000000000004a2c4  /system/lib64/libgui.so (android::Surface::queueBuffer+196)")
            line(31870, 31870, "F", "DEBUG", "      #01 pc 0000000000051d30  /system/lib64/libbinder.so (android::Parcel::writeInplace+64)")
        }
        if (i == 540) {
            line(5538, 5538, "W", "termux", "Executing /data/data/com.termux/files/usr/bin/ptrace-helper --attach 3940")
        }
    }
    print "--------- beginning of system"
    for (i = 1; i <= 40; i++) {
        if (i % 10 == 0) line(1188, 1260, "I", "PackageManager", "Package com.flashlight.brightpro installed by adb; no installer recorded")
        else line(1188, 1188 + pick(90), "I", "ActivityManager", "Killing " (20000 + pick(9000)) ":com.google.android.apps.photos/u0a" (150 + pick(60)) " (adj 955): empty for " (1800 + pick(600)) "s")
    }
    print "--------- beginning of crash"
    line(19304, 19304, "E", "AndroidRuntime", "FATAL EXCEPTION: main")
    line(19304, 19304, "E", "AndroidRuntime", "Process: com.cleaner.boost.free, PID: 19304")
}
