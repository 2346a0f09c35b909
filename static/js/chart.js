// The live usage chart: CPU busy and memory in use (both percentages)
// against clock time. The SVG is drawn at the pixel size of its box, so
// labels keep one size at any width; readings are placed by their time, a
// missing reading breaks the lines, and a stretch without readings is
// shaded so an outage shows as what it was.

const SVG_NS = 'http://www.w3.org/2000/svg';
export const WINDOW_MS = 5 * 60 * 1000;
const MIN_SPAN_MS = 60 * 1000;
const STEPS_S = [5, 10, 15, 30, 60, 120, 300];
const MARGIN = { left: 44, right: 14, top: 10, bottom: 26 };

function svg(tag, attrs = {}) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  return node;
}

export function clock(time, withSeconds = true) {
  const options = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };
  if (withSeconds) options.second = '2-digit';
  return new Date(time).toLocaleTimeString([], options);
}

const isReading = (p) => p.cpu != null || p.mem != null;

// Two readings belong to one line unless something was missed between them:
// an outage marker, or more time than a few polling intervals.
function broken(a, b) {
  return !isReading(a) || !isReading(b) || b.time - a.time > 2.5 * (b.interval ?? 5000) + 1000;
}

/** [start, end] stretches of time without readings, up to `now`. */
export function gaps(points, now) {
  const found = [];
  let lastGood = null;
  let outageFrom = null;
  for (const p of points) {
    if (!isReading(p)) {
      if (outageFrom == null) outageFrom = lastGood ? lastGood.time : p.time;
      continue;
    }
    if (outageFrom != null) found.push([outageFrom, p.time]);
    else if (lastGood && broken(lastGood, p)) found.push([lastGood.time, p.time]);
    outageFrom = null;
    lastGood = p;
  }
  if (outageFrom != null) found.push([outageFrom, now]);
  return found;
}

/**
 * points: [{ time (ms), cpu, mem (percent or null), interval (ms) }] in
 * time order; a point with neither value marks a failed reading.
 */
export function drawUsageChart(node, points, now) {
  const width = Math.max(Math.round(node.clientWidth || node.parentNode.clientWidth || 600), 200);
  const height = Math.max(Math.round(node.clientHeight || 200), 120);
  node.setAttribute('viewBox', `0 0 ${width} ${height}`);
  node.setAttribute('width', String(width));
  node.setAttribute('height', String(height));
  const plot = { left: MARGIN.left, right: width - MARGIN.right, top: MARGIN.top, bottom: height - MARGIN.bottom };
  const first = points.length ? points[0].time : now;
  const span = Math.min(Math.max(now - first, MIN_SPAN_MS), WINDOW_MS);
  const start = now - span;
  const x = (t) => plot.left + ((t - start) / span) * (plot.right - plot.left);
  const y = (percent) => plot.bottom - (Math.min(Math.max(percent, 0), 100) / 100) * (plot.bottom - plot.top);
  const parts = [];

  for (const [from, to] of gaps(points, now)) {
    const x1 = Math.max(x(from), plot.left);
    const x2 = Math.min(x(to), plot.right);
    if (x2 - x1 < 1) continue;
    parts.push(svg('rect', { x: x1.toFixed(1), y: plot.top, width: (x2 - x1).toFixed(1), height: plot.bottom - plot.top, class: 'gap' }));
  }

  for (const level of [0, 25, 50, 75, 100]) {
    parts.push(svg('line', { x1: plot.left, x2: plot.right, y1: y(level), y2: y(level), class: level === 0 ? 'axis' : 'grid' }));
    const label = svg('text', { x: plot.left - 6, y: y(level) + 4, class: 'tick', 'text-anchor': 'end' });
    label.textContent = `${level}%`;
    parts.push(label);
  }

  const maxTicks = Math.max(2, Math.floor((plot.right - plot.left) / 80));
  const step = (STEPS_S.find((s) => span / (s * 1000) <= maxTicks) ?? STEPS_S[STEPS_S.length - 1]) * 1000;
  for (let t = Math.ceil(start / step) * step; t <= now; t += step) {
    const tx = x(t);
    parts.push(svg('line', { x1: tx, x2: tx, y1: plot.bottom, y2: plot.bottom + 4, class: 'axis' }));
    const label = svg('text', { x: tx, y: height - 6, class: 'tick time-tick', 'text-anchor': 'middle' });
    label.textContent = clock(t, step < 60000);
    parts.push(label);
  }

  for (const [key, cls] of [['cpu', 'series-cpu'], ['mem', 'series-mem']]) {
    const group = svg('g', { class: `series ${cls}` });
    let run = [];
    let previous = null;
    const flush = () => {
      if (run.length > 1) group.append(svg('polyline', { points: run.join(' '), class: 'line' }));
      else if (run.length === 1) group.append(svg('circle', { cx: run[0].split(',')[0], cy: run[0].split(',')[1], r: 2, class: 'dot' }));
      run = [];
    };
    for (const p of points) {
      if (p[key] == null || (previous && broken(previous, p))) flush();
      if (p[key] != null && p.time >= start) run.push(`${x(p.time).toFixed(1)},${y(p[key]).toFixed(1)}`);
      previous = p;
    }
    flush();
    const last = points[points.length - 1];
    if (last && last[key] != null) {
      group.append(svg('circle', { cx: x(last.time).toFixed(1), cy: y(last[key]).toFixed(1), r: 4, class: 'dot' }));
    }
    parts.push(group);
  }
  node.replaceChildren(...parts);
  node.dataset.points = String(points.filter(isReading).length);
  return { span };
}
