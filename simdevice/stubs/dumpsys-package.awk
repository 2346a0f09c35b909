BEGIN { want = ENVIRON["want"]; unusual = ENVIRON["unusual"] == 1 }
function hx(s, salt,   h, i) { h = 5381 + salt; for (i = 1; i <= length(s); i++) h = (h * 33 + index("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ._-~=", substr(s, i, 1))) % 268435399; return sprintf("%07x", h) }
FILENAME ~ /permissions.txt$/ { if ($3 ~ /dangerous/) dang[$1] = 1; next }
$2 != want { next }
{ found = 1; kind = $1; label = $3; vn = $4; vc = $5; np = split($6, perms, " "); uid = $7; inst = $8; cp = $9; t = $10; installer = $11; fver = $12; fcp = $13 }
END {
	if (!found) { print "Unable to find package: " want; exit }
	dir = cp; sub(/\/[^\/]*\.apk$/, "", dir)
	sdk = (kind == "s") ? 34 : 26 + (length(want) % 8)
	print "Activity Resolver Table:"
	print "  Non-Data Actions:"
	print "      android.intent.action.MAIN:"
	print "        " hx(want, 1) " " want "/.MainActivity filter " hx(want, 2)
	print "          Action: \"android.intent.action.MAIN\""
	print "          Category: \"android.intent.category.LAUNCHER\""
	print ""
	if (kind == "u") {
		print "Permissions:"
		print "  Permission [" want ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION] (" hx(want, 3) "):"
		print "    sourcePackage=" want
		print "    uid=" uid " gids=[] type=0 prot=signature"
		print "    perm=PermissionInfo{" hx(want, 4) " " want ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION}"
		print "    flags=0x0"
		print ""
	}
	print "Key Set Manager:"
	print "  [" want "]"
	print "      Signing KeySets: " (length(want) * 7 % 90 + 3)
	print ""
	print "Packages:"
	print "  Package [" want "] (" hx(want, 5) "):"
	print "    appId=" uid
	print "    pkg=Package{" hx(want, 6) " " want "}"
	print "    codePath=" dir
	print "    resourcePath=" dir
	print "    legacyNativeLibraryDir=" dir "/lib"
	print "    extractNativeLibs=false"
	print "    primaryCpuAbi=" (kind == "s" ? "null" : "arm64-v8a")
	print "    secondaryCpuAbi=null"
	print "    cpuAbiOverride=null"
	print "    versionCode=" vc " minSdk=" (kind == "s" ? 34 : 24) " targetSdk=" sdk
	print "    minExtensionVersions=[]"
	print "    versionName=" vn
	if (unusual) {
		print "    application: label='" label "' icon='res/mipmap-anydpi-v26/ic_launcher.xml'"
		print "    installLocation=" (kind == "s" ? "internalOnly" : "auto")
	}
	print "    usesNonSdkApi=false"
	print "    splits=[base]"
	print "    apkSigningVersion=" (kind == "s" ? 3 : 2)
	fl = (kind == "s") ? "SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA" : "HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP"
	if (fver != "") fl = "SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA UPDATED_SYSTEM_APP"
	print "    flags=[ " fl " ]"
	print "    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE_VIA_SDK_VERSION ALLOW_AUDIO_PLAYBACK_CAPTURE PRIVATE_FLAG_ALLOW_NATIVE_HEAP_POINTER_TAGGING ]"
	print "    forceQueryable=false"
	print "    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]"
	print "    timeStamp=" t
	print "    lastUpdateTime=" t
	print "    installerPackageName=" (installer == "" ? "null" : installer)
	print "    installerPackageUid=" (installer == "" ? -1 : 10043)
	print "    signatures=PackageSignatures{" hx(want, 7) " version:2, signatures:[" hx(want, 8) "], past signatures:[]}"
	print "    installPermissionsFixed=true"
	print "    pkgFlags=[ " fl " ]"
	if (kind == "u") {
		print "    declared permissions:"
		print "      " want ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION: prot=signature"
	}
	print "    requested permissions:"
	for (i = 1; i <= np; i++) { p = perms[i]; sub(/^\+/, "", p); print "      " p }
	if (kind == "u") print "      " want ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION"
	print "    install permissions:"
	for (i = 1; i <= np; i++) { p = perms[i]; sub(/^\+/, "", p); if (!(p in dang)) print "      " p ": granted=true" }
	if (kind == "u") print "      " want ".DYNAMIC_RECEIVER_NOT_EXPORTED_PERMISSION: granted=true"
	print "    User 0: ceDataInode=" (uid * 37 % 900000 + 10000) " deDataInode=" (uid * 41 % 900000 + 10000) " installed=" (inst == 1 ? "true" : "false") " hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false quarantined=false"
	print "      installReason=" (kind == "s" ? 0 : 4)
	print "      dataDir=/data/user/0/" want
	print "      firstInstallTime=" t
	print "      uninstallReason=" (inst == 1 ? 0 : 1)
	print "      gids=[3003]"
	print "      runtime permissions:"
	for (i = 1; i <= np; i++) {
		p = perms[i]; g = sub(/^\+/, "", p)
		if (p in dang) print "        " p ": granted=" (g ? "true" : "false") ", flags=[ USER_SET|USER_SENSITIVE_WHEN_GRANTED|USER_SENSITIVE_WHEN_DENIED]"
	}
	print ""
	if (fver != "") hidden()
	print "Queries:"
	print "  system apps queryable: false"
	print "  queries via forceQueryable:"
	print "  queries via package name:"
	print "  queries via component:"
	print "  queryable via interaction:"
	print "    User 0:"
	print "      [com.android.shell,com.android.systemui]:"
	print "        " want
}

