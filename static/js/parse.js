// Readers for the text that Android tools print. The service hands the pages
// the device's output untouched, so everything the dashboard shows beyond
// the raw text is worked out here. Every reader is lenient: unknown layouts
// give null (or empty lists) rather than throwing, and the caller then falls
// back to showing the raw text.

/** The service reports a failed device command as text starting like this. */
export function isFailureText(text) {
  return typeof text === 'string' && /^\s*(Error|Exception): /.test(text);
}

/** Sizes as df -h prints them ("3.4G", "232K", "0", "919.5M") -> bytes. */
export function parseHumanSize(text) {
  const m = /^(\d+(?:\.\d+)?)([KMGTPE]?)i?B?$/i.exec((text ?? '').trim());
  if (!m) return null;
  const power = ' KMGTPE'.indexOf(m[2].toUpperCase() || ' ');
  return Number(m[1]) * 1024 ** Math.max(power, 0);
}

/** Bytes -> "3.4 GB" style text, binary multiples as Android reports them. */
export function formatBytes(bytes) {
  if (bytes == null || !Number.isFinite(bytes)) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 100 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${units[unit]}`;
}

/**
 * Battery lines filtered on "level": the charge is the line that reads
 * "level: NN" on its own ("Capacity level: -1" and friends are other
 * figures). Returns 0..100 or null.
 */
export function parseBatteryLevel(text) {
  if (!text || isFailureText(text)) return null;
  for (const line of text.split('\n')) {
    const m = /^\s*level:\s*(-?\d+)\s*$/.exec(line);
    if (m) {
      const level = Number(m[1]);
      return level >= 0 && level <= 100 ? level : null;
    }
  }
  return null;
}

function splitColumns(line) {
  return line.trim().split(/\s+/);
}

/**
 * A df table, in the layouts Android devices print:
 *   toybox / GNU, -h:  Filesystem Size Used Avail Use% Mounted on
 *   toybox / GNU:      Filesystem 1K-blocks Used Available Use% Mounted on
 *   old toolbox:       Filesystem Size Used Free Blksize   (first column is the mount point)
 * Returns { rows: [{filesystem, size, used, avail, percent, mount,
 * sizeBytes, usedBytes, availBytes}], notes: [line] } where size, used and
 * avail are display texts ("110G", or worked out from 1K blocks), percent
 * is 0..100 or null, and notes are lines that are not rows ("...
 * Permission denied"). Returns null when no header is recognised.
 */
export function parseDfTable(text) {
  if (!text || isFailureText(text)) return null;
  const lines = text.split('\n').filter((l) => l.trim() !== '');
  const headerIndex = lines.findIndex((l) => /^\s*Filesystem\s/.test(l));
  if (headerIndex < 0) return null;
  const header = splitColumns(lines[headerIndex]);
  const hasPercent = header.some((h) => /%/.test(h));
  const blocks = /^1K-blocks$/i.test(header[1] ?? '');
  const sized = (value) => {
    if (!blocks) return { text: value, bytes: parseHumanSize(value) };
    const bytes = /^\d+$/.test(value) ? Number(value) * 1024 : null;
    return { text: bytes == null ? value : formatDfSize(bytes), bytes };
  };
  const row = (filesystem, size, used, avail, percent, mount) => {
    const [s, u, a] = [sized(size), sized(used), sized(avail)];
    return {
      filesystem,
      size: s.text,
      used: u.text,
      avail: a.text,
      percent,
      mount,
      sizeBytes: s.bytes,
      usedBytes: u.bytes,
      availBytes: a.bytes,
    };
  };
  const rows = [];
  const notes = lines.slice(0, headerIndex);
  for (let i = headerIndex + 1; i < lines.length; i += 1) {
    let cols = splitColumns(lines[i]);
    // GNU df puts a long device name alone on a line and the figures on the next.
    if (cols.length === 1 && i + 1 < lines.length && /^\s/.test(lines[i + 1])) {
      cols = cols.concat(splitColumns(lines[i + 1]));
      i += 1;
    }
    if (hasPercent && cols.length >= 6 && /^\d+%$|^-$/.test(cols[4])) {
      const percent = cols[4] === '-' ? null : Number(cols[4].slice(0, -1));
      rows.push(row(cols[0], cols[1], cols[2], cols[3], percent, cols.slice(5).join(' ')));
    } else if (!hasPercent && cols.length >= 4 && parseHumanSize(cols[1]) != null) {
      const size = parseHumanSize(cols[1]);
      const used = parseHumanSize(cols[2]);
      const percent = size > 0 && used != null ? Math.round((used / size) * 100) : null;
      rows.push(row(cols[0], cols[1], cols[2], cols[3], percent, cols[0]));
    } else {
      notes.push(lines[i].trim());
    }
  }
  return { rows, notes };
}

/** Bytes -> df -h's own style ("110G", "3.4G", "232K"). */
function formatDfSize(bytes) {
  if (bytes === 0) return '0';
  const units = ['', 'K', 'M', 'G', 'T', 'P'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value >= 10 || unit === 0 ? Math.round(value) : value.toFixed(1)}${units[unit]}`;
}

