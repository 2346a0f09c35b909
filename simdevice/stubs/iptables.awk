# iptables' rule table: reads the stored table (iptables-save form), applies
# one command, prints what the command prints and, when the table changed,
# writes it to ENVIRON["tmp"] (and "<tmp>.ok" as the sign of success).
# Every value comes through ENVIRON, as data: op chain num target specs
# (the rule's words joined by \037) numeric verbose lines table ver v6 tmp.
# Whether a stored rule jumps to chain c (names are compared, never used as
# patterns).
function jumps_to(r, c) { return index(r " ", " -j " c " ") > 0 }
function err(msg, code) { print msg > "/dev/stderr"; status = code; exit code }
function isaddr(a,   p, n, i, q) {
	if (v6) return a ~ /^[0-9a-fA-F:]+(\/[0-9]+)?$/
	n = split(a, p, "/"); if (n > 2) return 0
	if (n == 2 && (p[2] !~ /^[0-9]+$/ || p[2] > 32)) return 0
	if (split(p[1], q, ".") != 4) return 0
	for (i = 1; i <= 4; i++) if (q[i] !~ /^[0-9]+$/ || q[i] > 255) return 0
	return 1
}
# Turns the words of a rule into the stored "-A CHAIN ..." text.
function canon(c, words, nw,   i, w, out, v) {
	out = "-A " c
	for (i = 1; i <= nw; i++) {
		w = words[i]
		if (w == "--source" || w == "--src") w = "-s"
		if (w == "--destination" || w == "--dst") w = "-d"
		if (w == "--protocol") w = "-p"
		if (w == "--jump") w = "-j"
		if (w == "--in-interface") w = "-i"
		if (w == "--out-interface") w = "-o"
		if (w == "--match") w = "-m"
		if (w == "--destination-port") w = "--dport"
		if (w == "--source-port") w = "--sport"
		if ((w == "-s" || w == "-d") && i < nw) {
			v = words[++i]
			if (!isaddr(v)) err(ver ": host/network `" v "' not found\nTry `iptables -h' or 'iptables --help' for more information.", 2)
			if (index(v, "/") == 0) v = v (v6 ? "/128" : "/32")
			out = out " " w " " v; continue
		}
		if ((w == "--dport" || w == "--sport") && !hasproto) err(ver ": unknown option \"" w "\"\nTry `iptables -h' or 'iptables --help' for more information.", 2)
		if (w == "-p" && i < nw) { hasproto = 1; out = out " -p " words[++i]; if (words[i] == "tcp" || words[i] == "udp") out = out " -m " words[i]; continue }
		if (w == "-j" && i < nw) {
			v = words[++i]
			if (v !~ /^(ACCEPT|DROP|REJECT|RETURN|LOG|QUEUE|NFQUEUE|MARK|CONNMARK|MASQUERADE|SNAT|DNAT|REDIRECT|TCPMSS|NFLOG)$/ && !(v in policy))
				err("iptables: No chain/target/match by that name.", 1)
			out = out " -j " v; continue
		}
		out = out " " w
	}
	return out
}
function show_addr(a) {
	if (a == "") return numeric ? (v6 ? "::/0" : "0.0.0.0/0") : "anywhere"
	if (!numeric) { if (v6) sub(/\/128$/, "", a); else sub(/\/32$/, "", a) }
	return a
}
function listing(c,   i, n, w, j, tgt, prot, src, dst, extra, refs, inif, outif, k) {
	if (c in policy && policy[c] != "-") printf "Chain %s (policy %s", c, policy[c]
	else { refs = 0; for (k = 1; k <= nrules; k++) if (rchain[k] != c && jumps_to(rule[k], c)) refs++; printf "Chain %s (%d references", c, refs }
	if (verbose && policy[c] != "-") printf " 0 packets, 0 bytes"
	print ")"
	if (lines) printf "%-4s ", "num"
	if (verbose) printf "%5s %5s ", "pkts", "bytes"
	printf "%-10s %-4s %-3s ", "target", "prot", "opt"
	if (verbose) printf "%-6s %-6s ", "in", "out"
	printf "%-20s %-20s\n", "source", "destination"
	n = 0
	for (i = 1; i <= nrules; i++) {
		if (rchain[i] != c) continue
		n++
		w = split(rule[i], t, " ")
		tgt = ""; prot = "all"; src = ""; dst = ""; extra = ""; inif = "*"; outif = "*"
		for (j = 3; j <= w; j++) {
			if (t[j] == "-j") tgt = t[++j]
			else if (t[j] == "-p") prot = t[++j]
			else if (t[j] == "-s") src = t[++j]
			else if (t[j] == "-d") dst = t[++j]
			else if (t[j] == "-i") inif = t[++j]
			else if (t[j] == "-o") outif = t[++j]
			else if (t[j] == "-m") { j++; if (t[j] == "tcp" || t[j] == "udp") extra = extra " " t[j] }
			else if (t[j] == "--dport") extra = extra " dpt:" t[++j]
			else if (t[j] == "--sport") extra = extra " spt:" t[++j]
			else if (t[j] == "--state" || t[j] == "--ctstate") extra = extra " state " t[++j]
			else if (t[j] == "--reject-with") extra = extra " reject-with " t[++j]
		}
		if (lines) printf "%-4d ", n
		if (verbose) printf "%5d %5d ", 0, 0
		printf "%-10s %-4s %-3s ", tgt, prot, "--"
		if (verbose) printf "%-6s %-6s ", inif, outif
		printf "%-20s %-20s%s\n", show_addr(src), show_addr(dst), substr(extra, 2)
	}
}
BEGIN {
	status = 0
	op = ENVIRON["op"]; chain = ENVIRON["chain"]; num = ENVIRON["num"]; target = ENVIRON["target"]
	specs = ENVIRON["specs"]; numeric = ENVIRON["numeric"] + 0; verbose = ENVIRON["verbose"] + 0
	lines = ENVIRON["lines"] + 0; table = ENVIRON["table"]; ver = ENVIRON["ver"]
	v6 = ENVIRON["v6"] + 0; tmp = ENVIRON["tmp"]
}
/^:/ { c = substr($1, 2); policy[c] = $2; order[++nch] = c; next }
/^-A / { nrules++; rule[nrules] = $0; rchain[nrules] = $2; next }
END {
	if (status) exit status
	nw = (specs == "") ? 0 : split(specs, words, "\037")
	if (chain != "" && op != "-N" && !(chain in policy))
		err(op == "-L" || op == "-S" || op == "-F" ? "iptables: No chain/target/match by that name." : "iptables: No chain/target/match by that name.", 1)
	changed = 0
	if (op == "-A") { nrules++; rule[nrules] = canon(chain, words, nw); rchain[nrules] = chain; changed = 1 }
	else if (op == "-I") {
		r = canon(chain, words, nw); pos = (num == "") ? 1 : num + 0
		k = 0; at = nrules + 1
		for (i = 1; i <= nrules; i++) if (rchain[i] == chain && ++k == pos) { at = i; break }
		if (pos > k + 1) err("iptables: Index of insertion too big.", 1)
		if (at == nrules + 1) { for (i = nrules; i >= 1; i--) if (rchain[i] == chain) { at = i + 1; break } }
		for (i = nrules; i >= at; i--) { rule[i + 1] = rule[i]; rchain[i + 1] = rchain[i] }
		rule[at] = r; rchain[at] = chain; nrules++; changed = 1
	}
	else if (op == "-D" || op == "-C") {
		found = 0
		if (nw == 1 && words[1] ~ /^[0-9]+$/) {
			k = 0; for (i = 1; i <= nrules; i++) if (rchain[i] == chain && ++k == words[1] + 0) { found = i; break }
			if (!found) err("iptables: Index of deletion too big.", 1)
		} else {
			r = canon(chain, words, nw)
			for (i = 1; i <= nrules; i++) if (rule[i] == r) { found = i; break }
			if (!found) err("iptables: Bad rule (does a matching rule exist in that chain?).", 1)
		}
		if (op == "-D") { for (i = found; i < nrules; i++) { rule[i] = rule[i + 1]; rchain[i] = rchain[i + 1] } nrules--; changed = 1 }
	}
	else if (op == "-N") { if (chain in policy) err("iptables: Chain already exists.", 1); policy[chain] = "-"; order[++nch] = chain; changed = 1 }
	else if (op == "-P") {
		if (policy[chain] == "-") err("iptables: Bad built-in chain name.", 1)
		if (target !~ /^(ACCEPT|DROP)$/) err("iptables: Bad policy name. Run `dmesg' for more information.", 1)
		policy[chain] = target; changed = 1
	}
	else if (op == "-F") { k = 0; for (i = 1; i <= nrules; i++) if (chain != "" && rchain[i] != chain) { rule[++k] = rule[i]; rchain[k] = rchain[i] } nrules = k; changed = 1 }
	else if (op == "-X") {
		k = 0
		for (i = 1; i <= nch; i++) {
			c = order[i]
			if ((chain == "" || c == chain) && policy[c] == "-") {
				for (j = 1; j <= nrules; j++) if (jumps_to(rule[j], c)) err("iptables: Too many links.", 1)
				delete policy[c]; continue
			}
			order[++k] = c
		}
		nch = k; changed = 1
	}
	else if (op == "-L") { first = 1; for (i = 1; i <= nch; i++) if (chain == "" || order[i] == chain) { if (!first) print ""; first = 0; listing(order[i]) } }
	else if (op == "-S") {
		for (i = 1; i <= nch; i++) if (chain == "" || order[i] == chain) print (policy[order[i]] == "-" ? "-N " order[i] : "-P " order[i] " " policy[order[i]])
		for (i = 1; i <= nrules; i++) if (chain == "" || rchain[i] == chain) print rule[i]
	}
	if (changed) {
		for (i = 1; i <= nch; i++) print ":" order[i] " " policy[order[i]] > tmp
		for (i = 1; i <= nrules; i++) print rule[i] > tmp
		close(tmp)
		print "" > (tmp ".ok")
	}
}
