# logcat's view of the stored log (threadtime lines in one block per buffer,
# each block behind "--------- beginning of BUFFER" and in time order).
# Prints the chosen buffers merged by time, a buffer's divider before its
# first line shown.  Every option comes through ENVIRON, as data:
#   fmt    brief time tag process raw threadtime (others print threadtime)
#   tail   N: only the last N lines; "MM-DD hh:mm:ss.mmm": lines from then
#   specs  blank separated TAG:LEVEL filters, "*" for every tag
#   bufs   ",main,system,..." the buffers to show
#   regex  only messages it matches
function lvl(c) { return index("VDIWEFS", c) }
function allowed(tag, l) {
	if (tag in want) return lvl(l) >= want[tag]
	return lvl(l) >= deflvl
}
BEGIN {
	fmt = ENVIRON["fmt"]; tail = ENVIRON["tail"]; bufs = ENVIRON["bufs"] ","; regex = ENVIRON["regex"]
	deflvl = 1
	n = split(ENVIRON["specs"], s, " ")
	for (i = 1; i <= n; i++) {
		k = s[i]; l = "V"
		if (index(k, ":")) { l = substr(k, index(k, ":") + 1, 1); k = substr(k, 1, index(k, ":") - 1) }
		if (k == "*") deflvl = lvl(l); else want[k] = lvl(l)
	}
	buf = "main"
	since = (tail ~ /^[0-9][0-9]-/) ? tail : ""
	count = (since == "" && tail != "") ? tail + 0 : 0
}
{ sub(/\r$/, "") }
/^--------- beginning of / { buf = $4; if (!(buf in nb)) { nb[buf] = 0; order[++nbuf] = buf }; next }
{
	if (!index(bufs, "," buf ",")) next
	tag = $0; sub(/^[^ ]+ +[^ ]+ +[0-9]+ +[0-9]+ +[A-Z] /, "", tag)
	msg = tag; sub(/^[^:]*: ?/, "", msg); sub(/ *:.*$/, "", tag)
	lv = $5
	if (!allowed(tag, lv)) next
	if (regex != "" && msg !~ regex) next
	stamp = $1 " " $2
	if (since != "" && stamp < since) next
	if (fmt == "brief") line = sprintf("%s/%s(%5d): %s", lv, tag, $3, msg)
	else if (fmt == "time") line = sprintf("%s %s %s/%s(%5d): %s", $1, $2, lv, tag, $3, msg)
	else if (fmt == "tag") line = sprintf("%s/%s: %s", lv, tag, msg)
	else if (fmt == "process") line = sprintf("%s(%5d) %s  (%s)", lv, $3, msg, tag)
	else if (fmt == "raw") line = msg
	else line = $0
	if (!(buf in nb)) { nb[buf] = 0; order[++nbuf] = buf }
	k = ++nb[buf]; at[buf, k] = stamp; text[buf, k] = line
	total++
}
END {
	# Merge the buffers by time; on equal times the earlier buffer first.
	for (i = 1; i <= nbuf; i++) pos[order[i]] = 1
	for (m = 1; m <= total; m++) {
		best = ""
		for (i = 1; i <= nbuf; i++) {
			b = order[i]
			if (pos[b] > nb[b]) continue
			if (best == "" || at[b, pos[b]] < at[best, pos[best]]) best = b
		}
		mb[m] = best; ml[m] = text[best, pos[best]]; pos[best]++
	}
	start = (count > 0 && total > count) ? total - count + 1 : 1
	for (m = start; m <= total; m++) {
		if (!(mb[m] in shown)) { shown[mb[m]] = 1; print "--------- beginning of " mb[m] }
		print ml[m]
	}
}
