// Readers for the two per-process listings the dashboard shows as tables:
// `top -n 1 -b` (toybox, and the older toolbox layout) and `dumpsys
// meminfo`. Pure functions of the text; unknown layouts give null so the
// page falls back to the raw output.
import { isFailureText } from './parse.js';

const KIB = 1024;
const MIB = 1024 * 1024;

/**
 * A size as top prints it -> MiB. toybox writes "4.3M", "352M", "1.2G",
 * "968K" or a bare "0"; the older toolbox writes kilobytes with a K
 * ("45678K"). A bare number counts as kilobytes.
 */
export function topSizeMb(text) {
  const m = /^(\d+(?:\.\d+)?)([KMGT]?)$/i.exec((text ?? '').trim());
  if (!m) return null;
  const unit = m[2].toUpperCase();
  const bytes = Number(m[1]) * ({ '': KIB, K: KIB, M: MIB, G: MIB * KIB, T: MIB * MIB }[unit]);
  return bytes / MIB;
}

// Header names of each column we read, in the layouts devices print.
const COLUMN_NAMES = {
  pid: ['PID'],
  user: ['USER', 'UID'],
  cpu: ['%CPU', 'CPU%', 'CPU'],
  mem: ['RES', 'RSS'],
  name: ['ARGS', 'NAME', 'CMD', 'COMMAND', 'CMDLINE'],
};

function headerColumns(line) {
  // toybox marks its sort column with brackets in place of the blanks:
  // "S[%CPU] %MEM".
  const names = line.replace(/[[\]]/g, ' ').trim().split(/\s+/);
  const index = {};
  for (const [key, aliases] of Object.entries(COLUMN_NAMES)) {
    const i = names.findIndex((n) => aliases.includes(n.toUpperCase()));
    if (i >= 0) index[key] = i;
  }
  return { names, index };
}

/** The command's short name: its first word without the folder. */
function shortName(args) {
  if (/^\[.*\]$/.test(args)) return args; // kernel thread, e.g. "[kworker/u16:1]"
  const first = args.split(/\s+/)[0] ?? '';
  return first.slice(first.lastIndexOf('/') + 1) || first;
}

/**
 * `top -n 1 -b` -> { tasks: {total, running} | null,
 *   processes: [{ pid, user, cpu, memMb, name, args }] } in the printed
 * order, or null when no process header is found. cpu is the share of one
 * core (toybox: 0..100 per core, so a busy process on 8 cores may show
 * more than 100); memMb the resident size.
 */
export function parseTopProcesses(text) {
  if (!text || isFailureText(text)) return null;
  const lines = text.split('\n');
  const headerAt = lines.findIndex((l) => /\bPID\b/.test(l) && /\b(ARGS|NAME|CMD|COMMAND|CMDLINE)\b/i.test(l));
  if (headerAt < 0) return null;
  const { names, index } = headerColumns(lines[headerAt]);
  if (index.pid == null || index.name == null || index.name !== names.length - 1) return null;
  const tasksMatch = /Tasks:\s*(\d+)\s+total,\s*(\d+)\s+running/.exec(lines.slice(0, headerAt).join('\n'));

  const processes = [];
  for (const line of lines.slice(headerAt + 1)) {
    if (!line.trim()) continue;
    let cols = line.trim().split(/\s+/);
    // The toolbox layout leaves its PCY column empty for some processes.
    if (cols.length === names.length - 1 && names.includes('PCY')) {
      const at = names.indexOf('PCY');
      cols = [...cols.slice(0, at), '', ...cols.slice(at)];
    }
    if (cols.length < names.length || !/^\d+$/.test(cols[index.pid])) continue;
    const args = cols.slice(index.name).join(' ');
    const cpuText = index.cpu != null ? cols[index.cpu].replace(/%$/, '') : '';
    const cpu = /^\d+(\.\d+)?$/.test(cpuText) ? Number(cpuText) : null;
    processes.push({
      pid: Number(cols[index.pid]),
      user: index.user != null ? cols[index.user] : null,
      cpu,
      memMb: index.mem != null ? topSizeMb(cols[index.mem]) : null,
      name: shortName(args),
      args,
    });
  }
  return {
    tasks: tasksMatch ? { total: Number(tasksMatch[1]), running: Number(tasksMatch[2]) } : null,
    processes,
  };
}

const MEMINFO_LINE = /^\s*([\d,]+)\s*(K|kB):\s+(.*?)\s+\(pid\s+(\d+)(\s*\/\s*activities)?\)(?:\s+\(user\s+(\d+)\))?\s*$/;

function meminfoSection(lines, title) {
  const start = lines.findIndex((l) => l.trim() === `${title}:`);
  if (start < 0) return null;
  const rows = [];
  for (const line of lines.slice(start + 1)) {
    if (!line.trim() || /^\S.*:\s*$/.test(line)) break;
    const m = MEMINFO_LINE.exec(line);
    if (!m) continue;
    const kb = Number(m[1].replace(/,/g, ''));
    rows.push({
      name: m[3],
      pid: Number(m[4]),
      memMb: kb / KIB,
      activities: Boolean(m[5]),
      androidUser: m[6] != null ? Number(m[6]) : null,
    });
  }
  return rows;
}

/**
 * `dumpsys meminfo` -> { measure: 'PSS' | 'RSS', processes: [{ name, pid,
 * memMb, activities, androidUser }] } from its "Total PSS by process"
 * section (newer releases print an RSS section first; PSS, which shares
 * pages out fairly, is the one that adds up), or the RSS section when
 * there is no PSS one. null for other texts (a single app's dump, a
 * failure).
 */
export function parseMeminfoProcesses(text) {
  if (!text || isFailureText(text)) return null;
  const lines = text.split('\n');
  for (const measure of ['PSS', 'RSS']) {
    const rows = meminfoSection(lines, `Total ${measure} by process`);
    if (rows) return { measure, processes: rows };
  }
  return null;
}
