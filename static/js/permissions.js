// The permission audit: the device's permission list with a filter, one
// app's permissions with the sensitive ones marked, and the scan of every
// user app with a progress indicator while it runs. Device text goes into
// the page as text only.
import { call } from './api.js';
import { byId, el } from './dom.js';

// --- the device's permissions ----------------------------------------------

const filter = document.getElementById('permission-filter');
const items = [...document.querySelectorAll('#permission-list > li')];
const count = document.getElementById('permission-count');

function applyFilter() {
  const needle = filter.value.trim().toLowerCase();
  let shown = 0;
  for (const item of items) {
    const match = !needle || item.textContent.toLowerCase().includes(needle);
    item.hidden = !match;
    if (match) shown += 1;
  }
  count.textContent = needle ? `${shown} of ${items.length} lines match.` : `${items.length} lines.`;
}
filter.addEventListener('input', applyFilter);
applyFilter();

// --- one app -----------------------------------------------------------------

const form = byId('audit-form');
const input = byId('audit-package');
const auditStatus = byId('audit-status');
const auditResult = byId('audit-result');
const auditBody = document.querySelector('#audit-table tbody');

function badge(text, kind) {
  return el('span', `badge ${kind}`, text);
}

// The picker's choices: every installed package, read once when first
// needed (the page itself stays one device command).
let choicesRead = false;
async function readChoices() {
  if (choicesRead) return;
  choicesRead = true;
  const answer = await call('/app_manager/list_apps');
  if (!answer.ok) {
    choicesRead = false;
    return;
  }
  const names = [...new Set([...answer.body.user_apps, ...answer.body.system_apps])].sort((a, b) => a.localeCompare(b));
  byId('audit-packages').replaceChildren(...names.map((n) => Object.assign(el('option'), { value: n })));
}
input.addEventListener('focus', readChoices);

async function audit(name) {
  auditStatus.textContent = `Reading the permissions of ${name}…`;
  auditStatus.classList.remove('note-failure');
  auditResult.hidden = true;
  const answer = await call('/permissions/app_permissions', { method: 'POST', fields: { package_name: name } });
  if (!answer.ok) {
    auditStatus.textContent = `Could not read the permissions of ${name}: ${answer.problem}`;
    auditStatus.classList.add('note-failure');
    return;
  }
  const records = answer.body.permissions;
  auditBody.replaceChildren();
  for (const record of records) {
    const row = el('tr', record.sensitive ? 'is-sensitive' : null);
    const mark = el('td');
    mark.append(record.sensitive ? badge('Sensitive', 'badge-bad') : badge('No', 'badge-neutral'));
    row.append(el('td', 'mono', record.permission), mark);
    auditBody.append(row);
  }
  const sensitive = new Set(records.filter((r) => r.sensitive).map((r) => r.permission)).size;
  byId('audit-caption').textContent = `Permissions named in the dump of ${answer.body.package}`;
  auditStatus.textContent = `${answer.body.package}: ${records.length} permission lines, ${sensitive} sensitive.`;
  auditResult.hidden = records.length === 0;
}

form.addEventListener('submit', (event) => {
  event.preventDefault();
  const name = input.value.trim();
  if (name) audit(name);
});

// A link from the scan (or from elsewhere) names the app to audit.
const asked = new URLSearchParams(window.location.search).get('package');
if (asked) {
  input.value = asked;
  audit(asked);
}

// --- every user app ------------------------------------------------------------

const start = byId('scan-start');
const progress = byId('scan-progress');
const scanStatus = byId('scan-status');
const scanResult = byId('scan-result');
const scanBody = document.querySelector('#scan-table tbody');

// "android.permission.READ_CONTACTS" -> "READ_CONTACTS"; the full name stays
// in the title.
const shortName = (permission) => permission.slice(permission.lastIndexOf('.') + 1);

function findingRow(finding, distinct) {
  const row = el('tr');
  const app = el('td', 'mono perm-app');
  const link = el('a', null, finding.package);
  link.href = `/permissions?package=${encodeURIComponent(finding.package)}#audit-title`;
  link.setAttribute('aria-label', `Audit ${finding.package}`);
  app.append(link);
  const list = el('td');
  const words = el('ul', 'perm-chips');
  for (const permission of distinct) {
    const chip = el('li', 'mono', shortName(permission));
    chip.title = permission;
    words.append(chip);
  }
  list.append(words);
  row.append(app, el('td', 'num', String(distinct.length)), list);
  return row;
}

start.addEventListener('click', async () => {
  start.disabled = true;
  progress.hidden = false;
  scanStatus.textContent = '';
  scanStatus.classList.remove('note-failure');
  scanResult.hidden = true;
  const began = performance.now();
  const answer = await call('/permissions/dangerous_permissions');
  progress.hidden = true;
  start.disabled = false;
  if (!answer.ok) {
    scanStatus.textContent = `The scan failed: ${answer.problem}`;
    scanStatus.classList.add('note-failure');
    return;
  }
  // A dump names a permission where it is requested and again where it is
  // granted: each counts once.
  const findings = answer.body.results
    .map((f) => ({ finding: f, distinct: [...new Set(f.dangerous_permissions)] }))
    .sort((a, b) => b.distinct.length - a.distinct.length || a.finding.package.localeCompare(b.finding.package));
  scanBody.replaceChildren(...findings.map(({ finding, distinct }) => findingRow(finding, distinct)));
  const seconds = ((performance.now() - began) / 1000).toFixed(1);
  const found = findings.length;
  scanStatus.textContent = found
    ? `${found} user apps hold sensitive permissions (scan took ${seconds} s).`
    : `No user app holds a sensitive permission (scan took ${seconds} s).`;
  scanResult.hidden = found === 0;
});
