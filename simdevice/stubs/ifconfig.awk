# toybox ifconfig's report from the profile's ip-addr.txt (iproute2's
# "ip addr" text).  Counters are made up, stable per interface.  ENVIRON:
# all (1: interfaces that are down too), dev (only that one; unknown:
# toybox's error).
function mask(bits,   m, i, o, out) {
	out = ""
	for (i = 0; i < 4; i++) { o = (bits >= 8) ? 255 : (bits <= 0 ? 0 : 256 - 2 ^ (8 - bits)); bits -= 8; out = out (i ? "." : "") o }
	return out
}
function flush(   i, h) {
	if (name == "" || (dev != "" && name != dev) || (!up && !all && dev == "")) return
	found = 1
	if (kind == "loopback") printf "%-9s Link encap:Local Loopback  \n", name
	else if (hw != "") printf "%-9s Link encap:Ethernet  HWaddr %s\n", name, hw
	else printf "%-9s Link encap:UNSPEC  \n", name
	for (i = 1; i <= n4; i++) print v4[i]
	for (i = 1; i <= n6; i++) print v6[i]
	printf "          %s  MTU:%s  Metric:1\n", flags, mtu
	h = idx * 7919 + 104729
	printf "          RX packets:%d errors:0 dropped:0 overruns:0 frame:0 \n", h * 3
	printf "          TX packets:%d errors:0 dropped:0 overruns:0 carrier:0 \n", h * 2
	printf "          collisions:0 txqueuelen:%s \n", qlen
	printf "          RX bytes:%d TX bytes:%d \n\n", h * 3 * 612, h * 2 * 208
}
BEGIN { all = ENVIRON["all"] + 0; dev = ENVIRON["dev"] }
/^[0-9]+: / {
	flush()
	idx = $1 + 0; name = $2; sub(/[:@].*/, "", name)
	hw = ""; kind = ""; n4 = 0; n6 = 0; mtu = 1500; qlen = 1000
	for (i = 3; i <= NF; i++) { if ($i == "mtu") mtu = $(i + 1); if ($i == "qlen") qlen = $(i + 1) }
	f = $3; gsub(/[<>]/, "", f); nf = split(f, fl, ",")
	split("", has); for (i = 1; i <= nf; i++) has[fl[i]] = 1
	if ("LOWER_UP" in has) has["RUNNING"] = 1
	up = ("UP" in has); flags = ""
	# toybox's order of the flag words.
	no = split("UP BROADCAST DEBUG LOOPBACK POINTOPOINT NOTRAILERS RUNNING NOARP PROMISC ALLMULTI MASTER SLAVE MULTICAST", order, " ")
	for (i = 1; i <= no; i++) if (order[i] in has) flags = flags (flags == "" ? "" : " ") order[i]
	next
}
/^    link\/loopback/ { kind = "loopback"; next }
/^    link\/ether/ { hw = $2; next }
/^    inet / {
	split($2, a, "/"); line = "          inet addr:" a[1]
	for (i = 3; i <= NF; i++) if ($i == "brd") line = line "  Bcast:" $(i + 1)
	v4[++n4] = line "  Mask:" mask(a[2] + 0) " "
	next
}
/^    inet6 / {
	sc = "Global"; for (i = 3; i <= NF; i++) if ($i == "scope") sc = $(i + 1)
	sc = (sc == "host") ? "Host" : (sc == "link") ? "Link" : "Global"
	v6[++n6] = "          inet6 addr: " $2 " Scope: " sc
	next
}
END {
	flush()
	if (dev != "" && !found) { print "ifconfig: " dev ": No such device" > "/dev/stderr"; exit 1 }
}
