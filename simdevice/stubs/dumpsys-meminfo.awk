# dumpsys meminfo: the whole-system report, or one process's (ENVIRON
# "target", a name or pid), from /proc/meminfo and the profile's process
# table (PID|USER|...|ARGS|RSS_KB|PSS_KB|OOM).  ENVIRON "up": uptime in ms.
BEGIN { up = ENVIRON["up"] + 0; target = ENVIRON["target"] }
function c(n,   s, neg) { n = int(n); s = ""; neg = n < 0; if (neg) n = -n
	while (n >= 1000) { s = sprintf(",%03d", n % 1000) s; n = int(n / 1000) }
	return (neg ? "-" : "") n s }
function k(n) { return sprintf("%11sK", c(n)) }
FILENAME ~ /meminfo$/ { v = $0; sub(/^[^:]*:[[:space:]]*/, "", v); sub(/ kB.*/, "", v); mem[substr($0, 1, index($0, ":") - 1)] = v + 0; next }
/^[[:space:]]*#/ || NF < 15 || $13 == "-" || $13 == "" { next }
{ n++; pid[n] = $1; name[n] = $12; sub(/ .*/, "", name[n]); rss[n] = $13; pss[n] = $14; oom[n] = $15 }
function byval(arr, idx,   i, j, t) {
	for (i = 1; i <= n; i++) idx[i] = i
	for (i = 2; i <= n; i++) { j = i; while (j > 1 && arr[idx[j - 1]] < arr[idx[j]]) { t = idx[j]; idx[j] = idx[j - 1]; idx[j - 1] = t; j-- } }
}
function section(what, arr,   idx, i, g, ng, tot, cats, nc) {
	print "Total " what " by process:"
	byval(arr, idx)
	for (i = 1; i <= n; i++) printf "%sK: %s (pid %d%s)\n", sprintf("%11s", c(arr[idx[i]])), name[idx[i]], pid[idx[i]], (oom[idx[i]] == "Foreground" || oom[idx[i]] == "Home" ? " / activities" : "")
	print ""
	print "Total " what " by OOM adjustment:"
	ng = split("Native|System|Persistent|Persistent Service|Foreground|Visible|Perceptible|Backup|A Services|Home|Previous|B Services|Cached", g, "|")
	for (j = 1; j <= ng; j++) {
		tot = 0; for (i = 1; i <= n; i++) if (oom[i] == g[j]) tot += arr[i]
		if (tot == 0) continue
		printf "%sK: %s\n", sprintf("%11s", c(tot)), g[j]
		for (i = 1; i <= n; i++) if (oom[idx[i]] == g[j]) printf "    %sK: %s (pid %d)\n", sprintf("%11s", c(arr[idx[i]])), name[idx[i]], pid[idx[i]]
	}
	print ""
	print "Total " what " by category:"
	tot = 0; for (i = 1; i <= n; i++) tot += arr[i]
	nc = split(".so mmap:0.18|Dalvik:0.16|Native:0.15|.art mmap:0.11|.jar mmap:0.09|Other mmap:0.07|.oat mmap:0.06|.apk mmap:0.05|EGL mtrack:0.04|Dalvik Other:0.03|.dex mmap:0.03|Unknown:0.015|Other dev:0.01|GL mtrack:0.01|Stack:0.005|Ashmem:0.002|.ttf mmap:0.001|Cursor:0|Gfx dev:0|Other mtrack:0", cats, "|")
	for (j = 1; j <= nc; j++) { split(cats[j], cv, ":"); printf "%sK: %s\n", sprintf("%11s", c(tot * cv[2])), cv[1] }
	print ""
}
END {
	if (target != "") {
		for (i = 1; i <= n; i++) if (name[i] == target || pid[i] == target) {
			printf "Applications Memory Usage (in Kilobytes):\nUptime: %d Realtime: %d\n\n", up, up
			printf "** MEMINFO in pid %d [%s] **\n", pid[i], name[i]
			print "                   Pss  Private  Private  SwapPss      Rss     Heap     Heap     Heap"
			print "                 Total    Dirty    Clean    Dirty    Total     Size    Alloc     Free"
			print "                ------   ------   ------   ------   ------   ------   ------   ------"
			p = pss[i]; r = rss[i]
			printf "  Native Heap %9d %8d %8d %8d %8d %8d %8d %8d\n", p * 0.3, p * 0.28, 0, p * 0.05, r * 0.25, p * 0.4, p * 0.33, p * 0.07
			printf "  Dalvik Heap %9d %8d %8d %8d %8d %8d %8d %8d\n", p * 0.2, p * 0.19, 0, p * 0.01, r * 0.15, p * 0.3, p * 0.22, p * 0.08
			printf "        TOTAL %9d %8d %8d %8d %8d %8d %8d %8d\n", p, p * 0.7, p * 0.1, p * 0.06, r, p * 0.7, p * 0.55, p * 0.15
			exit
		}
		print "No process found for: " target
		exit
	}
	print "Applications Memory Usage (in Kilobytes):"
	printf "Uptime: %d Realtime: %d\n\n\n", up, up
	section("RSS", rss)
	section("PSS", pss)
	tp = 0; for (i = 1; i <= n; i++) tp += pss[i]
	total = mem["MemTotal"]; free = mem["MemFree"]; cached = mem["Cached"]
	kernel = int(total * 0.12); used = tp + kernel
	printf "Total RAM: %s (status normal)\n", k(total)
	printf " Free RAM: %s (%s cached pss + %s cached kernel + %s free)\n", k(int(tp * 0.25) + cached + free), k(int(tp * 0.25)), k(cached), k(free)
	printf " Used RAM: %s (%s used pss + %s kernel)\n", k(used), k(tp), k(kernel)
	printf " Lost RAM: %s\n", k(total - used - cached - free > 0 ? total - used - cached - free : 0)
	printf "     ZRAM: %s physical used for %s in swap (%s total swap)\n", k(int((mem["SwapTotal"] - mem["SwapFree"]) / 3)), k(mem["SwapTotal"] - mem["SwapFree"]), k(mem["SwapTotal"])
	printf "   Tuning: 256 (large 512), oom   322,560K, restore limit   107,520K (high-end-gfx)\n"
}