/**
 * Whether a df row is plumbing rather than storage a person cares about:
 * APEX module images, RAM-backed file systems, loop devices.
 */
export function isSystemMount(row) {
  const fs = row.filesystem;
  const mount = row.mount;
  return (
    /^\/apex(\/|$)/.test(mount) ||
    /^\/dev\/block\/loop/.test(fs) ||
    /^(tmpfs|none|proc|sysfs|devpts|magisk|worker|overlay|cgroup|binder|bpf|tracefs|pstore)$/.test(fs) ||
    (fs === mount && /^\/(dev|sys|mnt|storage)(\/|$)/.test(mount) && !/emulated/.test(mount)) ||
    parseHumanSize(row.size) === 0
  );
}

// ARM core names by "CPU part" number, for the cores ARM (implementer 0x41)
// has shipped in phones and tablets.
const ARM_CORES = {
  '0xd03': 'Cortex-A53', '0xd04': 'Cortex-A35', '0xd05': 'Cortex-A55',
  '0xd07': 'Cortex-A57', '0xd08': 'Cortex-A72', '0xd09': 'Cortex-A73',
  '0xd0a': 'Cortex-A75', '0xd0b': 'Cortex-A76', '0xd0d': 'Cortex-A77',
  '0xd41': 'Cortex-A78', '0xd44': 'Cortex-X1', '0xd46': 'Cortex-A510',
  '0xd47': 'Cortex-A710', '0xd48': 'Cortex-X2', '0xd4d': 'Cortex-A715',
  '0xd4e': 'Cortex-X3', '0xd80': 'Cortex-A520', '0xd81': 'Cortex-A720',
  '0xd82': 'Cortex-X4', '0xc07': 'Cortex-A7', '0xc09': 'Cortex-A9',
  '0xc0f': 'Cortex-A15',
};

/**
 * /proc/cpuinfo -> { processors, hardware, modelName, cores: [{name, count}] }.
 * Each field is null / empty when the kernel does not print it.
 */
export function parseCpuInfo(text) {
  if (!text || isFailureText(text)) return null;
  let processors = 0;
  let hardware = null;
  let modelName = null;
  const coreCounts = new Map();
  let implementer = null;
  const flushCore = (part) => {
    const name = implementer === '0x41' && ARM_CORES[part] ? ARM_CORES[part] : `part ${part}`;
    coreCounts.set(name, (coreCounts.get(name) ?? 0) + 1);
  };
  for (const line of text.split('\n')) {
    const m = /^([^:]+?)\s*:\s?(.*)$/.exec(line);
    if (!m) continue;
    const key = m[1].trim().toLowerCase();
    const value = m[2].trim();
    if (key === 'processor' && /^\d+$/.test(value)) processors += 1;
    else if (key === 'processor' && value && !modelName) modelName = value; // old ARM kernels
    else if (key === 'model name' && !modelName) modelName = value;
    else if (key === 'hardware' && value) hardware = value;
    else if (key === 'cpu implementer') implementer = value.toLowerCase();
    else if (key === 'cpu part') flushCore(value.toLowerCase());
  }
  const cores = [...coreCounts].map(([name, count]) => ({ name, count }));
  return { processors, hardware, modelName, cores };
}

/** /proc/meminfo -> { Name: kilobytes } for every "Name: N kB" line. */
export function parseMemInfo(text) {
  if (!text || isFailureText(text)) return null;
  const values = {};
  for (const line of text.split('\n')) {
    const m = /^([\w()]+):\s+(\d+)(\s*kB)?\s*$/.exec(line);
    if (m) values[m[1]] = Number(m[2]);
  }
  return Object.keys(values).length ? values : null;
}

