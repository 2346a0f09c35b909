// Live usage: polls the usage route and the kernel's memory counters every
// few seconds (data-poll-ms on the section, read again before every wait so
// it can be changed at run time), and shows CPU busy, memory in use, the
// chart and the two process tables. Polling stops while the tab is hidden.
//
// Each figure keeps its last good value when a reading fails; it is then
// dimmed and says when it was read, so an outage never passes for a quiet
// device. With no device attached the routes answer the HTML failure page
// instead of JSON, so the answer's media type tells what happened; polling
// goes on and picks the device up again when it returns.
import { call } from './api.js';
import { formatBytes, isFailureText, memoryInUse, parseMemInfo, parseTopCpu } from './parse.js';
import { parseMeminfoProcesses, parseTopProcesses } from './processes.js';
import { WINDOW_MS, clock, drawUsageChart, gaps } from './chart.js';
import { sortableTable } from './table.js';
import { byId as $, el } from './dom.js';

const DEFAULT_POLL_MS = 5000;
const MAX_POINTS = 600;
const percentText = (value) => (value == null ? 'no reading' : `${Math.round(value)}%`);
const mbText = (mb) => (mb == null ? '—' : mb < 10 ? mb.toFixed(1) : String(Math.round(mb)));

function processTables() {
  const nameCell = (row, td) => {
    // Package names may break after a dot, never inside a word.
    const name = el('span', 'proc-name');
    row.name.split(/(?<=\.)/).forEach((part, i) => {
      if (i) name.append(document.createElement('wbr'));
      name.append(part);
    });
    td.append(name);
    if (row.args && row.args !== row.name) td.append(el('span', 'proc-args', row.args));
    td.append(el('span', 'proc-meta', [`PID ${row.pid}`, row.user].filter(Boolean).join(' · ')));
    if (row.args) td.title = row.args;
  };
  const common = [
    { key: 'name', label: 'Name', className: 'col-name', value: (r) => r.name.toLowerCase(), cell: nameCell },
    { key: 'pid', label: 'PID', numeric: true, className: 'col-pid', value: (r) => r.pid },
    { key: 'user', label: 'User', className: 'col-user', value: (r) => r.user, text: (r) => r.user ?? '—' },
  ];
  const memory = { key: 'mem', label: 'Memory', unit: 'MB', numeric: true, className: 'col-mem', value: (r) => r.memMb, text: (r) => mbText(r.memMb) };
  const top = sortableTable($('proc-table'), {
    label: 'Processes by CPU use',
    noun: 'processes',
    sort: { key: 'cpu', descending: true },
    columns: [
      ...common,
      { key: 'cpu', label: 'CPU', unit: '%', numeric: true, className: 'col-cpu', value: (r) => r.cpu, text: (r) => (r.cpu == null ? '—' : r.cpu.toFixed(1)) },
      memory,
    ],
  });
  const pss = sortableTable($('pss-table'), {
    label: 'Processes by memory use',
    noun: 'processes',
    sort: { key: 'mem', descending: true },
    columns: [...common, memory],
  });
  return { top, pss };
}

