// The scan page: starts the digest scan as a job, shows the files hashed so
// far and the time taken, cancels it on request, and shows the verdict.
// Paths come from the device and only ever enter the page through
// textContent.
import { byId, el } from './dom.js';

const POLL_MS = Number(document.body.dataset.scanPollMs ?? 1000);

const startButton = byId('scan-start');
const cancelButton = byId('scan-cancel');
const state = byId('scan-state');
let job = null;
let timer = null;

function seconds(value) {
  const s = Math.round(value ?? 0);
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

function setRunning(running) {
  startButton.disabled = running;
  cancelButton.hidden = !running;
  cancelButton.disabled = false;
}

function table(caption, columns, rows) {
  const region = el('div', 'table-wrap');
  region.tabIndex = 0;
  region.setAttribute('role', 'region');
  region.setAttribute('aria-label', caption);
  const t = el('table', 'data-table');
  t.append(el('caption', null, caption));
  const head = el('tr');
  for (const c of columns) {
    const th = el('th', null, c);
    th.scope = 'col';
    head.append(th);
  }
  t.createTHead().append(head);
  const body = t.createTBody();
  for (const cells of rows) {
    const tr = el('tr');
    for (const c of cells) tr.append(el('td', 'mono', c));
    body.append(tr);
  }
  region.append(t);
  return region;
}

function showVerdict(status, answer) {
  const card = byId('verdict-card');
  const text = byId('verdict-text');
  const files = byId('verdict-files');
  const skipped = byId('verdict-skipped');
  files.replaceChildren();
  skipped.replaceChildren();
  card.hidden = false;
  if (status !== 200) {
    text.className = 'verdict is-failure';
    text.textContent = `The scan failed: ${answer.error || 'no reason given'}`;
    return;
  }
  const hashed = answer.files_hashed ?? 0;
  if (answer.warning) {
    text.className = 'verdict is-bad';
    text.textContent = `${answer.warning} ${answer.files.length} of ${hashed} files match the malware list.`;
    files.append(table('Files that match the malware list', ['File', 'SHA-256'],
      answer.files.map((f) => [f.path, f.digest])));
  } else {
    text.className = 'verdict is-good';
    text.textContent = `${answer.message}: ${hashed} files hashed, none on the list.`;
  }
  if (answer.skipped?.length) {
    skipped.append(el('p', 'note', 'The device did not let the scan read these; files in them were not checked.'));
    skipped.append(table('Skipped folders and files', ['Path', 'Reason'],
      answer.skipped.map((s) => [s.path, s.reason])));
  }
}

function showProgress(status) {
  byId('scan-progress').hidden = false;
  byId('scan-files').textContent = String(status.progress?.done ?? 0);
  byId('scan-elapsed').textContent = seconds(status.elapsed_seconds);
}

async function poll() {
  timer = null;
  if (!job) return;
  let status;
  try {
    const answer = await fetch(`/scan/status?id=${encodeURIComponent(job)}`);
    status = await answer.json();
    if (!answer.ok) throw new Error(status.error ?? `status ${answer.status}`);
  } catch (err) {
    state.textContent = `Lost track of the scan: ${err.message}`;
    job = null;
    setRunning(false);
    return;
  }
  showProgress(status);
  if (status.state === 'running') {
    state.textContent = 'Scanning…';
    timer = setTimeout(poll, POLL_MS);
    return;
  }
  job = null;
  setRunning(false);
  if (status.state === 'cancelled') {
    state.textContent = 'Cancelled; the device stopped hashing.';
  } else if (status.state === 'failed') {
    state.textContent = 'The scan failed.';
    showVerdict(500, { error: status.error });
  } else {
    state.textContent = 'Finished.';
    showVerdict(status.result.status, status.result.answer);
  }
}

startButton.addEventListener('click', async () => {
  setRunning(true);
  byId('verdict-card').hidden = true;
  state.textContent = 'Starting…';
  try {
    const answer = await fetch('/scan/start', { method: 'POST' });
    const body = await answer.json();
    if (!answer.ok) throw new Error(body.error ?? `status ${answer.status}`);
    job = body.id;
    poll();
  } catch (err) {
    state.textContent = `Could not start the scan: ${err.message}`;
    setRunning(false);
  }
});

cancelButton.addEventListener('click', async () => {
  if (!job) return;
  cancelButton.disabled = true;
  state.textContent = 'Cancelling…';
  try {
    await fetch('/scan/cancel', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ id: job }),
    });
  } finally {
    if (timer) clearTimeout(timer);
    poll();
  }
});