# An updated system app: the factory package the update replaced, as
# Android lists it after the live one (its own versionName and paths, so a
# grep for versionName= finds two lines).
function hidden(   fdir, i, p, fvc) {
	fdir = fcp; sub(/\/[^\/]*\.apk$/, "", fdir)
	fvc = int(vc * 0.9)
	print "Hidden system packages:"
	print "  Package [" want "] (" hx(want, 9) "):"
	print "    appId=" uid
	print "    pkg=Package{" hx(want, 10) " " want "}"
	print "    codePath=" fdir
	print "    resourcePath=" fdir
	print "    legacyNativeLibraryDir=" fdir "/lib"
	print "    extractNativeLibs=false"
	print "    primaryCpuAbi=arm64-v8a"
	print "    secondaryCpuAbi=null"
	print "    cpuAbiOverride=null"
	print "    versionCode=" fvc " minSdk=31 targetSdk=34"
	print "    minExtensionVersions=[]"
	print "    versionName=" fver
	print "    usesNonSdkApi=false"
	print "    splits=[base]"
	print "    apkSigningVersion=3"
	print "    flags=[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA ]"
	print "    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZE_MODE_RESIZEABLE_VIA_SDK_VERSION ALLOW_AUDIO_PLAYBACK_CAPTURE PRIVILEGED PRIVATE_FLAG_ALLOW_NATIVE_HEAP_POINTER_TAGGING ]"
	print "    forceQueryable=false"
	print "    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]"
	print "    timeStamp=2008-12-31 16:00:00"
	print "    lastUpdateTime=2008-12-31 16:00:00"
	print "    installerPackageName=null"
	print "    signatures=PackageSignatures{" hx(want, 11) " version:0, signatures:[], past signatures:[]}"
	print "    installPermissionsFixed=false"
	print "    pkgFlags=[ SYSTEM HAS_CODE ALLOW_CLEAR_USER_DATA ]"
	print "    requested permissions:"
	for (i = 1; i <= np; i++) { p = perms[i]; sub(/^\+/, "", p); print "      " p }
	print "    User 0: ceDataInode=0 deDataInode=0 installed=true hidden=false suspended=false distractionFlags=0 stopped=false notLaunched=false enabled=0 instant=false virtual=false quarantined=false"
	print "      installReason=0"
	print "      dataDir=/data/user/0/" want
	print "      firstInstallTime=" t
	print "      uninstallReason=0"
	print ""
}
