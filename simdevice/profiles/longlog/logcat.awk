# Writes 12,600 threadtime lines: per buffer a block behind its
# "--------- beginning of" divider, each block in time order and the blocks
# overlapping in time, as logd keeps them.  A few known lines mark the
# start, the middle and the end (LongLogMarker).  Run by build-root.sh with
# -v now=EPOCH.
function stamp(t) { return strftime("%m-%d %H:%M:%S", int(t)) sprintf(".%03d", int((t - int(t)) * 1000)) }
function block(buf, count, step, pid, tags,   i, t, nt, tg, lv) {
	print "--------- beginning of " buf
	nt = split(tags, tg, " ")
	t = now - 7200 + step / 3
	for (i = 1; i <= count; i++) {
		t += step
		lv = substr("VDIIIIWWE", i % 9 + 1, 1)
		if (buf == "main" && (i == 1 || i == int(count / 2) || i == count))
			printf "%s %5d %5d I LongLogMarker: main line %d of %d\n", stamp(t), pid, pid, i, count
		else
			printf "%s %5d %5d %s %s: %s event %d\n", stamp(t), pid, pid + i % 7, lv, tg[i % nt + 1], buf, i
	}
}
BEGIN {
	block("main", 9000, 0.79, 2210, "GmsCoreXrpcWrapper WifiService ActivityTaskManager Gecko StatusBar")
	block("system", 3000, 2.37, 1101, "ActivityManager PackageManager BroadcastQueue PowerManagerService")
	block("crash", 12, 500, 5871, "AndroidRuntime libc DEBUG")
	block("events", 588, 12.2, 1101, "am_proc_start am_kill wm_task_moved")
}
