#!/bin/sh
# Writes packages.txt of the 200-app phone: the minimal phone's system
# packages and 200 user packages, the same every time. Names share prefixes
# (app1, app10, app100); a third hold sensitive permissions, some granted,
# some many; a few request nothing; one carries a factory version, so its
# dump has a "Hidden system packages:" block too.
#   ./make-packages.sh > packages.txt
here=$(dirname "$0")
echo '# KIND|NAME|LABEL|VERSIONNAME|VERSIONCODE|PERMISSIONS[|UID[|INSTALLER[|FLAGS]]] (made by make-packages.sh)'
grep '^s|' "$here/../../../../simdevice/profiles/minimal/packages.txt"
awk 'BEGIN {
	n = split("+android.permission.CAMERA android.permission.READ_CONTACTS +android.permission.ACCESS_FINE_LOCATION " \
	          "android.permission.RECORD_AUDIO +android.permission.READ_SMS android.permission.POST_NOTIFICATIONS " \
	          "+android.permission.BLUETOOTH_CONNECT android.permission.READ_MEDIA_IMAGES", s, " ")
	for (i = 0; i < 200; i++) {
		p = "android.permission.INTERNET android.permission.WAKE_LOCK"
		if (i % 3 == 0) p = p " " s[i % n + 1] " " s[(i + 3) % n + 1]
		if (i % 25 == 0) for (k = 1; k <= n; k++) p = p " " s[k]
		if (i % 11 == 0) p = ""
		installer = (i % 9 == 4) ? "-" : ""
		flags = (i == 42) ? "updated=0.9" : (i % 17 == 0) ? "disabled-user" : ""
		printf "u|com.bench.app%d|Bench App %d|1.%d|%d|%s|%d|%s|%s\n", i, i, i, 100 + i, p, 10100 + i, installer, flags
	}
}'
