# ss's socket listing from the profile's table (NETID|STATE|RECV-Q|SEND-Q|
# LOCAL|PEER, addresses written as current iproute2 prints them: IPv6 in
# brackets, wildcards 0.0.0.0 and [::], port *).  ENVIRON: kinds (blank
# separated netids, empty for tcp and udp... as ss's default), all, listen,
# fam (4, 6 or empty), layout:
#   android     the iproute2 of AOSP's external/iproute2 (a 4.x snapshot,
#               kept on Android 11-14): fixed 80-column layout, IPv4
#               wildcard "*", IPv6 unbracketed (":::5555"), port 0 as "*",
#               no Process column; the Netid column only when more than one
#               kind is asked for.
#   iproute2-5  current upstream: columns sized to their content, IPv6 in
#               brackets, "0.0.0.0:*", a trailing "Process" heading.
function split_ap(s, r,   i) { i = match(s, /:[^:]*$/); r[1] = substr(s, 1, i - 1); r[2] = substr(s, i + 1) }
function old_addr(a) {
	if (a ~ /^\[.*\]$/) return substr(a, 2, length(a) - 2)
	if (a == "0.0.0.0") return "*"
	return a
}
BEGIN {
	kinds = ENVIRON["kinds"]; all = ENVIRON["all"] + 0; listen = ENVIRON["listen"] + 0
	fam = ENVIRON["fam"]; layout = ENVIRON["layout"]
	nk = split(kinds, ks, " "); for (i = 1; i <= nk; i++) kind[ks[i]] = 1
	if (nk == 0) { kind["tcp"] = 1; kind["udp"] = 1; kind["raw"] = 1; kind["u_str"] = 1 }
}
/^[[:space:]]*#/ || NF < 6 { next }
{
	if (!($1 in kind)) next
	lis = ($2 == "LISTEN" || $2 == "UNCONN")
	if (listen && !lis) next
	if (!listen && !all && lis) next
	v6 = index($5, "[") == 1
	if (fam == 4 && v6) next
	if (fam == 6 && !v6) next
	n++; net[n] = $1; st[n] = $2; rq[n] = $3; sq[n] = $4
	split_ap($5, r); la[n] = r[1]; lp[n] = r[2]
	split_ap($6, r); pa[n] = r[1]; pp[n] = r[2]
}
END { if (layout == "iproute2-5") modern(); else android() }

function android(   nkinds, k, netid_w, state_w, addrp_w, serv_w, addr_w, i) {
	nkinds = 0; for (k in kind) nkinds++
	netid_w = (nkinds > 1) ? 5 : 0
	# One state asked for (UDP without -a or -l: connected ones only) drops
	# the State column.
	state_w = (nkinds == 1 && ("udp" in kind) && !all && !listen) ? 0 : 10
	addrp_w = 80 - (netid_w + 1) - (state_w + 1) - 14
	if (addrp_w % 2) { if (netid_w) netid_w++; else if (state_w) state_w++ }
	addrp_w = int(addrp_w / 2) - 1
	serv_w = 5
	if (addrp_w < 15 + serv_w + 1) addrp_w = 15 + serv_w + 1
	addr_w = addrp_w - serv_w - 1
	if (netid_w) printf "%-*s ", netid_w, "Netid"
	if (state_w) printf "%-*s ", state_w, "State"
	printf "%-6s %-6s ", "Recv-Q", "Send-Q"
	printf "%*s:%-*s %*s:%-*s\n", addr_w, "Local Address", serv_w, "Port", addr_w, "Peer Address", serv_w, "Port"
	for (i = 1; i <= n; i++) {
		if (netid_w) printf "%-*s ", netid_w, net[i]
		if (state_w) printf "%-*s ", state_w, st[i]
		printf "%-6d %-6d ", rq[i], sq[i]
		endpoint(old_addr(la[i]), lp[i], addr_w, serv_w)
		endpoint(old_addr(pa[i]), pp[i], addr_w, serv_w)
		printf "\n"
	}
}
# IPv6 addresses wider than the column push it out in steps of four, as
# that ss does.
function endpoint(a, p, addr_w, serv_w,   w) {
	w = addr_w
	if (index(a, ":") && length(a) > addr_w) w = addr_w + int((length(a) - addr_w + 3) / 4) * 4
	if (p == "0") p = "*"
	printf "%*s:%-*s ", w, a, serv_w, p
}

function modern(   wla, wlp, wpa, wpp, i) {
	wla = 13; wlp = 4; wpa = 12; wpp = 4
	for (i = 1; i <= n; i++) {
		if (length(la[i]) > wla) wla = length(la[i]); if (length(lp[i]) > wlp) wlp = length(lp[i])
		if (length(pa[i]) > wpa) wpa = length(pa[i]); if (length(pp[i]) > wpp) wpp = length(pp[i])
	}
	printf "%-5s %-9s %-6s %-6s %*s:%-*s %*s:%-*s Process\n", "Netid", "State", "Recv-Q", "Send-Q", wla, "Local Address", wlp, "Port", wpa, "Peer Address", wpp, "Port"
	for (i = 1; i <= n; i++)
		printf "%-5s %-9s %-6s %-6s %*s:%-*s %*s:%-*s\n", net[i], st[i], rq[i], sq[i], wla, la[i], wlp, lp[i], wpa, pa[i], wpp, pp[i]
}
