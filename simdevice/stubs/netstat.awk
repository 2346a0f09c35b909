# toybox netstat's Internet socket table from the profile's sockets.txt
# (NETID|STATE|RECV-Q|SEND-Q|LOCAL|PEER in ss's current form).  IPv6
# sockets are tcp6/udp6 rows, addresses unbracketed, port 0 as "*", TCP
# states in the kernel's names (ESTABLISHED, TIME_WAIT...), an unconnected
# UDP socket with no state.  ENVIRON: kinds, all, listen, procs.
function addr(s,   i, a, p) {
	i = match(s, /:[^:]*$/); a = substr(s, 1, i - 1); p = substr(s, i + 1)
	if (a ~ /^\[.*\]$/) a = substr(a, 2, length(a) - 2)
	if (p == "0") p = "*"
	return a ":" p
}
BEGIN {
	kinds = ENVIRON["kinds"]; all = ENVIRON["all"] + 0; listen = ENVIRON["listen"] + 0; procs = ENVIRON["procs"] + 0
	if (kinds == "") kinds = " tcp udp"
	name["ESTAB"] = "ESTABLISHED"; name["SYN-SENT"] = "SYN_SENT"; name["SYN-RECV"] = "SYN_RECV"
	name["FIN-WAIT-1"] = "FIN_WAIT1"; name["FIN-WAIT-2"] = "FIN_WAIT2"; name["TIME-WAIT"] = "TIME_WAIT"
	name["CLOSE-WAIT"] = "CLOSE_WAIT"; name["LAST-ACK"] = "LAST_ACK"; name["LISTEN"] = "LISTEN"
	name["CLOSING"] = "CLOSING"; name["UNCONN"] = ""
	print "Active Internet connections (" (all ? "servers and established" : listen ? "only servers" : "w/o servers") ")"
	printf "Proto Recv-Q Send-Q Local Address           Foreign Address         State      %s\n", (procs ? " PID/Program Name" : "")
}
/^[[:space:]]*#/ || NF < 6 { next }
{
	if (!index(kinds " ", " " $1 " ")) next
	server = ($2 == "LISTEN" || $2 == "UNCONN")
	if (!all && (listen ? !server : server)) next
	proto = $1 (index($5, "[") == 1 ? "6" : "")
	st = ($2 in name) ? name[$2] : $2
	# A listening socket's queues are its backlog to ss, empty to netstat.
	rq = ($2 == "LISTEN") ? 0 : $3; sq = ($2 == "LISTEN") ? 0 : $4
	printf "%-6s%6d%7d %-23s %-23s %-11s%s\n", proto, rq, sq, addr($5), addr($6), st, (procs ? " -" : "")
}
