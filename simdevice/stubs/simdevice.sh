# Shared helpers of the device's own tools (sourced by the stubs in
# /system/bin).  The profile's data lives read-only in /system/etc/simdevice;
# what the tools change lives in /data/system/simdevice.
SIM=/system/etc/simdevice
STATE=/data/system/simdevice

# conf KEY [DEFAULT]: a value of the device's device.conf.
conf() {
	typeset k v
	while IFS='=' read -r k v; do
		[[ $k == "$1" ]] && { print -r -- "$v"; return 0; }
	done <"$SIM/device.conf"
	print -r -- "${2-}"
}

# The caller's uid (0 or 2000).  /proc/self is the reading process, which is
# this shell itself here, since `read` is a builtin.
myuid() {
	typeset k a
	while read -r k a _; do
		[[ $k == Uid: ]] && { print -r -- "$a"; return; }
	done </proc/self/status
}

# run_main FUNC ARGS...: runs the tool, honouring the profile's output quirks:
# line_ending=crlf (older devices end lines with CR LF) and
# final_newline=0 (the last line of the output has no line break).
run_main() {
	typeset f=$1
	shift
	typeset le=$(conf line_ending lf) fn=$(conf final_newline 1)
	if [[ $le == crlf || $fn == 0 ]]; then
		set -o pipefail
		"$f" "$@" | crlf=$([[ $le == crlf ]] && echo 1 || echo 0) fin=$fn awk '
			BEGIN { crlf = ENVIRON["crlf"] + 0; fin = ENVIRON["fin"] + 0 }
			NR > 1 { printf "%s%s\n", prev, (crlf ? "\r" : "") }
			{ prev = $0 }
			END { if (NR) printf "%s%s", prev, (fin == 0 ? "" : (crlf ? "\r\n" : "\n")) }'
		return
	fi
	"$f" "$@"
}
