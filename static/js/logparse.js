// Reading logcat's lines for the log page. Pure: text in, records out.

export const LEVELS = ['V', 'D', 'I', 'W', 'E', 'F'];

// threadtime, as `logcat -d` prints by default:
// "12-15 08:00:01.120  1402  1533 I ActivityManager: text"
// The tag may hold spaces ("libc    : ..."); "A" (assert) counts as fatal.
const THREADTIME = /^\s*\d\d-\d\d\s+\d\d:\d\d:\d\d\.\d+\s+(\d+)\s+(\d+)\s+([VDIWEFA])\s+(.*?)\s*:(?: |$)/;

/** One log line -> { pid, tid, level, tag } or null when it is not a log record (a buffer divider, a continuation). */
export function parseLogLine(line) {
  const match = THREADTIME.exec(line);
  if (!match) return null;
  return { pid: Number(match[1]), tid: Number(match[2]), level: match[3] === 'A' ? 'F' : match[3], tag: match[4] };
}

/** The dump as lines (a final line break adds no empty last line to show). */
export function splitLog(text) {
  const lines = text.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

/**
 * Line indexes (0-based) that pass the filters.
 * filter.level   minimum level letter (V shows everything, records or not)
 * filter.tag     text the tag must contain (letter case ignored)
 * filter.pid     process id, or null
 * filter.text    text the line must contain (letter case ignored)
 * filter.only    a Set of indexes the line must be in (lines with findings), or null
 */
export function filterLines(lines, records, { level = 'V', tag = '', pid = null, text = '', only = null } = {}) {
  const min = LEVELS.indexOf(level);
  const wantTag = tag.toLowerCase();
  const wantText = text.toLowerCase();
  const kept = [];
  for (let i = 0; i < lines.length; i++) {
    if (only && !only.has(i)) continue;
    const record = records[i];
    // A line that is no record (a divider, a continuation) has no level,
    // tag or pid: those filters leave it out.
    if ((min > 0 || wantTag || pid != null) && !record) continue;
    if (record) {
      if (LEVELS.indexOf(record.level) < min) continue;
      if (wantTag && !record.tag.toLowerCase().includes(wantTag)) continue;
      if (pid != null && record.pid !== pid) continue;
    }
    if (wantText && !lines[i].toLowerCase().includes(wantText)) continue;
    kept.push(i);
  }
  return kept;
}
