# toybox top's batch report from /proc/meminfo and the profile's process
# table (PID|USER|PR|NI|VIRT|RES|SHR|S|%CPU|%MEM|TIME+|ARGS|...).
# ENVIRON: ncpu, limit (0: all rows), me (the caller's user name).
FILENAME ~ /meminfo$/ {
	v = $0; sub(/^[^:]*:[[:space:]]*/, "", v); sub(/ kB.*/, "", v)
	mem[substr($0, 1, index($0, ":") - 1)] = v + 0
	next
}
/^[[:space:]]*#/ || NF < 12 { next }
{
	n++; row[n] = $0; cpu[n] = $9 + 0
	if ($1 + 0 > maxpid) maxpid = $1 + 0
	if ($8 == "R") running++; else if ($8 == "T") stopped++; else if ($8 == "Z") zombie++; else sleeping++
	busy += $9
}
END {
	ncpu = ENVIRON["ncpu"] + 0; limit = ENVIRON["limit"] + 0
	# top is the newest process: its pid comes after every pid of the table.
	n++; row[n] = (maxpid + 37) "|" ENVIRON["me"] "|20|0|10G|4.1M|3.2M|R|3.0|0.0|0:00.03|top -n 1 -b"
	cpu[n] = 3.0; running++; busy += 3
	printf "Tasks: %d total, %3d running, %3d sleeping, %3d stopped, %3d zombie\n", n, running, sleeping, stopped, zombie
	printf "  Mem: %8dK total, %8dK used, %8dK free, %8dK buffers\n", mem["MemTotal"], mem["MemTotal"] - mem["MemFree"], mem["MemFree"], mem["Buffers"]
	printf " Swap: %8dK total, %8dK used, %8dK free, %8dK cached\n", mem["SwapTotal"], mem["SwapTotal"] - mem["SwapFree"], mem["SwapFree"], mem["Cached"]
	total = ncpu * 100; user = int(busy * 0.6); sys = int(busy * 0.35)
	printf "%d%%cpu %3d%%user %3d%%nice %3d%%sys %3d%%idle %3d%%iow %3d%%irq %3d%%sirq %3d%%host\n", total, user, 0, sys, total - user - sys, 0, 0, 1, 0
	printf "  PID USER         PR  NI VIRT  RES  SHR S[%%CPU] %%MEM     TIME+ ARGS\n"
	# Highest %CPU first; equal ones keep the table order.
	for (i = 1; i <= n; i++) idx[i] = i
	for (i = 2; i <= n; i++) { j = i; while (j > 1 && cpu[idx[j - 1]] < cpu[idx[j]]) { t = idx[j]; idx[j] = idx[j - 1]; idx[j - 1] = t; j-- } }
	for (i = 1; i <= n && (limit == 0 || i <= limit); i++) {
		split(row[idx[i]], f, "|")
		printf "%5d %-12s %2s %3s %4s %4s %4s %s %4.1f %5.1f %9s %s\n", f[1], substr(f[2], 1, 12), f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11], f[12]
	}
}
