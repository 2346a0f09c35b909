// The dashboard: turns the device's raw texts, which the page carries in
// data-value elements, into cards, gauges and a storage table, asks
// /system/battery for the full battery report, and keeps the live usage
// fresh (live.js). Device text only ever enters the page through
// textContent.
import {
  formatBytes,
  isFailureText,
  memoryInUse,
  parseBatteryLevel,
  parseCpuInfo,
  parseDfTable,
  parseIptables,
  parseMemInfo,
  parseUptime,
  patchAge,
} from './parse.js';
import { describeBattery } from './battery.js';
import { clock } from './chart.js';
import { startLiveUsage } from './live.js';
import { storageVolumes } from './storage.js';
import { call } from './api.js';
import { byId, el } from './dom.js';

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

function renderPatch() {
  const text = usable('security_patch');
  const age = text && patchAge(text);
  if (!age) return;
  const node = byId('fact-patch-age');
  node.textContent = ` · ${age}`;
  const months = /^\d+ months? old$/.test(age) ? parseInt(age, 10) : /years/.test(age) ? 24 : 0;
  node.classList.toggle('is-concern', months >= 6);
}

function showBattery(level, report) {
  const gauge = byId('battery-gauge');
  const label = byId('battery-level');
  const { percent, state, concern, details } = describeBattery(level, report);
  if (percent == null) {
    gauge.classList.add('is-unknown');
    gauge.setAttribute('aria-valuetext', 'not reported');
    label.textContent = 'Unknown';
    label.classList.add('muted');
  } else {
    gauge.classList.remove('is-unknown');
    label.classList.remove('muted');
    byId('battery-fill').style.width = `${percent}%`;
    gauge.setAttribute('aria-valuenow', String(percent));
    gauge.setAttribute('aria-valuetext', state ? `${percent}%, ${state.toLowerCase()}` : `${percent}%`);
    gauge.classList.toggle('level-low', percent <= 15);
    gauge.classList.toggle('level-mid', percent > 15 && percent <= 40);
    label.textContent = `${percent}%`;
  }
  // Said only when the device says it; the level alone says nothing about charging.
  const stateNode = byId('battery-state');
  stateNode.textContent = state ?? (report ? '' : 'Charge level');
  stateNode.classList.toggle('is-concern', concern);
  const list = byId('battery-details');
  list.replaceChildren();
  for (const [key, value, bad] of details) {
    const row = el('div', 'kv-row');
    const dd = el('dd', bad ? 'is-concern' : null, value);
    row.append(el('dt', null, key), dd);
    list.append(row);
  }
}

async function renderBattery() {
  const level = parseBatteryLevel(rawText('battery'));
  showBattery(level, null);
  // Without the full report the level from the page stands on its own.
  const answer = await call(byId('battery-card').dataset.endpoint);
  if (!answer.ok || !answer.body) return;
  const body = answer.body;
  const raw = byId('battery-report-raw');
  if (typeof body.raw === 'string' && body.raw.trim()) {
    raw.textContent = body.raw;
    raw.classList.toggle('is-failure', isFailureText(body.raw));
    raw.hidden = false;
    byId('battery-raw').hidden = true;
  }
  if (body.report && typeof body.report === 'object') showBattery(level, body.report);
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

// The memory card shows the same reading as the live figure and the chart:
// the page's own /proc/meminfo first, then each live reading.
function showMemoryCard({ mem, meminfo, time, stale }) {
  const card = byId('mem-card');
  card.classList.toggle('is-stale', Boolean(stale && time != null));
  if (!mem) return;
  const list = byId('mem-summary');
  const bar = byId('mem-bar');
  bar.hidden = false;
  const percent = Math.round(mem.percent);
  bar.querySelector('.usage-fill').style.width = `${percent}%`;
  bar.setAttribute('aria-valuenow', String(percent));
  bar.setAttribute('aria-valuetext', `${percent}% in use: ${formatBytes(mem.usedKb * 1024)} of ${formatBytes(mem.totalKb * 1024)}`);
  setLevelClass(bar, percent, 85, 95);
  const rows = [
    ['In use', `${formatBytes(mem.usedKb * 1024)} (${percent}%)`],
    ['Available', formatBytes(mem.availableKb * 1024)],
    ['Total', formatBytes(mem.totalKb * 1024)],
  ];
  if (meminfo?.SwapTotal) {
    rows.push(['Swap in use', `${formatBytes((meminfo.SwapTotal - (meminfo.SwapFree ?? 0)) * 1024)} of ${formatBytes(meminfo.SwapTotal * 1024)}`]);
  }
  if (time != null) rows.push(['Read at', clock(time)]);
  kvRows(list, rows);
  const inUse = list.querySelector('dd');
  inUse.id = 'mem-in-use';
  if (mem.basis !== 'MemAvailable') {
    byId('mem-definition').textContent =
      `In use means total minus available. This kernel has no MemAvailable, so available is ${mem.basis} from /proc/meminfo; the live figure and the chart count the same way.`;
  }
}

function renderMemory() {
  const text = rawText('mem_info');
  if (isFailureText(text)) {
    byId('mem-bar').hidden = true;
    failureNote(byId('mem-summary'), 'The memory facts', text);
    return;
  }
  const meminfo = parseMemInfo(text);
  const mem = memoryInUse(meminfo);
  if (!mem) byId('mem-bar').hidden = true;
  else showMemoryCard({ mem, meminfo, time: null, stale: false });
}

const VOLUME_LABELS = {
  internal: 'Internal storage',
  removable: 'Removable storage',
  'system-image': 'System image, read-only',
  plumbing: 'System mount',
};

function usageCell(volume) {
  const { percent } = volume.row;
  const cell = el('td', 'usage-cell');
  cell.dataset.label = 'Use';
  if (percent == null) {
    cell.textContent = '—';
    return cell;
  }
  const bar = el('div', 'usage-bar small');
  bar.setAttribute('role', 'meter');
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '100');
  bar.setAttribute('aria-valuenow', String(percent));
  bar.setAttribute('aria-label', `${volume.mount} used`);
  bar.setAttribute('aria-valuetext', `${percent}% used, ${volume.row.avail} free of ${volume.row.size}`);
  const fill = el('div', 'usage-fill');
  fill.style.width = `${Math.min(percent, 100)}%`;
  bar.append(fill);
  // A system image is full by design: no warning colours for it.
  if (volume.kind === 'system-image') bar.classList.add('level-neutral');
  else setLevelClass(bar, percent);
  cell.append(bar, el('span', 'usage-number', `${percent}%`));
  return cell;
}