export function startLiveUsage(section, { cpuText, memText, meminfoText, onMemory }) {
  if (!section) return null;
  const chart = $('usage-chart');
  const points = [];
  const last = { cpu: null, mem: null, top: null, pss: null }; // time of each figure's last good reading
  // When the latest reading was attempted; a figure read before it is stale.
  let lastReadingTime = 0;
  let timer = null;
  let inFlight = false;
  const tables = processTables();

  function pollMs() {
    const value = Number(section.dataset.pollMs);
    return Number.isFinite(value) && value >= 100 ? value : DEFAULT_POLL_MS;
  }

  function setState(kind, text) {
    section.dataset.state = kind;
    $('live-state').textContent = text;
  }

  // A figure that could not be read this time keeps its last value, dimmed,
  // with the time it was read.
  function freshness(node, asof, time) {
    const stale = time == null || time < lastReadingTime;
    node.classList.toggle('is-stale', stale);
    if (asof) {
      asof.hidden = !stale;
      asof.textContent = time == null ? 'not read yet' : `as of ${clock(time)}`;
    }
  }

  function setPanel(panel, text) {
    const { scrollTop } = panel;
    panel.textContent = text;
    panel.scrollTop = scrollTop;
    panel.classList.toggle('is-failure', isFailureText(text));
    panel.classList.remove('is-empty');
  }

  function showCpu(cpu, raw, time) {
    if (cpu) {
      last.cpu = time;
      $('cpu-busy').textContent = `${Math.round(cpu.busyPercent)}%`;
      const cores = Math.round(cpu.total / 100);
      const share = (v) => `${Math.round((v / cpu.total) * 100)}%`;
      const bits = [];
      if (cpu.user != null) bits.push(`user ${share(cpu.user)}`);
      if (cpu.sys != null) bits.push(`system ${share(cpu.sys)}`);
      bits.push(`${cores} ${cores === 1 ? 'core' : 'cores'}`);
      $('cpu-detail').textContent = bits.join(' · ');
    } else if (last.cpu == null) {
      $('cpu-detail').textContent = isFailureText(raw) ? 'top failed on the device' : 'no CPU summary in the output';
    }
    freshness($('cpu-stat'), $('cpu-asof'), last.cpu);
  }

  function showMemory(mem, meminfo, raw, time) {
    if (mem) {
      last.mem = time;
      $('mem-used').textContent = `${Math.round(mem.percent)}%`;
      $('mem-detail').textContent = `${formatBytes(mem.usedKb * 1024)} of ${formatBytes(mem.totalKb * 1024)}`;
      $('mem-stat').title = `Total minus available (${mem.basis}) from /proc/meminfo`;
    } else if (last.mem == null) {
      $('mem-detail').textContent = isFailureText(raw) ? 'reading /proc/meminfo failed' : 'no memory counters read';
    }
    freshness($('mem-stat'), $('mem-asof'), last.mem);
    onMemory?.({ mem: mem ?? null, meminfo: meminfo ?? null, time: last.mem, stale: last.mem == null || last.mem < lastReadingTime });
  }

  const panelOf = (name) => $(`${name === 'top' ? 'proc' : 'pss'}-panel`);
  const noteOf = (name) => $(`${name === 'top' ? 'proc' : 'pss'}-summary`);

  function tableStale(name) {
    const stale = last[name] != null && last[name] < lastReadingTime;
    panelOf(name).classList.toggle('is-stale', stale);
    if (stale) noteOf(name).textContent = `As of ${clock(last[name])}: the latest reading failed.`;
  }

  function showTable(name, parsed, raw, time, summary) {
    if (parsed && parsed.processes.length) {
      last[name] = time;
      tables[name].update(parsed.processes);
      noteOf(name).textContent = summary(parsed);
    } else if (last[name] == null) {
      tables[name].update([]);
      noteOf(name).textContent = isFailureText(raw)
        ? 'The command failed on the device; its message is in the raw output below.'
        : 'The output has an unfamiliar layout; the raw text is below.';
      panelOf(name).querySelector('details').open = true;
    }
    tableStale(name);
  }

  function describeChart(span) {
    const readings = points.filter((p) => p.cpu != null || p.mem != null);
    const latest = readings[readings.length - 1];
    const range = (key) => {
      const values = readings.map((p) => p[key]).filter((v) => v != null);
      return values.length ? `${Math.round(Math.min(...values))}% to ${Math.round(Math.max(...values))}%` : 'no readings';
    };
    const outages = gaps(points, Date.now()).length;
    const minutes = Math.max(1, Math.round(span / 60000));
    $('chart-summary').textContent = latest
      ? `Over the last ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}: CPU busy ${range('cpu')}, memory in use ${range('mem')}. ` +
        `Latest reading at ${clock(latest.time)}: CPU ${percentText(latest.cpu)}, memory ${percentText(latest.mem)}.` +
        (outages ? ` ${outages} ${outages === 1 ? 'stretch' : 'stretches'} without readings.` : '')
      : 'No readings yet.';
    $('chart-note').textContent = `last ${minutes} ${minutes === 1 ? 'minute' : 'minutes'}`;
    const body = $('chart-readings').tBodies[0];
    body.replaceChildren(...points.slice(-60).map((p) => {
      const tr = el('tr');
      tr.append(el('td', null, clock(p.time)), el('td', null, percentText(p.cpu)), el('td', null, percentText(p.mem)));
      return tr;
    }));
  }

  function draw() {
    const { span } = drawUsageChart(chart, points, Date.now());
    describeChart(span);
  }

  function addPoint(point) {
    points.push(point);
    const oldest = point.time - WINDOW_MS;
    while (points.length > MAX_POINTS || (points.length && points[0].time < oldest)) points.shift();
    draw();
  }

  function reading(cpuRaw, memRaw, meminfoRaw, when) {
    const time = when.getTime();
    lastReadingTime = time;
    setPanel($('cpu-output'), cpuRaw);
    setPanel($('ram-output'), memRaw);
    const cpu = parseTopCpu(cpuRaw);
    const meminfo = meminfoRaw == null ? null : parseMemInfo(meminfoRaw);
    const mem = memoryInUse(meminfo);
    showCpu(cpu, cpuRaw, time);
    showMemory(mem, meminfo, meminfoRaw ?? '', time);
    const top = parseTopProcesses(cpuRaw);
    const pss = parseMeminfoProcesses(memRaw);
    // dumpsys names no user; top does, for the same process ids.
    const users = new Map((top?.processes ?? []).map((p) => [p.pid, p.user]));
    for (const p of pss?.processes ?? []) p.user = users.get(p.pid) ?? null;
    showTable('top', top, cpuRaw, time, (p) =>
      p.tasks ? `${p.tasks.total} tasks, ${p.tasks.running} running; CPU % is of one core` : 'CPU % is of one core');
    showTable('pss', pss, memRaw, time, (p) =>
      `${p.measure === 'PSS' ? 'Proportional set size (PSS)' : 'Resident set size (RSS)'} per process, ${p.processes.length} processes`);
    if (cpu || mem) {
      const stamp = $('live-updated');
      stamp.textContent = clock(time);
      stamp.dateTime = when.toISOString();
    }
    addPoint({ time, cpu: cpu ? cpu.busyPercent : null, mem: mem ? mem.percent : null, interval: pollMs() });
  }

  function outage(kind, text) {
    const time = Date.now();
    lastReadingTime = time;
    setState(kind, text);
    freshness($('cpu-stat'), $('cpu-asof'), last.cpu);
    freshness($('mem-stat'), $('mem-asof'), last.mem);
    tableStale('top');
    tableStale('pss');
    onMemory?.({ mem: null, meminfo: null, time: last.mem, stale: true });
    $('live-when').dataset.stale = 'true';
    addPoint({ time, cpu: null, mem: null, interval: pollMs() });
  }

  async function getJson(url) {
    const answer = await call(url);
    if (answer.status === 0) return { kind: 'error', text: 'Service unreachable, retrying' };
    if (answer.status < 200 || answer.status > 299) return { kind: 'error', text: `Service answered ${answer.status}, retrying` };
    if (answer.body === null) return { kind: 'offline' };  // the device-missing page, not JSON
    return { kind: 'json', body: answer.body };
  }

  function schedule() {
    clearTimeout(timer);
    timer = null;
    if (!document.hidden) timer = setTimeout(poll, pollMs());
  }

  const liveText = () => `Live, every ${Math.round(pollMs() / 100) / 10} s`;

  async function poll() {
    if (inFlight) return;
    inFlight = true;
    section.dataset.busy = 'true';
    try {
      const [usage, kernel] = await Promise.all([getJson(section.dataset.endpoint), getJson(section.dataset.meminfoEndpoint)]);
      if (usage.kind === 'offline' || kernel.kind === 'offline') {
        outage('offline', 'Device disconnected, waiting for it');
      } else if (usage.kind !== 'json') {
        outage('error', usage.text);
      } else {
        const text = (v) => (typeof v === 'string' ? v : '');
        const cpuRaw = text(usage.body.cpu_usage);
        const memRaw = text(usage.body.mem_usage);
        const meminfoRaw = kernel.kind === 'json' ? text(kernel.body.mem_info) : null;
        reading(cpuRaw, memRaw, meminfoRaw, new Date());
        const failed = isFailureText(cpuRaw) && (meminfoRaw == null || isFailureText(meminfoRaw));
        setState(failed ? 'error' : 'live', failed ? 'Device commands failed' : liveText());
        delete $('live-when').dataset.stale;
      }
    } finally {
      inFlight = false;
      section.dataset.busy = 'false';
      if (document.hidden) pause();
      else schedule();
    }
  }

  function pause() {
    clearTimeout(timer);
    timer = null;
    setState('paused', 'Paused while the tab is hidden');
  }

  document.addEventListener('visibilitychange', () => {
    if (document.hidden) pause();
    else poll();
  });
  new MutationObserver(schedule).observe(section, { attributes: true, attributeFilter: ['data-poll-ms'] });
  new ResizeObserver(() => draw()).observe($('chart-box'));

  // The page itself carries the first reading.
  reading(cpuText, memText, meminfoText, new Date());
  setState('live', liveText());
  schedule();
  return { poll, points };
}
