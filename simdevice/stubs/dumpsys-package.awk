# dumpsys package [NAME]: one package's report, or with no NAME the whole
# dump (every package in one "Packages:" section, every updated system app
# under "Hidden system packages:"), from the permission table and the live
# package table (see pm for its fields).
# ENVIRON: want (the package, or empty), unusual (1: aapt's label and
# installLocation lines too), sdk (the device's API level: 30 prints the
# Android 11 layout).
BEGIN { want = ENVIRON["want"]; unusual = ENVIRON["unusual"] == 1; sdk = ENVIRON["sdk"] + 0; r = sdk <= 30 }
function hx(s, salt,   h, i) { h = 5381 + salt; for (i = 1; i <= length(s); i++) h = (h * 33 + index("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._-~=", substr(s, i, 1))) % 268435399; return sprintf("%07x", h) }
FILENAME ~ /permissions.txt$/ { if ($3 ~ /dangerous/) dang[$1] = 1; next }
want != "" && $2 != want { next }
{ n++; for (i = 1; i <= 15; i++) f[n, i] = $i }
END {
	# Android 11 marks the restricted permissions (hard: SMS and call log;
	# soft: shared storage and background location) in the requested list.
	split("SEND_SMS RECEIVE_SMS READ_SMS RECEIVE_WAP_PUSH RECEIVE_MMS READ_CELL_BROADCASTS READ_CALL_LOG WRITE_CALL_LOG PROCESS_OUTGOING_CALLS READ_EXTERNAL_STORAGE WRITE_EXTERNAL_STORAGE ACCESS_BACKGROUND_LOCATION", rl, " ")
	for (i in rl) restricted["android.permission." rl[i]] = 1
	if (want != "" && !n) { print "Unable to find package: " want; exit }
	if (want == "") {
		print "Verifiers:"
		print "  Required: com.android.vending (uid=10043)"
		print ""
	}
	print "Activity Resolver Table:"
	print "  Non-Data Actions:"
	print "      android.intent.action.MAIN:"
	for (k = 1; k <= n; k++) {
		p = f[k, 2]
		print "        " hx(p, 1) " " p "/.MainActivity filter " hx(p, 2)
		print "          Action: \"android.intent.action.MAIN\""
		print "          Category: \"android.intent.category.LAUNCHER\""
	}
	print ""
	perms = 0
	for (k = 1; k <= n; k++) {
		if (f[k, 1] != "u") continue
		p = f[k, 2]
		if (!perms++) print "Permissions:"
		print "  Permission [" p ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION] (" hx(p, 3) "):"
		print "    sourcePackage=" p
		print "    uid=" f[k, 7] " gids=[] type=0 prot=signature"
		print "    perm=PermissionInfo{" hx(p, 4) " " p ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION}"
		print "    flags=0x0"
	}
	if (perms) print ""
	print "Key Set Manager:"
	for (k = 1; k <= n; k++) {
		print "  [" f[k, 2] "]"
		print "      Signing KeySets: " (length(f[k, 2]) * 7 % 90 + 3)
	}
	print ""
	print "Packages:"
	for (k = 1; k <= n; k++) package(k)
	print ""
	hid = 0
	for (k = 1; k <= n; k++) {
		if (f[k, 12] == "" || f[k, 8] == "k") continue
		if (!hid++) print "Hidden system packages:"
		hidden(k)
	}
	if (hid) print ""
	print "Queries:"
	print "  system apps queryable: false"
	print "  queries via forceQueryable:"
	print "  queries via package name:"
	print "  queries via component:"
	print "  queryable via interaction:"
	print "    User 0:"
	print "      [com.android.shell,com.android.systemui]:"
	for (k = 1; k <= n; k++) print "        " f[k, 2]
}

# The signing certificate's hash as PackageSignatures prints it (the
# certificate's hashCode): system apps share the platform key.
function sig(k) { return f[k, 1] == "s" ? hx("platform", 8) : hx(f[k, 2], 8) }

