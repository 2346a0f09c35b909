# toybox df's table from the profile's df.txt
# (FILESYSTEM|1K-BLOCKS|USED|AVAILABLE|MOUNTPOINT, in mount order).
# ENVIRON: human (1: -h sizes), want (paths, one a line: only the volume
# each lies on, the mount with the longest matching mount point).
# Without paths, a device mounted in several places (bind mounts: the FUSE
# view of shared storage under /mnt/user/0/emulated, /storage/emulated...)
# is listed once, at its first mount, as toybox does; tmpfs instances are
# separate devices and each keep their row.
function hr(kb,   v, u, units) {
	v = kb * 1024; if (v == 0) return "0"
	units = " KMGTPE"; u = 1
	while (v > 999 && u < 7) { v /= 1024; u++ }
	if (u == 1) return sprintf("%d", v)
	return (v < 10 ? sprintf("%.1f", v) : sprintf("%d", v + 0.5)) substr(units, u, 1)
}
function under(path, mp) {
	return mp == "/" || path == mp || index(path, mp "/") == 1
}
BEGIN { human = ENVIRON["human"] + 0; nw = split(ENVIRON["want"], w, "\n"); if (w[nw] == "") nw-- }
/^[[:space:]]*#/ || NF < 5 { next }
{ m++; rfs[m] = $1; rsz[m] = $2; rus[m] = $3; rav[m] = $4; rmp[m] = $5 }
END {
	if (nw > 0) {
		for (i = 1; i <= nw; i++) {
			best = 0
			for (j = 1; j <= m; j++) if (under(w[i], rmp[j]) && (!best || length(rmp[j]) > length(rmp[best]))) best = j
			if (best) add(best)
		}
	} else {
		for (j = 1; j <= m; j++) {
			key = rfs[j] "|" rsz[j] "|" rus[j] "|" rav[j]
			if (rfs[j] ~ /^\// && (key in seen)) continue
			seen[key] = 1
			add(j)
		}
	}
	h1 = human ? "Size" : "1K-blocks"; h2 = "Used"; h3 = human ? "Avail" : "Available"
	w0 = 10; w1 = length(h1); w2 = length(h2); w3 = length(h3)
	for (i = 1; i <= n; i++) {
		if (length(fs[i]) > w0) w0 = length(fs[i]); if (length(s[i]) > w1) w1 = length(s[i])
		if (length(u[i]) > w2) w2 = length(u[i]); if (length(a[i]) > w3) w3 = length(a[i])
	}
	printf "%-*s %*s %*s %*s Use%% Mounted on\n", w0, "Filesystem", w1, h1, w2, h2, w3, h3
	for (i = 1; i <= n; i++)
		printf "%-*s %*s %*s %*s %4s %s\n", w0, fs[i], w1, s[i], w2, u[i], w3, a[i], p[i], mp[i]
}
function add(j,   pct) {
	n++; fs[n] = rfs[j]; mp[n] = rmp[j]
	pct = (rus[j] + rav[j]) ? int((rus[j] * 100 + (rus[j] + rav[j]) - 1) / (rus[j] + rav[j])) : 0
	if (human) { s[n] = hr(rsz[j]); u[n] = hr(rus[j]); a[n] = hr(rav[j]) } else { s[n] = rsz[j]; u[n] = rus[j]; a[n] = rav[j] }
	p[n] = pct "%"
}
