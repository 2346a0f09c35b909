// The dashboard: turns the device's raw texts, which the page carries in
// data-value elements, into cards, gauges and a storage table, and keeps
// the live usage fresh from /system/cpu_memory. Device text only ever enters
// the page through textContent.
import {
  formatBytes,
  isFailureText,
  isSystemMount,
  parseBatteryLevel,
  parseCpuInfo,
  parseDfTable,
  parseDumpsysMeminfo,
  parseIptables,
  parseMemInfo,
  parseTopCpu,
  parseUptime,
} from './parse.js';
import { startLiveUsage } from './live.js';

const byId = (id) => document.getElementById(id);

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}

// The device texts as the page delivered them, read once before any of
// them is restyled or replaced.
const raw = new Map();
function rawText(name) {
  return raw.get(name) ?? '';
}

/** Strips the "Error: " / "Exception: " prefix for a shorter message. */
function failureReason(text) {
  return text.replace(/^\s*(Error|Exception):\s*/, '').trim() || 'the command failed without a message';
}

// Failed commands are shown as failures, empty answers as empty, never as data.
function markValues() {
  for (const node of document.querySelectorAll('[data-value]')) {
    const text = node.textContent;
    raw.set(node.dataset.value, text);
    if (isFailureText(text)) {
      node.classList.add('is-failure');
      node.title = 'The device command failed';
    } else if (text.trim() === '') {
      node.classList.add('is-empty');
      node.textContent = 'no output';
    }
  }
}

function usable(name) {
  const text = rawText(name).trim();
  return text && !isFailureText(text) ? text : null;
}

function setLevelClass(node, percent, warnAt = 80, badAt = 95) {
  node.classList.toggle('level-warn', percent >= warnAt && percent < badAt);
  node.classList.toggle('level-bad', percent >= badAt);
}

function renderSummary() {
  const parts = [usable('manufacturer'), usable('device_model')].filter(Boolean);
  const android = usable('android_version');
  const line = [parts.join(' '), android && `Android ${android}`].filter(Boolean).join(' · ');
  byId('device-summary').textContent = line || 'Some device facts could not be read.';
}

function renderUptime() {
  const node = byId('fact-uptime');
  const raw = usable('uptime');
  const parsed = raw && parseUptime(raw);
  if (!parsed) return;
  node.title = raw;
  node.textContent = parsed.up;
  if (parsed.load.length) byId('fact-load').textContent = `load ${parsed.load.join(' · ')}`;
}

function renderBattery() {
  const level = parseBatteryLevel(rawText('battery'));
  const gauge = byId('battery-gauge');
  const label = byId('battery-level');
  if (level == null) {
    gauge.classList.add('is-unknown');
    label.textContent = 'Unknown';
    label.classList.add('muted');
    return;
  }
  byId('battery-fill').style.width = `${level}%`;
  gauge.setAttribute('aria-valuenow', String(level));
  gauge.setAttribute('aria-valuetext', `${level}%`);
  gauge.classList.toggle('level-low', level <= 15);
  gauge.classList.toggle('level-mid', level > 15 && level <= 40);
  label.textContent = `${level}%`;
  byId('battery-state').textContent =
    level <= 15 ? 'Low, charge soon' : level <= 40 ? 'Getting low' : level >= 95 ? 'Full' : 'Charged';
}

function badge(node, text, tone) {
  node.textContent = text;
  node.classList.remove('is-failure');
  node.classList.add(`badge-${tone}`);
}

function renderSecurity() {
  const se = byId('selinux-badge');
  const seText = rawText('se_status').trim();
  if (isFailureText(seText)) {
    badge(se, 'Unknown', 'neutral');
    se.title = failureReason(seText);
  } else if (/^enforcing$/i.test(seText)) badge(se, 'Enforcing', 'good');
  else if (/^permissive$/i.test(seText)) badge(se, 'Permissive', 'warn');
  else if (/^disabled$/i.test(seText)) badge(se, 'Disabled', 'bad');
  else badge(se, seText || 'Unknown', 'neutral');

  const fw = byId('firewall-badge');
  const note = byId('firewall-note');
  const fwText = rawText('firewall_status').trim();
  if (isFailureText(fwText)) {
    badge(fw, 'Not readable', 'neutral');
    note.textContent = /\bsu\b/.test(fwText)
      ? `Reading the firewall rules needs root (su) on the device: ${failureReason(fwText)}`
      : `The firewall rules could not be read: ${failureReason(fwText)}`;
    note.classList.add('note-failure');
    return;
  }
  const table = parseIptables(fwText);
  if (!table) {
    badge(fw, fwText ? 'Unrecognised' : 'No output', 'neutral');
    return;
  }
  const rules = table.chains.reduce((sum, c) => sum + c.rules, 0);
  const dropping = table.chains.some((c) => c.policy && c.policy !== 'ACCEPT');
  badge(fw, rules || dropping ? 'Rules active' : 'No rules', rules || dropping ? 'good' : 'warn');
  note.textContent = `${table.chains.length} chains, ${rules} rules`;
}

function kvRows(list, rows) {
  list.replaceChildren();
  for (const [key, value] of rows) {
    if (value == null || value === '') continue;
    const row = el('div', 'kv-row');
    row.append(el('dt', null, key), el('dd', null, String(value)));
    list.append(row);
  }
}