// Device paths may break after a slash, never inside a name.
function pathText(td, text) {
  text.split(/(?<=\/)/).forEach((part, i) => {
    if (i) td.append(document.createElement('wbr'));
    td.append(part);
  });
  return td;
}

function volumeCell(volume) {
  const td = el('td', 'volume');
  td.dataset.label = 'Volume';
  const label = VOLUME_LABELS[volume.kind];
  if (label) td.append(el('span', `volume-kind kind-${volume.kind}`, label));
  td.append(pathText(el('span', 'mount mono'), volume.mount));
  if (volume.also.length) td.append(el('span', 'also', `also at ${volume.also.join(', ')}`));
  return td;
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
  const volumes = storageVolumes(table.rows);
  const t = el('table', 'data-table storage-table');
  t.id = 'storage-table';
  t.append(el('caption', 'visually-hidden', 'Storage volumes, internal storage first'));
  const head = el('tr');
  for (const [label, cls] of [['Volume'], ['File system', 'fs'], ['Size', 'num'], ['Used', 'num'], ['Free', 'num'], ['Use', 'use']]) {
    const th = el('th', cls ?? null, label);
    th.scope = 'col';
    head.append(th);
  }
  t.createTHead().append(head);
  const body = t.createTBody();
  let hiddenCount = 0;
  for (const volume of volumes) {
    const { row } = volume;
    const tr = el('tr', `kind-${volume.kind}`);
    if (volume.kind === 'plumbing') {
      tr.classList.add('system-mount');
      hiddenCount += 1;
    }
    tr.dataset.mount = volume.mount;
    const cell = (cls, label, value) => {
      const td = el('td', cls, value);
      td.dataset.label = label;
      return td;
    };
    tr.append(
      volumeCell(volume),
      pathText(cell('fs mono', 'File system', null), row.filesystem === row.mount ? '' : row.filesystem),
      cell('num', 'Size', row.size),
      cell('num', 'Used', row.used),
      cell('num', 'Free', row.avail),
      usageCell(volume),
    );
    body.append(tr);
  }
  const parts = [t];
  for (const note of table.notes) parts.push(el('p', 'note', note));
  wrap.replaceChildren(...parts);
  wrap.tabIndex = 0;
  wrap.setAttribute('role', 'region');
  wrap.setAttribute('aria-label', 'Storage volumes');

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
  const steps = [renderSummary, renderUptime, renderPatch, renderBattery, renderSecurity, renderCpu, renderMemory, renderStorage];
  for (const step of steps) {
    // One unreadable section must not take the rest of the page with it.
    const complain = (err) => console.warn(`dashboard: ${step.name} failed`, err);
    try {
      Promise.resolve(step()).catch(complain);
    } catch (err) {
      complain(err);
    }
  }
  startLiveUsage(byId('live'), {
    cpuText: rawText('cpuoutput'),
    memText: rawText('ramoutput'),
    meminfoText: rawText('mem_info'),
    onMemory: showMemoryCard,
  });
}

renderDashboard();
