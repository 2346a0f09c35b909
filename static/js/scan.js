// The scan page: starts the digest scan as a job, shows the files hashed so
// far (of how many, when the service knows) and the time taken, cancels it
// on request, and shows the verdict; each matching file can be opened in
// the file manager or deleted after a confirmation. The running scan's id
// is kept in the browser, so coming back to the page follows it again.
// Paths come from the device and only ever enter the page through
// textContent.
import { call, confirmAction, problemNode } from './api.js';
import { byId, el } from './dom.js';

const POLL_MS = Number(document.body.dataset.scanPollMs ?? 1000);
const STORE_KEY = 'adbdeck.scan.job';

const startButton = byId('scan-start');
const cancelButton = byId('scan-cancel');
const state = byId('scan-state');
const NOT_STARTED = state.textContent;
let job = null;
let timer = null;

function remember(id) {
  try {
    if (id) localStorage.setItem(STORE_KEY, id);
    else localStorage.removeItem(STORE_KEY);
  } catch {
    // Storage may be off; the page still works, it just cannot come back.
  }
}

function remembered() {
  try {
    return localStorage.getItem(STORE_KEY);
  } catch {
    return null;
  }
}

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
    for (const c of cells) {
      if (c instanceof Node) {
        const td = el('td', 'row-actions');
        td.append(c);
        tr.append(td);
      } else {
        tr.append(el('td', 'mono', c));
      }
    }
    body.append(tr);
  }
  region.append(t);
  return region;
}

const folderOf = (path) => path.slice(0, path.lastIndexOf('/')) || '/';

function fileActions(path, outcome) {
  const box = el('span', 'actions-inline');
  const open = el('a', 'btn btn-small', 'Open folder');
  open.href = `/files?path=${encodeURIComponent(folderOf(path))}`;
  const remove = el('button', 'btn btn-small btn-danger', 'Delete…');
  remove.type = 'button';
  remove.addEventListener('click', async () => {
    if (!(await confirmAction(`Delete ${path} from the device? This cannot be undone.`, 'Delete', { title: 'Delete this file?', danger: true }))) return;
    remove.disabled = true;
    const answer = await call('/files/delete', { method: 'POST', json: { path } });
    if (answer.ok && answer.body?.success !== false) {
      outcome.className = 'note';
      outcome.textContent = `Deleted ${path}.`;
      remove.closest('tr')?.classList.add('is-deleted');
      remove.replaceWith(el('span', 'badge badge-good', 'Deleted'));
    } else {
      remove.disabled = false;
      outcome.className = 'note note-failure';
      outcome.replaceChildren(problemNode(`Could not delete ${path}`, answer.body?.error ?? answer.problem));
    }
  });
  box.append(open, remove);
  return box;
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
    text.replaceChildren(problemNode('The scan failed', answer.error || 'no reason given'));
    return;
  }
  const hashed = answer.files_hashed ?? 0;
  if (answer.warning) {
    text.className = 'verdict is-bad';
    text.textContent = `${answer.warning} ${answer.files.length} of ${hashed} files match the malware list.`;
    const outcome = el('p', 'note');
    outcome.setAttribute('role', 'status');
    files.append(table('Files that match the malware list', ['File', 'SHA-256', 'Actions'],
      answer.files.map((f) => [f.path, f.digest, fileActions(f.path, outcome)])), outcome);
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
  const done = status.progress?.done ?? 0;
  const total = status.progress?.total ?? 0;
  byId('scan-files').textContent = total > 0 ? `${done} of ${total}` : String(done);
  const bar = byId('scan-bar');
  const percent = total > 0 ? Math.min(100, Math.floor((100 * done) / total)) : null;
  bar.hidden = percent == null;
  if (percent != null) {
    bar.value = percent;
    bar.textContent = `${percent}%`;
    byId('scan-percent').textContent = `${percent}%`;
  } else {
    byId('scan-percent').textContent = '';
  }
  byId('scan-elapsed').textContent = seconds(status.elapsed_seconds);
}

// `resumed`: following a scan started on an earlier visit, which the
// service may have forgotten since (it restarted): then there is nothing to
// say but "Not started".
async function poll(resumed = false) {
  timer = null;
  if (!job) return;
  const answer = await call(`/scan/status?id=${encodeURIComponent(job)}`);
  if (!answer.ok && resumed && answer.status === 404) {
    job = null;
    remember(null);
    setRunning(false);
    state.textContent = NOT_STARTED;
    return;
  }
  if (!answer.ok) {
    state.replaceChildren(problemNode('Lost track of the scan', answer.problem));
    job = null;
    remember(null);
    setRunning(false);
    return;
  }
  const status = answer.body;
  showProgress(status);
  if (status.state === 'running') {
    state.textContent = 'Scanning…';
    timer = setTimeout(poll, POLL_MS);
    return;
  }
  job = null;
  setRunning(false);
  if (status.state === 'cancelled') {
    remember(null);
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
  const answer = await call('/scan/start', { method: 'POST' });
  if (!answer.ok) {
    state.replaceChildren(problemNode('Could not start the scan', answer.problem));
    setRunning(false);
    return;
  }
  job = answer.body.id;
  remember(job);
  poll();
});

cancelButton.addEventListener('click', async () => {
  if (!job) return;
  cancelButton.disabled = true;
  state.textContent = 'Cancelling…';
  try {
    await call('/scan/cancel', { method: 'POST', fields: { id: job } });
  } finally {
    if (timer) clearTimeout(timer);
    poll();
  }
});

// Back on the page: follow the scan started earlier (or show how it ended).
const earlier = remembered();
if (earlier) {
  job = earlier;
  setRunning(true);
  state.textContent = 'Following the scan started earlier…';
  poll(true);
}
