// The log page: counts each findings list, marks the log lines that gave a
// finding, and filters the log by a text. Log lines only ever enter the page
// through textContent.
import { byId, el } from './dom.js';

// Each list's count in its heading; an empty list says so.
for (const list of document.querySelectorAll('.finding-list')) {
  const n = list.querySelectorAll('.finding').length;
  list.querySelector('[data-count]').textContent = `(${n})`;
  if (n === 0) list.append(el('p', 'note', 'None found.'));
}

// Absent when the log could not be read.
const logNode = byId('log-text');
if (logNode) showLog(logNode);

function showLog(logNode) {
  const findingLines = new Set([...document.querySelectorAll('.finding-line')].map((node) => node.textContent));

  const lines = logNode.textContent.split('\n');
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop();
  const items = [];
  logNode.replaceChildren();
  for (const line of lines) {
    const node = el('span', 'log-line');
    const finding = findingLines.has(line);
    if (finding) {
      node.classList.add('has-finding');
      node.append(el('mark', null, line));
    } else {
      node.textContent = line;
    }
    logNode.append(node, '\n');
    items.push({ node, lower: line.toLowerCase(), finding });
  }
  if (lines.length === 1 && lines[0] === '') {
    logNode.textContent = 'The log is empty.';
    logNode.classList.add('is-empty');
    items.length = 0;
  }

  const filter = byId('log-filter');
  const onlyFindings = byId('log-only-findings');
  const count = byId('log-count');
  const marked = items.filter((item) => item.finding).length;

  function apply() {
    const wanted = filter.value.toLowerCase();
    let shown = 0;
    for (const item of items) {
      const visible = (!wanted || item.lower.includes(wanted)) && (!onlyFindings.checked || item.finding);
      item.node.hidden = !visible;
      // The line break after a hidden line goes too.
      if (item.node.nextSibling) item.node.nextSibling.textContent = visible ? '\n' : '';
      if (visible) shown += 1;
    }
    count.textContent = wanted || onlyFindings.checked
      ? `${shown} of ${items.length} lines shown.`
      : `${items.length} lines shown, ${marked} of them with findings (marked).`;
  }
  filter.addEventListener('input', apply);
  onlyFindings.addEventListener('change', apply);
  apply();
}
