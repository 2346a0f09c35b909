// Device outputs in the forms Android 11 to 14 print them, for the checkup's
// tests: a full package dump with a system app, a store app, a sideloaded
// tracker holding the sensitive permissions, and an app removed for the user
// with its code kept; the accessibility and device policy dumps that name the
// tracker.
#pragma once

namespace adbdeck::checkup_outputs {

// Holds three raw string literals that stand in for command output, byte for byte, so their line
// breaks and indentation are part of the test data. The flashlight package appears in all three
// and must be renamed in all of them together. This first dump also carries near misses: User 10
// has a granted SEND_SMS although the app is not installed there, the removed app has
// installed=false for User 0 and a permission marked restricted rather than granted, and "Hidden
// system packages" repeats the settings package with a different installer than its main entry,
// which says null.
inline constexpr const char* kPackageDump = R"(Database versions:
  Internal:
    sdkVersion=34 databaseVersion=3

Verifiers:
  Required: com.android.vending (uid=10120)

Packages:
  Package [com.android.settings] (3b1a2c0):
    appId=1000
    pkg=Package{8d1e2f9 com.android.settings}
    codePath=/system_ext/priv-app/Settings
    versionCode=34 minSdk=34 targetSdk=34
    versionName=14
    flags=[ SYSTEM HAS_CODE PERSISTENT ]
    timeStamp=2009-01-01 08:00:00
    lastUpdateTime=2009-01-01 08:00:00
    installerPackageName=null
    signatures=PackageSignatures{4c2e1b0 version:3, signatures:[a1b2c3d4], past signatures:[]}
    pkgFlags=[ SYSTEM HAS_CODE PERSISTENT ]
    install permissions:
      android.permission.CAMERA: granted=true
    User 0: ceDataInode=4101 deDataInode=0 installed=true hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false quarantined=false
      firstInstallTime=2009-01-01 08:00:00
  Package [com.whatsapp] (f00dbab):
    appId=10211
    codePath=/data/app/~~Zm9v==/com.whatsapp-YmFy==
    versionName=2.24.1.6
    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]
    timeStamp=2026-11-02 10:11:12
    lastUpdateTime=2026-11-02 10:11:12
    installerPackageName=com.android.vending
    installerPackageUid=10120
    initiatingPackageName=com.android.vending
    signatures=PackageSignatures{1a2b3c4 version:3, signatures:[38a0f7d5], past signatures:[]}
    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]
    install permissions:
      android.permission.INTERNET: granted=true
    User 0: ceDataInode=5012 deDataInode=7710 installed=true hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false quarantined=false
      firstInstallTime=2025-06-01 09:00:00
      runtime permissions:
        android.permission.CAMERA: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]
        android.permission.RECORD_AUDIO: granted=true, flags=[ USER_SET ]
        android.permission.ACCESS_FINE_LOCATION: granted=true, flags=[ USER_SET ]
        android.permission.READ_CONTACTS: granted=true, flags=[ USER_SET ]
  Package [com.flashlight.brightpro] (9d40a40):
    appId=10245
    pkg=Package{dd1012f com.flashlight.brightpro}
    codePath=/data/app/~~b2ZmZQ==/com.flashlight.brightpro-c3B5==
    versionCode=31 minSdk=24 targetSdk=30
    versionName=3.1
    apkSigningVersion=2
    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]
    timeStamp=2026-12-10 21:04:33
    lastUpdateTime=2026-12-10 21:04:40
    installerPackageName=null
    installerPackageUid=-1
    signatures=PackageSignatures{9b4033c version:2, signatures:[51ed3f60], past signatures:[]}
    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]
    requested permissions:
      android.permission.CAMERA
      android.permission.RECORD_AUDIO
      android.permission.ACCESS_FINE_LOCATION
      android.permission.READ_SMS
      android.permission.BIND_ACCESSIBILITY_SERVICE
    install permissions:
      android.permission.INTERNET: granted=true
      android.permission.RECEIVE_BOOT_COMPLETED: granted=true
    User 0: ceDataInode=708886 deDataInode=1104778 installed=true hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false quarantined=false
      installReason=0
      dataDir=/data/user/0/com.flashlight.brightpro
      firstInstallTime=2026-12-10 21:04:33
      gids=[3003]
      runtime permissions:
        android.permission.READ_SMS: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]
        android.permission.CAMERA: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]
        android.permission.ACCESS_FINE_LOCATION: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]
        android.permission.RECORD_AUDIO: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]
    User 10: ceDataInode=0 deDataInode=0 installed=false hidden=false suspended=false distractionFlags=0 stopped=true notLaunched=true enabled=0 instant=false virtual=false quarantined=false
      firstInstallTime=1970-01-01 01:00:00
      runtime permissions:
        android.permission.SEND_SMS: granted=true, flags=[ USER_SET ]
  Package [com.hidden.monitor] (77aa001):
    appId=10250
    codePath=/data/app/~~aGlk==/com.hidden.monitor-bW9u==
    versionName=1.0
    timeStamp=2026-10-01 12:00:00
    lastUpdateTime=2026-10-01 12:00:00
    installerPackageName=com.google.android.packageinstaller
    pkgFlags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ]
    install permissions:
      android.permission.READ_SMS: restricted=true
    User 0: ceDataInode=0 deDataInode=0 installed=false hidden=false suspended=false distractionFlags=0 stopped=true notLaunched=true enabled=0 instant=false virtual=false quarantined=false
      firstInstallTime=2026-10-01 12:00:00

