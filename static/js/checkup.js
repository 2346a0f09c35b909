// The checkup page: starts the checkup job, shows its steps as they run,
// cancels on request, then shows the findings grouped by severity (evidence
// behind a disclosure), every check that ran or could not run, links to the
// report, and the saved reports. Device text only ever enters the page
// through textContent.
import { call } from './api.js';
import { byId, el } from './dom.js';
import { showIndicatorStatus } from './indicators.js';

const POLL_MS = Number(document.body.dataset.checkupPollMs ?? 1000);
const SEVERITIES = [
  ['critical', 'Critical'],
  ['high', 'High'],
  ['medium', 'Medium'],
  ['low', 'Low'],
  ['info', 'For your information'],
];

const startButton = byId('checkup-start');
const cancelButton = byId('checkup-cancel');
const state = byId('checkup-state');
let job = null;
let timer = null;

function setRunning(running) {
  startButton.disabled = running;
  cancelButton.hidden = !running;
  cancelButton.disabled = false;
}

function showSteps(steps) {
  const list = byId('checkup-steps');
  list.hidden = false;
  list.replaceChildren(...steps.map((s) => {
    const item = el('li', `step step-${s.state}`, s.name);
    item.append(el('span', 'step-state', ` — ${s.state}`));
    return item;
  }));
}

function reportLink(href, text) {
  const a = el('a', 'btn', text);
  a.href = href;
  return a;
}

function showResults(status) {
  byId('results-card').hidden = false;
  const s = status.summary ?? {};
  const total = (s.critical ?? 0) + (s.high ?? 0) + (s.medium ?? 0) + (s.low ?? 0);
  const summary = byId('results-summary');
  summary.className = `verdict ${s.critical || s.high ? 'is-bad' : 'is-good'}`;
  summary.textContent = total
    ? `${s.critical ?? 0} critical, ${s.high ?? 0} high, ${s.medium ?? 0} medium, ${s.low ?? 0} low.`
    : 'No warnings from the checks that ran. Checks that could not run are listed below.';

  const groups = byId('results-groups');
  groups.replaceChildren();
  for (const [severity, label] of SEVERITIES) {
    const findings = (status.findings ?? []).filter((f) => f.severity === severity);
    if (!findings.length) continue;
    const group = el('section', `severity-group severity-${severity}`);
    group.append(el('h3', null, `${label} (${findings.length})`));
    for (const f of findings) {
      const item = el('article', 'checkup-finding');
      item.append(el('h4', null, f.title), el('p', 'advice', f.advice));
      const details = el('details', 'raw-details');
      details.append(el('summary', null, 'Evidence, as the phone printed it'), el('pre', 'evidence', f.evidence));
      item.append(details);
      group.append(item);
    }
    groups.append(group);
  }

  const checks = byId('results-checks');
  const list = el('ul', 'check-list');
  for (const c of status.checks ?? []) {
    // "Nothing found" only where the check ran (with its indicators loaded).
    const text = c.ran ? `${c.title}: ${c.note}` : `${c.title}: could not run — ${c.note}`;
    list.append(el('li', c.ran ? (c.findings ? 'check-found' : 'check-clean') : 'check-not-run', text));
  }
  checks.replaceChildren(list);

  const links = byId('report-links');
  links.replaceChildren();
  if (status.report_name) {
    const name = encodeURIComponent(status.report_name);
    links.append(reportLink(`/checkup/report?name=${name}&format=html`, 'Report (HTML)'),
      reportLink(`/checkup/report?name=${name}&format=json`, 'Report (JSON)'));
  } else if (status.save_error) {
    links.append(el('span', 'note note-failure', `The report could not be saved: ${status.save_error}`));
  }
}

async function showPastReports() {
  const container = byId('past-reports');
  const answer = await call('/checkup/reports');
  if (!answer.ok) {
    container.replaceChildren(el('p', 'note note-failure', `Could not list the reports: ${answer.problem}`));
    return;
  }
  const reports = answer.body.reports ?? [];
  if (!reports.length) {
    container.replaceChildren(el('p', 'muted', 'No saved reports yet.'));
    return;
  }
  const list = el('ul', 'report-list');
  for (const r of reports) {
    const s = r.summary ?? {};
    const item = el('li');
    const link = el('a', null, `${r.time} · ${r.device.trim() || 'unknown device'}`);
    link.href = `/checkup/report?name=${encodeURIComponent(r.name)}&format=html`;
    item.append(link, el('span', 'muted', ` — ${s.critical ?? 0} critical, ${s.high ?? 0} high, ${s.medium ?? 0} medium, ${s.low ?? 0} low`));
    list.append(item);
  }
  container.replaceChildren(list);
}

async function poll() {
  timer = null;
  if (!job) return;
  const answer = await call(`/checkup/status?id=${encodeURIComponent(job)}`);
  if (!answer.ok) {
    state.textContent = `Lost track of the checkup: ${answer.problem}`;
    job = null;
    setRunning(false);
    return;
  }
  const status = answer.body;
  showSteps(status.steps ?? []);
  if (status.state === 'running') {
    const current = (status.steps ?? []).find((s) => s.state === 'running');
    state.textContent = current ? `Checking: ${current.name}…` : 'Checking…';
    timer = setTimeout(poll, POLL_MS);
    return;
  }
  job = null;
  setRunning(false);
  if (status.state === 'cancelled') {
    state.textContent = 'Cancelled.';
  } else if (status.state === 'failed') {
    state.textContent = `The checkup failed: ${status.error || 'no reason given'}`;
  } else {
    state.textContent = 'Finished.';
    showResults(status);
    showPastReports();
  }
}

startButton.addEventListener('click', async () => {
  setRunning(true);
  byId('results-card').hidden = true;
  state.textContent = 'Starting…';
  const answer = await call('/checkup/start', { method: 'POST' });
  if (!answer.ok) {
    state.textContent = `Could not start the checkup: ${answer.problem}`;
    // One already running (another tab): follow it.
    if (answer.status === 409 && answer.body?.id) {
      job = answer.body.id;
      setRunning(true);
      poll();
      return;
    }
    setRunning(false);
    return;
  }
  job = answer.body.id;
  poll();
});

cancelButton.addEventListener('click', async () => {
  if (!job) return;
  cancelButton.disabled = true;
  state.textContent = 'Cancelling…';
  await call('/checkup/cancel', { method: 'POST', fields: { id: job } });
  if (timer) clearTimeout(timer);
  poll();
});

showIndicatorStatus(byId('indicator-status'));
showPastReports();
