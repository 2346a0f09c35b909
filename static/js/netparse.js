// Readers for the network page's raw captures. Pure: text in, records out.

/**
 * `ss -tuna` lines -> [{ protocol, state, local, peer, raw }]. The header
 * line, blank lines and lines of fewer than six fields are left out.
 */
export function parseSocketListing(text) {
  const rows = [];
  for (const raw of (text ?? '').split(/\r\n|\r|\n/)) {
    const fields = raw.trim().split(/\s+/);
    if (fields.length < 6) continue;
    if (fields[0] === 'Netid' || fields[0] === 'State') continue;
    rows.push({ protocol: fields[0], state: fields[1], local: fields[4], peer: fields[5], raw });
  }
  return rows;
}

/** `ip addr show` -> [{ name, state, addresses: ["inet 10.0.2.15/24", ...] }]. */
export function parseInterfaces(text) {
  const interfaces = [];
  let current = null;
  for (const line of (text ?? '').split(/\r\n|\r|\n/)) {
    const head = /^\d+:\s+([^:\s]+?)(?:@\S+)?:\s+<[^>]*>(.*)$/.exec(line);
    if (head) {
      const state = /\bstate\s+(\S+)/.exec(head[2]);
      current = { name: head[1], state: state ? state[1] : '', addresses: [] };
      interfaces.push(current);
      continue;
    }
    const address = /^\s+(inet6?)\s+(\S+)/.exec(line);
    if (address && current) current.addresses.push(`${address[1]} ${address[2]}`);
  }
  return interfaces;
}

/** The port of a socket address ("10.0.2.15:443", "[::1]:80", "*:*"), or null. */
export function portOf(address) {
  const match = /:(\d+)$/.exec(address ?? '');
  return match ? Number(match[1]) : null;
}

/** A port typed by a person: digits only, 1 to 65535; else null. */
export function parsePort(text) {
  if (!/^\d{1,5}$/.test(text ?? '')) return null;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : null;
}