Hidden system packages:
  Package [com.android.settings] (1f2e3d4):
    codePath=/system_ext/priv-app/Settings
    installerPackageName=com.android.vending

Queries:
  system apps queryable: false
)";

// One service is enabled here although installedServiceCount is 2, so installed and enabled stay
// distinguishable. The "Bound services" line comes earlier and gives a label but no component;
// "Binding services" and "Crashed services" share the layout with empty braces.
// parse_enabled_accessibility skips them all, because after the indentation is cut a line must
// begin with "Enabled services:". That line wraps its component in double braces, and neither
// brace may end up in the name. The class is written in full, package included, so the expected
// name repeats the package on both sides of the slash.
inline constexpr const char* kAccessibilityDump = R"(ACCESSIBILITY MANAGER (dumpsys accessibility)

currentUserId=0
User state[
  attributes:{id=0, touchExplorationEnabled=false, serviceHandlesDoubleTap=false, requestMultiFingerGestures=false, requestTwoFingerPassthrough=false, sendMotionEventsEnabled=false, displayMagnificationEnabled=false, autoclickEnabled=false, nonInteractiveUiTimeout=0, interactiveUiTimeout=0, installedServiceCount=2, magnificationModes=1, magnificationCapabilities=1, audioDescriptionByDefaultEnabled=false, magnificationFollowTypingEnabled=true}
           shortcut key:{}
           button:{}
           button target:{null}
           Bound services:{Service[label=Flashlight, feedbackType[FEEDBACK_GENERIC], capabilities=1, eventTypes=TYPES_ALL_MASK, notificationTimeout=100, requestA11yButton=false]}
           Enabled services:{{com.flashlight.brightpro/com.flashlight.brightpro.KeepAliveService}}
           Binding services:{}
           Crashed services:{}
]
)";

// Indentation drives parse_device_admins, so these spaces matter. "Device Owner: " stands at 2
// with a trailing space, and its admin= line at 4 gives the owner. The blank line closes nothing;
// "Enabled Device Admins" at 2 ends the owner block and opens its own. The component at 4 ends in
// a colon and is taken, while "policies:" at 6 ends in one too but names no component.
// "mPasswordOwner=-1" at 2 ends the block. The owner's class is written in full and the
// administrator's in short form, so both spellings are covered. uid=10245 agrees with the
// flashlight app's appId in kPackageDump.
inline constexpr const char* kDevicePolicyDump = R"(Current Device Policy Manager state:
  Immutable state:
    mHasFeature=true
    mIsWatch=false
    mIsAutomotive=false
    mHasTelephonyFeature=true
    mSafetyChecker=null
  Device Owner: 
    admin=ComponentInfo{com.example.mdm/com.example.mdm.AdminReceiver}
    name=
    package=com.example.mdm
    isOrganizationOwnedDevice=true
    User ID: 0

  Enabled Device Admins (User 0, provisioningState: 0):
    com.flashlight.brightpro/.AdminReceiver:
      uid=10245
      testOnlyAdmin=false
      policies:
        force-lock
        wipe-data
      passwordQuality=0x0
      minimumPasswordLength=0
      disableCamera=false
  mPasswordOwner=-1

  Constants:
    DAS_DIED_SERVICE_RECONNECT_BACKOFF_SEC: 3600
)";

}  // namespace adbdeck::checkup_outputs
