// Package dumps in the form real phones print them (modelled on recorded
// `dumpsys package NAME` output): no "application: label=" line, usually no
// "installLocation=", permissions listed under several headings.
#pragma once

namespace adbdeck::test_dumps {

// A sideloaded user app.
inline constexpr const char* kUserApp = R"(Activity Resolver Table:
  Non-Data Actions:
      android.intent.action.MAIN:
        304a6e3 com.example.notes/.MainActivity filter a6668e0
          Action: "android.intent.action.MAIN"
          Category: "android.intent.category.LAUNCHER"

Permissions:
  Permission [com.example.notes.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION] (50a0237):
    sourcePackage=com.example.notes
    uid=10233 gids=[] type=0 prot=signature
    perm=PermissionInfo{f79e3a4 com.example.notes.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION}
    flags=0x0

Packages:
  Package [com.example.notes] (9d40a40):
    appId=10233
    pkg=Package{dd1012f com.example.notes}
    codePath=/data/app/~~ofdv4yMU==/com.example.notes-HsjPLzFre5==
    versionCode=7 minSdk=24 targetSdk=34
    versionName=2.3.1
    apkSigningVersion=2
    flags=[ HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP ]
    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE_VIA_SDK_VERSION ]
    signatures=PackageSignatures{9b4033c version:2, signatures:[51ed3f60], past signatures:[]}
    installPermissionsFixed=true
    declared permissions:
      com.example.notes.DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION: prot=signature
    requested permissions:
      android.permission.INTERNET
      android.permission.CAMERA
      android.permission.READ_CONTACTS
      android.permission.POST_NOTIFICATIONS
    install permissions:
      android.permission.INTERNET: granted=true
    User 0: ceDataInode=708886 installed=true hidden=false suspended=false stopped=false
      gids=[3003]
      runtime permissions:
        android.permission.CAMERA: granted=true, flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED ]
        android.permission.POST_NOTIFICATIONS: granted=false, flags=[ USER_SENSITIVE_WHEN_DENIED ]

Queries:
  queries via component:
    com.google.android.permissioncontroller:
      com.example.notes

Dexopt state:
  [com.example.notes]
    path: /data/app/~~ofdv4yMU==/com.example.notes-HsjPLzFre5==/base.apk
      arm64: [status=speed-profile] [reason=install-dm]
)";

// An updated system app: the dump repeats the package under "Hidden system
// packages:" with the factory version.
inline constexpr const char* kUpdatedSystemApp = R"(Packages:
  Package [com.android.chrome] (6a1f0e2):
    appId=10138
    pkg=Package{c6d0b73 com.android.chrome}
    codePath=/data/app/~~Xk2==/com.android.chrome-9Jq==
    versionCode=614508233 minSdk=29 targetSdk=34
    versionName=120.0.6099.144
    flags=[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA UPDATED_SYSTEM_APP ]
    requested permissions:
      android.permission.ACCESS_FINE_LOCATION
      android.permission.RECORD_AUDIO
    User 0: ceDataInode=3014 installed=true hidden=false suspended=false stopped=false
      runtime permissions:
        android.permission.RECORD_AUDIO: granted=false, flags=[ USER_SENSITIVE_WHEN_GRANTED ]

Hidden system packages:
  Package [com.android.chrome] (2f6c1a4):
    appId=10138
    pkg=Package{0f4c0d1 com.android.chrome}
    codePath=/product/app/Chrome
    versionCode=591811533 minSdk=29 targetSdk=33
    versionName=114.0.5735.196
    requested permissions:
      android.permission.ACCESS_FINE_LOCATION
)";

// A system app whose dump mentions an exception in its own content.
inline constexpr const char* kDumpMentioningException = R"(Packages:
  Package [com.android.phone] (1c2b3a4):
    appId=1001
    versionName=14
    requested permissions:
      android.permission.READ_PHONE_STATE
    lastCrash: java.lang.IllegalStateException: Exception: binder died
      Error: reported by com.android.phone
)";

// An Android 11 app: restricted permissions (SMS, call log, storage,
// background location) carry ": restricted=true" in the requested list.
inline constexpr const char* kAndroid11App = R"(Packages:
  Package [com.example.sms] (3be1a0c):
    userId=10187
    pkg=Package{f2e8b15 com.example.sms}
    codePath=/data/app/~~q8Zk1w==/com.example.sms-7nQ3Lw==
    versionCode=12 minSdk=23 targetSdk=30
    versionName=1.4
    requested permissions:
      android.permission.INTERNET
      android.permission.READ_SMS: restricted=true
      android.permission.RECEIVE_SMS: restricted=true
      android.permission.READ_CALL_LOG: restricted=true
      android.permission.CAMERA
    install permissions:
      android.permission.INTERNET: granted=true
    User 0: ceDataInode=40961 installed=true hidden=false suspended=false stopped=false notLaunched=false enabled=0 instant=false virtual=false
      runtime permissions:
        android.permission.READ_SMS: granted=true
)";

// One line with its newline and no "Packages:" heading, unlike the dumps above, so a parser that
// looks for sections finds none in it. The name is fixed: a test that compares names has to ask
// for com.gone.app. The dumpsys tool of PackagePhone prints the same sentence for a package
// without a dump, with the name asked for, and exits with status 0, so on that path the text and
// not the exit status tells that the package is missing.
inline constexpr const char* kNotFound = "Unable to find package: com.gone.app\n";

}  // namespace adbdeck::test_dumps
