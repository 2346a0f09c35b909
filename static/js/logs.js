// The log page: counts that add up, each finding jumping to its line, and
// the analysed log drawn only where it is on screen, filtered by level,
// tag, pid and text. Log lines only ever enter the page through
// textContent.
import { byId, el } from './dom.js';
import { visibleRange } from './filelist.js';
import { filterLines, parseLogLine, splitLog } from './logparse.js';

const dataNode = byId('log-data');
const lines = dataNode ? splitLog(dataNode.content.textContent) : [];
const records = lines.map(parseLogLine);
const findings = [...document.querySelectorAll('.finding')];
// Line index (0-based) -> the most severe finding on it.
const findingLines = new Map();
for (const item of findings) {
  const index = Number(item.dataset.line) - 1;
  if (!(index >= 0)) continue;
  if (item.dataset.severity === 'high' || !findingLines.has(index)) findingLines.set(index, item.dataset.severity);
}

// ---- counts ----
// "Findings" is every entry of the lists below (pattern findings and
// known-threat matches), so it is their sum and never less than "High
// severity", which counts the high ones among them.
for (const list of document.querySelectorAll('.finding-list')) {
  const n = list.querySelectorAll('.finding').length;
  list.querySelector('[data-count]').textContent = `(${n})`;
  if (n === 0) list.append(el('p', 'note', 'None found.'));
}
const counters = byId('counters');
if (counters) {
  const known = document.querySelectorAll('#list-known_threats .finding').length;
  const byPattern = Number(counters.dataset.patternFindings);
  byId('stat-findings').textContent = String(byPattern + known);
  byId('stat-lines').textContent = String(findingLines.size);
  byId('counter-note').textContent = `${byPattern} by the detection patterns and ${known} known-threat ${known === 1 ? 'match' : 'matches'}; one line can give several.`;
}

// ---- the log view ----
const view = byId('log-view');
if (view) showLog();

function showLog() {
  const rows = byId('log-rows');
  const count = byId('log-count');
  const controls = {
    level: byId('log-level'),
    tag: byId('log-tag'),
    pid: byId('log-pid'),
    text: byId('log-filter'),
    only: byId('log-only-findings'),
  };
  const state = { shown: [], drawn: null, target: -1 };
  const lineHeight = () => parseFloat(getComputedStyle(view).getPropertyValue('--line-h')) || 20;

  function lineNode(index, position) {
    const line = lines[index];
    const record = records[index];
    const node = el('div', `log-line${record ? ` level-${record.level}` : ''}`);
    node.style.transform = `translateY(${position * lineHeight()}px)`;
    node.dataset.line = String(index + 1);
    node.append(el('span', 'line-number', String(index + 1)));
    const severity = findingLines.get(index);
    if (severity) {
      node.classList.add('has-finding', `finding-${severity}`);
      node.append(el('mark', 'line-text', line));
    } else {
      node.append(el('span', 'line-text', line));
    }
    if (index === state.target) node.classList.add('is-target');
    return node;
  }

  function draw(force = false) {
    const h = lineHeight();
    const [first, last] = visibleRange(view.scrollTop, view.clientHeight || h * 20, h, state.shown.length, 10);
    const key = `${first}:${last}`;
    if (!force && key === state.drawn) return;
    state.drawn = key;
    const nodes = [];
    for (let p = first; p < last; p++) nodes.push(lineNode(state.shown[p], p));
    rows.replaceChildren(...nodes);
  }

  function filters() {
    const pidText = controls.pid.value.trim();
    return {
      level: controls.level.value,
      tag: controls.tag.value.trim(),
      pid: /^\d+$/.test(pidText) ? Number(pidText) : null,
      text: controls.text.value,
      only: controls.only.checked ? new Set(findingLines.keys()) : null,
    };
  }

  function apply() {
    const f = filters();
    state.shown = filterLines(lines, records, f);
    rows.style.height = `${state.shown.length * lineHeight()}px`;
    const filtered = f.level !== 'V' || f.tag || f.pid != null || f.text || f.only;
    if (lines.length === 0) count.textContent = 'The log is empty.';
    else if (filtered) count.textContent = `${state.shown.length} of ${lines.length} lines shown.`;
    else count.textContent = `${lines.length} lines shown, ${findingLines.size} of them with findings (marked).`;
    view.classList.toggle('is-empty', state.shown.length === 0);
    draw(true);
  }

  /** Scrolls to line `number` (1-based), clearing the filters that hide it. */
  function jumpTo(number) {
    const index = number - 1;
    if (!state.shown.includes(index)) {
      controls.level.value = 'V';
      controls.tag.value = '';
      controls.pid.value = '';
      controls.text.value = '';
      controls.only.checked = false;
      apply();
    }
    state.target = index;
    const position = state.shown.indexOf(index);
    view.scrollTop = Math.max(0, position * lineHeight() - view.clientHeight / 3);
    draw(true);
    view.focus({ preventScroll: true });
    view.scrollIntoView({ block: 'nearest' });
  }

  for (const control of Object.values(controls)) {
    control.addEventListener(control.type === 'checkbox' || control.tagName === 'SELECT' ? 'change' : 'input', apply);
  }
  byId('log-filters').addEventListener('submit', (event) => event.preventDefault());

  let frame = 0;
  view.addEventListener('scroll', () => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      draw();
    });
  });

  // Each finding gets a button to its line.
  for (const item of findings) {
    const number = Number(item.dataset.line);
    if (!(number >= 1 && number <= lines.length)) continue;
    const button = el('button', 'btn btn-small jump', `Line ${number}`);
    button.type = 'button';
    button.addEventListener('click', () => jumpTo(number));
    item.append(button);
  }
  apply();
}