function failureNote(list, what, text) {
  list.replaceChildren(el('p', 'note note-failure', `${what} could not be read: ${failureReason(text)}`));
}

function renderCpu() {
  const list = byId('cpu-summary');
  const text = rawText('cpu_info');
  if (isFailureText(text)) return failureNote(list, 'The processor facts', text);
  const info = parseCpuInfo(text);
  if (!info) return;
  kvRows(list, [
    ['Processors', info.processors || null],
    ['Cores', info.cores.map((c) => `${c.count} × ${c.name}`).join(', ')],
    ['Hardware', info.hardware],
    ['Model', info.modelName],
  ]);
}

function renderMemory() {
  const list = byId('mem-summary');
  const bar = byId('mem-bar');
  const text = rawText('mem_info');
  if (isFailureText(text)) {
    bar.hidden = true;
    return failureNote(list, 'The memory facts', text);
  }
  const mem = parseMemInfo(text);
  if (!mem || !mem.MemTotal) {
    bar.hidden = true;
    return;
  }
  const available = mem.MemAvailable ?? mem.MemFree;
  const rows = [['Total', formatBytes(mem.MemTotal * 1024)]];
  if (available != null) {
    const used = mem.MemTotal - available;
    const percent = Math.round((used / mem.MemTotal) * 100);
    bar.querySelector('.usage-fill').style.width = `${percent}%`;
    bar.setAttribute('aria-valuenow', String(percent));
    setLevelClass(bar, percent, 85, 95);
    rows.push(['Available', formatBytes(available * 1024)]);
    rows.push(['In use', `${formatBytes(used * 1024)} (${percent}%)`]);
  } else {
    bar.hidden = true;
  }
  if (mem.SwapTotal) {
    rows.push(['Swap in use', `${formatBytes((mem.SwapTotal - (mem.SwapFree ?? 0)) * 1024)} of ${formatBytes(mem.SwapTotal * 1024)}`]);
  }
  kvRows(list, rows);
}

function usageCell(percent) {
  const cell = el('td', 'usage-cell');
  if (percent == null) {
    cell.textContent = '—';
    return cell;
  }
  const bar = el('div', 'usage-bar small');
  bar.setAttribute('role', 'meter');
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '100');
  bar.setAttribute('aria-valuenow', String(percent));
  const fill = el('div', 'usage-fill');
  fill.style.width = `${Math.min(percent, 100)}%`;
  bar.append(fill);
  setLevelClass(bar, percent);
  cell.append(bar, el('span', 'usage-number', `${percent}%`));
  return cell;
}

function renderStorage() {
  const wrap = byId('storage-table-wrap');
  const text = rawText('storage');
  if (isFailureText(text)) {
    wrap.replaceChildren(el('p', 'note note-failure', `The storage table could not be read: ${failureReason(text)}`));
    byId('storage-card').querySelector('details').open = true;
    return;
  }
  const table = parseDfTable(text);
  if (!table || !table.rows.length) {
    wrap.replaceChildren(el('p', 'note', 'The storage table has an unfamiliar layout; the raw output is below.'));
    byId('storage-card').querySelector('details').open = true;
    return;
  }
  const t = el('table', 'data-table');
  t.id = 'storage-table';
  const head = el('tr');
  for (const [label, cls] of [['Mounted on'], ['File system', 'fs'], ['Size', 'num'], ['Used', 'num'], ['Free', 'num'], ['Use']]) {
    const th = el('th', cls ?? null, label);
    th.scope = 'col';
    head.append(th);
  }
  t.createTHead().append(head);
  const body = t.createTBody();
  let hiddenCount = 0;
  for (const row of table.rows) {
    const tr = el('tr');
    const system = isSystemMount(row);
    if (system) {
      tr.classList.add('system-mount');
      hiddenCount += 1;
    }
    tr.dataset.mount = row.mount;
    tr.append(
      el('td', 'mount', row.mount),
      el('td', 'fs mono', row.filesystem === row.mount ? '' : row.filesystem),
      el('td', 'num', row.size),
      el('td', 'num', row.used),
      el('td', 'num', row.avail),
      usageCell(row.percent),
    );
    body.append(tr);
  }
  const parts = [t];
  for (const note of table.notes) parts.push(el('p', 'note', note));
  wrap.replaceChildren(...parts);

  if (hiddenCount) {
    const toggle = byId('storage-toggle');
    const box = byId('storage-all');
    toggle.hidden = false;
    toggle.querySelector('span').textContent = `Show ${hiddenCount} system mounts`;
    const apply = () => t.classList.toggle('show-system', box.checked);
    box.addEventListener('change', apply);
    apply();
  }
}

function renderDashboard() {
  markValues();
  const steps = [renderSummary, renderUptime, renderBattery, renderSecurity, renderCpu, renderMemory, renderStorage];
  for (const step of steps) {
    try {
      step();
    } catch (err) {
      // One unreadable section must not take the rest of the page with it.
      console.warn(`dashboard: ${step.name} failed`, err);
    }
  }
  startLiveUsage(byId('live'), {
    cpuText: rawText('cpuoutput'),
    memText: rawText('ramoutput'),
    parseCpu: parseTopCpu,
    parseMem: parseDumpsysMeminfo,
  });
}

renderDashboard();