/**
 * The one measure of memory in use that every part of the dashboard shows:
 * total minus available, from the kernel's own counters in /proc/meminfo.
 * "Available" is MemAvailable, the kernel's estimate of what can be handed
 * to new work without swapping; kernels older than 3.14 lack it, and then
 * free plus page cache stands in (basis says which).
 * -> { totalKb, availableKb, usedKb, percent, basis } or null.
 */
export function memoryInUse(meminfo) {
  if (!meminfo || !meminfo.MemTotal) return null;
  let availableKb = meminfo.MemAvailable;
  let basis = 'MemAvailable';
  if (availableKb == null) {
    if (meminfo.MemFree == null) return null;
    availableKb = meminfo.MemFree + (meminfo.Buffers ?? 0) + (meminfo.Cached ?? 0);
    basis = 'MemFree + Buffers + Cached';
  }
  availableKb = Math.min(availableKb, meminfo.MemTotal);
  const usedKb = meminfo.MemTotal - availableKb;
  return { totalKb: meminfo.MemTotal, availableKb, usedKb, percent: (usedKb / meminfo.MemTotal) * 100, basis };
}

/**
 * The summary line of toybox top, e.g.
 *   "800%cpu  12%user   0%nice  15%sys 772%idle   0%iow ..."
 * -> { total, idle, user, sys, busyPercent } (busy as 0..100), or null.
 */
export function parseTopCpu(text) {
  if (!text || isFailureText(text)) return null;
  for (const line of text.split('\n')) {
    if (!/\d+%cpu\b/.test(line)) continue;
    const fields = {};
    for (const m of line.matchAll(/(\d+(?:\.\d+)?)%(\w+)/g)) fields[m[2]] = Number(m[1]);
    if (!fields.cpu || fields.idle == null) return null;
    const busy = Math.min(Math.max(fields.cpu - fields.idle, 0), fields.cpu);
    return {
      total: fields.cpu,
      idle: fields.idle,
      user: fields.user ?? null,
      sys: fields.sys ?? null,
      busyPercent: (busy / fields.cpu) * 100,
    };
  }
  return null;
}

/**
 * uptime's line " 10:41:07 up 3 days,  2:17,  0 users,  load average: 2.41, 2.30, 2.15"
 * -> { up: "3 days, 2:17", load: ["2.41","2.30","2.15"] } or null.
 */
export function parseUptime(text) {
  if (!text || isFailureText(text)) return null;
  const m = /\bup\s+(.*?),\s+(\d+)\s+users?,\s+load averages?:\s*(.*)$/.exec(text.trim());
  if (!m) {
    const simple = /\bup\s+(.*?)(,\s+load|$)/.exec(text.trim());
    return simple ? { up: simple[1].replace(/\s+/g, ' ').replace(/,$/, ''), load: [] } : null;
  }
  return {
    up: m[1].replace(/\s+/g, ' '),
    load: m[3].split(/[,\s]+/).filter(Boolean),
  };
}

/**
 * An `iptables -L` listing -> { chains: [{name, policy, rules}] } or null
 * when the text is not such a listing.
 */
export function parseIptables(text) {
  if (!text || isFailureText(text)) return null;
  const chains = [];
  let current = null;
  for (const line of text.split('\n')) {
    const head = /^Chain (\S+)(?: \((?:policy (\w+)|\d+ references)[^)]*\))?/.exec(line);
    if (head) {
      current = { name: head[1], policy: head[2] ?? null, rules: 0 };
      chains.push(current);
    } else if (current && line.trim() && !/^target\s+prot/.test(line)) {
      current.rules += 1;
    }
  }
  return chains.length ? { chains } : null;
}

// The security patch level is a date (2024-01-05); its age is what tells
// whether the device still gets fixes.
export function patchAge(text, now = new Date()) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  if (!match) return null;
  const months = (now.getFullYear() - Number(match[1])) * 12 + (now.getMonth() + 1 - Number(match[2]));
  if (months < 0) return null;
  return months === 0 ? 'this month' : months < 24 ? `${months} ${months === 1 ? 'month' : 'months'} old` : `${Math.floor(months / 12)} years old`;
}