function package(k,   p, kind, vn, vc, np, pl, uid, inst, cp, t, installer, fver, dir, sdkt, fl, i, q, g, en, wipes, gone) {
	p = f[k, 2]; kind = f[k, 1]; vn = f[k, 4]; vc = f[k, 5]; np = split(f[k, 6], pl, " ")
	uid = f[k, 7]; inst = f[k, 8]; cp = f[k, 9]; t = f[k, 10]; installer = f[k, 11]; fver = f[k, 12]
	en = f[k, 14] + 0; wipes = f[k, 15] + 0; gone = inst == "k"
	dir = cp; sub(/\/[^\/]*\.apk$/, "", dir)
	sdkt = (kind == "s") ? sdk : 26 + (length(p) % 8)
	fl = (kind == "s") ? "SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA" : "HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP"
	if (fver != "") fl = "SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA UPDATED_SYSTEM_APP"
	print "  Package [" p "] (" hx(p, 5) "):"
	print "    " (r ? "userId=" : "appId=") uid
	# A package whose code was deleted with its data kept has no parsed package.
	print "    pkg=" (gone ? "null" : "Package{" hx(p, 6) " " p "}")
	print "    codePath=" dir
	print "    resourcePath=" dir
	print "    legacyNativeLibraryDir=" dir "/lib"
	if (!r) print "    extractNativeLibs=false"
	print "    primaryCpuAbi=" (kind == "s" ? "null" : "arm64-v8a")
	print "    secondaryCpuAbi=null"
	if (!r) print "    cpuAbiOverride=null"
	print "    versionCode=" vc " minSdk=" (kind == "s" ? sdk : 24) " targetSdk=" sdkt
	if (!r) print "    minExtensionVersions=[]"
	print "    versionName=" vn
	if (unusual) {
		print "    application: label='" f[k, 3] "' icon='res/mipmap-anydpi-v26/ic_launcher.xml'"
		print "    installLocation=" (kind == "s" ? "internalOnly" : "auto")
	}
	if (!r) print "    usesNonSdkApi=false"
	print "    splits=[base]"
	print "    apkSigningVersion=" (kind == "s" ? 3 : 2)
	if (r) print "    applicationInfo=ApplicationInfo{" hx(p, 12) " " p "}"
	print "    flags=[ " fl " ]"
	print "    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE_VIA_SDK_VERSION ALLOW_AUDIO_PLAYBACK_CAPTURE PRIVATE_FLAG_ALLOW_NATIVE_HEAP_POINTER_TAGGING ]"
	print "    forceQueryable=false"
	if (r) {
		print "    queriesPackages=[]"
		print "    dataDir=/data/user/0/" p
	}
	print "    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]"
	print "    timeStamp=" t
	if (r) print "    firstInstallTime=" t
	print "    lastUpdateTime=" t
	print "    installerPackageName=" (installer == "" ? "null" : installer)
	if (sdk >= 33) print "    installerPackageUid=" (installer == "" ? -1 : 10043)
	print "    signatures=PackageSignatures{" hx(p, 7) " version:" (kind == "s" ? 3 : 2) ", signatures:[" sig(k) "], past signatures:[]}"
	print "    installPermissionsFixed=true"
	print "    pkgFlags=[ " fl " ]"
	if (kind == "u") {
		print "    declared permissions:"
		print "      " p ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION: prot=signature"
	}
	print "    requested permissions:"
	for (i = 1; i <= np; i++) { q = pl[i]; sub(/^\+/, "", q); print "      " q (r && (q in restricted) ? ": restricted=true" : "") }
	if (kind == "u") print "      " p ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION"
	print "    install permissions:"
	for (i = 1; i <= np; i++) { q = pl[i]; sub(/^\+/, "", q); if (!(q in dang)) print "      " q ": granted=true" }
	if (kind == "u") print "      " p ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION: granted=true"
	# The data folders are made anew by each wipe: new inode numbers.
	print "    User 0: ceDataInode=" ((uid * 37 + wipes * 7919) % 900000 + 10000) (r ? "" : " deDataInode=" ((uid * 41 + wipes * 7927) % 900000 + 10000)) \
	      " installed=" (inst == 1 ? "true" : "false") " hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=" en \
	      " instant=false virtual=false" (r ? "" : " quarantined=false")
	if (!r) {
		print "      installReason=" (kind == "s" ? 0 : 4)
		print "      dataDir=/data/user/0/" p
		print "      firstInstallTime=" t
		print "      uninstallReason=" (inst == 1 ? 0 : 1)
	}
	if (en >= 2) print "      lastDisabledCaller: com.android.shell"
	print "      gids=[3003]"
	print "      runtime permissions:"
	for (i = 1; i <= np; i++) {
		q = pl[i]; g = sub(/^\+/, "", q)
		if (q in dang) print "        " q ": granted=" (g ? "true" : "false") ", flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]"
	}
}

# An updated system app: the factory package the update replaced, as
# Android lists it after the live ones (its own versionName and paths, so a
# grep for versionName= finds two lines).
function hidden(k,   p, fdir, i, q, np, pl, fvc) {
	p = f[k, 2]; np = split(f[k, 6], pl, " ")
	fdir = f[k, 13]; sub(/\/[^\/]*\.apk$/, "", fdir)
	fvc = int(f[k, 5] * 0.9)
	print "  Package [" p "] (" hx(p, 9) "):"
	print "    " (r ? "userId=" : "appId=") f[k, 7]
	print "    pkg=Package{" hx(p, 10) " " p "}"
	print "    codePath=" fdir
	print "    resourcePath=" fdir
	print "    legacyNativeLibraryDir=" fdir "/lib"
	if (!r) print "    extractNativeLibs=false"
	print "    primaryCpuAbi=arm64-v8a"
	print "    secondaryCpuAbi=null"
	if (!r) print "    cpuAbiOverride=null"
	print "    versionCode=" fvc " minSdk=31 targetSdk=" sdk
	if (!r) print "    minExtensionVersions=[]"
	print "    versionName=" f[k, 12]
	if (!r) print "    usesNonSdkApi=false"
	print "    splits=[base]"
	print "    apkSigningVersion=3"
	print "    flags=[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA ]"
	print "    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE_VIA_SDK_VERSION ALLOW_AUDIO_PLAYBACK_CAPTURE PRIVILEGED PRIVATE_FLAG_ALLOW_NATIVE_HEAP_POINTER_TAGGING ]"
	print "    forceQueryable=false"
	print "    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]"
	print "    timeStamp=2008-12-31 16:00:00"
	print "    lastUpdateTime=2008-12-31 16:00:00"
	print "    installerPackageName=null"
	print "    signatures=PackageSignatures{" hx(p, 11) " version:0, signatures:[], past signatures:[]}"
	print "    installPermissionsFixed=false"
	print "    pkgFlags=[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA ]"
	print "    requested permissions:"
	for (i = 1; i <= np; i++) { q = pl[i]; sub(/^\+/, "", q); print "      " q (r && (q in restricted) ? ": restricted=true" : "") }
	print "    User 0: ceDataInode=0" (r ? "" : " deDataInode=0") " installed=true hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false" (r ? "" : " quarantined=false")
	if (!r) {
		print "      installReason=0"
		print "      dataDir=/data/user/0/" p
		print "      firstInstallTime=" f[k, 10]
		print "      uninstallReason=0"
	}
}
