// Live usage: polls the usage route every few seconds (data-poll-ms on the
// section, read again before every wait so it can be changed at run time),
// updates the figures and the two raw panels, and draws memory and CPU use
// over time as an SVG chart. Polling stops while the tab is hidden.
//
// With no device attached the route answers the HTML failure page instead of
// JSON, so the answer's media type decides what happened; polling goes on
// and picks the device up again when it returns.
import { formatBytes, isFailureText } from './parse.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const MAX_POINTS = 60;
const DEFAULT_POLL_MS = 5000;
// Chart geometry in viewBox units: plot area inside the axis labels.
const CHART = { width: 600, height: 200, left: 40, right: 592, top: 10, bottom: 176 };

function svg(tag, attrs = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  return node;
}

function clock(date) {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function startLiveUsage(section, { cpuText, memText, parseCpu, parseMem }) {
  if (!section) return null;
  const $ = (id) => document.getElementById(id);
  const chart = $('usage-chart');
  const cpuPanel = $('cpu-output');
  const memPanel = $('ram-output');
  const points = [];
  let timer = null;
  let inFlight = false;

  function setState(kind, text) {
    section.dataset.state = kind;
    $('live-state').textContent = text;
  }

  function pollMs() {
    const value = Number(section.dataset.pollMs);
    return Number.isFinite(value) && value >= 100 ? value : DEFAULT_POLL_MS;
  }

  function setPanel(panel, text) {
    const { scrollTop } = panel;
    panel.textContent = text;
    panel.scrollTop = scrollTop;
    panel.classList.toggle('is-failure', isFailureText(text));
    panel.classList.remove('is-empty');
  }

  function showFigures(cpu, mem, cpuRaw, memRaw) {
    if (cpu) {
      $('cpu-busy').textContent = `${Math.round(cpu.busyPercent)}%`;
      const cores = Math.round(cpu.total / 100);
      const share = (v) => `${Math.round((v / cpu.total) * 100)}%`;
      const bits = [];
      if (cpu.user != null) bits.push(`user ${share(cpu.user)}`);
      if (cpu.sys != null) bits.push(`system ${share(cpu.sys)}`);
      bits.push(`${cores} ${cores === 1 ? 'core' : 'cores'}`);
      $('cpu-detail').textContent = bits.join(' · ');
    } else {
      $('cpu-busy').textContent = '—';
      $('cpu-detail').textContent = isFailureText(cpuRaw) ? 'top failed on the device' : 'no CPU summary in the output';
    }
    if (mem && mem.usedPercent != null) {
      $('mem-used').textContent = `${Math.round(mem.usedPercent)}%`;
      $('mem-detail').textContent = `${formatBytes(mem.usedKb * 1024)} of ${formatBytes(mem.totalKb * 1024)}`;
    } else {
      $('mem-used').textContent = '—';
      $('mem-detail').textContent = isFailureText(memRaw) ? 'dumpsys meminfo failed on the device' : 'no RAM totals in the output';
    }
  }

  function record(cpuRaw, memRaw, when) {
    const cpu = parseCpu(cpuRaw);
    const mem = parseMem(memRaw);
    showFigures(cpu, mem, cpuRaw, memRaw);
    points.push({
      time: when,
      cpu: cpu ? cpu.busyPercent : null,
      mem: mem && mem.usedPercent != null ? mem.usedPercent : null,
    });
    while (points.length > MAX_POINTS) points.shift();
    draw();
    const stamp = $('live-updated');
    stamp.textContent = clock(when);
    stamp.dateTime = when.toISOString();
  }

  const x = (i) => CHART.left + (points.length < 2 ? (CHART.right - CHART.left) : (i * (CHART.right - CHART.left)) / (points.length - 1));
  const y = (percent) => CHART.bottom - (Math.min(Math.max(percent, 0), 100) / 100) * (CHART.bottom - CHART.top);

  function series(key, cls) {
    const group = svg('g', { class: `series ${cls}` });
    let run = [];
    const flush = () => {
      if (run.length > 1) group.append(svg('polyline', { points: run.join(' '), class: 'line' }));
      run = [];
    };
    points.forEach((p, i) => {
      if (p[key] == null) return flush();
      run.push(`${x(i).toFixed(1)},${y(p[key]).toFixed(1)}`);
    });
    flush();
    const lastIndex = points.length - 1;
    if (lastIndex >= 0 && points[lastIndex][key] != null) {
      group.append(svg('circle', { cx: x(lastIndex).toFixed(1), cy: y(points[lastIndex][key]).toFixed(1), r: 4, class: 'dot' }));
    }
    return group;
  }

  function draw() {
    const parts = [];
    for (const level of [0, 25, 50, 75, 100]) {
      parts.push(svg('line', { x1: CHART.left, x2: CHART.right, y1: y(level), y2: y(level), class: level === 0 ? 'axis' : 'grid' }));
      const label = svg('text', { x: CHART.left - 6, y: y(level) + 4, class: 'tick', 'text-anchor': 'end' });
      label.textContent = `${level}%`;
      parts.push(label);
    }
    if (points.length) {
      const first = svg('text', { x: CHART.left, y: CHART.height - 4, class: 'tick', 'text-anchor': 'start' });
      first.textContent = clock(points[0].time);
      const last = svg('text', { x: CHART.right, y: CHART.height - 4, class: 'tick', 'text-anchor': 'end' });
      last.textContent = clock(points[points.length - 1].time);
      parts.push(first, last);
    }
    parts.push(series('cpu', 'series-cpu'), series('mem', 'series-mem'));
    chart.replaceChildren(...parts);
    chart.dataset.points = String(points.length);
    $('chart-note').textContent = points.length < 2 ? 'the chart grows with every refresh' : `last ${points.length} readings`;
  }

  function schedule() {
    clearTimeout(timer);
    timer = null;
    if (!document.hidden) timer = setTimeout(poll, pollMs());
  }

  async function poll() {
    if (inFlight) return;
    inFlight = true;
    section.dataset.busy = 'true';
    try {
      const answer = await fetch(section.dataset.endpoint, { headers: { Accept: 'application/json' }, cache: 'no-store' });
      const type = answer.headers.get('content-type') ?? '';
      if (!answer.ok) {
        setState('error', `Service answered ${answer.status}, retrying`);
      } else if (!type.includes('application/json')) {
        setState('offline', 'Device disconnected, waiting for it');
      } else {
        const body = await answer.json();
        const cpuRaw = typeof body.cpu_usage === 'string' ? body.cpu_usage : '';
        const memRaw = typeof body.mem_usage === 'string' ? body.mem_usage : '';
        setPanel(cpuPanel, cpuRaw);
        setPanel(memPanel, memRaw);
        record(cpuRaw, memRaw, new Date());
        const failed = isFailureText(cpuRaw) && isFailureText(memRaw);
        setState(failed ? 'error' : 'live', failed ? 'Device commands failed' : `Live, every ${Math.round(pollMs() / 100) / 10} s`);
      }
    } catch (err) {
      setState('error', 'Service unreachable, retrying');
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

  // The page itself carries the first reading.
  record(cpuText, memText, new Date());
  setState('live', `Live, every ${Math.round(pollMs() / 100) / 10} s`);
  schedule();
  return { poll, points };
}
